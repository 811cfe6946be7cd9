// The save file's log entries against byte strings typed from the layout table of
// save_format.h: a saved header (word 1000, then the file number and the file's own header at
// its offsets from +2, the chain link at +28), a saved page (its item count as the word, the
// index number, two unused bytes, the packed items, the page number, the leftmost child) and the
// end word 2000.

#include "isam/save_format.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "support/hex.h"

namespace joinbul3::isam {
namespace {

using joinbul3::testing::Hex;

SavedHeader Decoded(const std::vector<std::uint8_t>& entry) {
  return DecodeSavedHeader(std::span<const std::uint8_t>(entry).subspan<2, kSavedHeaderSize>());
}

std::vector<std::uint8_t> Encoded(const SavedHeader& header) {
  const auto bytes = EncodeSavedHeader(header);
  return {bytes.begin(), bytes.end()};
}

TEST(SavedHeaderFormat, TheDataFilesHeaderBothWays) {
  // File 0: first free 6, free count 2, slot count 9, L 870, key count 1; chain link 5.
  const auto entry = Hex(
      "E8 03  00 00  06 00 00 00  02 00 00 00  09 00 00 00  66 03 00 00  01 00 00 00"
      "  00 00  00 00 00 00  05 00 00 00");
  SavedHeader header;
  header.first_free = 6;
  header.free_count = 2;
  header.slot_count = 9;
  header.size = 870;
  header.key_count = 1;
  header.chain_link = 5;
  EXPECT_EQ(Decoded(entry), header);
  EXPECT_EQ(Encoded(header), entry);
  EXPECT_EQ(DataHeaderOf(header), (DataHeader{6, 2, 9, 870, 1, 0}));
  header.chain_link = kNoChainLink;
  EXPECT_EQ(SavedHeaderOf(DataHeader{6, 2, 9, 870, 1, 0}), header);
}

TEST(SavedHeaderFormat, AnIndexHeaderBothWays) {
  // File 1: first free 0, free count 0, slot count 12, page size 2114, root 9, duplicates 1, kept
  // value -1; no chain link.
  const auto entry = Hex(
      "E8 03  01 00  00 00 00 00  00 00 00 00  0C 00 00 00  42 08 00 00  09 00 00 00"
      "  01 00  FF FF FF FF  FE FF FF FF");
  SavedHeader header;
  header.file = 1;
  header.slot_count = 12;
  header.size = 2114;
  header.root = 9;
  header.duplicates = 1;
  header.kept_value = -1;
  EXPECT_EQ(Decoded(entry), header);
  EXPECT_EQ(Encoded(header), entry);
  const IndexHeader index{0, 0, 12, 2114, 9, 1, -1};
  EXPECT_EQ(IndexHeaderOf(header), index);
  EXPECT_EQ(SavedHeaderOf(1, index), header);
}

TEST(SavedHeaderFormat, FieldsOfTheOtherKindOfFileAreNotRead) {
  // A data file's entry with bytes where an index keeps its root, duplicates flag and value.
  const SavedHeader data = Decoded(Hex(
      "E8 03  00 00  00 00 00 00  00 00 00 00  01 00 00 00  66 03 00 00  02 77 77 77"
      "  01 00  33 33 33 33  FE FF FF FF"));
  EXPECT_EQ(data.key_count, 2);
  EXPECT_EQ(data.root, 0);
  EXPECT_EQ(data.duplicates, 0);
  EXPECT_EQ(data.kept_value, 0);
  // An index's entry reads no key count.
  const SavedHeader index = Decoded(Hex(
      "E8 03  02 00  00 00 00 00  00 00 00 00  01 00 00 00  72 02 00 00  05 00 00 00"
      "  00 00  00 00 00 00  FE FF FF FF"));
  EXPECT_EQ(index.root, 5);
  EXPECT_EQ(index.key_count, 0);
}

TEST(SavedPageFormat, APageOfKeyLengthThreeBothWays) {
  // Page 7 of index 2, leftmost child 3, items (11, 4, "AB") and (-12, 5, "ABC").
  const auto entry = Hex(
      "02 00  02 00  00 00"
      "  0B 00 00 00  04 00 00 00  02 41 42 00"
      "  F4 FF FF FF  05 00 00 00  03 41 42 43"
      "  07 00 00 00  03 00 00 00");
  const auto packed = Hex(
      "02 00  03 00 00 00"
      "  0B 00 00 00  04 00 00 00  02 41 42 00"
      "  F4 FF FF FF  05 00 00 00  03 41 42 43");
  ASSERT_EQ(entry.size(), SavedPageEntrySize(2, 3));
  EXPECT_EQ(SavedPageIndex(entry), 2);
  std::vector<std::uint8_t> restored(packed.size(), 0xEE);
  const SavedPagePlace place = DecodeSavedPage(entry, restored);
  EXPECT_EQ(place.index, 2);
  EXPECT_EQ(place.page, 7);
  EXPECT_EQ(restored, packed);
  EXPECT_EQ(EncodeSavedPage(2, 7, packed), entry);
}

TEST(SaveFileFormat, TheEndWordAndTheConsistentSizes) {
  const auto end = EncodeLogWord(kLogEnd);
  EXPECT_EQ(std::vector<std::uint8_t>(end.begin(), end.end()), Hex("D0 07"));
  EXPECT_EQ(DecodeLogWord(std::span<const std::uint8_t>(Hex("E8 03")).first<2>()), 1000);
  // d = (K + 1) div 8 + 1 bytes a station, 51 stations after the lock byte and the state word.
  EXPECT_EQ(SlotSize(1), 1u);
  EXPECT_EQ(SlotSize(7), 2u);
  EXPECT_EQ(SlotSize(100), 13u);
  EXPECT_EQ(ConsistentSaveFileSize(1, kLargestNodeCount), 3u + 51u);
  EXPECT_EQ(ConsistentSaveFileSize(7, kLargestNodeCount), 3u + 102u);
  EXPECT_EQ(ConsistentSaveFileSize(1, 0), 4u);
}

}  // namespace
}  // namespace joinbul3::isam
