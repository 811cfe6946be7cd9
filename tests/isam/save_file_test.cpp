// The save file of an unshared set: created in save mode, replayed when an update was
// interrupted, removed when the set keeps none. Shared sets: shared_mode_test.cpp.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "board_fixture.h"
#include "isam/isam_codes.h"
#include "isam/save_file.h"
#include "isam/save_format.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;

// Each test writes a small two-index board to disk through the base fixture, usually plants a
// hand-built save file beside it, opens the set and then checks the error code, the bytes of the
// board's files and what became of the save file. MakeLog supplies the reference log that most
// tests use whole or change in one field, and ExpectReplayed knows the marks it leaves. ModelLog
// goes further and applies a log's entries to copies of the files itself, so SaveLogTest can
// compare long or oddly split logs byte for byte. WriteBoard must run first in a test, because
// logs, offsets and expected bytes are all derived from image_.
class SaveFileTest : public BoardTest {
 protected:
  bw::Database Board() {
    bw::Database database;
    database.users = MakeUsers(60);
    database.free_slots = {7, 12};
    // A page has room for 62 items, so with the default fill the 60 users could sit in a single
    // page; filling so few per page gives each index several tree pages for the logs to name.
    database.indexes[0].items_per_page = 6;
    database.indexes.push_back(bw::Index{});
    database.indexes[1].key_length = 8;
    database.indexes[1].items_per_page = 10;
    return database;
  }


  // A complete log: a leaf of index 1 with new references, a page of index 2 as it was, and
  // new headers for the data file (with a chain link) and index 1.
  struct Log {
    bw::SavedPage leaf;
    bw::SavedPage second;
    bw::SavedHeader data;
    bw::SavedHeader index;
  };
  // Reads image_, so WriteBoard must have run. The result is a sound log: every number in it
  // agrees with the board, and tests of refusal change one field of it at a time, so that a
  // refusal can be laid to that field.
  Log MakeLog() {
    Log log;
    const bw::IndexLayout& layout = image_.indexes[0];
    std::int32_t leaf_number = 0;
    for (const bw::TreePage& page : layout.pages) {
      // Leaves are the pages whose level equals the tree's depth. The last one in the list is
      // kept, and page 0 would be left if there were none, which is the place of the index header
      // and not of a tree page.
      if (page.level == layout.depth) leaf_number = page.number;
    }
    log.leaf = bw::SavedPageFromImage(image_, 1, leaf_number);
    // The board's references are data slot numbers no higher than about 60, so adding 1000 marks
    // the replayed items: slot 5 becomes 1005, and a reference above 1000 can only have come from
    // the log.
    for (bw::SavedItem& item : log.leaf.items) item.ref += 1000;
    // This page is logged with the content it already has. Replaying it leaves no trace, which is
    // why ExpectReplayed can demand that the rest of the index file is unchanged.
    log.second = bw::SavedPageFromImage(image_, 2, image_.indexes[1].root);
    log.data.file = 0;
    log.data.first_free = 12;
    log.data.free_count = 1;
    log.data.slot_count = 61;
    log.data.size = 870;
    // The key count and, above, the record length of 870 must match the board's own; a data header
    // that gives others is refused, as later tests show.
    log.data.key_count = 2;
    log.data.chain_link = 0;  // slot 12 ends the chain again
    log.index.file = 1;
    log.index.first_free = 0;
    log.index.free_count = 0;
    // 77 and the kept value 0x01020304 are marks that are easy to find again in the file after the
    // replay. The page size and root, in contrast, are copied from the layout because the open
    // checks them.
    log.index.slot_count = 77;
    log.index.size = layout.page_size;
    log.index.root = layout.root;
    log.index.duplicates = 0;
    log.index.kept_value = 0x01020304;
    return log;
  }
  // The entries are the same either way; only the end word tells a finished log from one cut
  // short. Without it the open must drop the log and leave the board alone, with it the open must
  // replay.
  std::vector<std::uint8_t> LogBytes(const Log& log, bool complete) {
    bw::SaveLogBuilder builder;
    builder.Page(log.leaf).Page(log.second).Header(log.data).Header(log.index);
    if (complete) builder.End();
    return builder.bytes();
  }

  // Checks the files on disk against the marks of MakeLog, with offsets worked out by hand and not
  // by the layer. The log passed in must be an unchanged MakeLog result, since the header values
  // are written out here as numbers.
  void ExpectReplayed(const Log& log) {
    const auto dat = Bytes("ALLUSERS.DAT");
    const auto ix = Bytes("ALLUSERS.IX");
    EXPECT_EQ(LoadI32LE(dat.data() + 0), 12);
    EXPECT_EQ(LoadI32LE(dat.data() + 4), 1);
    EXPECT_EQ(LoadI32LE(dat.data() + 8), 61);
    EXPECT_EQ(LoadI32LE(dat.data() + 12), 870);
    EXPECT_EQ(LoadI32LE(dat.data() + 16), 2);
    // Byte 20, right behind the five 4-byte header fields, is the save flag, and a replay must
    // leave it 0.
    EXPECT_EQ(dat[20], 0);
    // Slot 0 holds the header, so slot n starts at n x 870 and the link of slot 12 is at byte
    // 10440.
    EXPECT_EQ(LoadI32LE(dat.data() + 12 * 870), 0);  // the restored chain link
    const std::size_t leaf_at = bw::IndexPageOffset(image_, 1, log.leaf.page_number);
    EXPECT_EQ(LoadU16LE(ix.data() + leaf_at), log.leaf.items.size());
    for (std::size_t i = 0; i < log.leaf.items.size(); ++i) {
      // A page starts with a 2-byte item count and the 4-byte leftmost child, then items of 34
      // bytes: 4 for the reference, 4 for the right child, 1 for the key's length and 25 for the
      // key. Item 2 is therefore at 6 + 2 x 34 = 74 bytes into the page.
      const std::size_t at = leaf_at + 6 + i * (25 + 9);
      EXPECT_EQ(LoadI32LE(ix.data() + at), log.leaf.items[i].ref);
    }
    const std::size_t header_at = bw::IndexPageOffset(image_, 1, 0);
    EXPECT_EQ(LoadI32LE(ix.data() + header_at + 8), 77);
    EXPECT_EQ(LoadI32LE(ix.data() + header_at + 22), 0x01020304);
    // Nothing but the logged places changed.
    auto expected_ix = image_.ix;
    // The leaf and the 26-byte header of index 1 are taken over from the actual file, so the
    // comparison below speaks only for the bytes outside them. The second logged page is not taken
    // over: it has to equal the image as it stands.
    std::copy(ix.begin() + static_cast<std::ptrdiff_t>(leaf_at),
              ix.begin() + static_cast<std::ptrdiff_t>(leaf_at + 6 + log.leaf.items.size() * 34),
              expected_ix.begin() + static_cast<std::ptrdiff_t>(leaf_at));
    std::copy(ix.begin(), ix.begin() + 26, expected_ix.begin());
    EXPECT_EQ(ix, expected_ix);
  }
};

