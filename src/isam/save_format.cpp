/*
 * Converts the two kinds of log entry, saved headers and saved pages, between their little-endian
 * bytes and the values the rest of the program handles. On replay, ReadEntry fetches the bytes and
 * picks the decoder by the entry's leading word; DataHeaderOf or IndexHeaderOf then turns a
 * decoded header into the one that is written back. The functions keep no state and check neither
 * sizes nor values: the reader settles the entry size first, and LogBounds judges the decoded
 * fields before anything is applied.
 */
#include "isam/save_format.h"

#include <algorithm>

#include "util/le_codec.h"

namespace joinbul3::isam {

namespace {

// Offsets in the 32 bytes after a saved header's word; from +2 on, the file header's offsets.
constexpr std::size_t kSavedFileOffset = 0;
constexpr std::size_t kSavedFieldsOffset = 2;
// Counted from after the word, so the link fills bytes 28 to 31 and ends exactly at
// kSavedHeaderSize; in the whole entry it starts at byte 30.
constexpr std::size_t kSavedChainLinkOffset = 28;
// Offsets in a saved page entry, from its word on.
constexpr std::size_t kSavedPageCountOffset = 0;
constexpr std::size_t kSavedPageIndexOffset = 2;
constexpr std::size_t kSavedPageItemsOffset = kSavedPageHeadSize;

// The four fields both headers begin with lie at the same offsets in each.
static_assert(kDataFirstFreeOffset == kIndexFirstFreeOffset &&
              kDataFreeCountOffset == kIndexFreeCountOffset &&
              kDataSlotCountOffset == kIndexSlotCountOffset &&
              kDataRecordLengthOffset == kIndexPageSizeOffset);

}  // namespace

SavedHeader DecodeSavedHeader(std::span<const std::uint8_t, kSavedHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* fields = p + kSavedFieldsOffset;
  SavedHeader header;
  header.file = LoadU16LE(p + kSavedFileOffset);
  header.first_free = LoadI32LE(fields + kIndexFirstFreeOffset);
  header.free_count = LoadI32LE(fields + kIndexFreeCountOffset);
  header.slot_count = LoadI32LE(fields + kIndexSlotCountOffset);
  header.size = LoadI32LE(fields + kIndexPageSizeOffset);
  // The key count and the root both start at +18, so the file number has to be loaded first to
  // tell which one the bytes hold. Fields of the other kind keep their defaults.
  if (header.file == 0) {
    header.key_count = LoadI8(fields + kDataKeyCountOffset);
  } else {
    header.root = LoadI32LE(fields + kIndexRootOffset);
    header.duplicates = LoadU8(fields + kIndexDuplicatesOffset);
    header.kept_value = LoadI32LE(fields + kIndexKeptValueOffset);
  }
  header.chain_link = LoadI32LE(p + kSavedChainLinkOffset);
  return header;
}

std::array<std::uint8_t, kLogWordSize + kSavedHeaderSize> EncodeSavedHeader(
    const SavedHeader& header) {
  // Zero-filled, so the bytes that this kind of file does not use are written as 0.
  std::array<std::uint8_t, kLogWordSize + kSavedHeaderSize> bytes{};
  StoreU16LE(bytes.data(), kLogSavedHeader);
  std::uint8_t* p = bytes.data() + kLogWordSize;
  std::uint8_t* fields = p + kSavedFieldsOffset;
  StoreU16LE(p + kSavedFileOffset, header.file);
  StoreI32LE(fields + kIndexFirstFreeOffset, header.first_free);
  StoreI32LE(fields + kIndexFreeCountOffset, header.free_count);
  StoreI32LE(fields + kIndexSlotCountOffset, header.slot_count);
  StoreI32LE(fields + kIndexPageSizeOffset, header.size);
  if (header.file == 0) {
    StoreU8(fields + kDataKeyCountOffset, static_cast<std::uint8_t>(header.key_count));
  } else {
    StoreI32LE(fields + kIndexRootOffset, header.root);
    StoreU8(fields + kIndexDuplicatesOffset, header.duplicates);
    StoreI32LE(fields + kIndexKeptValueOffset, header.kept_value);
  }
  StoreI32LE(p + kSavedChainLinkOffset, header.chain_link);
  return bytes;
}

// `file` keeps its default 0, which is what marks the result as the data file's header.
SavedHeader SavedHeaderOf(const DataHeader& header) {
  SavedHeader saved;
  saved.first_free = header.first_free;
  saved.free_count = header.free_count;
  saved.slot_count = header.slot_count;
  saved.size = header.record_length;
  saved.key_count = header.key_count;
  return saved;
}

SavedHeader SavedHeaderOf(std::uint16_t index, const IndexHeader& header) {
  SavedHeader saved;
  saved.file = index;
  saved.first_free = header.first_free;
  saved.free_count = header.free_count;
  saved.slot_count = header.slot_count;
  saved.size = header.page_size;
  saved.root = header.root;
  saved.duplicates = header.duplicates;
  saved.kept_value = header.kept_value;
  return saved;
}

// The chain link has no place in a file header and is dropped here; ApplyHeader writes it to its
// slot separately, before the header.
DataHeader DataHeaderOf(const SavedHeader& saved) {
  DataHeader header;
  header.first_free = saved.first_free;
  header.free_count = saved.free_count;
  header.slot_count = saved.slot_count;
  header.record_length = saved.size;
  header.key_count = saved.key_count;
  return header;
}

IndexHeader IndexHeaderOf(const SavedHeader& saved) {
  IndexHeader header;
  header.first_free = saved.first_free;
  header.free_count = saved.free_count;
  header.slot_count = saved.slot_count;
  header.page_size = saved.size;
  header.root = saved.root;
  header.duplicates = saved.duplicates;
  header.kept_value = saved.kept_value;
  return header;
}

// Touches only bytes 2 and 3, so ReadEntry can call it once four bytes of the entry are in.
std::uint16_t SavedPageIndex(std::span<const std::uint8_t> entry) {
  return LoadU16LE(entry.data() + kSavedPageIndexOffset);
}

SavedPagePlace DecodeSavedPage(std::span<const std::uint8_t> entry,
                               std::span<std::uint8_t> packed) {
  // The item bytes are whatever lies between head and tail, so `entry` must end exactly where the
  // saved page does. With 60 bytes of items the entry has 6 + 60 + 8 = 74 bytes and the tail
  // starts at 66. An entry under 14 bytes would wrap this unsigned subtraction.
  const std::size_t items = entry.size() - kSavedPageHeadSize - kSavedPageTailSize;
  const std::uint8_t* tail = entry.data() + kSavedPageItemsOffset + items;
  SavedPagePlace saved;
  saved.index = SavedPageIndex(entry);
  saved.page = LoadI32LE(tail);
  // The leftmost child moves from the end of the entry back into the page head, in front of the
  // items.
  EncodePageHead(packed.first<kPageHeadSize>(), LoadU16LE(entry.data() + kSavedPageCountOffset),
                 LoadI32LE(tail + 4));
  std::copy_n(entry.begin() + kSavedPageItemsOffset, items, packed.begin() + kPageHeadSize);
  return saved;
}

// `packed` must stop after the last counted item: ReadEntry works out the entry's length from the
// count word, so extra bytes would shift the tail away from where it is looked for. It also
// refuses a count outside 1 to kItemsPerPage.
std::vector<std::uint8_t> EncodeSavedPage(std::uint16_t index, std::int32_t page,
                                          std::span<const std::uint8_t> packed) {
  const std::size_t items = packed.size() - kPageHeadSize;
  std::vector<std::uint8_t> entry(kSavedPageHeadSize + items + kSavedPageTailSize, 0);
  std::uint8_t* p = entry.data();
  StoreU16LE(p + kSavedPageCountOffset, LoadU16LE(packed.data() + kPageCountOffset));
  StoreU16LE(p + kSavedPageIndexOffset, index);
  std::copy_n(packed.begin() + kPageHeadSize, items, p + kSavedPageItemsOffset);
  std::uint8_t* tail = p + kSavedPageItemsOffset + items;
  StoreI32LE(tail, page);
  std::copy_n(packed.begin() + kPageLeftmostOffset, 4, tail + 4);
  return entry;
}

}  // namespace joinbul3::isam
