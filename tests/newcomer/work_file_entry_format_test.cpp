// The work file's entry against bytes typed from its layout table (newcomer_entry.h): Name at 0
// (capacity 37), Detail at 38 (capacity 30), JoinDateText at 69 (capacity 8), each a counted
// string whose unused bytes are zeros; 78 bytes, nothing else.

#include "newcomer/newcomer_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/hex.h"

namespace joinbul3::newcomer {
namespace {

using joinbul3::testing::Hex;

TEST(WorkFileEntryFormat, FieldsBothWays) {
  const auto golden = Hex(
      // Name "ANN LEE" and 30 zeros
      "07 41 4E 4E 20 4C 45 45  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "  00 00 00 00 00 00 00 00"
      // Detail "Springfield" and 19 zeros
      "  0B 53 70 72 69 6E 67 66 69 65 6C 64  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "  00 00"
      // JoinDateText "03/01/91"
      "  08 30 33 2F 30 31 2F 39 31");
  ASSERT_EQ(golden.size(), kEntrySize);
  const NewcomerEntry entry{"ANN LEE", "Springfield", "03/01/91"};
  const EntryRecord encoded = EncodeNewcomerEntry(entry);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), golden);
  const NewcomerEntry decoded =
      DecodeNewcomerEntry(std::span<const std::uint8_t>(golden).first<kEntrySize>());
  EXPECT_EQ(decoded.name, entry.name);
  EXPECT_EQ(decoded.detail, entry.detail);
  EXPECT_EQ(decoded.join_date_text, entry.join_date_text);
  EXPECT_EQ(EntryJoinDateText(std::span<const std::uint8_t>(golden).first<kEntrySize>()),
            "03/01/91");
}

}  // namespace
}  // namespace joinbul3::newcomer
