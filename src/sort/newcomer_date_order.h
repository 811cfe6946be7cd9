#pragma once
// The date order of the work file JOINBUL3.DAT: its 78-byte records sorted by the join date text,
// earliest first, through the paged sort.
//
// The sorted records are first written to a file of their own beside the work file (the work
// file's name with the extension $$$) and replace the work file only when every record the feed
// read has been written. A sort that fails at any point, including a page read failing while the
// records are handed out, leaves the work file exactly as the scan wrote it (scan order, nobody
// lost).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "sort/newcomer_entry.h"
#include "sort/paged_sort.h"
#include "util/dates.h"

namespace joinbul3::sort {

// The sort takes its record length as a signed 16-bit number.
inline constexpr std::int16_t kNewcomerRecordLength = static_cast<std::int16_t>(kNewcomerEntrySize);

// The memory the program gives the date sort: the smallest budget that, with 78-byte records,
// yields the full page table of 11 pages of 65024 bytes (508 blocks). With
// A = M - 2 x 78 - 2000, 11 pages need A div 65534 + 1 = 11, i.e. 655340 <= A < 720874, and
// 508 blocks need (A div 128) div 11 >= 508, i.e. A >= 5588 x 128 = 715264. So A = 715264 and
// M = 715264 + 156 + 2000 = 717420 (M - 1 gives 504 blocks). 11 pages hold 9163 records.
inline constexpr std::int64_t kNewcomerSortMemory = 717420;
static_assert(SizeSortMemory(kNewcomerRecordLength, kNewcomerSortMemory).pages == kMaxPages);
static_assert(SizeSortMemory(kNewcomerRecordLength, kNewcomerSortMemory).blocks == kMaxBlocks);
static_assert(SizeSortMemory(kNewcomerRecordLength, kNewcomerSortMemory - 1).blocks < kMaxBlocks);

// The name the sorted records are written to before they replace `work_file_name`: the same
// name with the extension $$$ ("JOINBUL3.DAT" gives "JOINBUL3.$$$").
std::string SortedWorkFileName(std::string_view work_file_name);

// The three procedures of the sort and the call that runs it, over one work file.
class NewcomerDateOrder {
 public:
  NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& defaults,
                    std::string_view work_file_name = kWorkFileName);

  // Sorts the work file; returns the sort's status. The work file is replaced only when the
  // status is kOk and every record read was written back (see replaced()).
  SortStatus Run(std::int64_t memory_bytes = kNewcomerSortMemory);

  // The feed: every whole 78-byte record of the work file, in file order (a partial record at
  // the end is ignored). A work file that cannot be opened or read is not replaced.
  void FeedNewcomers(PagedSort& sort);
  // True when the join date of a lies before that of b (signed day numbers; a date text that is
  // no valid date gives InvalidDayNumber and so sorts first). Equal dates compare false.
  bool NewcomerDateLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // The retrieve: writes the sorted records to the side file; stops at the first failure.
  // Both file procedures move 256 records per transfer.
  void StoreSortedNewcomers(PagedSort& sort);

  // After Run: the work file now holds the records in date order.
  bool replaced() const { return replaced_; }
  std::int32_t records_read() const { return records_read_; }
  std::int32_t records_retrieved() const { return records_retrieved_; }  // taken from the sort

 private:
  DayNumber JoinDay(std::span<const std::uint8_t> record) const;
  bool ReplaceWorkFile();
  bool CopySortedOverWorkFile();

  platform::FileSystem& files_;
  const DateDefaults defaults_;
  const std::string work_file_name_;
  const std::string sorted_file_name_;

  bool feed_failed_ = false;
  bool store_failed_ = false;
  bool sorted_created_ = false;
  bool keep_sorted_ = false;  // the work file was damaged by a failed copy: this is the copy left
  bool replaced_ = false;
  std::int32_t records_read_ = 0;
  std::int32_t records_retrieved_ = 0;
};

// The program's call: sorts `work_file_name` by join date with the program's memory budget.
SortStatus SortNewcomersByDate(platform::FileSystem& files, const DateDefaults& defaults,
                               std::string_view work_file_name = kWorkFileName,
                               std::int64_t memory_bytes = kNewcomerSortMemory);

}  // namespace joinbul3::sort
