// The user record against bytes typed from its layout table (user_record.h): Name as a counted
// string at 4, Detail at 30, JoinDate (16-bit, days since 1 January 1900) at 808.

#include "isam/user_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/hex.h"

namespace joinbul3::isam {
namespace {

using joinbul3::testing::Hex;

// A record of `size` bytes of `fill`, with `bytes` laid at each offset.
std::vector<std::uint8_t> Record(std::size_t size, std::uint8_t fill,
                                 std::initializer_list<std::pair<std::size_t, const char*>> bytes) {
  std::vector<std::uint8_t> record(size, fill);
  for (const auto& [offset, hex] : bytes) {
    const std::vector<std::uint8_t> field = Hex(hex);
    std::copy(field.begin(), field.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return record;
}

TEST(UserRecordFormat, FieldsBothWays) {
  // "ANN LEE", "Springfield" (the bytes behind each text are not read), joined 1 March 1991.
  const auto golden = Record(870, 0, {{4, "07 41 4E 4E 20 4C 45 45"},
                                      {30, "0B 53 70 72 69 6E 67 66 69 65 6C 64"},
                                      {808, "10 82"}});
  const UserFields fields = DecodeUserRecord(golden);
  EXPECT_EQ(fields.name, "ANN LEE");
  EXPECT_EQ(fields.detail, "Springfield");
  EXPECT_EQ(fields.join_date, 33296);
  std::vector<std::uint8_t> encoded(870, 0);
  EncodeUserRecord({"ANN LEE", "Springfield", 33296}, encoded);
  EXPECT_EQ(encoded, golden);
  // The bytes around the fields stay as they were.
  std::vector<std::uint8_t> over(870, 0x5A);
  EncodeUserRecord({"ANN LEE", "Springfield", 33296}, over);
  EXPECT_EQ(over, Record(870, 0x5A, {{4, "07 41 4E 4E 20 4C 45 45"},
                                     {30, "0B 53 70 72 69 6E 67 66 69 65 6C 64"},
                                     {808, "10 82"}}));
}

TEST(UserRecordFormat, ANameLongerThanItsFieldRunsOnIntoDetail) {
  // 27 characters: the name's bytes end at 31, over Detail's length byte and first character
  // (Detail is laid first, then Name).
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!";
  std::vector<std::uint8_t> encoded(870, 0);
  EncodeUserRecord({name, "xyz", 0}, encoded);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin() + 4, encoded.begin() + 34),
            Hex("1B 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A"
                "  21 79 7A"));
  const UserFields fields = DecodeUserRecord(encoded);
  EXPECT_EQ(fields.name, name);
  // Detail's length byte is now the name's 'Z': 90 bytes from offset 31.
  EXPECT_EQ(fields.detail.size(), 90u);
  EXPECT_EQ(fields.detail.substr(0, 3), "!yz");
}

TEST(UserRecordFormat, ARecordTooShortForAFieldLosesIt) {
  // 20 bytes: Name fits, Detail and JoinDate lie past the end.
  std::vector<std::uint8_t> encoded(20, 0);
  EncodeUserRecord({"BO", "far away", 33296}, encoded);
  EXPECT_EQ(encoded, Record(20, 0, {{4, "02 42 4F"}}));
  const UserFields fields = DecodeUserRecord(encoded);
  EXPECT_EQ(fields.name, "BO");
  EXPECT_EQ(fields.detail, "");
  EXPECT_EQ(fields.join_date, 0);
}

}  // namespace
}  // namespace joinbul3::isam
