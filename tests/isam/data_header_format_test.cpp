// The data file's header against byte strings typed from its layout table (data_header.h):
// first free, free count, slot count and record length as signed 32-bit little-endian values at
// 0, 4, 8 and 12, the key count at 16 (its byte read as signed, written as 32 bits) and the save
// flag at 20.

#include "isam/data_header.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "support/hex.h"

namespace joinbul3::isam {
namespace {

using joinbul3::testing::Hex;

DataHeader Decoded(const std::vector<std::uint8_t>& bytes) {
  return DecodeDataHeader(std::span<const std::uint8_t>(bytes).first<kDataHeaderSize>());
}

std::vector<std::uint8_t> Encoded(const DataHeader& header) {
  const auto bytes = EncodeDataHeader(header);
  return {bytes.begin(), bytes.end()};
}

TEST(DataHeaderFormat, FieldsBothWays) {
  static const struct {
    const char* what;
    const char* bytes;
    DataHeader header;
  } kCases[] = {
      {"a board of 299 users, one free slot, two indexes",
       "07 00 00 00  01 00 00 00  2C 01 00 00  CA 03 00 00  02 00 00 00  00",
       {7, 1, 300, 970, 2, 0}},
      {"no free slot, the save flag set",
       "00 00 00 00  00 00 00 00  01 00 00 00  66 03 00 00  01 00 00 00  01",
       {0, 0, 1, 870, 1, 1}},
      {"negative values and a key count byte of FF",
       "FE FF FF FF  FF FF FF FF  00 00 00 80  FF FF FF 7F  FF FF FF FF  00",
       {-2, -1, INT32_MIN, INT32_MAX, -1, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decoded(Hex(c.bytes)), c.header);
    EXPECT_EQ(Encoded(c.header), Hex(c.bytes));
  }
}

TEST(DataHeaderFormat, OnlyByte16OfTheKeyCountIsRead) {
  const auto bytes = Hex("00 00 00 00  00 00 00 00  00 00 00 00  66 03 00 00  81 5A A5 01  00");
  const DataHeader header = Decoded(bytes);
  EXPECT_EQ(header.key_count, -127);
  // Written back, the key count is its byte as 32 bits.
  EXPECT_EQ(Encoded(header),
            Hex("00 00 00 00  00 00 00 00  00 00 00 00  66 03 00 00  81 FF FF FF  00"));
}

}  // namespace
}  // namespace joinbul3::isam
