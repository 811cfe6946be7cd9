#pragma once
// The save file (DIA), which the stations of a network share. Offset 0 is the lock byte: its
// value means nothing, locking it reserves the set. A freshly created file is the lock byte
// alone. While consistent:
//
// Offset     Width  Meaning
//      0     1      lock byte
//      1     2      state word 2000
//  3 + d x s d      the slot of station s, s = 0 to the largest node count (slot 0 not used)
//
// with d = (K + 1) div 8 + 1. Bit i of a slot (byte i div 8, value 2^(i mod 8)) is set when
// another station changed file i (0 the data file, k index k) since station s last looked; bit
// K + 1 when any of them is. While an update is in progress the bytes from offset 1 on are a
// log of entries, each led by a 16-bit word:
//
// Word     Entry, from its word on
// 1..62    saved page: +0 item count C (the word), +2 index number (16), +4 not used (16),
//          +6 the C packed items of that index as they lay on the page, then the page number
//          (32) and the page's leftmost child (32)
// 1000     saved header, 32 bytes after the word:
//            +0 file number (16; 0 the data file)   +2 first free   +6 free count
//            +10 slot count   +14 record length or page size   (32 each)
//            +18 key count (8, data file) or root (32, index)   +22 duplicates flag (8)
//            +23 not used   +24 the index header's kept value (32)   +28 chain link (32; -2 none)
//          From +2 on a saved header lays out the file's own header at that header's offsets;
//          fields of the other kind of file are not used. A chain link other than -2 goes into
//          the first 4 bytes of the slot or page named by the first free field.
// 2000     end of the log

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isam/data_header.h"
#include "isam/index_format.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

inline constexpr std::uint16_t kLargestNodeCount = 50;
inline constexpr std::uint64_t kStateWordOffset = 1;
inline constexpr std::uint64_t kSlotAreaOffset = 3;
inline constexpr std::uint16_t kStateWordConsistent = 2000;
inline constexpr std::uint16_t kLogSavedHeader = 1000;
inline constexpr std::uint16_t kLogEnd = 2000;
inline constexpr std::size_t kLogWordSize = 2;
inline constexpr std::size_t kSavedHeaderSize = 32;
inline constexpr std::size_t kSavedPageHeadSize = 2 + 2 + 2;  // word, index number, not used
inline constexpr std::size_t kSavedPageTailSize = 4 + 4;      // page number, leftmost child
inline constexpr std::int32_t kNoChainLink = -2;

// d, the bytes of one station's slot.
constexpr std::uint64_t SlotSize(int key_count) {
  return static_cast<std::uint64_t>((key_count + 1) / 8 + 1);
}
// The slots of stations 0 to `largest_node_count`, and a consistent save file that holds them.
constexpr std::uint64_t SlotAreaSize(int key_count, std::uint16_t largest_node_count) {
  return SlotSize(key_count) * (std::uint64_t{largest_node_count} + 1);
}
constexpr std::uint64_t ConsistentSaveFileSize(int key_count, std::uint16_t largest_node_count) {
  return kSlotAreaOffset + SlotAreaSize(key_count, largest_node_count);
}

struct SavedHeader {
  std::uint16_t file = 0;  // 0 the data file, k index k
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t size = 0;        // record length or page size
  std::int8_t key_count = 0;    // data file
  std::int32_t root = 0;        // index
  std::uint8_t duplicates = 0;  // index
  std::int32_t kept_value = 0;  // index
  std::int32_t chain_link = kNoChainLink;
  friend bool operator==(const SavedHeader&, const SavedHeader&) = default;
};

// The 32 bytes after the word 1000.
SavedHeader DecodeSavedHeader(std::span<const std::uint8_t, kSavedHeaderSize> bytes);
// The entry with its word.
std::array<std::uint8_t, kLogWordSize + kSavedHeaderSize> EncodeSavedHeader(
    const SavedHeader& header);

// A header as its saved header holds it, and back; the chain link stays -2.
SavedHeader SavedHeaderOf(const DataHeader& header);
SavedHeader SavedHeaderOf(std::uint16_t index, const IndexHeader& header);
DataHeader DataHeaderOf(const SavedHeader& saved);
IndexHeader IndexHeaderOf(const SavedHeader& saved);

// The 16-bit word that leads every log entry, and the state word of a consistent file.
inline std::uint16_t DecodeLogWord(std::span<const std::uint8_t, kLogWordSize> bytes) {
  return LoadU16LE(bytes.data());
}
inline std::array<std::uint8_t, kLogWordSize> EncodeLogWord(std::uint16_t word) {
  std::array<std::uint8_t, kLogWordSize> bytes{};
  StoreU16LE(bytes.data(), word);
  return bytes;
}

// A saved page entry of `count` items of key length `key_length`, its word included.
constexpr std::size_t SavedPageEntrySize(std::size_t count, int key_length) {
  return kSavedPageHeadSize + count * ItemSize(key_length) + kSavedPageTailSize;
}
// The index number of a saved page entry, from its first kSavedPageHeadSize bytes.
std::uint16_t SavedPageIndex(std::span<const std::uint8_t> entry);

struct SavedPagePlace {
  std::uint16_t index = 0;
  std::int32_t page = 0;
};
// Decodes a whole saved page entry (SavedPageEntrySize bytes, word first) and lays the page as
// it lay in the index file (item count, leftmost child, items: entry.size() - 8 bytes) into
// `packed`.
SavedPagePlace DecodeSavedPage(std::span<const std::uint8_t> entry,
                               std::span<std::uint8_t> packed);
// The entry, word first, that saves page `page` of index `index` whose meaningful bytes (item
// count, leftmost child, items) are `packed`; the word is the page's item count.
std::vector<std::uint8_t> EncodeSavedPage(std::uint16_t index, std::int32_t page,
                                          std::span<const std::uint8_t> packed);

}  // namespace joinbul3::isam
