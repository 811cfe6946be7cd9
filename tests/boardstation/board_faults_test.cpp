// Boards the station must not make worse: damaged pages and chains, trees at the depth limit,
// another writer's empty pages, logs that other stations left behind, and files that fail.

#include <gtest/gtest.h>

#include <string>

#include "boardstation/station_fixture.h"
#include "platform/posix_file_system.h"
#include "util/le_codec.h"

namespace joinbul3::boardstation::test {
namespace {

using platform::OsError;

// The tree page of index k whose first item has `key`.
std::int32_t PageStartingWith(const BoardImage& image, int k, const std::string& key) {
  // Tree pages are searched by their first item only, so a key that stands later in a page is not
  // found. An item is a 4-byte reference, a 4-byte right child, a length byte and the key. The
  // first item starts 6 bytes into the page, which puts its length byte at 14 and its key at 15.
  for (const auto& [page, count] : TreePages(image, k)) {
    const std::size_t at = PageOffset(image, k, page);
    // The count comes first because a page set to zero items keeps its old item bytes and would
    // still seem to start with its former key. Comparing the length byte as well keeps "C" from
    // matching a page that starts with "CA".
    if (count > 0 && image.ix[at + 14] == key.size() &&
        std::equal(key.begin(), key.end(),
                   image.ix.begin() + static_cast<std::ptrdiff_t>(at + 15))) {
      return page;
    }
  }
  // No page found; callers treat 0 as no page number.
  return 0;
}

// Seven users whose keys sort in the order they are added, so A is record 1 and G is record 7. The
// one index has keys of up to 20 characters and `fill` items a page; with fill 1 the tree has
// three levels.
bw::Database KeyedBoard(int fill) {
  bw::Database database;
  for (const char* key : {"A", "B", "C", "D", "E", "F", "G"}) {
    bw::User user = MakeUser(key[0], std::string("Keyed ") + key);
    user.key = key;
    database.users.push_back(user);
  }
  database.indexes = {MakeIndex(20, fill)};
  return database;
}

class BoardFaultsTest : public StationTest {};

TEST_F(BoardFaultsTest, DamagedBoardsAreRefusedBeforeAnythingIsWritten) {
  // Twenty entries at three a page cannot fit in one page, so the root is an inner page. The cases
  // about its children depend on that.
  const bw::Database database = MakeDatabase(20, {MakeIndex(25, 3)});
  const bw::DatabaseImage built = bw::BuildDatabase(database);
  const std::size_t root = bw::IndexPageOffset(built, 1, built.indexes[0].root);
  // A page opens with a 2-byte item count and the 4-byte number of its leftmost child; its items
  // follow.
  const std::size_t first_item = root + 6;
  static const struct {
    const char* what;
    std::size_t offset;  // in the index file, or (data_file) in the data file
    int width;           // 2 or 4 bytes, 1 for a byte
    // Two of the values sit just past a limit: 63 items where a page holds 62, and a key length of
    // 26 where the index allows 25.
    std::int32_t value;
    bool data_file;
    const char* message;  // a part of the failure's text
  } kCases[] = {
      {"root with 63 items", root, 2, 63, false, "item count 63 above 62"},
      {"root's leftmost child outside the file", root + 2, 4, 9999, false, "outside the file"},
      {"root's first key longer than the key length", first_item + 8, 1, 26, false,
       "key length byte 26"},
      {"root's first right child missing", first_item + 4, 4, 0, false, "mixes leaf and inner"},
      {"free slot chain's head outside the data file", 0, 4, 5000, true, "outside the data file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that the damage of one does not reach the next.
    bw::DatabaseImage image = built;
    std::vector<std::uint8_t>& bytes = c.data_file ? image.dat : image.ix;
    if (c.width == 1) bw::SetByte(bytes, c.offset, static_cast<std::uint8_t>(c.value));
    if (c.width == 2) bw::SetU16(bytes, c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) bw::SetI32(bytes, c.offset, c.value);
    bw::WriteDatabaseImage(dir(), image);
    // Opening a station makes a missing save file. With one already there, the comparison with
    // `before` at the end covers the opening as well.
    bw::WriteSaveFile(dir(), bw::BuildNewSaveFile());
    const BoardImage before = Image();
    std::unique_ptr<Station> station = Open(2, 3);
    const OperationResult inserted = station->InsertUser(MakeUser(300));
    EXPECT_EQ(inserted.outcome, Outcome::kFailed);
    EXPECT_NE(inserted.message.find(c.message), std::string::npos) << inserted.message;
    EXPECT_EQ(inserted.writes, 0);
    // The damaged free chain is tried with the insert alone, which takes its slot from there; the
    // tree cases must stop a delete too.
    if (!c.data_file) {
      const OperationResult deleted = station->DeleteUser(AsciiUpper(database.users[3].name));
      EXPECT_EQ(deleted.outcome, Outcome::kFailed);
      EXPECT_EQ(deleted.writes, 0);
    }
    EXPECT_EQ(Image(), before);
  }
}

TEST_F(BoardFaultsTest, NoTreeGrowsBeyondEightLevels) {
  // Fill 2 and 3^8 - 1 entries: every page full at depth 8, so the insert would split the root.
  // One entry more gives the board writer's depth-9 tree, which a reader refuses.
  for (const int users : {6560, 6561}) {
    SCOPED_TRACE(std::to_string(users) + " users");
    WriteBoard(MakeDatabase(users, {MakeIndex(8, 2)}));
    bw::WriteSaveFile(dir(), bw::BuildNewSaveFile());
    const BoardImage before = Image();
    // The capacity of 2 must equal the fill of the board. With more room in a page the insert
    // would fit into a leaf and nothing would split.
    std::unique_ptr<Station> station = Open(6, 2);
    const OperationResult result = station->InsertUser(MakeUser(9000, "New"));
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_NE(
        result.message.find(users == 6560 ? "would grow beyond 8 levels" : "deeper than 8 levels"),
        std::string::npos)
        << result.message;
    EXPECT_EQ(result.writes, 0);
    EXPECT_EQ(Image(), before);
  }
}

TEST_F(BoardFaultsTest, AnotherWritersEmptyLeafIsReplacedNotWritten) {
  bw::Database database = KeyedBoard(1);  // root D; B, F; leaves A, C, E, G
  WriteBoard(database);
  BoardImage image = Image();
  // Both pages are looked up while leaf C still has its item; once its count is 0,
  // PageStartingWith passes over it.
  const std::int32_t leaf = PageStartingWith(image, 1, "C");
  const std::int32_t parent = PageStartingWith(image, 1, "B");
  ASSERT_NE(leaf, 0);
  // Only the count changes: the parent B still names this page as its right child, and the old
  // item bytes stay behind.
  StoreU16LE(image.ix.data() + PageOffset(image, 1, leaf), 0);  // leaf C emptied by another writer
  WriteImage(dir(), image);
  model_.erase(3);  // C is record 3; its record stays, no index names it
  CheckOptions foreign;
  // The check must accept a tree with an empty leaf, which it would not take as a station's own
  // work.
  foreign.station_shape = false;
  ASSERT_TRUE(BoardMatches(Image(), model_, foreign));
  std::unique_ptr<Station> station = Open(4);
  const BoardImage before = Image();

  // A delete would have to refill a page from that empty sibling: refused, nothing written.
  const OperationResult refused = station->DeleteUser("A");
  EXPECT_EQ(refused.outcome, Outcome::kFailed);
  EXPECT_NE(refused.message.find("holds no items"), std::string::npos) << refused.message;
  EXPECT_EQ(refused.writes, 0);
  EXPECT_EQ(Image(), before);

  bw::User user = MakeUser(77, "Keyed CA");
  // "CA" sorts after B and before D, so the search goes left at the root, right at B, and ends in
  // the empty leaf.
  user.key = "CA";
  const OperationResult inserted = station->InsertUser(user);
  ASSERT_EQ(inserted.outcome, Outcome::kDone) << inserted.message;
  model_[inserted.record] = Expect(user);
  const BoardImage after = Image();
  EXPECT_TRUE(BoardMatches(after, model_, foreign));
  // The empty page is as it was; the parent names a new page holding CA.
  const std::size_t old_at = PageOffset(after, 1, leaf);
  // Six bytes are the item count and the leftmost child, the whole head of the page.
  EXPECT_TRUE(std::equal(before.ix.begin() + static_cast<std::ptrdiff_t>(old_at),
                         before.ix.begin() + static_cast<std::ptrdiff_t>(old_at + 6),
                         after.ix.begin() + static_cast<std::ptrdiff_t>(old_at)));
  const std::int32_t moved = PageStartingWith(after, 1, "CA");
  EXPECT_NE(moved, leaf);
  // Past the 6-byte head and the 4-byte reference of item B stands its right child, which named
  // the emptied leaf before the insert.
  EXPECT_EQ(LoadI32LE(after.ix.data() + PageOffset(after, 1, parent) + 6 + 4), moved);
}

TEST_F(BoardFaultsTest, AnInterruptedUpdateOfAnotherStationIsReplayedFirst) {
  WriteBoard(MakeDatabase(15, {MakeIndex(25, 3), MakeIndex(10, 3)}));
  {
    // Station 5 stops after its changes, before the announce: its log is complete.
    std::unique_ptr<Station> crashed = Open(5, 3);
    // The probe runs the same insert to its end to learn how many writes it takes; the board is
    // then put back, so the crashing station starts from the same bytes and makes the same writes.
    std::unique_ptr<Station> probe = Open(8, 3);
    const BoardImage before = Image();
    const OperationResult full = probe->InsertUser(MakeUser(100, "Lost"));
    ASSERT_EQ(full.outcome, Outcome::kDone);
    WriteImage(dir(), before);
    // The last two writes are the announce and the truncation of the save file, whose log is
    // longer than its consistent form. Stopping two short leaves the changes made but not
    // committed.
    crashed->StopAfterWrite(full.writes - 2);
    const OperationResult stopped = crashed->InsertUser(MakeUser(100, "Lost"));
    ASSERT_EQ(stopped.outcome, Outcome::kStopped);
    ASSERT_FALSE(stopped.committed);
  }
  std::unique_ptr<Station> station = Open(3, 3);
  const bw::User user = MakeUser(200, "Kept");
  // No Recover call comes first: the insert itself must find the log and replay it before it makes
  // its own change.
  const OperationResult result = station->InsertUser(user);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_TRUE(result.replayed);
  // Only "Kept" enters the model, so the board check below fails if any trace of "Lost" is still
  // indexed.
  model_[result.record] = Expect(user);
  CheckOptions shape;
  shape.page_capacity = 3;
  const BoardImage after = Image();
  EXPECT_TRUE(BoardMatches(after, model_, shape));
  ASSERT_TRUE(SaveFileConsistent(after.dia, 2));
  // The stations' bits were lost with the log: every other station refreshes everything.
  for (int s = 0; s <= 50; ++s) {
    EXPECT_EQ(StationBits(after.dia, 2, s),
              std::vector<std::uint8_t>{static_cast<std::uint8_t>(s == 3 ? 0 : 0xFF)})
        << s;
  }
}

TEST_F(BoardFaultsTest, LogsOfOtherWritersAreReplayedOrRefused) {
  bw::Database database;
  database.users = MakeUsers(10);
  const bw::DatabaseImage built = bw::BuildDatabase(database);
  const std::int32_t root = built.indexes[0].root;
  // Another writer's log: the root page with every reference moved by 100, and a data header
  // with one more slot.
  bw::SavedPage page = bw::SavedPageFromImage(built, 1, root);
  // The moved references name no real records. They serve as a mark that shows whether the page
  // was copied from the log.
  for (bw::SavedItem& item : page.items) item.ref += 100;
  bw::SavedHeader data;
  data.file = 0;
  data.slot_count = 12;
  // 870 is the record length of this board; the copy with 970 below must be refused.
  data.size = 870;
  data.key_count = 1;
  bw::SavedPage other_index = page;
  // The board has one index, so a page of index 2 has no place to go.
  other_index.index_number = 2;
  bw::SavedHeader other_length = data;
  other_length.size = 970;
  static const struct {
    const char* what;
    std::vector<std::uint8_t> log;
    // Whether the log has its end word and may be applied. A log cut short is no error: the
    // changes had not begun, so its entries are dropped and the board stays as it is.
    bool complete;
    Outcome outcome;
  } kCases[] = {
      {"a complete log", bw::SaveLogBuilder().Page(page).Header(data).End().bytes(), true,
       Outcome::kDone},
      {"a log cut short", bw::SaveLogBuilder().Page(page).Header(data).bytes(), false,
       Outcome::kDone},
      {"a log with an unknown word", bw::SaveLogBuilder().Page(page).Word(777).End().bytes(), false,
       Outcome::kFailed},
      {"a saved page of index 2", bw::SaveLogBuilder().Page(other_index).End().bytes(), false,
       Outcome::kFailed},
      {"a saved data header of another record length",
       bw::SaveLogBuilder().Header(other_length).End().bytes(), false, Outcome::kFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::WriteDatabaseImage(dir(), built);
    bw::WriteSaveFile(dir(), c.log);
    const BoardImage before = Image();
    std::unique_ptr<Station> station = Open(3);
    const OperationResult result = station->Recover();
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    // A log cut short counts as replayed too, although nothing is copied from it.
    EXPECT_EQ(result.replayed, c.outcome == Outcome::kDone);
    const BoardImage after = Image();
    if (c.outcome == Outcome::kFailed) {
      EXPECT_NE(result.message.find("log is damaged"), std::string::npos) << result.message;
      EXPECT_EQ(result.writes, 0);
      EXPECT_EQ(after, before);
      continue;
    }
    // The slot count is at offset 8 of the data header. Ten users and the header's own slot 0 make
    // 11; the complete log brings 12.
    EXPECT_EQ(LoadI32LE(after.dat.data() + 8), c.complete ? 12 : 11);
    const std::size_t at = PageOffset(after, 1, root);
    EXPECT_EQ(LoadI32LE(after.ix.data() + at + 6),
              LoadI32LE(built.ix.data() + at + 6) + (c.complete ? 100 : 0));
    EXPECT_TRUE(SaveFileConsistent(after.dia, 1));
  }
}

TEST_F(BoardFaultsTest, AFailedWriteLeavesABoardThatAReplayRestores) {
  // Fifteen entries at three a page fill a two-level tree: 3 in the root and 4 * 3 in the leaves.
  // The insert must split a leaf and the root, so there is a second page write to fail.
  WriteBoard(MakeDatabase(15, {MakeIndex(25, 3)}));
  { Open(1, 3); }  // the save file, as any station's open makes it
  const BoardImage before = Image();
  testing::FakeEnvironment env;
  platform::PosixFileSystem real(env);
  // How many writes the save file takes in this insert: its log entries and end word, then the
  // announce.
  int save_writes = 0;
  {
    testing::FaultyFileSystem counting(real);
    StationOptions options;
    options.files = &counting;
    options.pause = &pause_;
    options.page_capacity = 3;
    Station station(dir(), 2, options);
    // The same station number, user and capacity as in the cases below, so that the count holds
    // for them.
    ASSERT_EQ(station.InsertUser(MakeUser(99, "New")).outcome, Outcome::kDone);
    save_writes = counting.CountCalls(testing::FaultOp::kWrite, "ALLUSERS.DIA");
  }
  static const struct {
    const char* what;
    const char* file;
    int nth;  // the last write of the save file when 0
    const char* message;
  } kCases[] = {
      {"the second page write", "ALLUSERS.IX", 2, "writing ALLUSERS.IX failed"},
      {"the announce", "ALLUSERS.DIA", 0, "writing ALLUSERS.DIA failed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteImage(dir(), before);
    // A new wrapper for each case, so the writes are counted from the start and no earlier fault
    // remains.
    testing::FaultyFileSystem faulty(real);
    faulty.FailWrite(c.file, c.nth == 0 ? save_writes : c.nth, OsError::kDiskFull);
    StationOptions options;
    options.files = &faulty;
    options.pause = &pause_;
    options.page_capacity = 3;
    {
      Station station(dir(), 2, options);
      const OperationResult result = station.InsertUser(MakeUser(99, "New"));
      EXPECT_EQ(result.outcome, Outcome::kFailed);
      EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
      EXPECT_FALSE(result.committed);
    }
    // The failed update must have left something on disk, or the recovery below would prove
    // nothing.
    ASSERT_NE(Image(), before);
    // Another station recovers, through the fixture's files and not the failing ones.
    std::unique_ptr<Station> station = Open(4, 3);
    const OperationResult recovered = station->Recover();
    EXPECT_EQ(recovered.outcome, Outcome::kDone);
    EXPECT_TRUE(recovered.replayed);
    CheckOptions shape;
    shape.page_capacity = 3;
    // The comparison is of meaningful bytes, not of whole files, since a replay need not restore
    // bytes that no longer count.
    EXPECT_TRUE(SameMeaningfulBytes(before, Image()));
    EXPECT_TRUE(BoardMatches(Image(), model_, shape));
  }
}

TEST_F(BoardFaultsTest, OpeningMakesAMissingSaveFileAndKeepsAnExistingOne) {
  bw::Database database;
  database.users = MakeUsers(4);
  WriteBoard(database);
  static const struct {
    const char* what;
    std::vector<std::uint8_t> save;  // empty: none
    // The log case expects the same bytes after opening: opening replays nothing and leaves that
    // to Recover or the next update.
    std::vector<std::uint8_t> after_open;
  } kCases[] = {
      {"missing", {}, {0}},
      {"an update's log", {7, 0xE8, 0x03, 1, 2}, {7, 0xE8, 0x03, 1, 2}},
      {"consistent", bw::BuildConsistentSaveFile({1, 50, 9, 2000, {{4, 1}}}),
       bw::BuildConsistentSaveFile({1, 50, 9, 2000, {{4, 1}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path save = dir() / "ALLUSERS.DIA";
    std::filesystem::remove(save);
    // The name decides, not an empty vector, so that the missing case really has no file instead
    // of an empty one.
    if (std::string(c.what) != "missing") bw::WriteSaveFile(dir(), c.save);
    // The returned station is destroyed at the end of this statement, so the file is read after it
    // has closed.
    Open(3);
    EXPECT_EQ(bw::ReadFile(save), c.after_open);
  }
}

TEST_F(BoardFaultsTest, ABoardWithoutIndexesTakesRecordsOnly) {
  bw::Database database;
  database.users = MakeUsers(3);
  // A new Database comes with an index of its own, which has to be removed.
  database.indexes.clear();
  WriteBoard(database);
  bw::ConsistentSaveFile consistent;
  consistent.key_count = 0;
  bw::WriteSaveFile(dir(), bw::BuildConsistentSaveFile(consistent));
  std::unique_ptr<Station> station = Open(2);
  const bw::User user = MakeUser(40);
  const OperationResult inserted = station->InsertUser(user);
  ASSERT_EQ(inserted.outcome, Outcome::kDone) << inserted.message;
  // Records 1 to 3 are taken and no slot is free, so the new record is appended as number 4.
  EXPECT_EQ(inserted.record, 4);
  model_[4] = Expect(user);
  EXPECT_TRUE(BoardMatches(Image(), model_));
  // K = 0: bit 0 the data file, bit 1 any.
  EXPECT_EQ(StationBits(Image().dia, 0, 7), std::vector<std::uint8_t>{0x03});
  // A delete finds its record by key, and there is no index to look in.
  EXPECT_EQ(station->DeleteUser("ANYONE").outcome, Outcome::kFailed);
}

TEST_F(BoardFaultsTest, RefusedLocksAreTriedFiftyMillisecondsApart) {
  bw::Database database;
  database.users = MakeUsers(5);
  WriteBoard(database);
  testing::FakeEnvironment env;
  platform::PosixFileSystem real(env);
  static const struct {
    const char* what;
    // Offset 0 is the lock byte, and the area of the stations' slots starts at 3.
    std::uint64_t offset;  // of the refused region
    int refusals;
    Outcome outcome;
    int byte_attempts;
    // The slot area is tried only after the lock byte is held, hence 0 when the byte is never
    // granted.
    int area_attempts;
    // One less than the attempts on the refused region, as no pause follows the last one: 3
    // attempts give 2 pauses, and 41 give 40, which is two seconds in all.
    int pauses;  // of 50 ms, between attempts
  } kCases[] = {
      {"lock byte refused twice", 0, 2, Outcome::kDone, 3, 1, 2},
      {"lock byte refused three times", 0, 3, Outcome::kLockFailed, 3, 0, 2},
      {"slot area refused 40 times", 3, 40, Outcome::kDone, 1, 41, 40},
      {"slot area refused 41 times", 3, 41, Outcome::kLockFailed, 1, 41, 40},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::FaultyFileSystem faulty(real);
    testing::Fault fault;
    fault.op = testing::FaultOp::kLock;
    fault.name = "ALLUSERS.DIA";
    fault.offset = c.offset;
    fault.times = c.refusals;
    fault.error = OsError::kLockViolation;
    faulty.Add(fault);
    testing::FakePause pause;
    StationOptions options;
    options.files = &faulty;
    options.pause = &pause;
    Station station(dir(), 2, options);
    // Taken after the station is made, because its opening creates the save file.
    const BoardImage before = Image();
    const OperationResult result = station.UpdateDetail(AsciiUpper(database.users[1].name), c.what);
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    EXPECT_EQ(result.lock_byte_attempts, c.byte_attempts);
    EXPECT_EQ(result.slot_area_attempts, c.area_attempts);
    EXPECT_EQ(pause.requests(), std::vector<unsigned>(static_cast<std::size_t>(c.pauses), 50u));
    if (c.outcome == Outcome::kLockFailed) {
      EXPECT_EQ(Image(), before);
      EXPECT_EQ(result.writes, 0);
    }
    // Whatever happened, nothing stays locked: the next update gets the set at once.
    faulty.ClearFaults();
    // The same station object goes on after its failure, and first-attempt success on both regions
    // shows that it gave up whatever it had locked, such as the byte when the slot area was
    // refused.
    const OperationResult next = station.UpdateDetail(AsciiUpper(database.users[1].name), "next");
    EXPECT_EQ(next.outcome, Outcome::kDone);
    EXPECT_EQ(next.lock_byte_attempts, 1);
    EXPECT_EQ(next.slot_area_attempts, 1);
  }
}

}  // namespace
}  // namespace joinbul3::boardstation::test
