// Opening and closing file sets: formats, checks and their order, failures of the file system.

#include <gtest/gtest.h>

#include <functional>

#include "board_fixture.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;

class OpenTest : public BoardTest {
 protected:
  // The test:: is needed: inside the class the bare name would find this member, which takes no
  // arguments, and not the function of the namespace.
  bw::Database TwoIndexBoard() { return test::TwoIndexBoard(150, 7); }
};

// Rows with two faults show the order of the checks, since the code of the earlier check wins: key
// count 101 with the save flag gives 10060, and page size 625 with the save flag gives 10121, not
// 10010. The key count comes before the index file is even opened, the save flag after the page
// sizes of both indexes.
TEST_F(OpenTest, ChecksKeyCountThenPageSizesThenSaveFlag) {
  using Patch = std::function<void(std::vector<std::uint8_t>& dat, std::vector<std::uint8_t>& ix)>;
  // The header of the second index starts at this offset, so its page size is at 2424 + 12 = 2436.
  // Cutting the file to 2424 + 25 bytes leaves that 26 byte header one byte short.
  static const std::size_t kP1 = 2424;
  const struct {
    const char* what;
    Patch patch;
    std::uint16_t error;
    // Tells how far the opening got: faults found in the data header stop it before the index
    // file, the save flag does not.
    bool index_opened;
  } kCases[] = {
      {"key count byte 101", [](auto& dat, auto&) { dat[16] = 101; }, 10060, false},
      {"key count byte 0x80 (negative)", [](auto& dat, auto&) { dat[16] = 0x80; }, 10060, false},
      {"key count byte 0xFF (negative)", [](auto& dat, auto&) { dat[16] = 0xFF; }, 10060, false},
      {"key count 101 and save flag", [](auto& dat, auto&) { dat[16] = 101; dat[20] = 1; },
       10060, false},
      {"save flag 1", [](auto& dat, auto&) { dat[20] = 1; }, 10010, true},
      {"save flag 0xFF", [](auto& dat, auto&) { dat[20] = 0xFF; }, 10010, true},
      {"page size 625", [](auto&, auto& ix) { SetI32(ix, 12, 625); }, 10121, true},
      {"page size 564", [](auto&, auto& ix) { SetI32(ix, 12, 564); }, 10120, true},
      {"page size 2486", [](auto&, auto& ix) { SetI32(ix, 12, 2486); }, 10120, true},
      {"page size negative", [](auto&, auto& ix) { SetI32(ix, 12, -56); }, 10120, true},
      // The page sizes are checked before the save flag.
      {"page size 625 and save flag", [](auto& dat, auto& ix) { SetI32(ix, 12, 625); dat[20] = 1; },
       10121, true},
      {"second page size 627", [](auto&, auto& ix) { SetI32(ix, kP1 + 12, 627); }, 10121, true},
      {"second page size 2486 and save flag",
       [](auto& dat, auto& ix) { SetI32(ix, kP1 + 12, 2486); dat[20] = 1; }, 10120, true},
      {"data header cut short", [](auto& dat, auto&) { dat.resize(20); }, 10070, false},
      {"data file empty", [](auto& dat, auto&) { dat.clear(); }, 10070, false},
      {"second index header cut short", [](auto&, auto& ix) { ix.resize(kP1 + 25); }, 10070, true},
      {"index file empty", [](auto&, auto& ix) { ix.clear(); }, 10070, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Built anew in each round, so that the patch of one row does not carry over to the next.
    const bw::DatabaseImage image = bw::BuildDatabase(TwoIndexBoard());
    std::vector<std::uint8_t> dat = image.dat;
    std::vector<std::uint8_t> ix = image.ix;
    c.patch(dat, ix);
    Put("ALLUSERS.DAT", dat);
    Put("ALLUSERS.IX", ix);
    // A new file system wrapper and layer per row let the counts of opens and handles start from
    // nothing.
    testing::FaultyFileSystem files(files_);
    Layer isam(files, pause_);
    ASSERT_EQ(isam.IsamInit(0, kMinimumMode), 8);
    // A marker that is not null: a failed open must leave the variable alone, and starting from
    // null would not show whether null had been written.
    IsamFileSet* set = kUntouched;
    isam.IsamOpenSet(set, Base(), {});
    EXPECT_FALSE(isam.IsamOK());
    EXPECT_EQ(isam.IsamError(), c.error);
    EXPECT_EQ(set, kUntouched);
    EXPECT_EQ(SuccessfulOpens(files, "ALLUSERS.IX"), c.index_opened ? 1 : 0);
    // A refused open must close what it had opened, which in the later rows is both files, and
    // must not have changed the board.
    EXPECT_EQ(OpenHandles(files), 0);
    EXPECT_EQ(isam.BoardFileChangeCount(), 0u);
    EXPECT_EQ(Bytes("ALLUSERS.DAT"), dat);
  }
}

// Byte 16 is 2, for two indexes. Read as 32 bits, 02 01 80 FF would be a negative number and the
// open would fail. Index 2 working and index 3 giving 10164 shows that the count in use is exactly
// 2.
TEST_F(OpenTest, ReadsOnlyByte16OfTheKeyCount) {
  bw::Database database = TwoIndexBoard();
  database.header_bytes_17_to_19 = {0x01, 0x80, 0xFF};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  std::int32_t reference = 0;
  std::string key;
  isam_.IsamNextKey(set, 2, reference, key);
  EXPECT_TRUE(isam_.IsamOK());
  isam_.IsamNextKey(set, 3, reference, key);
  EXPECT_EQ(isam_.IsamError(), 10164);
}

// Without indexes the builder writes no index file, and the open must not even try for one, or it
// would fail. Keys are then refused with 10164 for index 1 already, while records can still be
// read.
TEST_F(OpenTest, NoKeysOpenNoIndexFile) {
  bw::Database database;
  database.users = MakeUsers(3);
  database.indexes.clear();
  Write(database);
  ASSERT_FALSE(std::filesystem::exists(Path("ALLUSERS.IX")));
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kOpen, "ALLUSERS.IX"), 0);
  EXPECT_EQ(isam_.IsamRecordLength(set), 870);
  std::int32_t reference = 0;
  isam_.IsamFindKey(set, 1, reference, "");
  EXPECT_EQ(isam_.IsamError(), 10164);
  std::vector<std::uint8_t> record(4870);
  isam_.IsamGetRec(set, 2, record, true);
  EXPECT_TRUE(isam_.IsamOK());
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(OpenHandles(faulty_), 0);
}

