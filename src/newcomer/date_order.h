#pragma once
// The date order of the work file for the one-per-line bulletin: its entries sorted by join date,
// earliest first, through the paged sort.
//
// Each entry goes into the sort with its date-order day behind it, worked out once as the entry
// is fed, so a comparison is two loads, not two date parses:
//
// Offset  Width  Field
//      0     78  the work-file entry, byte for byte
//     78      4  DateOrderDay of its date text, signed, little-endian
//
// The sorted entries are first written to a file of their own beside the work file (the work
// file's name with the extension $$$) and replace the work file only when every entry the feed
// read has been written. A sort that fails at any point, including a page read failing while the
// entries are handed out, leaves the work file exactly as the scan wrote it (scan order, nobody
// lost).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "newcomer/newcomer_entry.h"
#include "newcomer/work_file.h"
#include "platform/file_system.h"
#include "sort/paged_sort.h"
#include "util/dates.h"

namespace joinbul3::newcomer {

inline constexpr std::size_t kDateOrderKeyOffset = kEntrySize;
inline constexpr std::size_t kDateOrderRecordSize = kEntrySize + 4;
// The sort takes its record length as a signed 16-bit number.
inline constexpr std::int16_t kDateOrderRecordLength =
    static_cast<std::int16_t>(kDateOrderRecordSize);

// The memory the program gives the date sort: the smallest budget that yields the full page
// table of 11 pages of 65024 bytes (508 blocks). With A = M - 2 x 82 - 2000, 11 pages need
// A div 65534 + 1 = 11, i.e. 655340 <= A < 720874, and 508 blocks need (A div 128) div 11 >= 508,
// i.e. A >= 5588 x 128 = 715264. So M = 715264 + 164 + 2000 = 717428 (M - 1 gives 504 blocks).
// 11 pages of 792 records hold 8712 entries.
inline constexpr std::int64_t kDateOrderMemory = 717428;
static_assert(sort::SizeSortMemory(kDateOrderRecordLength, kDateOrderMemory).pages ==
              sort::kMaxPages);
static_assert(sort::SizeSortMemory(kDateOrderRecordLength, kDateOrderMemory).blocks ==
              sort::kMaxBlocks);
static_assert(sort::SizeSortMemory(kDateOrderRecordLength, kDateOrderMemory - 1).blocks <
              sort::kMaxBlocks);

// The name the sorted entries are written to before they replace `work_file_name`: the same
// name with the extension $$$ ("JOINBUL3.DAT" gives "JOINBUL3.$$$").
std::string SortedWorkFileName(std::string_view work_file_name);

// The three procedures of the sort and the call that runs it, over one work file.
class NewcomerDateOrder {
 public:
  NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& today,
                    std::string_view work_file_name = kWorkFileName);

  // Sorts the work file; returns the sort's status. The work file is replaced only when the
  // status is kOk and every entry read was written back (see replaced()).
  sort::SortStatus Run(std::int64_t memory_bytes = kDateOrderMemory);

  // The feed: every whole entry of the work file, in file order (a partial record at the end is
  // ignored), each with its date-order day. A work file that cannot be opened or read is not
  // replaced.
  void FeedNewcomers(sort::PagedSort& sort);
  // True when the date-order day of a lies before that of b (signed). Equal days compare false.
  static bool NewcomerDateLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
  // The retrieve: writes the sorted entries to the side file; stops at the first failure.
  void StoreSortedNewcomers(sort::PagedSort& sort);

  // After Run: the work file now holds the entries in date order.
  bool replaced() const { return replaced_; }
  std::int32_t records_read() const { return records_read_; }
  std::int32_t records_retrieved() const { return records_retrieved_; }  // taken from the sort

 private:
  bool ReplaceWorkFile();
  bool CopySortedOverWorkFile();

  platform::FileSystem& files_;
  const DateDefaults today_;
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
sort::SortStatus SortNewcomersByDate(platform::FileSystem& files, const DateDefaults& today,
                                     std::string_view work_file_name = kWorkFileName,
                                     std::int64_t memory_bytes = kDateOrderMemory);

}  // namespace joinbul3::newcomer
