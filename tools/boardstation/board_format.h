#pragma once
// The board's files as a writing station reads and writes them. Every layout is written down
// here once, beside its codec; the station decodes nothing anywhere else.
//
// ALLUSERS.DAT: slots of L bytes, slot n at n x L. Slot 0 starts with the header:
// Offset  Width     Meaning
//      0  4 signed  first free slot (head of the free chain), 0 when none
//      4  4 signed  number of free slots
//      8  4 signed  slot count of the file, slot 0 included
//     12  4 signed  record length L
//     16  4 signed  key count K; read as the signed byte at 16, written as 32 bits
//     20  1         save flag, written 0
// A free slot holds the next free slot of the chain in its first 4 bytes.
//
// ALLUSERS.IX: page records of S = P1 + ... + PK bytes; page n of index k at n x S + Bk,
// Bk = P1 + ... + P(k-1). Page 0 of index k is its header:
// Offset  Width     Meaning
//      0  4 signed  first free page, 0 when none
//      4  4 signed  number of free pages
//      8  4 signed  slot count: page records this index uses, its header included
//     12  4 signed  page size Pk = 6 + 62 x (KLk + 9), key length KLk 1..30
//     16  4 signed  root page, 0 for an empty tree
//     20  1         duplicates flag
//     21  1         not used, written 0
//     22  4 signed  kept as read
// A tree page: item count C (2 unsigned, 0..62), leftmost child (4 signed, 0 in a leaf), then C
// items of KLk + 9 bytes: KeyRef (4), right child (4), key as a counted string of capacity KLk.
// Only the first 6 + C x (KLk + 9) bytes of a page mean anything. A free page holds the next
// free page in its first 4 bytes.
//
// ALLUSERS.DIA, consistent (3 + d x 51 bytes, d = (K + 1) div 8 + 1):
// Offset     Width  Meaning
//      0     1      lock byte, never interpreted
//      1     2      state word 2000
//  3 + d*s   d      change bits of station s (0..50): bit i (0 data, k index k) is byte i div 8,
//                   value 2^(i mod 8); bit K + 1 says that any bit is set
// A new save file is the lock byte alone. During an update, from offset 1 on, a log of entries,
// each led by a 16-bit word:
//   C (1..62)  saved page: index number (2), 2 unused (0), C packed items as on the page,
//              page number (4), leftmost child (4)
//   1000       saved header, 32 bytes: +0 file number (2; 0 the data file), +2 first free,
//              +6 free count, +10 slot count, +14 record length or page size (4 each), +18 key
//              count (1, data file) or root (4, index), +22 duplicates flag (1), +23 unused,
//              +24 index-header value at 22 (4), +28 chain link to restore (4; -2 none): when
//              not -2 it goes into the first 4 bytes of the slot or page named at +2
//   2000       end of the log

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace joinbul3::boardstation {

inline constexpr int kItemsPerPage = 62;
inline constexpr int kMaxTreeDepth = 8;
inline constexpr int kMaxKeyCount = 100;
inline constexpr int kLargestNodeCount = 50;

// ---- Data file -----------------------------------------------------------------------------

inline constexpr std::size_t kDataHeaderSize = 4 + 4 + 4 + 4 + 4 + 1;

struct DataHeader {
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t record_length = 0;
  int key_count = 0;
  friend bool operator==(const DataHeader&, const DataHeader&) = default;
};

DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> bytes);
std::array<std::uint8_t, kDataHeaderSize> EncodeDataHeader(const DataHeader& header);

// ---- Index file ----------------------------------------------------------------------------

inline constexpr std::size_t kIndexHeaderSize = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;
inline constexpr std::size_t kPageHeadSize = 2 + 4;

struct IndexHeader {
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t page_size = 0;
  std::int32_t root = 0;
  std::uint8_t duplicates = 0;
  std::int32_t value22 = 0;
  friend bool operator==(const IndexHeader&, const IndexHeader&) = default;
};

IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> bytes);
std::array<std::uint8_t, kIndexHeaderSize> EncodeIndexHeader(const IndexHeader& header);

