// What opening and closing leave in the board's files.

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;
using CloseTest = BoardTest;

// Two indexes, so a consistent header holds the key count 2 at offset 16; the tests below compare
// against that figure.
bw::Database Board() {
  bw::Database database;
  database.users = MakeUsers(90);
  database.indexes.push_back(bw::Index{});
  database.indexes[1].key_length = 8;
  return database;
}

// Bytes 16 to 20 of a consistent header with K keys.
void ExpectConsistentTail(const std::vector<std::uint8_t>& dat, int key_count) {
  ASSERT_GE(dat.size(), 21u);
  EXPECT_EQ(LoadI32LE(dat.data() + 16), key_count);
  EXPECT_EQ(dat[20], 0);
}

// Six of the 8 buffers fill first, and closing a brings them down to four. The pages d1, d2, e1
// and e2 take the four free ones, so f1 is the first that must push a page out, and that has to be
// b1. Had the close disturbed the order, another page could go instead.
TEST_F(CloseTest, ClosingASetKeepsTheOtherSetsPagesInTheirRecencyOrder) {
  // One page per index: every walk of an index of a set holds exactly one of the 8 buffers.
  bw::Database database;
  database.users = MakeUsers(40);
  database.indexes.push_back(bw::Index{});
  Write(database);
  IsamFileSet* b = Open();
  IsamFileSet* c = Open();
  IsamFileSet* a = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  // A difference of 0 means the walk found its page still in a buffer.
  const auto reads_of_walk = [this](IsamFileSet* set, std::uint16_t index) {
    const std::uint64_t before = isam_.PageReadCount();
    Walk(set, index);
    return isam_.PageReadCount() - before;
  };
  // Least recent first: b1 c1 b2 c2, then a1 a2.
  for (auto [set, index] : {std::pair{b, 1}, {c, 1}, {b, 2}, {c, 2}, {a, 1}, {a, 2}}) {
    ASSERT_EQ(reads_of_walk(set, static_cast<std::uint16_t>(index)), 1u);
  }
  isam_.IsamCloseSet(a);  // unshared and writable: its pages are written back, then freed
  ASSERT_TRUE(isam_.IsamOK());
  // Four more pages fill the freed and unused buffers; the fifth takes the least recent, b1.
  IsamFileSet* d = Open();
  IsamFileSet* e = Open();
  IsamFileSet* f = Open();
  ASSERT_TRUE(isam_.IsamOK());
  for (auto [set, index] : {std::pair{d, 1}, {d, 2}, {e, 1}, {e, 2}, {f, 1}}) {
    ASSERT_EQ(reads_of_walk(set, static_cast<std::uint16_t>(index)), 1u);
  }
  EXPECT_EQ(reads_of_walk(c, 2), 0u);  // the most recent of the earlier pages is still held
  EXPECT_EQ(reads_of_walk(b, 1), 1u);  // the least recent went
  for (IsamFileSet* set : {b, c, d, e, f}) isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
}

TEST_F(CloseTest, AConsistentBoardIsLeftByteForByteAsItWas) {
  Write(Board());
  const auto dat = Bytes("ALLUSERS.DAT");
  const auto ix = Bytes("ALLUSERS.IX");
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  Walk(set, 1);
  Walk(set, 2);
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(Bytes("ALLUSERS.DAT"), dat);
  EXPECT_EQ(Bytes("ALLUSERS.IX"), ix);
  // The bytes could also match after rewriting the same values; the count of 0 shows that nothing
  // was written at all.
  EXPECT_EQ(isam_.BoardFileChangeCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("ALLUSERS.DIA")));
}

TEST_F(CloseTest, OnlyBytes16To20AreRewrittenAndOnlyWhenTheyDiffer) {
  // These become the upper three bytes of the key count: 1, 0, 0 above a low byte of 2 reads as 2
  // + 256 = 258, and 0x80 at the top makes it negative.
  static const std::array<std::uint8_t, 3> kJunk[] = {{1, 0, 0}, {0, 0, 0x80}, {0xFF, 0xFF, 0xFF}};
  for (const auto& junk : kJunk) {
    SCOPED_TRACE(static_cast<int>(junk[0]) * 65536 + junk[1] * 256 + junk[2]);
    bw::Database database = Board();
    database.header_bytes_17_to_19 = junk;
    Write(database);
    auto dat = Bytes("ALLUSERS.DAT");
    const auto ix = Bytes("ALLUSERS.IX");
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    const std::uint64_t changes = isam_.BoardFileChangeCount();
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(isam_.BoardFileChangeCount(), changes + 1);
    // The expected file is the old one with the key count alone put right, so a change to any
    // other byte fails.
    StoreI32LE(dat.data() + 16, 2);
    EXPECT_EQ(Bytes("ALLUSERS.DAT"), dat);
    EXPECT_EQ(Bytes("ALLUSERS.IX"), ix);
  }
}

