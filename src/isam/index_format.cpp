/*
 * Translates index headers and tree pages between their file bytes and the structs the tree code
 * works on. A page size is checked first and yields the key length; that length then fixes the
 * item spacing with which pages are unpacked and items encoded. Unpacking also checks each count,
 * key length and child number, so a walk over an accepted page stays inside its arrays and the
 * file.
 */
#include "isam/index_format.h"

#include <algorithm>

#include "util/le_codec.h"

namespace joinbul3::isam {

IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  IndexHeader header;
  header.first_free = LoadI32LE(p + kIndexFirstFreeOffset);
  header.free_count = LoadI32LE(p + kIndexFreeCountOffset);
  header.slot_count = LoadI32LE(p + kIndexSlotCountOffset);
  header.page_size = LoadI32LE(p + kIndexPageSizeOffset);
  header.root = LoadI32LE(p + kIndexRootOffset);
  header.duplicates = LoadU8(p + kIndexDuplicatesOffset);
  header.kept_value = LoadI32LE(p + kIndexKeptValueOffset);
  return header;
}

std::array<std::uint8_t, kIndexHeaderSize> EncodeIndexHeader(const IndexHeader& header) {
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p + kIndexFirstFreeOffset, header.first_free);
  StoreI32LE(p + kIndexFreeCountOffset, header.free_count);
  StoreI32LE(p + kIndexSlotCountOffset, header.slot_count);
  StoreI32LE(p + kIndexPageSizeOffset, header.page_size);
  StoreI32LE(p + kIndexRootOffset, header.root);
  StoreU8(p + kIndexDuplicatesOffset, header.duplicates);
  StoreU8(p + kIndexUnusedOffset, 0);
  StoreI32LE(p + kIndexKeptValueOffset, header.kept_value);
  return bytes;
}

// Solves size = 6 + 62 x (KL + 9) for KL. A size of 1184 leaves 1178 after the head, 19 bytes per
// item and so a key length of 10. A size of 6 divides evenly too, but gives -9 and fails the range
// test. The subtraction is done in 64 bits because a damaged, very negative size would overflow
// 32.
PageSizeCheck CheckPageSize(std::int32_t page_size, int& key_length) {
  key_length = 0;
  const std::int64_t body = static_cast<std::int64_t>(page_size) - 6;
  if (body % kItemsPerPage != 0) return PageSizeCheck::kNotSixPlusMultipleOf62;
  const std::int64_t length = body / kItemsPerPage - 9;
  if (length < 1 || length > kMaxKeyLength) return PageSizeCheck::kKeyLengthOutOfRange;
  key_length = static_cast<int>(length);
  return PageSizeCheck::kOk;
}

namespace {

// With 5 page records, children 1 to 4 are accepted. The sign is tested before the cast, which
// would turn a negative number into a huge one.
bool ChildIsSound(std::int32_t child, std::uint64_t page_records) {
  return child == 0 || (child > 0 && static_cast<std::uint64_t>(child) < page_records);
}

}  // namespace

bool UnpackPage(std::span<const std::uint8_t> packed, int key_length, std::uint64_t page_records,
                Page& page, PageDamage* damage) {
  const auto refuse = [damage](PageDamage::Kind kind, std::int64_t value) {
    if (damage != nullptr) *damage = PageDamage{kind, value};
    return false;
  };
  ByteReader reader(packed);
  const auto count = reader.GetU16();
  const auto leftmost = reader.GetI32();
  if (!count || !leftmost) return refuse(PageDamage::Kind::kCutShort, 0);
  if (*count > kItemsPerPage) return refuse(PageDamage::Kind::kTooManyItems, *count);
  if (!ChildIsSound(*leftmost, page_records)) {
    return refuse(PageDamage::Kind::kChildOutside, *leftmost);
  }
  // The page is filled while the items are still being checked, so after a refusal it holds a
  // mixture of new and old items. Use it only when the result is true.
  page.count = *count;
  page.leftmost = *leftmost;
  for (std::size_t i = 0; i < page.count; ++i) {
    PageItem& item = page.items[i];
    const auto reference = reader.GetI32();
    const auto child = reader.GetI32();
    const auto length = reader.GetU8();
    // Takes the full key width whatever the length byte says, since the next item starts at a
    // fixed distance.
    const auto key = reader.GetBytes(static_cast<std::size_t>(key_length));
    if (!reference || !child || !length || !key) return refuse(PageDamage::Kind::kCutShort, 0);
    // Keeps the copy below inside the item's key array, provided key_length is at most
    // kMaxKeyLength, as CheckPageSize guarantees. Array bytes behind the key keep their old
    // contents; key_view stops before them.
    if (*length > key_length) return refuse(PageDamage::Kind::kKeyTooLong, *length);
    if (!ChildIsSound(*child, page_records)) {
      return refuse(PageDamage::Kind::kChildOutside, *child);
    }
    item.reference = *reference;
    item.child = *child;
    item.key_length = *length;
    std::copy_n(key->begin(), *length, item.key.begin());
  }
  if (damage != nullptr) *damage = PageDamage{};
  return true;
}

void EncodePageHead(std::span<std::uint8_t, kPageHeadSize> head, std::uint16_t count,
                    std::int32_t leftmost) {
  StoreU16LE(head.data() + kPageCountOffset, count);
  StoreI32LE(head.data() + kPageLeftmostOffset, leftmost);
}

void EncodePageItem(std::span<std::uint8_t> item, std::int32_t reference, std::int32_t child,
                    std::string_view key) {
  StoreI32LE(item.data() + kItemReferenceOffset, reference);
  StoreI32LE(item.data() + kItemChildOffset, child);
  // The item must have at least 9 bytes, or this unsigned subtraction wraps. A 19-byte item has
  // room for 10 key bytes: a 4-byte key stores length 4, its text and 6 zeros.
  const std::size_t capacity = item.size() - kItemFixedSize;
  const std::size_t length = std::min(key.size(), capacity);
  item[kItemKeyOffset] = static_cast<std::uint8_t>(length);
  const auto text = item.subspan(kItemKeyOffset + 1);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(key.data()), length, text.begin());
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(length), text.end(), 0);
}

}  // namespace joinbul3::isam
