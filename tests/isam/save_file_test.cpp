// The save file of an unshared set: created in save mode, replayed when an update was
// interrupted, removed when the set keeps none; and a shared set that writes nothing.

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "isam/isam_codes.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;

class SaveFileTest : public BoardTest {
 protected:
  bw::Database Board() {
    bw::Database database;
    database.users = MakeUsers(60);
    database.free_slots = {7, 12};
    database.indexes[0].items_per_page = 6;
    database.indexes.push_back(bw::Index{});
    database.indexes[1].key_length = 8;
    database.indexes[1].items_per_page = 10;
    return database;
  }

  void WriteBoard() {
    image_ = bw::BuildDatabase(Board());
    bw::WriteDatabaseImage(dir_.path(), image_);
  }
  void PutSave(const std::vector<std::uint8_t>& bytes) { bw::WriteSaveFile(dir_.path(), bytes); }
  bool SaveExists() const { return std::filesystem::exists(Path("ALLUSERS.DIA")); }
  void ExpectBoardUntouched() {
    EXPECT_EQ(Bytes("ALLUSERS.DAT"), image_.dat);
    EXPECT_EQ(Bytes("ALLUSERS.IX"), image_.ix);
  }

  // A complete log: a leaf of index 1 with new references, a page of index 2 as it was, and
  // new headers for the data file (with a chain link) and index 1.
  struct Log {
    bw::SavedPage leaf;
    bw::SavedPage second;
    bw::SavedHeader data;
    bw::SavedHeader index;
  };
  Log MakeLog() {
    Log log;
    const bw::IndexLayout& layout = image_.indexes[0];
    std::int32_t leaf_number = 0;
    for (const bw::TreePage& page : layout.pages) {
      if (page.level == layout.depth) leaf_number = page.number;
    }
    log.leaf = bw::SavedPageFromImage(image_, 1, leaf_number);
    for (bw::SavedItem& item : log.leaf.items) item.ref += 1000;
    log.second = bw::SavedPageFromImage(image_, 2, image_.indexes[1].root);
    log.data.file_number = 0;
    log.data.first_free = 12;
    log.data.free_count = 1;
    log.data.slot_count = 61;
    log.data.size = 870;
    log.data.key_count = 2;
    log.data.chain_link = 0;  // slot 12 ends the chain again
    log.index.file_number = 1;
    log.index.first_free = 0;
    log.index.free_count = 0;
    log.index.slot_count = 77;
    log.index.size = layout.page_size;
    log.index.root = layout.root;
    log.index.duplicates = 0;
    log.index.value22 = 0x01020304;
    return log;
  }
  std::vector<std::uint8_t> LogBytes(const Log& log, bool complete) {
    bw::SaveLogBuilder builder;
    builder.Page(log.leaf).Page(log.second).Header(log.data).Header(log.index);
    if (complete) builder.End();
    return builder.bytes();
  }

  void ExpectReplayed(const Log& log) {
    const auto dat = Bytes("ALLUSERS.DAT");
    const auto ix = Bytes("ALLUSERS.IX");
    EXPECT_EQ(LoadI32LE(dat.data() + 0), 12);
    EXPECT_EQ(LoadI32LE(dat.data() + 4), 1);
    EXPECT_EQ(LoadI32LE(dat.data() + 8), 61);
    EXPECT_EQ(LoadI32LE(dat.data() + 12), 870);
    EXPECT_EQ(LoadI32LE(dat.data() + 16), 2);
    EXPECT_EQ(dat[20], 0);
    EXPECT_EQ(LoadI32LE(dat.data() + 12 * 870), 0);  // the restored chain link
    const std::size_t leaf_at = bw::IndexPageOffset(image_, 1, log.leaf.page_number);
    EXPECT_EQ(LoadU16LE(ix.data() + leaf_at), log.leaf.items.size());
    for (std::size_t i = 0; i < log.leaf.items.size(); ++i) {
      const std::size_t at = leaf_at + 6 + i * (25 + 9);
      EXPECT_EQ(LoadI32LE(ix.data() + at), log.leaf.items[i].ref);
    }
    const std::size_t header_at = bw::IndexPageOffset(image_, 1, 0);
    EXPECT_EQ(LoadI32LE(ix.data() + header_at + 8), 77);
    EXPECT_EQ(LoadI32LE(ix.data() + header_at + 22), 0x01020304);
    // Nothing but the logged places changed.
    auto expected_ix = image_.ix;
    std::copy(ix.begin() + static_cast<std::ptrdiff_t>(leaf_at),
              ix.begin() + static_cast<std::ptrdiff_t>(leaf_at + 6 + log.leaf.items.size() * 34),
              expected_ix.begin() + static_cast<std::ptrdiff_t>(leaf_at));
    std::copy(ix.begin(), ix.begin() + 26, expected_ix.begin());
    EXPECT_EQ(ix, expected_ix);
  }