TEST_F(CloseTest, SaveModeAndReadOnlySetsChangeNothing) {
  static const struct {
    const char* what;
    bool read_only;
    bool save_mode;
  } kCases[] = {{"save mode", false, true}, {"read-only", true, false},
                {"read-only with save mode", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // All cases use one directory; a save file left by the first would break the check that the
    // read-only ones make none.
    std::filesystem::remove(Path("ALLUSERS.DIA"));
    bw::Database database = Board();
    // An ordinary close would correct these bytes, so finding them unchanged shows that the
    // rewrite was skipped.
    database.header_bytes_17_to_19 = {7, 7, 7};
    Write(database);
    const auto dat = Bytes("ALLUSERS.DAT");
    const auto ix = Bytes("ALLUSERS.IX");
    IsamFileSet* set = Open(c.read_only, c.save_mode);
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    Walk(set, 1);
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(Bytes("ALLUSERS.DAT"), dat);
    EXPECT_EQ(Bytes("ALLUSERS.IX"), ix);
    // Save mode keeps a save file: a new one is the single lock byte. Read-only clears save mode.
    const bool save_mode = c.save_mode && !c.read_only;
    EXPECT_EQ(std::filesystem::exists(Path("ALLUSERS.DIA")), save_mode);
    if (save_mode) {
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0});
    }
  }
}

TEST_F(CloseTest, AHeaderAnotherProcessChangedIsNotWrittenBack) {
  bw::Database database = Board();
  database.header_bytes_17_to_19 = {3, 0, 0};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // The board adds a user meanwhile: new free-slot head, free count and slot count.
  auto dat = Bytes("ALLUSERS.DAT");
  // Written behind the layer's back while its set is open. A close that wrote the whole header
  // from memory would bring the old values back; 41, 3 and 95 must survive while the key count is
  // put right.
  StoreI32LE(dat.data() + 0, 41);
  StoreI32LE(dat.data() + 4, 3);
  StoreI32LE(dat.data() + 8, 95);
  Put("ALLUSERS.DAT", dat);
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  const auto after = Bytes("ALLUSERS.DAT");
  EXPECT_EQ(LoadI32LE(after.data() + 0), 41);
  EXPECT_EQ(LoadI32LE(after.data() + 4), 3);
  EXPECT_EQ(LoadI32LE(after.data() + 8), 95);
  ExpectConsistentTail(after, 2);
  StoreI32LE(dat.data() + 16, 2);
  EXPECT_EQ(after, dat);
}

TEST_F(CloseTest, AFailedHeaderRewriteLeavesTheSetOpen) {
  // A row with fail_read and kNone stands for a read that reports no error but returns too few
  // bytes, which needs ShortRead instead of FailRead.
  static const struct {
    const char* what;
    bool fail_read;
    OsError error;
    std::uint16_t code;
  } kCases[] = {
      {"re-read fails", true, OsError::kOther, 10140},
      {"re-read delivers too little", true, OsError::kNone, 10070},
      {"write fails", false, OsError::kDiskFull, 10140},
      {"write to an invalid handle", false, OsError::kInvalidHandle, 9904},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::Database database = Board();
    database.header_bytes_17_to_19 = {1, 2, 3};
    Write(database);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    if (c.fail_read && c.error == OsError::kNone) {
      // Set only after the open has succeeded, so the fault meets the read the close makes.
      faulty_.ShortRead("ALLUSERS.DAT", 1, 5);
    } else if (c.fail_read) {
      faulty_.FailRead("ALLUSERS.DAT", 1, c.error);
    } else {
      faulty_.FailWrite("ALLUSERS.DAT", 1, c.error);
    }
    // The close works on a copy, so that set still holds the handle for comparison: a failed
    // header rewrite leaves the variable as it was, a successful close makes it null.
    IsamFileSet* variable = set;
    isam_.IsamCloseSet(variable);
    EXPECT_EQ(isam_.IsamError(), c.code);
    EXPECT_EQ(variable, set);
    // With the fault gone the same close works, and the header that stayed wrong until now is
    // corrected.
    faulty_.ClearFaults();
    std::vector<std::uint8_t> record(900);
    isam_.IsamGetRec(set, 1, record, true);  // still open and usable
    EXPECT_TRUE(isam_.IsamOK());
    isam_.IsamCloseSet(variable);
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(variable, nullptr);
    ExpectConsistentTail(Bytes("ALLUSERS.DAT"), 2);
  }
}