// Several errors share a code, such as kSharingViolation, kAccessDenied and kOther with 10140.
// DiagnosticOsError therefore has to keep the error of the file system itself, as the code alone
// does not tell them apart.
TEST_F(OpenTest, FileSystemFailuresOfTheDataFileByMeaning) {
  static const struct {
    OsError error;
    std::uint16_t code;
  } kCases[] = {
      {OsError::kFileNotFound, 9903},     {OsError::kPathNotFound, 9903},
      {OsError::kTooManyOpenFiles, 9901}, {OsError::kInvalidAccess, 9908},
      {OsError::kDriveNotReady, 10110},   {OsError::kSharingViolation, 10140},
      {OsError::kAccessDenied, 10140},    {OsError::kOther, 10140},
  };
  Write(TwoIndexBoard());
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::OsReason(c.error));
    testing::FaultyFileSystem files(files_);
    files.FailOpen("ALLUSERS.DAT", c.error);
    Layer isam(files, pause_);
    ASSERT_EQ(isam.IsamInit(0, kMinimumMode), 8);
    IsamFileSet* set = kUntouched;
    isam.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam.IsamError(), c.code);
    EXPECT_EQ(isam.DiagnosticOsError(), c.error);
    EXPECT_EQ(set, kUntouched);
    EXPECT_EQ(OpenHandles(files), 0);
  }
}

