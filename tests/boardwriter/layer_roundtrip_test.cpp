// Boards from the writer read back through the real database layer: every index walks to its
// entries in order, the records read back, and the damage the writer can make is refused.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"
#include "isam/isam.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::boardwriter {
namespace {

constexpr std::int32_t kMinimumMode = (1 << 30) + 200;

class LayerRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(isam_.IsamInit(0, kMinimumMode), 8); }

  // Walks index k from its smallest entry: with the cursor not yet placed, IsamNextKey searches
  // for the empty key with reference 0, which lies before every entry of these boards. Leaves
  // the code of the call that ended the walk in `end_code`.
  std::vector<testing::WalkedEntry> WalkIndex(isam::IsamFileSet* set, std::uint16_t k,
                                              std::uint16_t& end_code) {
    std::vector<testing::WalkedEntry> out;
    std::int32_t ref = 0;
    std::string key;
    for (;;) {
      isam_.IsamNextKey(set, k, ref, key);
      if (!isam_.IsamOK()) break;
      out.push_back({key, ref});
      if (out.size() > 1000000) break;  // a cycle the layer did not see
    }
    end_code = isam_.IsamError();
    return out;
  }

  joinbul3::testing::ScopedTempDir dir_;
  joinbul3::testing::ScopedCurrentDir cwd_{dir_.path()};
  joinbul3::testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  joinbul3::testing::FakePause pause_;
  isam::Layer isam_{files_, pause_};
};

TEST_F(LayerRoundTripTest, EveryIndexWalksInOrderAndRecordsReadBack) {
  static const struct {
    std::size_t users;
    int fill;
    int key_length;
  } kCases[] = {{0, 62, 25}, {1, 62, 25}, {63, 62, 25}, {5000, 62, 30}, {2000, 2, 10}, {255, 1, 10}};
  // Index 1 has no duplicates: its keys ("user " and up to 5 digits) must stay distinct when cut.
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.users << " users, fill " << c.fill);
    Database db;
    db.user_rec_extra_count = 3;
    for (std::size_t i = 0; i < c.users; ++i) {
      db.users.push_back({"user " + std::to_string((i * 7919) % 100003), "town " + std::to_string(i),
                          static_cast<std::uint16_t>(i), std::nullopt, {}});
    }
    db.indexes.resize(2);
    db.indexes[0].items_per_page = c.fill;
    db.indexes[0].key_length = c.key_length;
    db.indexes[1].duplicates = true;
    db.indexes[1].key_length = 3;
    db.indexes[1].junk_after_keys = true;
    for (std::size_t i = 0; i < c.users; ++i)
      db.indexes[1].entries.push_back({std::string(1, static_cast<char>('a' + i % 5)), static_cast<std::int32_t>(c.users - i)});
    const DatabaseImage image = BuildDatabase(db);
    WriteDatabaseImage(dir_.path(), image);

    isam::IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    EXPECT_EQ(isam_.IsamRecordLength(set), 882);
    for (std::uint16_t k = 1; k <= 2; ++k) {
      SCOPED_TRACE(k);
      const IndexLayout& layout = image.indexes[k - 1];
      std::uint16_t end_code = 0;
      EXPECT_EQ(WalkIndex(set, k, end_code),
                testing::TreeWalker(image.ix, static_cast<std::size_t>(image.page_record_size),
                                    static_cast<std::size_t>(layout.slot_base), layout.key_length)
                    .Walk()
                    .entries);
      EXPECT_EQ(end_code, 10250);
    }
    std::vector<std::uint8_t> record(882);
    for (std::size_t i = 0; i < c.users; i += 97) {
      isam_.IsamGetRec(set, static_cast<std::int32_t>(i + 1), record, true);
      ASSERT_TRUE(isam_.IsamOK());
      EXPECT_EQ(testing::Counted(record, 4), db.users[i].name);
      EXPECT_EQ(testing::Counted(record, 30), db.users[i].detail);
    }
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
  }
}

// The layer must refuse what the damage mutators make; which code it uses is its own business,
// so these only require that the walk does not return every entry as if nothing were wrong.
TEST_F(LayerRoundTripTest, DamagedTreesAreNotWalkedAsSound) {
  Database db;
  for (int i = 0; i < 600; ++i) db.users.push_back({"N" + std::to_string(i), "", 1, std::nullopt, {}});
  db.indexes[0].items_per_page = 2;  // depth 6
  const DatabaseImage sound = BuildDatabase(db);
  const IndexLayout& layout = sound.indexes[0];
  const TreePage& root = layout.pages.back();
  ASSERT_EQ(root.number, layout.root);
  const std::size_t root_at = IndexPageOffset(sound, 1, root.number);
  const std::int32_t records = IndexPageRecordCount(sound);

  static const struct {
    const char* what;
    std::size_t offset_in_root;  // field inside the root page
    int width;                   // 1, 2 or 4
    std::int32_t value;
  } kCases[] = {
      {"item count 63", 0, 2, 63},
      {"leftmost child negative", 2, 4, -3},
      {"leftmost child beyond the file", 2, 4, 1 << 20},
      {"right child is the root itself", 6 + 4, 4, 0},  // value replaced by the root below
      {"key length byte above 25", 6 + 8, 1, 26},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DatabaseImage image = sound;
    const std::int32_t value = c.offset_in_root == 10 ? root.number : c.value;
    if (c.width == 1) SetByte(image.ix, root_at + c.offset_in_root, static_cast<std::uint8_t>(value));
    if (c.width == 2) SetU16(image.ix, root_at + c.offset_in_root, static_cast<std::uint16_t>(value));
    if (c.width == 4) SetI32(image.ix, root_at + c.offset_in_root, value);
    WriteDatabaseImage(dir_.path(), image);
    isam::IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    if (!isam_.IsamOK()) continue;  // refused at open: fine
    std::uint16_t end_code = 0;
    const auto walked = WalkIndex(set, 1, end_code);
    EXPECT_NE(end_code, 10250) << walked.size() << " entries";
    isam_.IsamCloseSet(set);
  }
  (void)records;
}

