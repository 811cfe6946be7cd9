#pragma once
// How a sort divides its memory into pages, from the record length and the memory it may use.

#include <cstdint>

namespace joinbul3::sort {

// The outcome of a sort. The numbers are the ones callers see.
enum class SortStatus : std::int16_t {
  kOk = 0,                 // sorted and handed to the retrieve procedure
  kNoMemory = 3,           // a page cannot hold one record (or the memory could not be had)
  kBadRecordLength = 8,    // record length below 2
  kTooManyRecords = 9,     // more than kMaxSortRecords fed
  kSpillWriteFailed = 10,  // a page write to the spill file transferred less than a page
  kSpillReadFailed = 11,   // a page read from the spill file transferred less than a page
  kSpillCreateFailed = 12,  // the spill file could not be created
};

inline constexpr std::int32_t kMaxSortRecords = 32767;  // the record count is a signed 16-bit value
inline constexpr int kMinPages = 3;                     // two protected pages plus one victim
inline constexpr int kMaxPages = 11;                    // slots in the page table
inline constexpr int kBlockBytes = 128;
// The largest page: 65534 / 128 blocks, lowered to a multiple of 4 (65024 bytes).
inline constexpr int kMaxBlocks = 508;
inline constexpr std::int64_t kSortReserveBytes = 2000;  // left free beside the pages
inline constexpr std::int64_t kPageSizeDivisor = 65534;  // one page per started 65534 bytes

struct SortGeometry {
  SortStatus status = SortStatus::kOk;  // kOk, kBadRecordLength or kNoMemory
  int pages = 0;
  int blocks = 0;  // 128-byte blocks per page
  std::int32_t page_bytes = 0;
  std::int32_t records_per_page = 0;
  std::int32_t capacity() const { return pages * records_per_page; }  // records held in memory
};

// `memory_bytes` is the largest block the sort may allocate. Divisions truncate toward zero, so a
// budget that falls short of a whole block or record by one byte loses that block or record; a
// negative remainder after the reserve gives kNoMemory.
//
// The page table has kMaxPages slots. A budget above what 11 pages can use is limited to 11 pages
// of at most kMaxBlocks blocks each: memory beyond 11 x 65024 bytes (plus the record buffers and
// the reserve) is simply not used.
constexpr SortGeometry SizeSortMemory(std::int16_t record_length, std::int64_t memory_bytes) {
  SortGeometry g;
  if (record_length < 2) {
    g.status = SortStatus::kBadRecordLength;
    return g;
  }
  const std::int64_t available = memory_bytes - 2 * std::int64_t{record_length} - kSortReserveBytes;
  std::int64_t pages = available / kPageSizeDivisor + 1;
  if (pages < kMinPages) pages = kMinPages;
  if (pages > kMaxPages) pages = kMaxPages;
  std::int64_t blocks = (available / kBlockBytes) / pages;
  if (blocks > 20) blocks -= blocks % 4;
  if (blocks > kMaxBlocks) blocks = kMaxBlocks;
  if (blocks < 1) {
    g.status = SortStatus::kNoMemory;
    return g;
  }
  g.pages = static_cast<int>(pages);
  g.blocks = static_cast<int>(blocks);
  g.page_bytes = static_cast<std::int32_t>(blocks * kBlockBytes);
  g.records_per_page = g.page_bytes / record_length;
  if (g.records_per_page < 1) g.status = SortStatus::kNoMemory;
  return g;
}

}  // namespace joinbul3::sort
