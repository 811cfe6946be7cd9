/*
 * Puts the entries of a work file into join date order by way of a second file. Run feeds each
 * entry with a computed day number to a paged sort, then writes the entries back in order to a
 * scratch file named after the work file. ForEachSorted reads that file and works only after a Run
 * that completed in full. The scratch file lasts until the next Run or the end of the object.
 */
#include "newcomer/date_order.h"

#include <array>
#include <cstring>

#include "platform/buffered_writer.h"
#include "platform/record_reader.h"
#include "util/le_codec.h"
#include "util/text.h"

namespace joinbul3::newcomer {

namespace {

// The work file is read this many records at a time.
constexpr std::size_t kRecordsPerRead = 256;

using SortRecord = std::array<std::uint8_t, kDateOrderRecordSize>;

}  // namespace

// Swaps the extension: new.tmp becomes new.$$$, and new.$$$ becomes new.$$1.
std::string SortedWorkFileName(std::string_view work_file_name) {
  const std::size_t component = work_file_name.find_last_of("\\/:");
  const std::size_t base_start = component == std::string_view::npos ? 0 : component + 1;
  std::size_t dot = work_file_name.rfind('.');
  // A dot in a directory name is no extension: for a.b\new the last dot lies before the base name,
  // so the new extension is appended to the whole name.
  if (dot == std::string_view::npos || dot < base_start) dot = work_file_name.size();
  std::string name(work_file_name.substr(0, dot));
  // A work file that already has the extension $$$ must not be written over by its own copy.
  const bool clash = UpcaseText(work_file_name.substr(dot)) == ".$$$";
  name += clash ? ".$$1" : ".$$$";
  return name;
}

NewcomerDateOrder::NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& today,
                                     platform::File& work_file, std::string_view work_file_name)
    : files_(files),
      today_(today),
      work_file_(work_file),
      sorted_file_name_(SortedWorkFileName(work_file_name)),
      work_file_name_(work_file_name) {}

NewcomerDateOrder::~NewcomerDateOrder() { DeleteSortedFile(); }

void NewcomerDateOrder::DeleteSortedFile() {
  // An open sorted_file_ is the sign that this object created the file; without one, nothing is
  // deleted under that name.
  if (!sorted_file_) return;
  files_.Delete(sorted_file_name_);
  sorted_file_->Close();
  sorted_file_.reset();
}

// Can be called again, since it discards the earlier result first. The status returned is the
// sort's own: a failure to read the work file or write the sorted one is recorded in failure_ and
// makes ForEachSorted return false.
sort::SortStatus NewcomerDateOrder::Run(std::int64_t memory_bytes) {
  DeleteSortedFile();
  feed_failed_ = false;
  store_failed_ = false;
  sorted_ = false;
  records_read_ = 0;
  records_retrieved_ = 0;
  failure_ = DateOrderFailure{};

  sort::PagedSort sort(files_, memory_bytes);
  const sort::SortStatus status = sort.SortRecords(
      kDateOrderRecordLength, [this](sort::PagedSort& s) { FeedNewcomers(s); },
      &NewcomerDateOrder::NewcomerDateLess,
      [this](sort::PagedSort& s) { StoreSortedNewcomers(s); });

  // Comparing the counts catches entries that went into the sort but were not retrieved.
  sorted_ = status == sort::SortStatus::kOk && !feed_failed_ && !store_failed_ &&
            records_retrieved_ == records_read_;
  if (!sorted_) {
    DeleteSortedFile();
    // A file name already present comes from the feed or store step and is kept, as it names the
    // file that failed.
    if (failure_.file.empty()) {
      const bool spill = status == sort::SortStatus::kSpillCreateFailed ||
                         status == sort::SortStatus::kSpillWriteFailed ||
                         status == sort::SortStatus::kSpillReadFailed;
      if (spill) failure_ = DateOrderFailure{std::string(sort::kSpillFileName), sort.spill_error()};
      // Must follow the assignment above, which replaces the whole of failure_.
      failure_.status = status;
    }
  }
  return status;
}

void NewcomerDateOrder::FeedNewcomers(sort::PagedSort& sort) {
  SortRecord record{};
  work_file_.Seek(0);
  platform::OsError error = platform::OsError::kNone;
  const bool read = platform::ForEachWholeRecord(
      work_file_, kEntrySize,
      [&](std::span<const std::uint8_t> entry) {
        std::memcpy(record.data(), entry.data(), kEntrySize);
        const std::string_view date = EntryJoinDateText(entry.first<kEntrySize>());
        // The day is worked out once per entry and stored beside it, so that comparisons during
        // the sort only load two integers.
        StoreI32LE(record.data() + kDateOrderKeyOffset, DateOrderDay(date, today_));
        sort.SortPut(record);
        ++records_read_;
        return sort.status() == sort::SortStatus::kOk;
      },
      kRecordsPerRead, &error);
  if (!read) {
    feed_failed_ = true;
    failure_ = DateOrderFailure{work_file_name_, error};
  }
}

// Looks at the day alone, as a signed number. Entries of the same day compare as neither less, so
// their order among themselves is left to the sort.
bool NewcomerDateOrder::NewcomerDateLess(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b) {
  return LoadI32LE(a.data() + kDateOrderKeyOffset) < LoadI32LE(b.data() + kDateOrderKeyOffset);
}

void NewcomerDateOrder::StoreSortedNewcomers(sort::PagedSort& sort) {
  if (feed_failed_) return;  // nothing trustworthy to write
  platform::OpenResult created = files_.CreateScratch(sorted_file_name_);
  if (!created.file) {
    store_failed_ = true;
    failure_ = DateOrderFailure{sorted_file_name_, created.error};
    return;
  }
  // From here on DeleteSortedFile can find the file and remove it, including when a later write
  // fails.
  sorted_file_ = std::move(created.file);
  platform::BufferedWriter sorted(*sorted_file_);
  SortRecord record{};
  while (!sort.SortDone() && sorted.ok()) {
    sort.SortGet(record);
    if (sort.status() != sort::SortStatus::kOk) break;  // a page did not come back: incomplete
    ++records_retrieved_;
    // Leaves out the day number, so the sorted file holds plain entries like those of the work
    // file.
    sorted.Append(std::span<const std::uint8_t>(record).first(kEntrySize));
  }
  // Closed after an early break as well; that case is caught in Run by the sort's status.
  if (!sorted.Close()) {
    store_failed_ = true;
    failure_ = DateOrderFailure{sorted_file_name_, sorted.error()};
  }
}

bool NewcomerDateOrder::ForEachSorted(const EntryVisit& visit) {
  if (!sorted_ || !sorted_file_) return false;
  return ForEachEntryOf(*sorted_file_, visit);
}

}  // namespace joinbul3::newcomer