TEST_F(SaveFileTest, SaveModeCreatesTheSaveFileAndKeepsIt) {
  WriteBoard(Board());
  ASSERT_FALSE(SaveExists());
  // The two arguments of Open are read-only and save mode, in that order.
  IsamFileSet* set = Open(false, true);
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  // A new save file is just its lock byte, 0, with no entries and no end word behind it.
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0});
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0});
  ExpectBoardUntouched();
  // Opened again, the 1-byte file is a new save file and stays as it is.
  set = Open(false, true);
  ASSERT_TRUE(isam_.IsamOK());
  isam_.IsamCloseSet(set);
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0});
}

TEST_F(SaveFileTest, ASaveFileThisOpenCreatedGoesAgainWhenTheOpenFails) {
  WriteBoard(Board());
  // With the index file gone the open fails only after the save file could have been created, so
  // the error path has something to clean up.
  std::filesystem::remove(Path("ALLUSERS.IX"));
  EXPECT_EQ(Open(false, true), nullptr);
  EXPECT_EQ(isam_.IsamError(), 10010);
  EXPECT_FALSE(SaveExists());
  EXPECT_EQ(OpenHandles(faulty_), 0);
  // One that existed before stays.
  PutSave(bw::BuildNewSaveFile());
  EXPECT_EQ(Open(false, true), nullptr);
  EXPECT_EQ(isam_.IsamError(), 10010);
  EXPECT_TRUE(SaveExists());
}

TEST_F(SaveFileTest, FailuresToCreateTheSaveFile) {
  WriteBoard(Board());
  static const struct {
    OsError error;
    std::uint16_t code;
  } kCases[] = {{OsError::kAccessDenied, 10140}, {OsError::kPathNotFound, 9903},
                {OsError::kTooManyOpenFiles, 9901}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::OsReason(c.error));
    // Faults stay set until they are cleared, so each case starts from none and meets only its
    // own.
    faulty_.ClearFaults();
    faulty_.FailCreate("ALLUSERS.DIA", c.error);
    Open(false, true);
    EXPECT_EQ(isam_.IsamError(), c.code);
    EXPECT_FALSE(SaveExists());
  }
}

// In each case there is no complete set of changes to apply, so the outcome is the same
// throughout: the open succeeds, the board keeps every byte and the save file is gone. The cases
// differ in the way the file falls short of a finished log.
TEST_F(SaveFileTest, ALeftoverSaveFileIsHandledAndRemovedWithoutSaveMode) {
  WriteBoard(Board());
  bw::ConsistentSaveFile consistent;
  consistent.key_count = 2;
  consistent.largest_node_count = 0;  // no network: 3 + d bytes
  bw::ConsistentSaveFile networked = consistent;
  networked.largest_node_count = 50;  // 54 bytes: not consistent without a network
  const struct {
    const char* what;
    std::vector<std::uint8_t> save;
  } kCases[] = {
      {"new", bw::BuildNewSaveFile()},
      {"consistent", bw::BuildConsistentSaveFile(consistent)},
      {"consistent for 50 stations", bw::BuildConsistentSaveFile(networked)},
      {"empty", {}},
      {"empty log", bw::SaveLogBuilder().End().bytes()},
      {"log cut short", LogBytes(MakeLog(), false)},
      {"log cut inside its end word",
       [this] {
         auto bytes = LogBytes(MakeLog(), true);
         // The end word takes two bytes, so this leaves half of it. A log counts as finished only
         // with the whole word.
         bytes.pop_back();
         return bytes;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Files are rewritten for each case so that a case that went wrong cannot spoil the next.
    bw::WriteDatabaseImage(dir_.path(), image_);
    PutSave(c.save);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    EXPECT_FALSE(SaveExists());
    ExpectBoardUntouched();
    // Walk counts indexes from 1 and EntriesOf from 0, so both name the first index here.
    EXPECT_EQ(Walk(set, 1).entries, EntriesOf(Board(), 0));
    isam_.IsamCloseSet(set);
    ExpectBoardUntouched();
  }
}

TEST_F(SaveFileTest, AnInterruptedUpdateIsReplayedThenTheSaveFileRemoved) {
  WriteBoard(Board());
  const Log log = MakeLog();
  PutSave(LogBytes(log, true));
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_FALSE(SaveExists());
  // Checked while the set is open and again after the close: closing writes headers of its own
  // accord at most, and it must not bring back the values from before the replay.
  ExpectReplayed(log);
  // The walk sees the replayed leaf.
  const WalkResult walk = Walk(set, 1);
  int moved = 0;
  // Only the replayed leaf has references above 1000, so the count must equal its number of items.
  // More would mean another page was changed, fewer that the walk missed part of the leaf.
  for (const Entry& entry : walk.entries) moved += entry.second > 1000 ? 1 : 0;
  EXPECT_EQ(static_cast<std::size_t>(moved), log.leaf.items.size());
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  ExpectReplayed(log);
}

TEST_F(SaveFileTest, SaveModeReplaysAndKeepsTheLockByte) {
  WriteBoard(Board());
  const Log log = MakeLog();
  // The builder's argument becomes byte 0 of the file, the lock byte. A value other than 0 shows
  // that the byte is kept through the replay and not merely written anew as 0.
  bw::SaveLogBuilder builder(0x5C);
  builder.Page(log.leaf).Page(log.second).Header(log.data).Header(log.index).End();
  PutSave(builder.bytes());
  IsamFileSet* set = Open(false, true);
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  // In save mode the replayed log is cut back to its lock byte and the file stays, where an open
  // without save mode removes it.
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0x5C});
  ExpectReplayed(log);
  isam_.IsamCloseSet(set);
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0x5C});
  ExpectReplayed(log);
}