TEST_F(CloseTest, AFailedFileCloseIsReportedAsClosingFailedAndTheSetIsGone) {
  Write(Board());
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  testing::Fault fault;
  fault.op = testing::FaultOp::kClose;
  fault.name = "ALLUSERS.IX";
  faulty_.Add(fault);
  // Closing clears the caller's variable even though the file close failed, unlike a failed header
  // rewrite, which keeps the set open. The copy lets the test show that the old handle is refused
  // with 10445.
  IsamFileSet* stale = set;
  isam_.IsamCloseSet(set);
  EXPECT_EQ(isam_.IsamError(), 10160);
  EXPECT_EQ(set, nullptr);
  std::vector<std::uint8_t> record(900);
  isam_.IsamGetRec(stale, 1, record, true);
  EXPECT_EQ(isam_.IsamError(), 10445);
}

TEST_F(CloseTest, TheOnlyWriteIsTheFiveBytesAtOffset16) {
  bw::Database database = Board();
  database.header_bytes_17_to_19 = {0, 4, 0};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  Walk(set, 1);
  isam_.IsamCloseSet(set);
  ASSERT_TRUE(isam_.IsamOK());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
  for (const testing::FileCall& call : faulty_.calls()) {
    if (call.op == testing::FaultOp::kWrite || call.op == testing::FaultOp::kTruncate) {
      writes.emplace_back(call.offset, call.length);
      EXPECT_TRUE(testing::DosNameMatches(call.name, "ALLUSERS.DAT")) << call.name;
    }
  }
  // Five bytes from offset 16 are the four of the key count and byte 20.
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16, 5}}));
}

TEST_F(CloseTest, IsamExitThatCannotCloseASetStaysStarted) {
  bw::Database database = Board();
  database.header_bytes_17_to_19 = {1, 1, 1};
  Write(database);
  IsamFileSet* first = Open();
  IsamFileSet* second = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // Both sets would rewrite the same wrong header. The fault stops the first, and the exit must
  // still go on to the second, yet report the error.
  faulty_.FailWrite("ALLUSERS.DAT", 1, OsError::kDiskFull);
  isam_.IsamExit();
  EXPECT_EQ(isam_.IsamError(), 10140);
  // Every set was attempted: the second closed, the first is still open and usable.
  std::vector<std::uint8_t> record(900);
  isam_.IsamGetRec(first, 1, record, true);
  EXPECT_TRUE(isam_.IsamOK());
  isam_.IsamGetRec(second, 1, record, true);
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamInit(0, kMinimumMode);
  EXPECT_EQ(isam_.IsamError(), 10450);
  faulty_.ClearFaults();
  isam_.IsamExit();
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(OpenHandles(faulty_), 0);
}

TEST_F(CloseTest, ClosingFreesTheSetsBuffersForReuseFirst) {
  const bw::Database database = Board();
  const bw::DatabaseImage image = bw::BuildDatabase(database);
  const std::size_t pages_one = image.indexes[0].pages.size();
  const std::size_t pages_two = image.indexes[1].pages.size();
  // Both walks fit in the 8 buffers, but a second walk of index 1 does not fit beside them
  // unless the closed set's buffers are reused.
  ASSERT_LE(pages_one + pages_two, 8u);
  ASSERT_GT(2 * pages_one + pages_two, 8u);
  Write(database);
  IsamFileSet* first = Open();
  IsamFileSet* second = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // Index 2 is walked first to make its pages the least recent. Reuse by age alone would then drop
  // them before those of the closed set.
  Walk(second, 2);
  Walk(first, 1);
  isam_.IsamCloseSet(first);
  const std::uint64_t before = isam_.PageReadCount();
  Walk(second, 1);
  // With 3 pages in each index, for example, closing frees 3 buffers beside the 2 unused, enough
  // for the 3 new pages without giving up one of index 2.
  EXPECT_EQ(isam_.PageReadCount() - before, pages_one);
  // The second set's pages of index 2 stayed cached: the closed set's buffers went first.
  Walk(second, 2);
  // The same figure as before means this walk read no page.
  EXPECT_EQ(isam_.PageReadCount() - before, pages_one);
  isam_.IsamCloseSet(second);
}

}  // namespace
}  // namespace joinbul3::isam::test
