// The benchmark's SQLite rows: the board's users in data-file order with the keys index 1 holds,
// padded to the record length; damaged files are refused rather than half exported.

#include "scan/user_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"
#include "support/temp_dir.h"

namespace joinbul3::bench {
namespace {

// The rows cover a key cut at 10 characters after upper-casing, an accented letter that loses its
// accent (0x82 becomes E), a detail of 35 characters, the largest 16-bit date and an empty name
// with an empty key. Their order matters: row i must come back as record i + 1.
static const struct {
  const char* name;
  const char* detail;
  std::uint16_t joined;
  const char* key;  // as index 1 of key length 10 holds it, spelled out
} kUsers[] = {
    {"J\x81rgen \x99stberg", "M\x81nchen", 45000, "J\x9ARGEN \x99ST"},
    {"ren\x82 a", "", 0, "RENE A"},
    {"Zoe Quux", "a detail of thirty-five characters!", 65535, "ZOE QUUX"},
    {"", "no name", 1, ""},
    {"x", "y", 7, "X"},
};

// Gives records of 878 bytes. The extra count is above 0 so that the padding has to follow the
// file's record length rather than a fixed 870.
constexpr std::uint16_t kExtraCount = 2;  // record length 870 + 4 x 2
constexpr int kKeyLength = 10;

boardwriter::Database TestDatabase() {
  boardwriter::Database db;
  db.user_rec_extra_count = kExtraCount;
  db.indexes[0].key_length = kKeyLength;
  db.indexes[0].duplicates = true;  // the empty name's key may sort anywhere; keep it legal
  for (const auto& u : kUsers) {
    boardwriter::User user;
    user.name = u.name;
    user.detail = u.detail;
    user.join_date = u.joined;
    db.users.push_back(user);
  }
  return db;
}

// Key of every record as the built index file holds it, walked apart from the exporter.
std::map<std::int32_t, std::string> IndexKeys(const boardwriter::DatabaseImage& image) {
  const boardwriter::IndexLayout& layout = image.indexes.at(0);
  boardwriter::testing::TreeWalker walker(
      image.ix, static_cast<std::size_t>(image.page_record_size),
      static_cast<std::size_t>(layout.slot_base), layout.key_length);
  std::map<std::int32_t, std::string> keys;
  // Keyed by record number, because the walk yields entries in key order while the exported rows
  // come in file order.
  for (const auto& entry : walker.Walk().entries) keys[entry.ref] = entry.key;
  return keys;
}

TEST(UserRowsTest, RowsFollowTheDataFileWithIndexOnesKeys) {
  testing::ScopedTempDir dir;
  const boardwriter::DatabaseImage image = boardwriter::BuildDatabase(TestDatabase());
  boardwriter::WriteDatabaseImage(dir.path(), image);
  const std::map<std::int32_t, std::string> index_keys = IndexKeys(image);

  ASSERT_EQ(IndexOneKeyLength(dir.path() / "ALLUSERS.IX"), kKeyLength);
  std::vector<UserRow> rows;
  const std::int64_t count = ForEachUserRow(dir.path() / "ALLUSERS.DAT", kKeyLength,
                                            [&](const UserRow& row) { rows.push_back(row); });
  ASSERT_EQ(count, static_cast<std::int64_t>(std::size(kUsers)));
  // Fatal assertions, since the loop below uses the row index on kUsers as well.
  ASSERT_EQ(rows.size(), std::size(kUsers));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& u = kUsers[i];
    const UserRow& row = rows[i];
    SCOPED_TRACE("record " + std::to_string(i + 1) + " '" + u.name + "'");
    EXPECT_EQ(row.record, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(row.name, u.name);
    EXPECT_EQ(row.detail, u.detail);
    EXPECT_EQ(row.joined, u.joined);
    EXPECT_EQ(row.key, u.key);
    // The literal key and the one in the built index are independent expectations; at() throws if
    // the index has no entry for the record.
    EXPECT_EQ(row.key, index_keys.at(row.record));
    // Key, name, detail, the 2-byte date and the padding make up the record length.
    EXPECT_EQ(row.key.size() + row.name.size() + row.detail.size() + 2 + row.padding,
              870u + 4u * kExtraCount);
  }
}

// Each case changes one property of a fresh copy of the sound image, so a refusal can be traced to
// that property. Both files are read in each case: damage to the data file must not stop the key
// length from being read, nor the reverse.
TEST(UserRowsTest, DamagedFilesAreRefused) {
  const boardwriter::DatabaseImage sound = boardwriter::BuildDatabase(TestDatabase());
  const std::size_t record_length = 870 + 4 * kExtraCount;
  // Slot 0 holds the header, so five users fill 6 x 878 bytes and one byte less cuts the last
  // record. A page is 6 bytes plus 62 items of key length + 9: 1000 does not divide that way, and
  // 6 + 62 x 40 means key length 31.
  static const struct {
    const char* what;
    std::size_t dat_size;  // as built when 0
    std::int32_t record_length;  // as built when 0
    std::int32_t page_size;      // as built when 0
    bool dat_refused;
    bool ix_refused;
  } kCases[] = {
      {"the last record cut short", 6 * record_length - 1, 0, 0, true, false},
      {"a data file shorter than its header", 20, 0, 0, true, false},
      {"a record length below 870", 0, 869, 0, true, false},
      {"a record length beyond any extra count", 0, 870 + 4 * 1001, 0, true, false},
      {"a page size no key length gives", 0, 0, 1000, false, true},
      {"the page size of key length 31", 0, 0, 6 + 62 * 40, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    boardwriter::DatabaseImage image = sound;
    if (c.dat_size != 0) boardwriter::Truncate(image.dat, c.dat_size);
    if (c.record_length != 0) boardwriter::SetI32(image.dat, 12, c.record_length);
    if (c.page_size != 0) boardwriter::SetI32(image.ix, 12, c.page_size);
    testing::ScopedTempDir dir;
    boardwriter::WriteDatabaseImage(dir.path(), image);
    int visits = 0;
    auto read = [&] {
      ForEachUserRow(dir.path() / "ALLUSERS.DAT", kKeyLength, [&](const UserRow&) { ++visits; });
    };
    if (c.dat_refused) {
      EXPECT_THROW(read(), std::runtime_error);
    } else {
      EXPECT_NO_THROW(read());
    }
    if (c.ix_refused) {
      EXPECT_THROW(IndexOneKeyLength(dir.path() / "ALLUSERS.IX"), std::runtime_error);
    } else {
      EXPECT_EQ(IndexOneKeyLength(dir.path() / "ALLUSERS.IX"), kKeyLength);
    }
  }
}

// Hexadecimal literals keep quotes, line ends and bytes that are not valid UTF-8 from disturbing
// the SQL text. The key stays a blob, name and detail are cast to text, and the padding becomes a
// zeroblob of that many bytes.
TEST(UserRowsTest, SqlValuesCarryTheBytesAsHex) {
  // Row fields stand in the order record, key, name, detail, date, padding. The third key is built
  // from a C string, which ends at its zero byte, so one byte FF is expected.
  static const struct {
    UserRow row;
    const char* sql;
  } kCases[] = {
      {{7, "J\x9A", "J\x81", "", 45000, 3},
       "(7,X'4A9A',CAST(X'4A81' AS TEXT),CAST(X'' AS TEXT),45000,zeroblob(3))"},
      {{123456, "", "", "'|\n", 0, 0},
       "(123456,X'',CAST(X'' AS TEXT),CAST(X'277C0A' AS TEXT),0,zeroblob(0))"},
      {{1, "\xFF\x00", "\xFF", "a", 65535, 860},
       "(1,X'FF',CAST(X'FF' AS TEXT),CAST(X'61' AS TEXT),65535,zeroblob(860))"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(SqlValues(c.row), c.sql);
  }
}

}  // namespace
}  // namespace joinbul3::bench