TEST_F(SaveFileTest, TheLogIsReplayedInItsOwnOrder) {
  // Index 1's header links its free chain through the leaf's page: the chain link lands on the
  // leaf's first bytes, so whichever of the two entries comes later in the log wins.
  WriteBoard(Board());
  const Log log = MakeLog();
  // A free chain of one page, the leaf itself: first_free names it and a link of 0 ends the chain.
  // Restoring the link writes 4 bytes at the start of that page.
  bw::SavedHeader freed = log.index;
  freed.first_free = log.leaf.page_number;
  freed.free_count = 1;
  freed.chain_link = 0;
  const std::size_t leaf_at = bw::IndexPageOffset(image_, 1, log.leaf.page_number);
  const struct {
    const char* what;
    bool page_last;
  } kCases[] = {{"header, then page", true}, {"page, then header", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Both orders must start from the same board, or the second would run over the first one's
    // result.
    bw::WriteDatabaseImage(dir_.path(), image_);
    bw::SaveLogBuilder builder;
    if (c.page_last) {
      builder.Header(freed).Page(log.leaf);
    } else {
      builder.Page(log.leaf).Header(freed);
    }
    PutSave(builder.End().bytes());
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    isam_.IsamCloseSet(set);
    const auto ix = Bytes("ALLUSERS.IX");
    if (c.page_last) {
      // The page came last, so its item count has replaced the link's zero bytes.
      EXPECT_EQ(LoadU16LE(ix.data() + leaf_at), log.leaf.items.size());
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at + 6), log.leaf.items[0].ref);
    } else {
      // The 4-byte link covers the 2-byte item count and the first half of the leftmost child. The
      // items begin at byte 6, out of its reach, so the first reference is still the one the page
      // entry wrote.
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at), 0);  // the chain link
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at + 6), log.leaf.items[0].ref);
    }
  }
}

// The refusal must come before the first write. That matters most for logs whose early entries are
// sound and whose later ones are not: applying entries as they are read would leave the board half
// changed.
TEST_F(SaveFileTest, ADamagedLogIsRefusedWith10180AndNothingWritten) {
  WriteBoard(Board());
  const Log log = MakeLog();
  bw::SavedPage page_zero = log.leaf;
  // Page 0 of an index is where its header lies, so it can be named by a header entry but never by
  // a page entry.
  page_zero.page_number = 0;
  bw::SavedPage index_three = log.leaf;
  // The board has indexes 1 and 2, so 3 is the first number beyond them. The same holds for the
  // file number 3 below, where 0 is the data file.
  index_three.index_number = 3;
  bw::SavedHeader header_three = log.index;
  header_three.file = 3;
  bw::SavedHeader other_page_size = log.index;
  other_page_size.size = 626;
  bw::SavedHeader other_key_count = log.data;
  other_key_count.key_count = 3;
  // A log may add as many page records as it holds pages, and link the slot just past the data.
  const std::int32_t records = bw::IndexPageRecordCount(image_);
  const std::int32_t slots = static_cast<std::int32_t>(image_.dat.size() / 870);
  bw::SavedPage page_out_of_reach = log.leaf;
  // Page records are numbered from 0, so the file holds 0 to records - 1. One logged page may add
  // record number records; records + 1 would need two.
  page_out_of_reach.page_number = records + 1;
  bw::SavedPage page_far_away = log.leaf;
  // A page number this large also tests the offset arithmetic, as its product with any page size
  // is far beyond 32 bits.
  page_far_away.page_number = INT32_MAX;
  bw::SavedHeader slot_out_of_reach = log.data;
  // The data file holds slots 0 to 60. Slot 61 is just past the end and allowed, so 62 is the
  // nearest one that is not.
  slot_out_of_reach.first_free = slots + 1;
  bw::SavedHeader free_page_out_of_reach = log.index;
  // The log in which this is used holds no page entry, so no record may be added and even the
  // first one past the end is out of reach.
  free_page_out_of_reach.first_free = records;
  free_page_out_of_reach.chain_link = 0;
  // A file of the consistent size whose state word is not 2000 is a log, and 1999 is no entry.
  bw::ConsistentSaveFile other_word;
  other_word.key_count = 2;
  other_word.largest_node_count = 0;
  other_word.state_word = 1999;
  const struct {
    const char* what;
    std::vector<std::uint8_t> save;
  } kCases[] = {
      {"unknown word first", bw::SaveLogBuilder().Word(1234).End().bytes()},
      {"consistent size, state word 1999", bw::BuildConsistentSaveFile(other_word)},
      {"unknown word after good entries",
       bw::SaveLogBuilder().Page(log.leaf).Header(log.data).Word(0).End().bytes()},
      {"word 63", bw::SaveLogBuilder().Word(63).End().bytes()},
      {"word 999", bw::SaveLogBuilder().Word(999).End().bytes()},
      {"page 0 would overwrite the headers", bw::SaveLogBuilder().Page(page_zero).End().bytes()},
      {"index number beyond K", bw::SaveLogBuilder().Page(index_three).End().bytes()},
      {"header of file 3", bw::SaveLogBuilder().Header(header_three).End().bytes()},
      {"header with another page size",
       bw::SaveLogBuilder().Header(other_page_size).End().bytes()},
      {"header with another key count",
       bw::SaveLogBuilder().Header(other_key_count).End().bytes()},
      {"page beyond the records and the logged pages",
       bw::SaveLogBuilder().Page(page_out_of_reach).End().bytes()},
      {"page 2^31 - 1", bw::SaveLogBuilder().Page(page_far_away).Header(log.data).End().bytes()},
      {"chain link two slots past the data file",
       bw::SaveLogBuilder().Header(slot_out_of_reach).End().bytes()},
      {"index chain link beyond the page records",
       bw::SaveLogBuilder().Header(free_page_out_of_reach).End().bytes()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PutSave(c.save);
    // A marker instead of nullptr, so that the check below also catches a failed open that assigns
    // something to the caller's variable.
    IsamFileSet* set = kUntouched;
    isam_.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam_.IsamError(), 10180);
    EXPECT_EQ(set, kUntouched);
    // The board is not rewritten between cases, since a refused log changes nothing; this check is
    // what makes that hold for the next case.
    ExpectBoardUntouched();
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), c.save);
    EXPECT_EQ(OpenHandles(faulty_), 0);
  }
}

TEST_F(SaveFileTest, ALogMayGrowTheFilesByWhatItHolds) {
  // One new page record per logged page, and the slot just past the data file.
  WriteBoard(Board());
  const Log log = MakeLog();
  bw::SavedPage appended = log.leaf;
  // The first record number not yet in the file, which the one page entry of this log is entitled
  // to add.
  appended.page_number = bw::IndexPageRecordCount(image_);
  bw::SavedHeader past_the_end = log.data;
  past_the_end.first_free = static_cast<std::int32_t>(image_.dat.size() / 870);
  PutSave(bw::SaveLogBuilder().Page(appended).Header(past_the_end).End().bytes());
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  isam_.IsamCloseSet(set);
  const auto ix = Bytes("ALLUSERS.IX");
  const std::size_t appended_at = bw::IndexPageOffset(image_, 1, appended.page_number);
  ASSERT_GE(ix.size(), appended_at + 6);
  EXPECT_EQ(LoadU16LE(ix.data() + appended_at), log.leaf.items.size());
  const auto dat = Bytes("ALLUSERS.DAT");
  // Only the 4 bytes of the link are written at the new slot, not a whole record, so the file
  // grows by 4 and not by 870.
  ASSERT_EQ(dat.size(), image_.dat.size() + 4);
  EXPECT_EQ(LoadI32LE(dat.data() + image_.dat.size()), 0);
}

