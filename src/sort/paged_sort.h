#pragma once
// src/sort owns sorting fixed-length records in bounded memory, spilling to disk. Any sorting
// goes here; what the records mean stays with their owner (src/newcomer's date order).
//
// A sort of fixed-length records that need not fit in memory. The records live in a few large
// pages; when they do not all fit, the pages not needed at the moment go to the spill file
// SOWRK.$$$ in the current directory and come back when the quicksort reaches them.
//
// The caller hands over no array: SortRecords runs its feed procedure (which calls SortPut once
// per record), sorts with an iterative quicksort, runs its retrieve procedure (which calls SortGet
// until SortDone), deletes the spill file, frees the pages and returns the status. Records that
// compare equal end where the partitions leave them, not in feed order.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/file_system.h"
#include "sort/sort_sizing.h"

namespace joinbul3::sort {

inline constexpr std::string_view kSpillFileName = "SOWRK.$$$";

class PagedSort {
 public:
  using FeedProc = std::function<void(PagedSort&)>;
  // True when record a must come before record b. Both spans are records held by the sort (a
  // page or the pivot copy), exactly record-length bytes, and must not be changed.
  using LessFunc =
      std::function<bool(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)>;
  using RetrieveProc = std::function<void(PagedSort&)>;

  // `memory_bytes` stands for the largest block that could be allocated: the sort sizes its
  // pages from it (see SizeSortMemory).
  PagedSort(platform::FileSystem& files, std::int64_t memory_bytes);
  ~PagedSort();
  PagedSort(const PagedSort&) = delete;
  PagedSort& operator=(const PagedSort&) = delete;

  // One sort at a time: called again from one of its own procedures, it returns kNoMemory
  // and leaves the running sort alone.
  SortStatus SortRecords(std::int16_t record_length, const FeedProc& feed, const LessFunc& less,
                         const RetrieveProc& retrieve);

  // Copies one record in (record-length bytes; a shorter span is padded with zero bytes). Only
  // from the feed procedure; does nothing once the status is not kOk.
  void SortPut(std::span<const std::uint8_t> record);
  // Copies the next record in sorted order out (at most record.size() bytes) and advances. Only
  // from the retrieve procedure; does nothing once the status is not kOk or all were handed out.
  void SortGet(std::span<std::uint8_t> record);
  // True when every record has been handed out or the status is not kOk.
  bool SortDone() const;

  SortStatus status() const { return status_; }
  // Why the spill file failed, when the status is one of the kSpill... ones.
  platform::OsError spill_error() const { return spill_error_; }
  std::int32_t record_count() const { return count_; }
  const SortGeometry& geometry() const { return geometry_; }

 private:
  struct PageSlot {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int32_t page = 0;  // the page this slot holds
    bool dirty = false;     // differs from the page's image in the spill file
  };
  enum class Phase : std::uint8_t { kIdle, kFeeding, kSorting, kRetrieving };

  bool Allocate();
  void Release();
  void Sort(const LessFunc& less);
  void StartSpillFile();
  void WritePage(PageSlot& slot);
  void ReadPage(PageSlot& slot, std::int32_t page);
  int EnsureResident(std::int32_t n, std::int32_t keep1, std::int32_t keep2);
  int SlotOfPage(std::int32_t page) const;
  std::int32_t PageOf(std::int32_t n) const { return n / geometry_.records_per_page; }
  std::uint8_t* RecordIn(int slot, std::int32_t n);
  void SwapRecords(std::int32_t i, std::int32_t j);
  void Fail(SortStatus status);

  platform::FileSystem& files_;
  const std::int64_t memory_bytes_;

  SortGeometry geometry_;
  std::int16_t record_length_ = 0;
  std::array<PageSlot, kMaxPages> page_table_;  // the first geometry_.pages slots are in use
  std::unique_ptr<std::uint8_t[]> pivot_;
  std::unique_ptr<std::uint8_t[]> swap_;

  Phase phase_ = Phase::kIdle;
  SortStatus status_ = SortStatus::kOk;
  std::int32_t count_ = 0;           // records fed
  std::int32_t input_page_ = 0;      // page being filled
  std::int32_t input_slot_pos_ = 0;  // record position within it
  std::int32_t retrieve_pos_ = 0;    // next record number to hand out
  std::unique_ptr<platform::File> spill_file_;
  bool spill_file_created_ = false;
  platform::OsError spill_error_ = platform::OsError::kNone;
};

}  // namespace joinbul3::sort
