/*
 * Pins down the order of index entries by passing pairs straight to CompareEntries, with no index
 * file involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "isam/index_format.h"

namespace joinbul3::isam {
namespace {

TEST(CompareEntries, OrdersRawBytesThenLengthThenReferenceForDuplicates) {
  static const struct {
    std::string a;
    std::int32_t ref_a;
    std::string b;
    std::int32_t ref_b;
    // When false, equal keys tie whatever their references: "X" with 9 against "X" with 4 gives 0,
    // but 1 when true.
    bool duplicates;
    int order;
  } kCases[] = {
      {"AB", 0, "ABC", 0, false, -1},
      {"ABC", 0, "ab", 0, false, -1},
      {"AB", 0, "ab", 0, false, -1},
      {"", 0, "A", 0, false, -1},
      {"", 0, "", 0, false, 0},
      {"A", 0, "", 0, false, 1},
      // Bytes above 127 are greater than every ASCII letter: unsigned comparison.
      {"\x80", 0, "z", 0, false, 1},
      {"\xFF", 0, "\x7F", 0, false, 1},
      {"X", 9, "X", 4, false, 0},
      {"X", 9, "X", 4, true, 1},
      {"X", 4, "X", 7, true, -1},
      {"X", 0, "X", 4, true, -1},
      {"X", -3, "X", 4, true, -1},
      {"X", 7, "X", 7, true, 0},
      // The reference only decides between equal keys.
      {"A", 99, "B", 1, true, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const int order = CompareEntries(c.a, c.ref_a, c.b, c.ref_b, c.duplicates);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before the comparison; a
    // result of 5 would pass as 1.
    EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), c.order);
  }
}

}  // namespace
}  // namespace joinbul3::isam