TEST_F(SaveFileTest, AWriteFailureDuringTheReplayIs10180) {
  WriteBoard(Board());
  const Log log = MakeLog();
  PutSave(LogBytes(log, true));
  // The second write to the index file fails, so the replay stops with some entries already
  // applied.
  faulty_.FailWrite("ALLUSERS.IX", 2, OsError::kDiskFull);
  Open();
  EXPECT_EQ(isam_.IsamError(), 10180);
  EXPECT_TRUE(SaveExists());  // the log stays for the next open
  faulty_.ClearFaults();
  // The files are now partly replayed and are not rewritten first. Entries hold absolute contents
  // and not differences, so replaying the log from its start over them gives the same result as
  // over the original board.
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  ExpectReplayed(log);
  isam_.IsamCloseSet(set);
}

// Replaying or resetting the save file would mean writing, which a read-only set may not do. It
// therefore accepts only a save file that says the set is consistent, and turns down even the new
// one that a set in save mode would simply keep.
TEST_F(SaveFileTest, AReadOnlySetDoesNotAcceptAnUnfinishedSaveFile) {
  WriteBoard(Board());
  bw::ConsistentSaveFile consistent;
  consistent.key_count = 2;
  consistent.largest_node_count = 0;
  const struct {
    const char* what;
    std::vector<std::uint8_t> save;
    std::uint16_t error;
  } kCases[] = {
      {"new", bw::BuildNewSaveFile(), 10440},
      {"interrupted", LogBytes(MakeLog(), true), 10440},
      {"consistent", bw::BuildConsistentSaveFile(consistent), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PutSave(c.save);
    IsamFileSet* set = Open(true);
    EXPECT_EQ(isam_.IsamError(), c.error);
    // Only the consistent case yields a set to close.
    if (set != nullptr) isam_.IsamCloseSet(set);
    ExpectBoardUntouched();
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), c.save);  // a read-only set deletes nothing
    EXPECT_EQ(isam_.BoardFileChangeCount(), 0u);
  }
}

// ---- What a log may reach, and the replay that streams it

// A log kept twice: the bytes the board writer's builder makes of it, and its entries applied in
// log order to copies of the board's files, written here without the layer's code. The copies
// are what a replay must leave behind.
class ModelLog {
 public:
  // Keeps a reference to the image for page and slot offsets, so the image must outlive the model
  // and stay unchanged. The two files are copied, as the entries are applied to them.
  explicit ModelLog(const bw::DatabaseImage& image)
      : image_(image), dat_(image.dat), ix_(image.ix) {}

  // Packs the page in the form it has in the index file, which differs from the form in the log:
  // there the page number and leftmost child follow the items, here the leftmost child comes first
  // and the page number is only the position.
  ModelLog& Page(const bw::SavedPage& page) {
    builder_.Page(page);
    const std::size_t key_length = static_cast<std::size_t>(page.key_length);
    // Sized for the items present and not for a full page, so the bytes behind the last item keep
    // what the file held before.
    std::vector<std::uint8_t> packed(6 + page.items.size() * (key_length + 9), 0);
    StoreU16LE(packed.data(), static_cast<std::uint16_t>(page.items.size()));
    StoreI32LE(packed.data() + 2, page.leftmost_child);
    for (std::size_t i = 0; i < page.items.size(); ++i) {
      const bw::SavedItem& item = page.items[i];
      std::uint8_t* at = packed.data() + 6 + i * (key_length + 9);
      StoreI32LE(at, item.ref);
      StoreI32LE(at + 4, item.right_child);
      // A key longer than the index allows is cut: "KEY 12345" has 9 characters and becomes "KEY
      // 1234" in the index of key length 8. Shorter keys are followed by zero bytes from the
      // packed buffer.
      const std::size_t length = std::min(item.key.size(), key_length);
      at[8] = static_cast<std::uint8_t>(length);
      std::copy_n(item.key.begin(), length, at + 9);
    }
    Put(ix_, bw::IndexPageOffset(image_, page.index_number, page.page_number), packed);
    return *this;
  }

  ModelLog& Header(const bw::SavedHeader& header) {
    builder_.Header(header);
    std::vector<std::uint8_t> link(4);
    StoreI32LE(link.data(), header.chain_link);
    if (header.file == 0) {
      // The link goes into the slot or page that first_free names. Without a link to restore that
      // place is not touched, so first_free may then be 0, the place of the header itself.
      if (header.chain_link != kNoChainLink) {
        Put(dat_, bw::DataSlotOffset(image_, header.first_free), link);
      }
      std::vector<std::uint8_t> bytes(21, 0);  // byte 20, the save flag, 0
      StoreI32LE(bytes.data() + 0, header.first_free);
      StoreI32LE(bytes.data() + 4, header.free_count);
      StoreI32LE(bytes.data() + 8, header.slot_count);
      StoreI32LE(bytes.data() + 12, header.size);
      StoreI32LE(bytes.data() + 16, header.key_count);
      Put(dat_, 0, bytes);
    } else {
      if (header.chain_link != kNoChainLink) {
        Put(ix_, bw::IndexPageOffset(image_, header.file, header.first_free), link);
      }
      // Byte 20 is the duplicates flag and byte 21 stays 0, which puts the last 4-byte field at 22
      // and ends the header at 26.
      std::vector<std::uint8_t> bytes(26, 0);  // byte 21 0
      StoreI32LE(bytes.data() + 0, header.first_free);
      StoreI32LE(bytes.data() + 4, header.free_count);
      StoreI32LE(bytes.data() + 8, header.slot_count);
      StoreI32LE(bytes.data() + 12, header.size);
      StoreI32LE(bytes.data() + 16, header.root);
      bytes[20] = header.duplicates;
      StoreI32LE(bytes.data() + 22, header.kept_value);
      Put(ix_, bw::IndexPageOffset(image_, header.file, 0), bytes);
    }
    return *this;
  }

  // Adds the end word to the bytes only; it changes nothing in the copies.
  ModelLog& End() {
    builder_.End();
    return *this;
  }

