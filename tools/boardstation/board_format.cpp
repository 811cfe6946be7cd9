/*
 * Converts headers, tree pages and save-file entries between structs and little-endian bytes at
 * fixed offsets, working on memory the caller passes in and keeping no state between calls. The
 * header decoders accept any bit pattern, so their callers must check the result; DecodePage and
 * KeyLengthOfPageSize reject values outside the format. For the log, a live header first becomes a
 * SavedHeader, which EncodeSavedHeader writes. A replay goes the other way, through
 * DecodeSavedHeader and then DataHeaderOf or IndexHeaderOf.
 */
#include "boardstation/board_format.h"

#include <algorithm>
#include <cstring>

#include "util/le_codec.h"

namespace joinbul3::boardstation {

namespace {

// Growing comes before data() is taken, because resize may move the storage and leave an earlier
// pointer dangling.
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.resize(out.size() + 2);
  StoreU16LE(out.data() + out.size() - 2, value);
}

void AppendI32(std::vector<std::uint8_t>& out, std::int32_t value) {
  out.resize(out.size() + 4);
  StoreI32LE(out.data() + out.size() - 4, value);
}

}  // namespace

// The braces fill DataHeader by member order: swapping two of its int members would still compile
// but mix up the values. The key count comes from one byte, so bytes 03 01 00 00 at offset 16 give
// 3.
DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  return DataHeader{LoadI32LE(p), LoadI32LE(p + 4), LoadI32LE(p + 8), LoadI32LE(p + 12),
                    LoadI8(p + 16)};
}

std::array<std::uint8_t, kDataHeaderSize> EncodeDataHeader(const DataHeader& header) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p, header.first_free);
  StoreI32LE(p + 4, header.free_count);
  StoreI32LE(p + 8, header.slot_count);
  StoreI32LE(p + 12, header.record_length);
  StoreI32LE(p + 16, header.key_count);
  p[20] = 0;
  return bytes;
}

// Byte 21 is passed over, which puts the last field at 22, off any 4-byte boundary; a plain struct
// laid over these bytes would not match.
IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  return IndexHeader{LoadI32LE(p),      LoadI32LE(p + 4),  LoadI32LE(p + 8),
                     LoadI32LE(p + 12), LoadI32LE(p + 16), p[20],
                     LoadI32LE(p + 22)};
}

std::array<std::uint8_t, kIndexHeaderSize> EncodeIndexHeader(const IndexHeader& header) {
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p, header.first_free);
  StoreI32LE(p + 4, header.free_count);
  StoreI32LE(p + 8, header.slot_count);
  StoreI32LE(p + 12, header.page_size);
  StoreI32LE(p + 16, header.root);
  p[20] = header.duplicates;
  p[21] = 0;
  StoreI32LE(p + 22, header.value22);
  return bytes;
}

// Solves the page size formula for the key length. For 1184 the rest is 1178 = 62 x 19, and 19 - 9
// gives 10. Accepted sizes run from 626 (length 1) to 2424 (length 30); a bare head of 6 divides
// evenly but yields -9 and falls to the range check.
std::optional<int> KeyLengthOfPageSize(std::int32_t page_size) {
  if (page_size < static_cast<std::int32_t>(kPageHeadSize)) return std::nullopt;
  const std::int32_t rest = page_size - static_cast<std::int32_t>(kPageHeadSize);
  if (rest % kItemsPerPage != 0) return std::nullopt;
  const int key_length = rest / kItemsPerPage - 9;
  if (key_length < 1 || key_length > 30) return std::nullopt;
  return key_length;
}

std::optional<Page> DecodePage(std::span<const std::uint8_t> bytes, int key_length,
                               std::string& why) {
  ByteReader reader(bytes);
  const auto count = reader.GetU16();
  const auto leftmost = reader.GetI32();
  if (!count || !leftmost) {
    why = "page shorter than its head";
    return std::nullopt;
  }
  if (*count > kItemsPerPage) {
    why = "item count " + std::to_string(*count) + " above 62";
    return std::nullopt;
  }
  Page page;
  page.leftmost_child = *leftmost;
  page.items.reserve(*count);
  for (int i = 0; i < *count; ++i) {
    const auto ref = reader.GetI32();
    const auto right = reader.GetI32();
    const auto length = reader.GetU8();
    const auto chars = reader.GetBytes(static_cast<std::size_t>(key_length));
    if (!chars) {
      why = "items run past the page";
      return std::nullopt;
    }
    if (*length > key_length) {
      why = "key length byte " + std::to_string(*length) + " above the key length";
      return std::nullopt;
    }
    // The whole key field was consumed above to reach the next item, but just the first *length
    // characters belong to the key; the rest is padding and is dropped.
    page.items.push_back(
        Item{*ref, *right, std::string(reinterpret_cast<const char*>(chars->data()), *length)});
  }
  return page;
}