  bw::DatabaseImage image_;
};

TEST_F(SaveFileTest, SaveModeCreatesTheSaveFileAndKeepsIt) {
  WriteBoard();
  ASSERT_FALSE(SaveExists());
  IsamFileSet* set = Open(false, true);
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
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
  WriteBoard();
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
  WriteBoard();
  static const struct {
    OsError error;
    std::uint16_t code;
  } kCases[] = {{OsError::kAccessDenied, 10140}, {OsError::kPathNotFound, 9903},
                {OsError::kTooManyOpenFiles, 9901}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::OsErrorName(c.error));
    faulty_.ClearFaults();
    faulty_.FailCreate("ALLUSERS.DIA", c.error);
    Open(false, true);
    EXPECT_EQ(isam_.IsamError(), c.code);
    EXPECT_FALSE(SaveExists());
  }
}

TEST_F(SaveFileTest, ALeftoverSaveFileIsHandledAndRemovedWithoutSaveMode) {
  WriteBoard();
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
         bytes.pop_back();
         return bytes;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::WriteDatabaseImage(dir_.path(), image_);
    PutSave(c.save);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    EXPECT_FALSE(SaveExists());
    ExpectBoardUntouched();
    EXPECT_EQ(Walk(set, 1).entries, EntriesOf(Board(), 0));
    isam_.IsamCloseSet(set);
    ExpectBoardUntouched();
  }
}

TEST_F(SaveFileTest, AnInterruptedUpdateIsReplayedThenTheSaveFileRemoved) {
  WriteBoard();
  const Log log = MakeLog();
  PutSave(LogBytes(log, true));
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_FALSE(SaveExists());
  ExpectReplayed(log);
  // The walk sees the replayed leaf.
  const WalkResult walk = Walk(set, 1);
  int moved = 0;
  for (const Entry& entry : walk.entries) moved += entry.second > 1000 ? 1 : 0;
  EXPECT_EQ(static_cast<std::size_t>(moved), log.leaf.items.size());
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
  ExpectReplayed(log);
}

TEST_F(SaveFileTest, SaveModeReplaysAndKeepsTheLockByte) {
  WriteBoard();
  const Log log = MakeLog();
  bw::SaveLogBuilder builder(0x5C);
  builder.Page(log.leaf).Page(log.second).Header(log.data).Header(log.index).End();
  PutSave(builder.bytes());
  IsamFileSet* set = Open(false, true);
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0x5C});
  ExpectReplayed(log);
  isam_.IsamCloseSet(set);
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), std::vector<std::uint8_t>{0x5C});
  ExpectReplayed(log);
}

TEST_F(SaveFileTest, TheLogIsReplayedInItsOwnOrder) {
  // Index 1's header links its free chain through the leaf's page: the chain link lands on the
  // leaf's first bytes, so whichever of the two entries comes later in the log wins.
  WriteBoard();
  const Log log = MakeLog();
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
      EXPECT_EQ(LoadU16LE(ix.data() + leaf_at), log.leaf.items.size());
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at + 6), log.leaf.items[0].ref);
    } else {
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at), 0);  // the chain link
      EXPECT_EQ(LoadI32LE(ix.data() + leaf_at + 6), log.leaf.items[0].ref);
    }
  }
}