  // Filler pages (page 1 of the last index) until the log is `size` bytes long, which must lie
  // at least 600 bytes beyond its end: entries of 14 + C x (KL + 9) bytes reach every such size.
  ModelLog& PadTo(std::size_t size) {
    if (size < this->size() + 600) throw std::logic_error("no room to pad the log");
    const bw::IndexLayout& layout = image_.indexes.back();
    // The fixed part of a page entry: word, index number, 2 unused bytes, then page number and
    // leftmost child behind the items. It comes to 14 bytes.
    const std::size_t head = 2 + 2 + 2 + 4 + 4;
    const std::size_t item = static_cast<std::size_t>(layout.key_length) + 9;
    const auto filler = [&](std::size_t items) {
      bw::SavedPage page;
      page.index_number = static_cast<std::uint16_t>(image_.indexes.size());
      page.key_length = layout.key_length;
      page.page_number = 1;
      for (std::size_t i = 0; i < items; ++i) {
        page.items.push_back({static_cast<std::int32_t>(i + 1), 0, "FILL " + std::to_string(i)});
      }
      Page(page);
    };
    while (size - this->size() > 20000) filler(62);
    // The rest must be split into pages x 14 + items x 17 bytes for key length 8. As 14 and 17
    // have no common factor, some page count among any 17 in a row fits. With 600 bytes left, 4
    // pages take 56 and leave 544 = 32 x 17.
    const std::size_t rest = size - this->size();
    for (std::size_t pages = 1; pages <= 60; ++pages) {
      if (rest < head * pages || (rest - head * pages) % item != 0) continue;
      std::size_t items = (rest - head * pages) / item;
      // Each page needs at least one item and holds at most 62. The 600 bytes demanded above cover
      // the tightest case, 17 pages of one item, which is 17 x 31 = 527.
      if (items < pages || items > 62 * pages) continue;
      for (std::size_t p = 0; p < pages; ++p) {
        // Takes as many items as possible while leaving one for each page still to come: 32 items
        // on 4 pages are dealt out as 29, 1, 1 and 1.
        const std::size_t now = std::min<std::size_t>(62, items - (pages - 1 - p));
        filler(now);
        items -= now;
      }
      return *this;
    }
    throw std::logic_error("cannot pad the log");
  }

  // Includes the lock byte at the front, so it is a position in the save file and can be compared
  // with piece boundaries directly.
  std::size_t size() const { return builder_.bytes().size(); }
  const std::vector<std::uint8_t>& bytes() const { return builder_.bytes(); }
  const std::vector<std::uint8_t>& dat() const { return dat_; }
  const std::vector<std::uint8_t>& ix() const { return ix_; }

 private:
  static void Put(std::vector<std::uint8_t>& file, std::size_t offset,
                  const std::vector<std::uint8_t>& bytes) {
    // Grows the file only as far as the write reaches and fills a gap with zeros. Growth thus
    // depends on what the entries name and not on whole slots or page records.
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  const bw::DatabaseImage& image_;
  bw::SaveLogBuilder builder_;
  std::vector<std::uint8_t> dat_;
  std::vector<std::uint8_t> ix_;
};

// Size of a saved-page entry in the log.
std::size_t EntrySize(const bw::SavedPage& page) {
  return 2 + 2 + 2 + page.items.size() * (static_cast<std::size_t>(page.key_length) + 9) + 4 + 4;
}

// The offset of the first byte where `actual` and `expected` differ (their shorter length when
// one is the start of the other), -1 when they are equal: readable for files of many megabytes.
std::int64_t Mismatch(const std::vector<std::uint8_t>& actual,
                      const std::vector<std::uint8_t>& expected) {
  if (actual == expected) return -1;
  // The form with both ends stops at the shorter vector, so differing lengths cause no read past
  // an end.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return a - actual.begin();
}

// Takes the header by value, so the sound original stays as it is and can be the base of the next
// change.
template <typename Change>
bw::SavedHeader With(bw::SavedHeader header, Change change) {
  change(header);
  return header;
}

class SaveLogTest : public SaveFileTest {
 protected:
  // The board's files hold exactly these bytes. Sizes first: a replay that ran away may have
  // left a file far too large to read back.
  void ExpectFiles(const std::vector<std::uint8_t>& dat, const std::vector<std::uint8_t>& ix) {
    EXPECT_EQ(std::filesystem::file_size(Path("ALLUSERS.DAT")), dat.size());
    EXPECT_EQ(std::filesystem::file_size(Path("ALLUSERS.IX")), ix.size());
    if (std::filesystem::file_size(Path("ALLUSERS.DAT")) == dat.size()) {
      EXPECT_EQ(Mismatch(Bytes("ALLUSERS.DAT"), dat), -1);
    }
    if (std::filesystem::file_size(Path("ALLUSERS.IX")) == ix.size()) {
      EXPECT_EQ(Mismatch(Bytes("ALLUSERS.IX"), ix), -1);
    }
  }
  void ExpectFilesAsBuilt() { ExpectFiles(image_.dat, image_.ix); }

  // Opens the set over `save`: refused with 10180, and not a byte of any file changed.
  void ExpectRefused(const std::vector<std::uint8_t>& save) {
    // Starts from a fresh board each time, so a log that was wrongly applied shows up in its own
    // case only.
    bw::WriteDatabaseImage(dir_.path(), image_);
    PutSave(save);
    IsamFileSet* set = kUntouched;
    isam_.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam_.IsamError(), 10180);
    EXPECT_EQ(set, kUntouched);
    ExpectFilesAsBuilt();
    ExpectSave(save);
    // Reached with a real set only if the log was accepted against expectation. Closing it keeps
    // the handle count below from reporting a second failure for the same cause.
    if (set != kUntouched && set != nullptr) isam_.IsamCloseSet(set);
    EXPECT_EQ(OpenHandles(faulty_), 0);
  }

  void ExpectSave(const std::vector<std::uint8_t>& save) {
    if (!SaveExists()) {
      ADD_FAILURE() << "the save file is gone";
      return;
    }
    EXPECT_EQ(Mismatch(Bytes("ALLUSERS.DIA"), save), -1);
  }

  // Opens the set over the model's log: replayed as the model applied it, the save file gone.
  void ExpectReplayedLike(const ModelLog& model) {
    ExpectReplayedAs(model.bytes(), model.dat(), model.ix());
  }
  // Takes the log apart from the expected files because they need not come from one model: the
  // size limit test joins a log from repeated chunks and models only its tail.
  void ExpectReplayedAs(const std::vector<std::uint8_t>& save, const std::vector<std::uint8_t>& dat,
                        const std::vector<std::uint8_t>& ix) {
    bw::WriteDatabaseImage(dir_.path(), image_);
    PutSave(save);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    EXPECT_FALSE(SaveExists());
    ExpectFiles(dat, ix);
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    ExpectFiles(dat, ix);
  }

  // Every tree page of the built board as a saved page that restores it as it is.
  std::vector<bw::SavedPage> PagesAsTheyAre() const {
    // Such pages make a log of any length whose replay must leave the board exactly as built, so
    // no model is needed to check it.
    std::vector<bw::SavedPage> pages;
    for (std::size_t k = 0; k < image_.indexes.size(); ++k) {
      for (const bw::TreePage& page : image_.indexes[k].pages) {
        pages.push_back(bw::SavedPageFromImage(image_, static_cast<int>(k + 1), page.number));
      }
    }
    return pages;
  }

