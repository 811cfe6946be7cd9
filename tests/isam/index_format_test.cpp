/*
 * Checks the binary layout of the index file in both directions: headers and pages are decoded
 * from fixed bytes and encoded back to them. The page size check is tested as the way to get the
 * key length, which in turn sets the spacing of the items in a page. Pages for the UnpackPage
 * tests come from PackedPage, which stores the bytes itself instead of using PackPage, so it can
 * also build pages that break the rules. UnpackPage gets the key length and the file's page count
 * along with the bytes, and answers false for a page it refuses.
 */
#include "isam/index_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/hex.h"
#include "util/le_codec.h"

namespace joinbul3::isam {
namespace {

using joinbul3::testing::Hex;

// Byte strings typed from the layout table of index_format.h: the header's seven fields at 0, 4,
// 8, 12, 16 (signed 32-bit), 20 (a byte) and 22 (signed 32-bit), byte 21 not used; a page's
// item count (16-bit) and leftmost child, then items of KeyRef, right child and a counted key.
TEST(IndexHeaderFormat, FieldsBothWays) {
  // The last field has four different bytes, so a wrong byte order would show: 04 03 02 01 is
  // 0x01020304. In the same way 42 08 00 00 is 0x0842 = 2114.
  const auto bytes = Hex("05 00 00 00  01 00 00 00  28 00 00 00  42 08 00 00  11 00 00 00  01 00"
                         "  04 03 02 01");
  const IndexHeader header{5, 1, 40, 2114, 17, 1, 0x01020304};
  EXPECT_EQ(DecodeIndexHeader(std::span<const std::uint8_t>(bytes).first<kIndexHeaderSize>()),
            header);
  const auto encoded = EncodeIndexHeader(header);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), bytes);
  // Byte 21 means nothing: it is not read, and written as 0.
  const auto unused = Hex("00 00 00 00  00 00 00 00  01 00 00 00  72 02 00 00  00 00 00 00  00 7F"
                          "  FE FF FF FF");
  const IndexHeader empty{0, 0, 1, 626, 0, 0, -2};
  EXPECT_EQ(DecodeIndexHeader(std::span<const std::uint8_t>(unused).first<kIndexHeaderSize>()),
            empty);
  EXPECT_EQ(EncodeIndexHeader(empty)[21], 0);
}

// With key length 3 an item takes 4 + 4 + 1 + 3 = 12 bytes, so the head of 6 and two items make
// 30. PackPage returns just these 30 bytes, without room for further items, and UnpackPage accepts
// them because the two counted items are there in full.
TEST(IndexPageFormat, APageOfKeyLengthThreeBothWays) {
  const auto bytes = Hex(
      "02 00  07 00 00 00"
      "  0B 00 00 00  08 00 00 00  02 41 42 00"
      "  0C 00 00 00  09 00 00 00  03 41 42 43");
  struct Item {
    std::int32_t ref;
    std::int32_t right_child;
    std::string_view key;
  };
  const std::vector<Item> items = {{11, 8, "AB"}, {12, 9, "ABCD"}};  // "ABCD" is cut to 3
  EXPECT_EQ(PackPage(7, items, 3), bytes);
  Page page;
  ASSERT_TRUE(UnpackPage(bytes, 3, 10, page));
  ASSERT_EQ(page.count, 2);
  EXPECT_EQ(page.leftmost, 7);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(page.items[i].reference, items[i].ref);
    EXPECT_EQ(page.items[i].child, items[i].right_child);
    // The cut applies to the longer key only: "AB" stays as it is and "ABCD" comes back as "ABC".
    EXPECT_EQ(page.items[i].key_view(), items[i].key.substr(0, 3));
  }
  // The head and one item alone.
  std::vector<std::uint8_t> encoded(bytes.size(), 0xEE);
  EncodePageHead(std::span(encoded).first<kPageHeadSize>(), 2, 7);
  // The first item starts right behind the 6 byte head. Its key "AB" leaves one of three key bytes
  // over, and that byte must be written as 0, or the 0xEE of the filling would show in the
  // comparison.
  EncodePageItem(std::span(encoded).subspan(6, 12), 11, 8, "AB");
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 18),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 18));
}

// A page is a 6 byte head and 62 items of 9 + key length bytes. So 2424 gives (2424 - 6) / 62 = 39
// and key length 30, while 564 gives 9 and key length 0, which is out of range. -56 passes the
// multiple test, since -62 / 62 = -1, and is refused by the range of 1 to 30.
TEST(CheckPageSize, DerivesTheKeyLengthOrRefuses) {
  static const struct {
    std::int32_t page_size;
    PageSizeCheck check;
    int key_length;
  } kCases[] = {
      {626, PageSizeCheck::kOk, 1},
      {688, PageSizeCheck::kOk, 2},
      {1184, PageSizeCheck::kOk, 10},
      {2424, PageSizeCheck::kOk, 30},
      {625, PageSizeCheck::kNotSixPlusMultipleOf62, 0},
      {627, PageSizeCheck::kNotSixPlusMultipleOf62, 0},
      {0, PageSizeCheck::kNotSixPlusMultipleOf62, 0},
      {564, PageSizeCheck::kKeyLengthOutOfRange, 0},   // key length 0
      {2486, PageSizeCheck::kKeyLengthOutOfRange, 0},  // key length 31
      {6, PageSizeCheck::kKeyLengthOutOfRange, 0},
      {-56, PageSizeCheck::kKeyLengthOutOfRange, 0},
      {INT32_MIN, PageSizeCheck::kNotSixPlusMultipleOf62, 0},
      {INT32_MAX, PageSizeCheck::kNotSixPlusMultipleOf62, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page_size);
    // Starts at -1 so that the 0 expected in the refused rows proves that the function sets the
    // key length then too.
    int key_length = -1;
    EXPECT_EQ(CheckPageSize(c.page_size, key_length), c.check);
    EXPECT_EQ(key_length, c.key_length);
  }
  EXPECT_EQ(PageSize(30), 2424u);
  EXPECT_EQ(PageSize(1), 626u);
}