TEST_F(LayerRoundTripTest, PathsDeeperThanEightLevelsAreNotWalkedAsSound) {
  static const struct {
    int entries;
    bool sound;
  } kCases[] = {{255, true}, {511, false}};  // fill 1: depth 8 and depth 9
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entries);
    Database db;
    db.indexes[0].items_per_page = 1;
    for (int i = 0; i < c.entries; ++i) db.indexes[0].entries.push_back({std::to_string(1000 + i), i + 1});
    const DatabaseImage image = BuildDatabase(db);
    ASSERT_EQ(image.indexes[0].depth, c.sound ? 8 : 9);
    WriteDatabaseImage(dir_.path(), image);
    isam::IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    ASSERT_TRUE(isam_.IsamOK());
    std::uint16_t end_code = 0;
    const auto walked = WalkIndex(set, 1, end_code);
    EXPECT_EQ(end_code == 10250, c.sound) << end_code;
    if (c.sound) {
      EXPECT_EQ(walked.size(), 255u);
    }
    isam_.IsamCloseSet(set);
  }
}

// Header damage that the writer's mutators make is refused at open with the documented codes.
TEST_F(LayerRoundTripTest, HeaderDamageIsRefusedAtOpen) {
  Database db;
  db.users.push_back({"Ann", "", 1, std::nullopt, {}});
  db.indexes.resize(2);
  const DatabaseImage sound = BuildDatabase(db);
  static const struct {
    const char* what;
    bool index_file;
    std::size_t offset;
    std::int32_t value;  // 32-bit field, or a byte when `byte`
    bool byte;
    std::uint16_t code;
  } kCases[] = {
      {"save flag 1", false, 20, 1, true, 10010},
      {"101 keys", false, 16, 101, true, 10060},
      {"page size 625", true, 2114 + 12, 625, false, 10121},
      {"page size 564", true, 12, 564, false, 10120},
      {"page size 2486", true, 2114 + 12, 2486, false, 10120},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DatabaseImage image = sound;
    std::vector<std::uint8_t>& bytes = c.index_file ? image.ix : image.dat;
    if (c.byte) {
      SetByte(bytes, c.offset, static_cast<std::uint8_t>(c.value));
    } else {
      SetI32(bytes, c.offset, c.value);
    }
    WriteDatabaseImage(dir_.path(), image);
    isam::IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    EXPECT_EQ(isam_.IsamError(), c.code);
    EXPECT_EQ(set, nullptr);
  }
}

}  // namespace
}  // namespace joinbul3::boardwriter

namespace joinbul3::boardwriter {
namespace {

// A damaged root page with a save-file log that holds the page as it was: a complete log puts it
// back (and restores the data header it carries); a log cut before its end word changes nothing.
TEST_F(LayerRoundTripTest, InterruptedLogsReplayOnlyWhenComplete) {
  Database db;
  for (int i = 0; i < 300; ++i) db.users.push_back({"N" + std::to_string(i), "", 1, std::nullopt, {}});
  const DatabaseImage sound = BuildDatabase(db);
  const std::int32_t root = sound.indexes[0].root;
  DatabaseImage damaged = sound;
  SetU16(damaged.ix, IndexPageOffset(damaged, 1, root), 63);
  SetI32(damaged.dat, 0, 77);  // first free slot, put back by the saved header

  SavedHeader header;
  header.first_free = 0;
  header.slot_count = 301;
  header.size = 870;
  header.key_count = 1;
  static const struct {
    bool complete;
  } kCases[] = {{true}, {false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.complete ? "complete" : "cut short");
    WriteDatabaseImage(dir_.path(), damaged);
    SaveLogBuilder log;
    log.Page(SavedPageFromImage(sound, 1, root)).Header(header);
    if (c.complete) log.End();
    WriteSaveFile(dir_.path(), log.bytes());

    isam::IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    std::uint16_t end_code = 0;
    const auto walked = WalkIndex(set, 1, end_code);
    isam_.IsamCloseSet(set);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ALLUSERS.DIA"));
    const std::vector<std::uint8_t> ix = ReadFile(dir_.path() / "ALLUSERS.IX");
    const std::vector<std::uint8_t> dat = ReadFile(dir_.path() / "ALLUSERS.DAT");
    if (c.complete) {
      EXPECT_EQ(end_code, 10250);
      EXPECT_EQ(walked.size(), 300u);
      EXPECT_EQ(ix, sound.ix);
      EXPECT_EQ(testing::I32(dat, 0), 0);
    } else {
      EXPECT_NE(end_code, 10250);
      EXPECT_EQ(ix, damaged.ix);
      EXPECT_EQ(testing::I32(dat, 0), 77);
    }
  }
}

}  // namespace
}  // namespace joinbul3::boardwriter
