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
// The sorted entries go to a file of their own, JOINBUL3.$$$ beside the work file, which the
// bulletins then list; the work file is only read, so it keeps the scan's order whatever
// happens. A sort that fails at any point, including a page read failing while the entries are
// handed out, leaves no sorted file, and the bulletins list the work file in scan order: nobody
// is lost.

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

// The name of the sorted file beside a work file: the same name with the extension $$$
// ("JOINBUL3.DAT" gives "JOINBUL3.$$$").
std::string SortedWorkFileName(std::string_view work_file_name);

// Why a date order did not sort: the file that failed and the operating system's reason, or
// (no file) the sort's own status.
struct DateOrderFailure {
  std::string file;  // DOS name: the spill file, the sorted file or the work file; empty: none
  platform::OsError error = platform::OsError::kNone;
  sort::SortStatus status = sort::SortStatus::kOk;
};

// The three procedures of the sort and the call that runs it, over one work file.
class NewcomerDateOrder {
 public:
  // `work_file` is read from its start; the sorted file is made beside `work_file_name`.
  NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& today,
                    platform::File& work_file, std::string_view work_file_name = kWorkFileName);
  ~NewcomerDateOrder();  // the sorted file goes
  NewcomerDateOrder(const NewcomerDateOrder&) = delete;
  NewcomerDateOrder& operator=(const NewcomerDateOrder&) = delete;

  // Sorts the work file's entries into the sorted file; returns the sort's status.
  sort::SortStatus Run(std::int64_t memory_bytes = kDateOrderMemory);

  // The feed: every whole entry of the work file, in file order (a partial record at the end is
  // ignored), each with its date-order day.
  void FeedNewcomers(sort::PagedSort& sort);
  // True when the date-order day of a lies before that of b (signed). Equal days compare false.
  static bool NewcomerDateLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
  // The retrieve: writes the sorted entries to the sorted file; stops at the first failure.
  void StoreSortedNewcomers(sort::PagedSort& sort);

  // After Run: the sorted file holds every entry the feed read, in date order.
  bool sorted() const { return sorted_; }
  // The sorted entries, from the sorted file; false when it cannot be read (or there is none).
  bool ForEachSorted(const EntryVisit& visit);
  std::int32_t records_read() const { return records_read_; }
  std::int32_t records_retrieved() const { return records_retrieved_; }  // taken from the sort
  const std::string& sorted_file_name() const { return sorted_file_name_; }
  // After a Run that did not sort.
  const DateOrderFailure& failure() const { return failure_; }

 private:
  void DeleteSortedFile();

  platform::FileSystem& files_;
  const DateDefaults today_;
  platform::File& work_file_;
  const std::string sorted_file_name_;

  std::unique_ptr<platform::File> sorted_file_;
  std::string work_file_name_;
  DateOrderFailure failure_;
  bool feed_failed_ = false;
  bool store_failed_ = false;
  bool sorted_ = false;
  std::int32_t records_read_ = 0;
  std::int32_t records_retrieved_ = 0;
};

}  // namespace joinbul3::newcomer