// A packed page of key length 3 with the given items (reference, child, key).
struct RawItem {
  std::int32_t reference;
  std::int32_t child;
  // Stored as given and not derived from the key, so that a page can claim 4 or 255 bytes where
  // the key length is 3.
  std::uint8_t length;
  const char* key;
};
// Builds a page of full size, 6 + 62 * 12 = 750 bytes for key length 3, in which slots without a
// given item stay zero. The count is independent of the items, so it may claim more than were
// given. There is no bounds check: the caller must not pass more than 62 items.
std::vector<std::uint8_t> PackedPage(std::uint16_t count, std::int32_t leftmost,
                                     const std::vector<RawItem>& items, int key_length = 3) {
  std::vector<std::uint8_t> bytes(PageSize(key_length), 0);
  StoreU16LE(bytes.data(), count);
  StoreI32LE(bytes.data() + 2, leftmost);
  std::size_t at = kPageHeadSize;
  for (const RawItem& item : items) {
    StoreI32LE(bytes.data() + at, item.reference);
    StoreI32LE(bytes.data() + at + 4, item.child);
    bytes[at + 8] = item.length;
    // Stops at the key length as well as at the end of the text, so a long key cannot run into the
    // next item.
    for (int i = 0; i < key_length && item.key[i] != '\0'; ++i) {
      bytes[at + 9 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(item.key[i]);
    }
    at += ItemSize(key_length);
  }
  return bytes;
}

TEST(UnpackPage, ReadsItemsAtTheirPackedSpacingAndIgnoresBytesBehindTheKey) {
  const auto bytes = PackedPage(2, 7, {{11, 8, 2, "ABZ"}, {12, 9, 3, "ABC"}});
  Page page;
  ASSERT_TRUE(UnpackPage(bytes, 3, 10, page));
  EXPECT_EQ(page.count, 2);
  EXPECT_EQ(page.leftmost, 7);
  EXPECT_EQ(page.items[0].reference, 11);
  EXPECT_EQ(page.items[0].child, 8);
  EXPECT_EQ(page.items[0].key_view(), "AB");
  EXPECT_EQ(page.items[1].key_view(), "ABC");
  // Child 0 is the leftmost one and child i is the right child of item i - 1, so a page of two
  // items has children 0 to 2.
  EXPECT_EQ(page.ChildAt(0), 7);
  EXPECT_EQ(page.ChildAt(2), 9);
}

// Each row breaks one limit: at most 62 items, a length byte of at most 3, and children from 0 to
// 9 in a file of 10 pages. Child 10 is the first one refused.
TEST(UnpackPage, RefusesDamagedPages) {
  static const struct {
    const char* what;
    std::uint16_t count;
    std::int32_t leftmost;
    RawItem item;
  } kCases[] = {
      {"63 items", 63, 0, {1, 0, 1, "A"}},
      {"item count 0xFFFF", 0xFFFF, 0, {1, 0, 1, "A"}},
      {"key length byte above the key length", 1, 0, {1, 0, 4, "AAA"}},
      {"key length byte 255", 1, 0, {1, 0, 255, "AAA"}},
      {"negative leftmost child", 1, -1, {1, 0, 1, "A"}},
      {"leftmost child beyond the file", 1, 10, {1, 0, 1, "A"}},
      {"negative right child", 1, 0, {1, -5, 1, "A"}},
      {"right child beyond the file", 1, 0, {1, 10, 1, "A"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto bytes = PackedPage(c.count, c.leftmost, {c.item});
    Page page;
    EXPECT_FALSE(UnpackPage(bytes, 3, 10, page));
  }
  // The sound neighbours of those cases pass.
  Page page;
  EXPECT_TRUE(UnpackPage(PackedPage(1, 9, {{1, 9, 3, "AAA"}}), 3, 10, page));
  // The 62 items are all zero here, so an empty key and child 0 are accepted.
  EXPECT_TRUE(UnpackPage(PackedPage(62, 0, {}), 3, 10, page));
  EXPECT_TRUE(UnpackPage(PackedPage(0, 0, {}), 3, 10, page));
}

// The count says two items but the bytes end 4 into the second one, at 6 + 12 + 4 = 22. The second
// call has 3 bytes, less than the head itself.
TEST(UnpackPage, RefusesAPageCutShort) {
  const auto bytes = PackedPage(2, 0, {{1, 0, 1, "A"}, {2, 0, 1, "B"}});
  Page page;
  EXPECT_FALSE(UnpackPage(std::span(bytes).first(kPageHeadSize + ItemSize(3) + 4), 3, 10, page));
  EXPECT_FALSE(UnpackPage(std::span(bytes).first(3), 3, 10, page));
}

}  // namespace
}  // namespace joinbul3::isam