  std::int32_t PageRecords() const { return bw::IndexPageRecordCount(image_); }
  std::int32_t DataSlots() const {
    // Counts slot 0, the header's place, too. The result is thus also the number of the first slot
    // past the end of the file.
    return static_cast<std::int32_t>(image_.dat.size() /
                                     static_cast<std::size_t>(image_.record_length));
  }
};

TEST_F(SaveLogTest, ALogThatWouldWriteBeyondWhatTheFilesHoldIsRefused) {
  WriteBoard(Board());
  const Log log = MakeLog();
  const std::int32_t records = PageRecords();
  const std::int32_t slots = DataSlots();
  // Pins the number that the cases with fixed slots rest on: 40 lies inside the file, and the slot
  // count of 61 in MakeLog's header allows a link just past the end.
  ASSERT_EQ(slots, 61);
  using H = bw::SavedHeader;
  using Change = std::function<void(H&)>;
  // Logs of one header: the sound data header (chain link 0 into slot 12) or index header (no
  // link) of MakeLog, changed.
  const auto data = [&](const Change& change) {
    return bw::SaveLogBuilder().Header(With(log.data, change)).End().bytes();
  };
  const auto index = [&](const Change& change) {
    return bw::SaveLogBuilder().Header(With(log.index, change)).End().bytes();
  };
  // This header carries no link, so by itself it would write only at the start of the file. The
  // harm would come from the next header, if its link to slot 12 were placed by this record
  // length.
  const H huge_length = With(log.data, [](H& h) {
    h.size = 0x7FFFFFF0;
    h.chain_link = kNoChainLink;
  });
  const std::vector<std::uint8_t> seventy_one =
      bw::SaveLogBuilder().Header(huge_length).Header(log.data).End().bytes();
  // One lock byte, two header entries of 34 bytes and the 2-byte end word.
  ASSERT_EQ(seventy_one.size(), 71u);
  const H longer = With(log.data, [](H& h) {
    // 870 + 256 = 1126. A link to slot 12 placed by this length would go to byte 13512, which is
    // in the middle of slot 15, since that slot starts at 13050.
    h.size = 870 + 0x100;  // one byte changed
    h.chain_link = kNoChainLink;
  });
  const H link_at_the_end = With(log.index, [&](H& h) {
    h.first_free = records;
    h.chain_link = 0;
  });
  bw::SavedPage far_page = log.leaf;
  far_page.page_number = records + 50;
  const struct {
    const char* what;
    std::vector<std::uint8_t> save;
  } kCases[] = {
      {"the 71-byte log: record length 2^31 - 16, then a chain link", seventy_one},
      {"a record length one byte off", bw::SaveLogBuilder().Header(longer).End().bytes()},
      {"a record length of 0", data([](H& h) { h.size = 0; })},
      {"a longer record length moves a later chain link into a live record",
       bw::SaveLogBuilder().Header(longer).Header(log.data).End().bytes()},
      {"the page size of another key length", index([](H& h) { h.size = 6 + 62 * (8 + 9); })},
      {"a negative first free slot", data([](H& h) {
         // The link is taken out so that the negative number itself is what is refused, and not
         // the place a link would be written to.
         h.first_free = -1;
         h.chain_link = kNoChainLink;
       })},
      {"a negative free-slot count", data([](H& h) { h.free_count = -1; })},
      {"a negative slot count", data([](H& h) { h.slot_count = -1; })},
      {"a negative first free page", index([](H& h) { h.first_free = -1; })},
      {"a negative free-page count", index([](H& h) { h.free_count = -1; })},
      {"a negative index slot count", index([](H& h) { h.slot_count = -1; })},
      {"a negative root", index([](H& h) { h.root = -1; })},
      {"a root beyond the index file", index([&](H& h) { h.root = records; })},
      {"a negative chain link to restore", data([](H& h) { h.chain_link = -1; })},
      {"a negative page link to restore", index([&](H& h) {
         h.first_free = log.leaf.page_number;
         h.chain_link = -1;
       })},
      {"a chain link beyond the slot count its header gives", data([](H& h) {
         // Slot 40 is in the file, which has 61 slots, but above the 30 its own header counts.
         // Being inside the file is not enough.
         h.first_free = 40;
         h.slot_count = 30;
       })},
      {"a chain link that would extend the data file past the slot count its header gives",
       data([&](H& h) {
         // The other way round: slot 61 may be added as far as the file's end goes, but the header
         // counts only 60 slots.
         h.first_free = slots;
         h.slot_count = slots - 1;
       })},
      {"a page link beyond the slot count its header gives", index([&](H& h) {
         h.first_free = records - 1;
         h.slot_count = records - 2;
         h.chain_link = 0;
       })},
      {"a page link in a page record no saved page adds",
       bw::SaveLogBuilder().Page(log.leaf).Header(link_at_the_end).End().bytes()},
      {"a page far beyond the file",
       bw::SaveLogBuilder().Page(log.leaf).Page(far_page).End().bytes()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.save);
  }
}