TEST_F(SaveFileTest, ADamagedLogIsRefusedWith10180AndNothingWritten) {
  WriteBoard();
  const Log log = MakeLog();
  bw::SavedPage page_zero = log.leaf;
  page_zero.page_number = 0;
  bw::SavedPage index_three = log.leaf;
  index_three.index_number = 3;
  bw::SavedHeader header_three = log.index;
  header_three.file_number = 3;
  bw::SavedHeader other_page_size = log.index;
  other_page_size.size = 626;
  bw::SavedHeader other_key_count = log.data;
  other_key_count.key_count = 3;
  // A log may add as many page records as it holds pages, and link the slot just past the data.
  const std::int32_t records = bw::IndexPageRecordCount(image_);
  const std::int32_t slots = static_cast<std::int32_t>(image_.dat.size() / 870);
  bw::SavedPage page_out_of_reach = log.leaf;
  page_out_of_reach.page_number = records + 1;
  bw::SavedPage page_far_away = log.leaf;
  page_far_away.page_number = INT32_MAX;
  bw::SavedHeader slot_out_of_reach = log.data;
  slot_out_of_reach.first_free = slots + 1;
  bw::SavedHeader free_page_out_of_reach = log.index;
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
    IsamFileSet* set = kUntouched;
    isam_.IsamOpenSet(set, Base(), {});
    EXPECT_EQ(isam_.IsamError(), 10180);
    EXPECT_EQ(set, kUntouched);
    ExpectBoardUntouched();
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), c.save);
    EXPECT_EQ(OpenHandles(faulty_), 0);
  }
}

TEST_F(SaveFileTest, ALogMayGrowTheFilesByWhatItHolds) {
  // One new page record per logged page, and the slot just past the data file.
  WriteBoard();
  const Log log = MakeLog();
  bw::SavedPage appended = log.leaf;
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
  ASSERT_EQ(dat.size(), image_.dat.size() + 4);
  EXPECT_EQ(LoadI32LE(dat.data() + image_.dat.size()), 0);
}

TEST_F(SaveFileTest, AWriteFailureDuringTheReplayIs10180) {
  WriteBoard();
  const Log log = MakeLog();
  PutSave(LogBytes(log, true));
  faulty_.FailWrite("ALLUSERS.IX", 2, OsError::kDiskFull);
  Open();
  EXPECT_EQ(isam_.IsamError(), 10180);
  EXPECT_TRUE(SaveExists());  // the log stays for the next open
  faulty_.ClearFaults();
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  ExpectReplayed(log);
  isam_.IsamCloseSet(set);
}

TEST_F(SaveFileTest, AReadOnlySetDoesNotAcceptAnUnfinishedSaveFile) {
  WriteBoard();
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
    if (set != nullptr) isam_.IsamCloseSet(set);
    ExpectBoardUntouched();
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), c.save);  // a read-only set deletes nothing
    EXPECT_EQ(isam_.BoardFileChangeCount(), 0u);
  }
}

TEST_F(SaveFileTest, ASharedSetWritesNothingUntilItsLocksExist) {
  Isam shared(faulty_, pause_);
  shared.SetNodeNumber(3);
  ASSERT_EQ(shared.IsamInit(2, kMinimumMode), 8);
  bw::Database database = Board();
  database.header_bytes_17_to_19 = {9, 9, 9};  // an unshared close would rewrite these
  image_ = bw::BuildDatabase(database);
  const struct {
    const char* what;
    std::optional<std::vector<std::uint8_t>> save;
    std::uint16_t error;
  } kCases[] = {
      {"no save file", std::nullopt, 0},
      {"new save file", bw::BuildNewSaveFile(), 0},
      {"interrupted update", LogBytes(MakeLog(), true), 10430},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::WriteDatabaseImage(dir_.path(), image_);
    std::filesystem::remove(Path("ALLUSERS.DIA"));
    if (c.save) PutSave(*c.save);
    IsamFileSet* set = nullptr;
    shared.IsamOpenSet(set, Base(), {.shared = true});
    EXPECT_EQ(shared.IsamError(), c.error);
    if (set != nullptr) {
      std::int32_t reference = 0;
      std::string key;
      shared.IsamNextKey(set, 1, reference, key);
      EXPECT_TRUE(shared.IsamOK());
      shared.IsamCloseSet(set);
      EXPECT_TRUE(shared.IsamOK());
    }
    EXPECT_EQ(shared.BoardFileChangeCount(), 0u);
    ExpectBoardUntouched();
    EXPECT_EQ(SaveExists(), c.save.has_value());
    if (c.save) {
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), *c.save);
    }
  }
}

}  // namespace
}  // namespace joinbul3::isam::test