// The key length a page size stands for, or nullopt when it is not 6 + 62 x (1..30 + 9).
std::optional<int> KeyLengthOfPageSize(std::int32_t page_size);
inline std::size_t ItemSize(int key_length) { return static_cast<std::size_t>(key_length) + 9; }
inline std::size_t MeaningfulPageSize(std::size_t items, int key_length) {
  return kPageHeadSize + items * ItemSize(key_length);
}

struct Item {
  std::int32_t ref = 0;
  std::int32_t right_child = 0;
  std::string key;
  friend bool operator==(const Item&, const Item&) = default;
};

struct Page {
  std::int32_t leftmost_child = 0;
  std::vector<Item> items;
  friend bool operator==(const Page&, const Page&) = default;
};

// Decodes a page of Pk bytes. Returns nullopt and says why for a count above 62 or a key length
// byte above the key length; children are checked by the caller, who knows the file's size.
std::optional<Page> DecodePage(std::span<const std::uint8_t> bytes, int key_length,
                               std::string& why);
// The meaningful bytes of a page: 6 + C x (KL + 9).
std::vector<std::uint8_t> EncodePage(const Page& page, int key_length);

// Key order: unsigned bytes over the shorter length, then the shorter key; with duplicates,
// equal keys by reference (signed).
int CompareEntries(std::string_view a, std::int32_t ref_a, std::string_view b, std::int32_t ref_b,
                   bool duplicates);

// ---- Save file -----------------------------------------------------------------------------

inline constexpr std::uint16_t kStateConsistent = 2000;
inline constexpr std::uint16_t kLogSavedHeader = 1000;
inline constexpr std::uint16_t kLogEnd = 2000;
inline constexpr std::size_t kSavedHeaderSize = 32;
inline constexpr std::int32_t kNoChainLink = -2;
inline constexpr std::uint64_t kStateWordOffset = 1;
inline constexpr std::uint64_t kSlotAreaOffset = 3;

inline std::uint64_t SlotSize(int key_count) {
  return static_cast<std::uint64_t>((key_count + 1) / 8 + 1);
}
inline std::uint64_t SlotAreaSize(int key_count) {
  return SlotSize(key_count) * (static_cast<std::uint64_t>(kLargestNodeCount) + 1);
}
inline std::uint64_t ConsistentSaveFileSize(int key_count) {
  return kSlotAreaOffset + SlotAreaSize(key_count);
}

struct SavedPage {
  int index = 0;  // 1..K
  std::int32_t page = 0;
  std::int32_t leftmost_child = 0;
  std::uint16_t count = 0;          // 1..62
  std::vector<std::uint8_t> items;  // count x (KL + 9) bytes, exactly as they lay on the page
  friend bool operator==(const SavedPage&, const SavedPage&) = default;
};

struct SavedHeader {
  int file = 0;  // 0 the data file, k index k
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t size = 0;        // record length or page size
  int key_count = 0;            // data file
  std::int32_t root = 0;        // index
  std::uint8_t duplicates = 0;  // index
  std::int32_t value22 = 0;     // index
  std::int32_t chain_link = kNoChainLink;
  friend bool operator==(const SavedHeader&, const SavedHeader&) = default;
};

SavedHeader SavedDataHeader(const DataHeader& header);
SavedHeader SavedIndexHeader(int index, const IndexHeader& header);
DataHeader DataHeaderOf(const SavedHeader& saved);
IndexHeader IndexHeaderOf(const SavedHeader& saved);

// Each entry with its leading word.
std::vector<std::uint8_t> EncodeSavedPage(const SavedPage& page);
std::vector<std::uint8_t> EncodeSavedHeader(const SavedHeader& header);
std::array<std::uint8_t, 2> EncodeLogEnd();
// Decodes the 32 bytes after the word 1000.
SavedHeader DecodeSavedHeader(std::span<const std::uint8_t, kSavedHeaderSize> bytes);

}  // namespace joinbul3::boardstation
