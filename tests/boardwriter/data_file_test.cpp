// ALLUSERS.DAT: the header fields, a record's fields, the free chain, long names running into
// Detail, and record lengths from 0 to more than 64 KiB.

#include <gtest/gtest.h>

#include <string>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"

namespace joinbul3::boardwriter {
namespace {

using testing::Counted;
using testing::I32;
using testing::U16;

TEST(DataFileTest, HeaderAndRecordFields) {
  Database db;
  db.user_rec_extra_count = 25;
  db.users.push_back({"Ann Smith", "Springfield, IL", 33296, std::nullopt, {}});
  db.users.push_back({"J\x81rgen M\x81ller", "M\x81nchen", 65535, std::nullopt, {}});
  db.indexes.resize(3);
  const DatabaseImage image = BuildDatabase(db);
  const std::size_t L = 970;  // 870 + 4 x 25
  ASSERT_EQ(image.record_length, 970);
  ASSERT_EQ(image.dat.size(), 3 * L);
  EXPECT_EQ(I32(image.dat, 0), 0);   // no free slot
  EXPECT_EQ(I32(image.dat, 4), 0);   // free count
  EXPECT_EQ(I32(image.dat, 8), 3);   // slots 0..2
  EXPECT_EQ(I32(image.dat, 12), 970);
  EXPECT_EQ(I32(image.dat, 16), 3);  // K as 32 bits
  EXPECT_EQ(image.dat[20], 0);
  for (std::size_t i = 21; i < L; ++i) EXPECT_EQ(image.dat[i], 0) << "slot 0 byte " << i;

  EXPECT_EQ(Counted(image.dat, 2 * L + 4), "J\x81rgen M\x81ller");
  EXPECT_EQ(Counted(image.dat, 2 * L + 30), "M\x81nchen");
  EXPECT_EQ(U16(image.dat, 2 * L + 808), 65535u);
  EXPECT_EQ(U16(image.dat, L + 808), 33296u);
  EXPECT_EQ(Counted(image.dat, L + 4), "Ann Smith");
  for (std::size_t i = L + 4 + 10; i < L + 30; ++i) EXPECT_EQ(image.dat[i], 0) << i;
}

TEST(DataFileTest, HeaderJunkSaveFlagAndKeyCountByte) {
  Database db;
  db.header_bytes_17_to_19 = {0xDE, 0xAD, 0xBE};
  db.save_flag = 1;
  db.key_count_byte = 0x80;
  const DatabaseImage image = BuildDatabase(db);
  ASSERT_EQ(image.dat.size(), 870u);
  EXPECT_EQ(image.dat[16], 0x80);
  EXPECT_EQ(image.dat[17], 0xDE);
  EXPECT_EQ(image.dat[18], 0xAD);
  EXPECT_EQ(image.dat[19], 0xBE);
  EXPECT_EQ(image.dat[20], 1);
  // The index file still follows the indexes given (one).
  EXPECT_EQ(image.indexes.size(), 1u);
}

TEST(DataFileTest, FreeSlotsFormAChain) {
  Database db;
  for (int i = 0; i < 4; ++i) db.users.push_back({"U" + std::to_string(i), "", 1, {}, {}});
  db.free_slots = {6, 2, 5};  // slot 6 lies past the users; slot 5 is empty
  const DatabaseImage image = BuildDatabase(db);
  const std::size_t L = 870;
  ASSERT_EQ(image.dat.size(), 7 * L);
  EXPECT_EQ(I32(image.dat, 0), 6);
  EXPECT_EQ(I32(image.dat, 4), 3);
  EXPECT_EQ(I32(image.dat, 8), 7);
  EXPECT_EQ(I32(image.dat, 6 * L), 2);
  EXPECT_EQ(I32(image.dat, 2 * L), 5);
  EXPECT_EQ(I32(image.dat, 5 * L), 0);
  EXPECT_EQ(Counted(image.dat, 2 * L + 4), "U1");  // the link uses only the first 4 bytes
}

TEST(DataFileTest, LongNameRunsIntoDetailAndPatchesComeLast) {
  Database db;
  const std::string name(40, 'N');
  const std::string detail = "Springfield, Illinois, USA";
  User user{name, detail, 100, std::nullopt, {}};
  user.patches.push_back({808, {0x34, 0x12}});
  user.patches.push_back({869, {0x77}});
  db.users.push_back(user);
  const DatabaseImage image = BuildDatabase(db);
  const std::size_t r = 870;
  EXPECT_EQ(Counted(image.dat, r + 4), name);  // characters at 5..44, over Detail's start
  EXPECT_EQ(image.dat[r + 30], 'N');           // Detail's length byte is gone
  EXPECT_EQ(std::string(image.dat.begin() + r + 45, image.dat.begin() + r + 57), detail.substr(14));
  EXPECT_EQ(image.dat[r + 57], 0);
  EXPECT_EQ(U16(image.dat, r + 808), 0x1234u);
  EXPECT_EQ(image.dat[r + 869], 0x77);
}

TEST(DataFileTest, AnyRecordLength) {
  static const struct {
    std::int32_t length;
    std::size_t file_size;
    bool has_date;
  } kCases[] = {
      {0, 21, false}, {10, 30, false}, {21, 63, false}, {809, 2427, false},
      {810, 2430, true}, {70000, 210000, true}, {-5, 21, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    Database db;
    db.record_length = c.length;
    db.users.push_back({"Ann", "Town", 4242, std::nullopt, {}});
    db.users.push_back({"Bob Brown", "Other town", 4343, std::nullopt, {}});
    const DatabaseImage image = BuildDatabase(db);
    ASSERT_EQ(image.dat.size(), c.file_size);
    EXPECT_EQ(I32(image.dat, 12), c.length);  // the header always wins
    EXPECT_EQ(I32(image.dat, 8), 3);
    if (c.length >= 21) {
      const std::size_t r2 = 2 * static_cast<std::size_t>(c.length);
      EXPECT_EQ(image.dat[r2 + 4], 9);  // the length byte keeps the whole name's length
      if (!c.has_date && c.length > 808) {
        EXPECT_EQ(image.dat[r2 + 808], 0);  // no half date
      }
      if (c.has_date) {
        EXPECT_EQ(Counted(image.dat, r2 + 4), "Bob Brown");
        EXPECT_EQ(U16(image.dat, r2 + 808), 4343u);
      }
    }
  }
}

}  // namespace
}  // namespace joinbul3::boardwriter