// Only kTooManyOpenFiles and kDriveNotReady keep the code they have for the data file; a missing
// index file is 10010 where a missing data file is 9903. The data file is already open at this
// point, so no handles left means that it was closed again.
TEST_F(OpenTest, FileSystemFailuresOfTheIndexFileBecome10010ButTwo) {
  static const struct {
    OsError error;
    std::uint16_t code;
  } kCases[] = {
      {OsError::kFileNotFound, 10010},   {OsError::kPathNotFound, 10010},
      {OsError::kTooManyOpenFiles, 9901}, {OsError::kInvalidAccess, 10010},
      {OsError::kDriveNotReady, 10110},  {OsError::kSharingViolation, 10010},
      {OsError::kOther, 10010},
  };
  Write(TwoIndexBoard());
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::OsReason(c.error));
    testing::FaultyFileSystem files(files_);
    files.FailOpen("ALLUSERS.IX", c.error);
    Layer isam(files, pause_);
    ASSERT_EQ(isam.IsamInit(0, kMinimumMode), 8);
    IsamFileSet* set = kUntouched;
    isam.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam.IsamError(), c.code);
    EXPECT_EQ(set, kUntouched);
    EXPECT_EQ(OpenHandles(files), 0);
  }
}

// Reads are counted per file from the start of the open, and with two indexes the second read of
// the index file still belongs to it. Ten bytes are fewer than either header has, so a short read
// cannot pass for a whole one. Unlike a failed open, a failed read of the index file keeps its own
// code: kOther gives 10140, not 10010.
TEST_F(OpenTest, ReadFailuresWhileOpening) {
  static const struct {
    const char* file;
    int nth;
    bool short_read;
    OsError error;
    std::uint16_t code;
  } kCases[] = {
      {"ALLUSERS.DAT", 1, true, OsError::kNone, 10070},
      {"ALLUSERS.DAT", 1, false, OsError::kOther, 10140},
      {"ALLUSERS.DAT", 1, false, OsError::kInvalidHandle, 9904},
      {"ALLUSERS.DAT", 1, false, OsError::kDriveNotReady, 10110},
      {"ALLUSERS.IX", 1, true, OsError::kNone, 10070},
      {"ALLUSERS.IX", 2, true, OsError::kNone, 10070},
      {"ALLUSERS.IX", 2, false, OsError::kOther, 10140},
  };
  Write(TwoIndexBoard());
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " read " + std::to_string(c.nth));
    testing::FaultyFileSystem files(files_);
    if (c.short_read) {
      files.ShortRead(c.file, c.nth, 10);
    } else {
      files.FailRead(c.file, c.nth, c.error);
    }
    Layer isam(files, pause_);
    ASSERT_EQ(isam.IsamInit(0, kMinimumMode), 8);
    IsamFileSet* set = nullptr;
    isam.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam.IsamError(), c.code);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(OpenHandles(files), 0);
  }
}

// IsamCloseSet sets the variable it is given to null, but a copy made before still holds the old
// address. The layer must recognise it as no longer open by its value alone, as the memory behind
// it may be gone.
TEST_F(OpenTest, AStalePointerIsRefusedWithoutBeingFollowed) {
  Write(TwoIndexBoard());
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  IsamFileSet* stale = set;
  isam_.IsamCloseSet(set);
  ASSERT_TRUE(isam_.IsamOK());
  EXPECT_EQ(set, nullptr);
  std::int32_t reference = 0;
  std::string key;
  std::vector<std::uint8_t> record(900);
  isam_.IsamGetRec(stale, 1, record, true);
  EXPECT_EQ(isam_.IsamError(), 10445);
  EXPECT_EQ(isam_.IsamRecordLength(stale), 0);
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamFindKey(stale, 1, reference, "");
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamNextKey(stale, 1, reference, key);
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamCloseSet(stale);
  EXPECT_EQ(isam_.IsamError(), 10445);
  EXPECT_NE(stale, nullptr);  // a refused close leaves the variable as it was
  // Points to a 4 byte integer that was never a set. Reading a set through it would go past the
  // integer, so it must be refused on its address.
  IsamFileSet* foreign = reinterpret_cast<IsamFileSet*>(&reference);
  isam_.IsamGetRec(foreign, 1, record, true);
  EXPECT_EQ(isam_.IsamError(), 10445);
}