TEST_F(SaveLogTest, SoundLogsReplayAndGrowTheFilesByExactlyWhatTheyName) {
  WriteBoard(Board());
  const Log log = MakeLog();
  const std::int32_t records = PageRecords();
  const std::int32_t slots = DataSlots();
  // The items are those of MakeLog's pages; only the page number is new, which keeps the key
  // length right for the index.
  const auto page_at = [&](int index, std::int32_t number) {
    bw::SavedPage page = index == 1 ? log.leaf : log.second;
    page.page_number = number;
    return page;
  };
  const bw::SavedHeader empty_data = With(log.data, [](bw::SavedHeader& h) {
    h.first_free = 0;  // an empty free chain
    h.free_count = 0;
    h.chain_link = kNoChainLink;
  });
  const bw::SavedHeader empty_index = With(log.index, [](bw::SavedHeader& h) {
    h.first_free = 0;
    h.free_count = 0;
    h.chain_link = kNoChainLink;
  });
  const struct {
    const char* what;
    std::function<void(ModelLog&)> entries;
  } kCases[] = {
      {"empty free chains", [&](ModelLog& m) { m.Header(empty_data).Header(empty_index); }},
      {"three new page records, in order",
       [&](ModelLog& m) {
         // Numbers may belong to different indexes: the count of page records is one for the whole
         // index file.
         m.Page(page_at(1, records)).Page(page_at(2, records + 1)).Page(page_at(1, records + 2));
       }},
      {"three new page records, in reverse order",
       [&](ModelLog& m) {
         // The first entry alone names a record two past the end. It is sound only because the log
         // as a whole fills the records before it.
         m.Page(page_at(1, records + 2)).Page(page_at(2, records + 1)).Page(page_at(1, records));
       }},
      {"a page link and a root in a page record the log adds",
       [&](ModelLog& m) {
         // The link stands ahead of the page that adds its record, so the check has to know all
         // page entries before it judges the links. The page belongs to index 2 and so does not
         // overwrite the link, which is in index 1's part.
         m.Header(With(log.index, [&](bw::SavedHeader& h) {
            h.first_free = records;
            h.slot_count = records + 1;
            h.chain_link = 0;
          }))
             .Page(page_at(2, records))
             .Header(With(empty_index, [&](bw::SavedHeader& h) { h.root = records; }));
       }},
      {"a chain link in the last slot the header counts",
       [&](ModelLog& m) {
         m.Header(With(log.data, [&](bw::SavedHeader& h) {
           h.first_free = slots - 1;
           h.slot_count = slots - 1;
         }));
       }},
      {"a chain link in the slot just past the data file",
       [&](ModelLog& m) {
         m.Header(With(log.data, [&](bw::SavedHeader& h) {
           h.first_free = slots;
           h.slot_count = slots;
         }));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ModelLog model(image_);
    c.entries(model);
    model.End();
    ExpectReplayedLike(model);
  }
}

// The log is read in pieces of fixed size, and an entry may start in one and end in the next. The
// cases put the boundary inside or beside each kind of field, so that a field read from two pieces
// is covered as well as one that begins a piece.
TEST_F(SaveLogTest, EntriesAcrossAPieceBoundaryReplayLikeTheModel) {
  WriteBoard(Board());
  const Log log = MakeLog();
  const std::size_t piece = kSaveLogPieceSize;
  const std::size_t page = EntrySize(log.leaf);
  enum class Across : std::uint8_t { kPage, kHeader, kEnd };
  const struct {
    const char* what;
    Across entry;
    std::size_t before;  // bytes of the entry in the first piece
  } kCases[] = {
      {"a page's word split", Across::kPage, 1},
      {"a page's index number next", Across::kPage, 2},
      {"a page's index number split", Across::kPage, 3},
      {"a page's unused bytes split", Across::kPage, 5},
      {"a page's first item next", Across::kPage, 6},
      {"a page's items split", Across::kPage, 40},
      {"a page's page number split", Across::kPage, page - 6},
      {"a page's leftmost child split", Across::kPage, page - 2},
      {"a page's last byte next", Across::kPage, page - 1},
      {"a page that ends at the boundary", Across::kPage, page},
      {"a header's word split", Across::kHeader, 1},
      {"a header's file number split", Across::kHeader, 3},
      {"a header's first free slot split", Across::kHeader, 6},
      {"a header's chain link split", Across::kHeader, 32},
      {"a header's last byte next", Across::kHeader, 33},
      {"the end word split", Across::kEnd, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ModelLog model(image_);
    // Filler brings the log to c.before bytes short of the boundary, so exactly that many bytes of
    // the next entry are in the first piece. With 1, only half of its word is.
    model.PadTo(piece - c.before);
    if (c.entry == Across::kPage) model.Page(log.leaf);
    if (c.entry == Across::kHeader) model.Header(log.data);
    // One more entry behind the split one shows that reading goes on at the right byte after the
    // boundary.
    if (c.entry != Across::kEnd) model.Page(log.second);
    model.End();
    ExpectReplayedLike(model);
  }
  // A log cut short in an entry across the boundary is dropped: nothing written, the file gone.
  ModelLog cut(image_);
  cut.PadTo(piece - 10).Page(log.leaf).End();
  std::vector<std::uint8_t> bytes = cut.bytes();
  // The entry starts 10 bytes before the boundary, so 15 bytes of it remain: its 6 leading bytes
  // and 9 of the first item. The end word is cut off too.
  bytes.resize(piece + 5);
  bw::WriteDatabaseImage(dir_.path(), image_);
  PutSave(bytes);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_FALSE(SaveExists());
  ExpectFilesAsBuilt();
  isam_.IsamCloseSet(set);
}

TEST_F(SaveLogTest, ALogOfThousandsOfEntriesReplaysLikeTheModel) {
  WriteBoard(Board());
  const std::int32_t records = PageRecords();
  // A fixed start value makes every run build the same log, so a failure can be repeated.
  std::uint32_t x = 20240601;
  const auto next = [&x](std::uint32_t n) {
    x = x * 1103515245u + 12345u;
    return static_cast<std::int32_t>((x >> 8) % n);
  };
  ModelLog model(image_);
  for (int i = 0; i < 5000; ++i) {
    if (i % 97 == 0) {
      bw::SavedHeader data = MakeLog().data;
      // Alternates between the board's two free slots, so the links never land in a live record: i
      // = 0 gives slot 7, i = 97 gives slot 12.
      data.first_free = i % 2 == 0 ? 7 : 12;
      data.chain_link = next(61);
      model.Header(data);
      continue;
    }
    const int index = 1 + next(2);
    const bw::IndexLayout& layout = image_.indexes[static_cast<std::size_t>(index) - 1];
    if (i % 89 == 0) {
      bw::SavedHeader header;
      header.file = static_cast<std::uint16_t>(index);
      // Numbers from 1 to records - 1: page 0 would be the header, and staying inside the file
      // keeps its size out of this test. Many entries hit the same pages, so the result depends on
      // the order of the replay.
      header.first_free = 1 + next(static_cast<std::uint32_t>(records - 1));
      header.free_count = 1;
      header.slot_count = records;
      header.size = layout.page_size;
      header.root = layout.root;
      header.chain_link = next(static_cast<std::uint32_t>(records));
      model.Header(header);
      continue;
    }
    bw::SavedPage page;
    page.index_number = static_cast<std::uint16_t>(index);
    page.key_length = layout.key_length;
    page.page_number = 1 + next(static_cast<std::uint32_t>(records - 1));
    page.leftmost_child = next(static_cast<std::uint32_t>(records));
    const int items = 1 + next(62);
    for (int k = 0; k < items; ++k) {
      // Values in braces are evaluated from left to right, so the draws come in a fixed order with
      // every compiler.
      page.items.push_back({next(1000), next(static_cast<std::uint32_t>(records)),
                            "KEY " + std::to_string(next(100000))});
    }
    model.Page(page);
  }
  model.End();
  // Makes sure the log really spans many pieces; a larger piece size would otherwise quietly take
  // the point out of this test.
  ASSERT_GT(model.size(), 20 * kSaveLogPieceSize);
  ExpectReplayedLike(model);
}

TEST_F(SaveLogTest, ALogAboveTheSizeLimitIsRefused) {
  WriteBoard(Board());
  // One full page over and over, then filler that ends the log at the size wanted.
  bw::SavedPage full;
  full.key_length = image_.indexes[0].key_length;
  full.page_number = 1;
  for (int i = 0; i < 62; ++i) full.items.push_back({i + 1, 0, "FULL " + std::to_string(i)});
  bw::SaveLogBuilder chunk;
  for (int i = 0; i < 16; ++i) chunk.Page(full);
  const struct {
    const char* what;
    std::uint64_t size;
    bool replays;
  } kCases[] = {
      {"exactly at the limit", kLargestSaveLog, true},
      {"one byte above it", kLargestSaveLog + 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> save = bw::SaveLogBuilder().bytes();  // the lock byte
    save.reserve(c.size);
    // Stops with more than 30000 bytes to go, which leaves the tail room for its full page and the
    // 600 bytes that PadTo needs. Each chunk is added without its own lock byte.
    while (save.size() + chunk.bytes().size() + 30000 < c.size) {
      save.insert(save.end(), chunk.bytes().begin() + 1, chunk.bytes().end());
    }
    ModelLog tail(image_);  // its own lock byte not counted
    // The tail's size counts its own lock byte, which is dropped when it is joined on, hence + 1,
    // and PadTo has to leave 2 bytes for the end word. With 40000 bytes to go it pads to 39999,
    // End makes 40001, and 40000 are added.
    tail.Page(full).PadTo(c.size - save.size() + 1 - 2).End();
    save.insert(save.end(), tail.bytes().begin() + 1, tail.bytes().end());
    ASSERT_EQ(save.size(), c.size);
    if (c.replays) {
      // The tail's model stands for the whole log: the chunks write the same full page again and
      // again, and the tail begins with that page once.
      ExpectReplayedAs(save, tail.dat(), tail.ix());
    } else {
      ExpectRefused(save);
    }
  }
}

TEST_F(SaveLogTest, TheLogIsReadInBoundedPiecesOnceToCheckAndOnceToApply) {
  WriteBoard(Board());
  ModelLog model(image_);
  model.PadTo(3 * kSaveLogPieceSize + 100).Page(MakeLog().leaf).End();
  ExpectReplayedLike(model);
  std::uint64_t read = 0;
  std::uint64_t largest = 0;
  // Picks the reads of the save file from the record of all file calls.
  for (const testing::FileCall& call : faulty_.calls()) {
    if (call.op != testing::FaultOp::kRead || !testing::DosNameMatches(call.name, "ALLUSERS.DIA")) {
      continue;
    }
    read += call.length;
    largest = std::max(largest, call.length);
  }
  EXPECT_LE(largest, kSaveLogPieceSize);
  // Twice the size means one full pass to check and one to apply, with nothing read again in
  // between.
  EXPECT_EQ(read, 2 * model.size());
}

TEST_F(SaveLogTest, AFailedReadOfTheLogLeavesItForTheNextOpen) {
  WriteBoard(Board());
  ModelLog model(image_);
  model.PadTo(3 * kSaveLogPieceSize + 100).Page(MakeLog().leaf).End();
  // Four pieces: reads 1 to 4 check the log, reads 5 to 8 apply it.
  const struct {
    const char* what;
    int nth;
    bool nothing_written;
  } kCases[] = {
      {"while checking", 2, true},
      {"while applying", 6, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::WriteDatabaseImage(dir_.path(), image_);
    PutSave(model.bytes());
    faulty_.ClearFaults();
    // Read 2 falls in the checking pass, before anything is written. Read 6 falls in the applying
    // pass when the first piece has already been handed on, so nothing can be said of the board's
    // files at that point.
    faulty_.FailRead("ALLUSERS.DIA", c.nth, OsError::kOther);
    IsamFileSet* failed = Open();
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(isam_.IsamError(), 10140);
    ExpectSave(model.bytes());
    if (c.nothing_written) ExpectFilesAsBuilt();
    if (failed != nullptr) isam_.IsamCloseSet(failed);
    faulty_.ClearFaults();
    PutSave(model.bytes());
    // The board is not rewritten after the failure, so in the second case this open replays over
    // files that may be partly changed and must still end at the model's result.
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    ExpectFiles(model.dat(), model.ix());
    isam_.IsamCloseSet(set);
  }
}

// Not run with the suite: replays a log of 60 MiB, for a measure of the replay's peak memory:
//   /usr/bin/time -v build/tests/isam_tests --gtest_also_run_disabled_tests
//       --gtest_filter=SaveLogTest.DISABLED_ReplaysA60MiBLog
// The log is written piece by piece, so the test itself holds only 1 MiB of it, and the layer
// runs on the plain file system: the fault-injecting one keeps a record of every call.
TEST_F(SaveLogTest, DISABLED_ReplaysA60MiBLog) {
  WriteBoard(Board());
  bw::SaveLogBuilder chunk;
  // The pages are added in whole rounds, so the chunk ends a little above 1 MiB and 60 of them
  // exceed 60 MiB.
  while (chunk.bytes().size() < (1u << 20)) {
    for (const bw::SavedPage& page : PagesAsTheyAre()) chunk.Page(page);
  }
  {
    // The block closes the stream at its end, so all bytes have reached the file before its size
    // is taken and the set is opened.
    std::ofstream out(Path("ALLUSERS.DIA"), std::ios::binary | std::ios::trunc);
    out.put(0);  // the lock byte
    for (int i = 0; i < 60; ++i) {
      // Skips the chunk's lock byte, as a save file has just one, at its very start.
      out.write(reinterpret_cast<const char*>(chunk.bytes().data() + 1),
                static_cast<std::streamsize>(chunk.bytes().size() - 1));
    }
    // Low byte first: 0x07D0 is 7 x 256 + 208 = 2000.
    out.write("\xD0\x07", 2);  // the end word, 2000
    ASSERT_TRUE(out.good());
  }
  ASSERT_GT(std::filesystem::file_size(Path("ALLUSERS.DIA")), 60u << 20);
  Layer plain(files_, pause_);
  ASSERT_EQ(plain.IsamInit(0, kMinimumMode), 8);
  IsamFileSet* set = nullptr;
  plain.IsamOpenSet(set, Base(), {});
  ASSERT_TRUE(plain.IsamOK()) << plain.IsamError();
  EXPECT_FALSE(SaveExists());
  // Every page was logged with the content it already had, so the board must look as built after
  // some 60 rounds of replay.
  ExpectFilesAsBuilt();
  plain.IsamCloseSet(set);
  EXPECT_TRUE(plain.IsamOK()) << plain.IsamError();
}

}  // namespace
}  // namespace joinbul3::isam::test
