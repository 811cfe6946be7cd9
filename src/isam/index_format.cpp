/*
 * Translates between the raw bytes of an index file and the structs the layer works with. Headers
 * go both ways, pages are only unpacked. The key length derived from a header's page size is what
 * UnpackPage needs to step through the items, and it checks counts, lengths and child numbers
 * before a page is accepted.
 */
#include "isam/index_format.h"

#include <algorithm>

#include "util/le_codec.h"

namespace joinbul3::isam {

IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  IndexHeader header;
  header.first_free = LoadI32LE(p + 0);
  header.free_count = LoadI32LE(p + 4);
  header.slot_count = LoadI32LE(p + 8);
  header.page_size = LoadI32LE(p + 12);
  header.root = LoadI32LE(p + 16);
  header.duplicates = LoadU8(p + 20);
  header.value22 = LoadI32LE(p + 22);
  return header;
}

std::array<std::uint8_t, kIndexHeaderSize> EncodeIndexHeader(const IndexHeader& header) {
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p + 0, header.first_free);
  StoreI32LE(p + 4, header.free_count);
  StoreI32LE(p + 8, header.slot_count);
  StoreI32LE(p + 12, header.page_size);
  StoreI32LE(p + 16, header.root);
  StoreU8(p + 20, header.duplicates);
  StoreU8(p + 21, 0);
  StoreI32LE(p + 22, header.value22);
  return bytes;
}

PageSizeCheck CheckPageSize(std::int32_t page_size, int& key_length) {
  key_length = 0;
  // Widened to 64 bits so that the subtraction cannot overflow for a very negative page size.
  const std::int64_t body = static_cast<std::int64_t>(page_size) - 6;
  if (body % kItemsPerPage != 0) return PageSizeCheck::kNotSixPlusMultipleOf62;
  // 1184 gives 1178 / 62 - 9 = 10. A page size of 6 or less can pass the remainder test, but it
  // comes out below 1 here and is refused.
  const std::int64_t length = body / kItemsPerPage - 9;
  if (length < 1 || length > kMaxKeyLength) return PageSizeCheck::kKeyLengthOutOfRange;
  key_length = static_cast<int>(length);
  return PageSizeCheck::kOk;
}

namespace {

bool ChildIsSound(std::int32_t child, std::uint64_t page_records) {
  return child == 0 || (child > 0 && static_cast<std::uint64_t>(child) < page_records);
}

}  // namespace

// `key_length` must not exceed kMaxKeyLength, or the key copy could overrun an item. On false,
// `page` may already be partly overwritten and must not be used.
bool UnpackPage(std::span<const std::uint8_t> packed, int key_length, std::uint64_t page_records,
                Page& page) {
  ByteReader reader(packed);
  const auto count = reader.GetU16();
  const auto leftmost = reader.GetI32();
  // Bounding the count here keeps the loop below inside the 62 items of `page`.
  if (!count || !leftmost || *count > kItemsPerPage || !ChildIsSound(*leftmost, page_records)) {
    return false;
  }
  page.count = *count;
  page.leftmost = *leftmost;
  for (std::size_t i = 0; i < page.count; ++i) {
    PageItem& item = page.items[i];
    const auto reference = reader.GetI32();
    const auto child = reader.GetI32();
    const auto length = reader.GetU8();
    // The full key width is consumed even for a shorter key, because items are spaced evenly; only
    // the first `*length` bytes are kept.
    const auto key = reader.GetBytes(static_cast<std::size_t>(key_length));
    if (!reference || !child || !length || !key || *length > key_length ||
        !ChildIsSound(*child, page_records)) {
      return false;
    }
    item.reference = *reference;
    item.child = *child;
    item.key_length = *length;
    std::copy_n(key->begin(), *length, item.key.begin());
  }
  return true;
}

}  // namespace joinbul3::isam
