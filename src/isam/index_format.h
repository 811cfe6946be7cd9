#pragma once
// The index file (IX): page records of S bytes, S the sum of the K page sizes. Page record n
// begins at n x S and holds page n of every index side by side; page n of index k lies at
// n x S + Bk, with the slot base Bk = P1 + ... + P(k-1). Page 0 of each index is its header, so
// page number 0 means "no page".
//
// Index header, 26 bytes at Bk of page record 0:
// Offset  Width      Meaning
//      0  4 signed   first free page of this index
//      4  4 signed   number of free pages
//      8  4 signed   slot count (the set keeps the largest over all indexes)
//     12  4 signed   page size Pk = 6 + 62 x (KLk + 9), key length KLk 1..30
//     16  4 signed   root page, 0 for an empty tree
//     20  1          duplicates flag (not 0: entries may share a key)
//     21  1          not used
//     22  4 signed   kept value: kept and written back as read, not interpreted
//
// Page, Pk bytes, of which 6 + C x (KLk + 9) carry meaning:
// Offset                  Width      Meaning
//      0                  2          item count C, 0..62
//      2                  4 signed   leftmost child (keys below item 1), 0 in a leaf
//      6 + (i-1)(KLk+9)   KLk + 9    item i:
//                                      +0  4 signed  KeyRef (record number)
//                                      +4  4 signed  right child, 0 in a leaf
//                                      +8  1 + KLk   key: length byte 0..KLk and KLk bytes
//
// A tree is at most kMaxTreeDepth levels deep from its root to its leaves. A free page holds the
// next free page of the index in its first 4 bytes, a chain link as in data_header.h.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace joinbul3::isam {

inline constexpr std::size_t kIndexFirstFreeOffset = 0;
inline constexpr std::size_t kIndexFreeCountOffset = 4;
inline constexpr std::size_t kIndexSlotCountOffset = 8;
inline constexpr std::size_t kIndexPageSizeOffset = 12;
inline constexpr std::size_t kIndexRootOffset = 16;
inline constexpr std::size_t kIndexDuplicatesOffset = 20;
inline constexpr std::size_t kIndexUnusedOffset = 21;
inline constexpr std::size_t kIndexKeptValueOffset = 22;
inline constexpr std::size_t kIndexHeaderSize = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;
inline constexpr int kItemsPerPage = 62;
inline constexpr int kMaxKeyLength = 30;
inline constexpr int kMaxTreeDepth = 8;
inline constexpr std::size_t kPageCountOffset = 0;
inline constexpr std::size_t kPageLeftmostOffset = 2;
inline constexpr std::size_t kPageHeadSize = 2 + 4;
inline constexpr std::size_t kItemReferenceOffset = 0;
inline constexpr std::size_t kItemChildOffset = 4;
inline constexpr std::size_t kItemKeyOffset = 8;
inline constexpr std::size_t kItemFixedSize = 4 + 4 + 1;  // KeyRef, child, key length byte

struct IndexHeader {
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t page_size = 0;
  std::int32_t root = 0;
  std::uint8_t duplicates = 0;
  std::int32_t kept_value = 0;
  friend bool operator==(const IndexHeader&, const IndexHeader&) = default;
};

IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> bytes);
// Byte 21 is written as 0.
std::array<std::uint8_t, kIndexHeaderSize> EncodeIndexHeader(const IndexHeader& header);

enum class PageSizeCheck : std::uint8_t { kOk, kNotSixPlusMultipleOf62, kKeyLengthOutOfRange };
// Derives the key length from a page size (0 when the check fails).
PageSizeCheck CheckPageSize(std::int32_t page_size, int& key_length);
constexpr std::size_t ItemSize(int key_length) {
  return kItemFixedSize + static_cast<std::size_t>(key_length);
}
constexpr std::size_t PageSize(int key_length) {
  return kPageHeadSize + kItemsPerPage * ItemSize(key_length);
}

struct PageItem {
  std::int32_t reference = 0;
  std::int32_t child = 0;
  std::uint8_t key_length = 0;
  std::array<std::uint8_t, kMaxKeyLength> key{};
  std::string_view key_view() const {
    return {reinterpret_cast<const char*>(key.data()), key_length};
  }
};

// A page unpacked to fixed spacing: one layout serves every key length.
struct Page {
  std::uint16_t count = 0;
  std::int32_t leftmost = 0;
  std::array<PageItem, kItemsPerPage> items{};
  // Child of the item at position p (1-based); position 0 names the leftmost child.
  std::int32_t ChildAt(int position) const {
    return position == 0 ? leftmost : items[static_cast<std::size_t>(position - 1)].child;
  }
};

// What UnpackPage refused, and the value it refused (the item count, the key length byte, the
// child page).
struct PageDamage {
  enum class Kind : std::uint8_t { kNone, kCutShort, kTooManyItems, kKeyTooLong, kChildOutside };
  Kind kind = Kind::kNone;
  std::int64_t value = 0;
};

// Key order: bytes compared unsigned over the shorter length, then the shorter key first; equal
// keys of an index with duplicates compare by reference. Negative, 0 or positive.
inline int CompareEntries(std::string_view a, std::int32_t ref_a, std::string_view b,
                          std::int32_t ref_b, bool duplicates) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!duplicates || ref_a == ref_b) return 0;
  return ref_a < ref_b ? -1 : 1;
}

// Unpacks `packed` (at least 6 bytes; items beyond its end count as damage). False when the page
// is damaged: more than 62 items, a key length byte above `key_length`, or a child page that is
// negative or not below `page_records` (0 is no child); `damage`, when given, says which.
bool UnpackPage(std::span<const std::uint8_t> packed, int key_length, std::uint64_t page_records,
                Page& page, PageDamage* damage = nullptr);

// The page's item count and leftmost child into its first 6 bytes.
void EncodePageHead(std::span<std::uint8_t, kPageHeadSize> head, std::uint16_t count,
                    std::int32_t leftmost);
// One item into `item` (KL + 9 bytes): the key is cut to KL, the bytes behind it are zeros.
void EncodePageItem(std::span<std::uint8_t> item, std::int32_t reference, std::int32_t child,
                    std::string_view key);
// The meaningful bytes, 6 + C x (KL + 9), of a page with `leftmost` as its leftmost child and
// `items`, each of which has a reference `ref`, a right child `right_child` and a `key`.
template <typename Items>
std::vector<std::uint8_t> PackPage(std::int32_t leftmost, const Items& items, int key_length) {
  const std::size_t item_size = ItemSize(key_length);
  std::vector<std::uint8_t> bytes(kPageHeadSize + items.size() * item_size, 0);
  EncodePageHead(std::span(bytes).template first<kPageHeadSize>(),
                 static_cast<std::uint16_t>(items.size()), leftmost);
  std::size_t at = kPageHeadSize;
  for (const auto& item : items) {
    EncodePageItem(std::span(bytes).subspan(at, item_size), item.ref, item.right_child, item.key);
    at += item_size;
  }
  return bytes;
}

}  // namespace joinbul3::isam
