/*
 * Checks how values are taken out of a raw user record: whether a reported length fits the extra
 * count N, and the name, detail and join date read at fixed byte offsets. Record supplies
 * zero-filled buffers of a chosen size, into which the tests put length bytes and text by hand, so
 * the expected values rest on no other writer. The length test stands apart and needs no buffer.
 */
#include "isam/user_record.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "util/dates.h"

namespace joinbul3::isam {
namespace {

// The expected length is 870 + 4N cut to 16 bits, while the reported length is compared whole: N =
// 25 gives 970, and 870 + 65536 fails for N = 0 although its low 16 bits are 870.
TEST(UserRecordLengthMatches, ComparesIn16Bits) {
  static const struct {
    bool known;
    std::int32_t length;
    std::uint16_t extra;
    bool matches;
  } kCases[] = {
      {true, 870, 0, true},
      {true, 970, 25, true},
      {true, 870, 25, false},
      {true, 4870, 1000, true},
      {false, 870, 0, false},  // the call failed
      {true, 0, 0, false},
      {true, 870 + 65536, 0, false},  // upper 16 bits not 0
      {true, -1, 0, false},
      // N = 16167 gives 870 + 64668 = 65538, which is 2 in 16 bits.
      {true, 2, 16167, true},
      {true, 65538, 16167, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " for N " + std::to_string(c.extra));
    EXPECT_EQ(UserRecordLengthMatches(c.known, c.length, c.extra), c.matches);
  }
  EXPECT_EQ(ExpectedUserRecordLength(0), 870);
  EXPECT_EQ(ExpectedUserRecordLength(1000), 4870);
}

std::vector<std::uint8_t> Record(std::size_t size) { return std::vector<std::uint8_t>(size, 0); }

TEST(UserRecordFields, ReadsNameDetailAndJoinDateByOffset) {
  auto record = Record(kUserRecBufferSize);
  const std::string name = "JOHN Q PUBLIC";
  record[4] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), record.begin() + 5);
  const std::string detail = "Springfield, USA";
  record[30] = static_cast<std::uint8_t>(detail.size());
  std::copy(detail.begin(), detail.end(), record.begin() + 31);
  // The date is stored low byte first, so 0x10 goes to offset 808 and 0x82 to 809.
  record[808] = 0x10;  // 33296 = 0x8210
  record[809] = 0x82;
  EXPECT_EQ(UserName(record), name);
  EXPECT_EQ(UserDetail(record), detail);
  EXPECT_EQ(UserJoinDate(record), 33296);
  // 33296 days after 1 January 1900 is 1 March 1991.
  using namespace std::chrono;
  const auto day = sys_days{year{1900} / January / 1} + days{UserJoinDate(record)};
  EXPECT_EQ(year_month_day{day}, year{1991} / March / 1);
  EXPECT_EQ(BoardDateToDayNumber(UserJoinDate(record)),
            kDayNumberOf1900 + (day - sys_days{year{1900} / January / 1}).count());
}

TEST(UserRecordFields, HonoursNameLengthsAboveTheBoardCapacity) {
  auto record = Record(kUserRecBufferSize);
  const std::string name(37, 'N');
  record[4] = 37;  // runs into the Detail field, as some boards store it
  std::copy(name.begin(), name.end(), record.begin() + 5);
  EXPECT_EQ(UserName(record), name);

  const std::string full25(25, 'Q');
  auto exact = Record(kUserRecBufferSize);
  exact[4] = 25;
  std::copy(full25.begin(), full25.end(), exact.begin() + 5);
  // A name of 25 fills offsets 5 to 29 and stops just before the length byte of the detail at 30.
  exact[30] = 0;
  EXPECT_EQ(UserName(exact), full25);
  EXPECT_EQ(UserDetail(exact), "");
}

TEST(UserRecordFields, NeverReadsPastTheRecord) {
  // A length of 255 is cut to the bytes that follow it: at size 40 the name gets 40 - 5 = 35 and
  // the detail 40 - 31 = 9. The date needs both of its bytes, so size 809 still yields 0.
  static const struct {
    std::size_t size;
    std::size_t name_length;
    std::size_t detail_length;
    bool has_date;
  } kCases[] = {
      {0, 0, 0, false},     {4, 0, 0, false},     {5, 0, 0, false},   {6, 1, 0, false},
      {30, 25, 0, false},   {31, 26, 0, false},   {40, 35, 9, false}, {809, 255, 255, false},
      {810, 255, 255, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    auto record = Record(c.size);
    std::fill(record.begin(), record.end(), 0xFF);  // every length byte says 255
    EXPECT_EQ(UserName(record).size(), c.name_length);
    EXPECT_EQ(UserDetail(record).size(), c.detail_length);
    EXPECT_EQ(UserJoinDate(record), c.has_date ? 0xFFFF : 0);
  }
}

}  // namespace
}  // namespace joinbul3::isam