// Alternates two walks key by key, so each set must keep its own place. With 400 users at 9 items
// per page the first tree needs at least 45 pages, and the second, 300 users at 5, at least 60.
// Pages or cursors mixed up between the sets would show in the collected entries.
TEST_F(OpenTest, TwoSetsAtOnceKeepTheirOwnPagesAndCursors) {
  bw::Database one;
  one.users = MakeUsers(400, 1);
  one.indexes[0].items_per_page = 9;
  Write(one);
  IsamFileSet* first = Open();
  ASSERT_TRUE(isam_.IsamOK());
  const std::filesystem::path other = Path("OTHER");
  std::filesystem::create_directory(other);
  bw::Database two;
  two.users = MakeUsers(300, 2);
  two.indexes[0].items_per_page = 5;
  bw::WriteDatabase(other, two);
  IsamFileSet* second = nullptr;
  isam_.IsamOpenSet(second, (other / "ALLUSERS").string(), {});
  ASSERT_TRUE(isam_.IsamOK());
  std::vector<Entry> seen_one;
  std::vector<Entry> seen_two;
  std::int32_t ref_one = 0;
  std::int32_t ref_two = 0;
  std::string key_one;
  std::string key_two;
  bool more_one = true;
  bool more_two = true;
  // The second walk ends 100 keys earlier, so the first one goes on alone and must not notice the
  // end of the other.
  while (more_one || more_two) {
    if (more_one) {
      isam_.IsamNextKey(first, 1, ref_one, key_one);
      more_one = isam_.IsamOK();
      if (more_one) seen_one.emplace_back(key_one, ref_one);
    }
    if (more_two) {
      isam_.IsamNextKey(second, 1, ref_two, key_two);
      more_two = isam_.IsamOK();
      if (more_two) seen_two.emplace_back(key_two, ref_two);
    }
  }
  EXPECT_EQ(seen_one, EntriesOf(one, 0));
  EXPECT_EQ(seen_two, EntriesOf(two, 0));
  isam_.IsamExit();  // closes both
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(OpenHandles(faulty_), 0);
  // Both sets are gone, but the code is 10455 and not 10445, because after IsamExit the missing
  // start is reported first.
  isam_.IsamGetRec(first, 1, std::span<std::uint8_t>(), true);
  EXPECT_EQ(isam_.IsamError(), 10455);
}

// The name "all users.old" has to lead to ALLUSERS.DAT and ALLUSERS.IX: the blank is dropped and
// .old is replaced by the extension of each file.
TEST_F(OpenTest, TheNameIsDerivedAndMappedAsDosWould) {
  Write(TwoIndexBoard());
  // Blanks vanish, the extension is forced, and the case of the files does not matter.
  const std::string name = dir_.path().string() + "/all users.old";
  IsamFileSet* set = nullptr;
  isam_.IsamOpenSet(set, name, {});
  EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  isam_.IsamCloseSet(set);
  // A ';' names the index file apart from the data file.
  std::filesystem::rename(Path("ALLUSERS.IX"), Path("KEYS.IX"));
  // The plain name still leads to ALLUSERS.IX, which is gone now, so this is the code of an index
  // file that cannot be opened.
  isam_.IsamOpenSet(set, Base(), {});
  EXPECT_EQ(isam_.IsamError(), 10010);
  isam_.IsamOpenSet(set, Base() + ";" + (dir_.path() / "KEYS").string(), {});
  EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  isam_.IsamCloseSet(set);
}

}  // namespace
}  // namespace joinbul3::isam::test