// The result is shorter than the page unless it holds 62 items: 3 items at key length 10 give 6 +
// 3 x 19 = 63 bytes. Bytes beyond that on disk are left to the caller.
std::vector<std::uint8_t> EncodePage(const Page& page, int key_length) {
  std::vector<std::uint8_t> bytes(MeaningfulPageSize(page.items.size(), key_length), 0);
  StoreU16LE(bytes.data(), static_cast<std::uint16_t>(page.items.size()));
  StoreI32LE(bytes.data() + 2, page.leftmost_child);
  std::uint8_t* item = bytes.data() + kPageHeadSize;
  for (const Item& it : page.items) {
    StoreI32LE(item, it.ref);
    StoreI32LE(item + 4, it.right_child);
    // A key longer than the field is cut to fit, so it cannot run into the next item. A shorter
    // one leaves zeros from the vector's initial fill.
    const std::size_t length = std::min(it.key.size(), static_cast<std::size_t>(key_length));
    item[8] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(item + 9, it.key.data(), length);
    item += ItemSize(key_length);
  }
  return bytes;
}

// Gives -1, 0 or 1. "AB" sorts before "ABC", while "B" sorts after it because the first byte
// decides. Without duplicates, equal keys compare as 0 whatever their references are.
int CompareEntries(std::string_view a, std::int32_t ref_a, std::string_view b, std::int32_t ref_b,
                   bool duplicates) {
  const std::size_t common = std::min(a.size(), b.size());
  // An empty view may carry a null pointer, which memcmp must not be given even for zero bytes.
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!duplicates || ref_a == ref_b) return 0;
  return ref_a < ref_b ? -1 : 1;
}

SavedHeader SavedDataHeader(const DataHeader& header) {
  SavedHeader saved;
  saved.file = 0;
  saved.first_free = header.first_free;
  saved.free_count = header.free_count;
  saved.slot_count = header.slot_count;
  saved.size = header.record_length;
  saved.key_count = header.key_count;
  return saved;
}

// The chain link keeps its default of "none"; a caller that needs a link restored has to set it on
// the result.
SavedHeader SavedIndexHeader(int index, const IndexHeader& header) {
  SavedHeader saved;
  saved.file = index;
  saved.first_free = header.first_free;
  saved.free_count = header.free_count;
  saved.slot_count = header.slot_count;
  saved.size = header.page_size;
  saved.root = header.root;
  saved.duplicates = header.duplicates;
  saved.value22 = header.value22;
  return saved;
}

DataHeader DataHeaderOf(const SavedHeader& saved) {
  return DataHeader{saved.first_free, saved.free_count, saved.slot_count, saved.size,
                    saved.key_count};
}

IndexHeader IndexHeaderOf(const SavedHeader& saved) {
  return IndexHeader{saved.first_free, saved.free_count, saved.slot_count, saved.size,
                     saved.root,       saved.duplicates, saved.value22};
}

// The index number precedes the items because a reader needs that index's key length to find where
// they end. Two items at key length 10 take 38 bytes, so the page number lies at offset 6 + 38 =
// 44 and the entry is 52 bytes long.
std::vector<std::uint8_t> EncodeSavedPage(const SavedPage& page) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + 2 + 2 + page.items.size() + 4 + 4);
  AppendU16(bytes, page.count);
  AppendU16(bytes, static_cast<std::uint16_t>(page.index));
  AppendU16(bytes, 0);
  bytes.insert(bytes.end(), page.items.begin(), page.items.end());
  AppendI32(bytes, page.page);
  AppendI32(bytes, page.leftmost_child);
  return bytes;
}

std::vector<std::uint8_t> EncodeSavedHeader(const SavedHeader& header) {
  std::vector<std::uint8_t> bytes(2 + kSavedHeaderSize, 0);
  StoreU16LE(bytes.data(), kLogSavedHeader);
  std::uint8_t* p = bytes.data() + 2;
  StoreU16LE(p, static_cast<std::uint16_t>(header.file));
  StoreI32LE(p + 2, header.first_free);
  StoreI32LE(p + 6, header.free_count);
  StoreI32LE(p + 10, header.slot_count);
  StoreI32LE(p + 14, header.size);
  // The file number chooses the meaning of bytes 18 to 27, so it must be right before encoding.
  // Bytes that a variant does not use stay zero from the initial fill.
  if (header.file == 0) {
    p[18] = static_cast<std::uint8_t>(header.key_count);
  } else {
    StoreI32LE(p + 18, header.root);
    p[22] = header.duplicates;
    StoreI32LE(p + 24, header.value22);
  }
  StoreI32LE(p + 28, header.chain_link);
  return bytes;
}

std::array<std::uint8_t, 2> EncodeLogEnd() {
  std::array<std::uint8_t, 2> bytes{};
  StoreU16LE(bytes.data(), kLogEnd);
  return bytes;
}

// The leading word must already be consumed, since offsets here count from the file number. Fields
// of the other variant keep their defaults, so a decoded header compares equal to the one encoded
// if its values fit their stored widths.
SavedHeader DecodeSavedHeader(std::span<const std::uint8_t, kSavedHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  SavedHeader header;
  header.file = LoadU16LE(p);
  header.first_free = LoadI32LE(p + 2);
  header.free_count = LoadI32LE(p + 6);
  header.slot_count = LoadI32LE(p + 10);
  header.size = LoadI32LE(p + 14);
  if (header.file == 0) {
    header.key_count = LoadI8(p + 18);
  } else {
    header.root = LoadI32LE(p + 18);
    header.duplicates = p[22];
    header.value22 = LoadI32LE(p + 24);
  }
  header.chain_link = LoadI32LE(p + 28);
  return header;
}

}  // namespace joinbul3::boardstation
