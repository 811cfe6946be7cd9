#include "newcomer/date_order.h"

#include <array>
#include <cstring>

#include "platform/buffered_writer.h"
#include "platform/record_reader.h"
#include "util/counted_string.h"
#include "util/le_codec.h"
#include "util/text.h"

namespace joinbul3::newcomer {

namespace {

// The work file is read this many records at a time.
constexpr std::size_t kRecordsPerRead = 256;

using SortRecord = std::array<std::uint8_t, kDateOrderRecordSize>;

}  // namespace

std::string SortedWorkFileName(std::string_view work_file_name) {
  const std::size_t component = work_file_name.find_last_of("\\/:");
  const std::size_t base_start = component == std::string_view::npos ? 0 : component + 1;
  std::size_t dot = work_file_name.rfind('.');
  if (dot == std::string_view::npos || dot < base_start) dot = work_file_name.size();
  std::string name(work_file_name.substr(0, dot));
  // A work file that already has the extension $$$ must not be written over by its own copy.
  const bool clash = UpcaseText(work_file_name.substr(dot)) == ".$$$";
  name += clash ? ".$$1" : ".$$$";
  return name;
}

NewcomerDateOrder::NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& today,
                                     std::string_view work_file_name)
    : files_(files),
      today_(today),
      work_file_name_(work_file_name),
      sorted_file_name_(SortedWorkFileName(work_file_name)) {}

sort::SortStatus NewcomerDateOrder::Run(std::int64_t memory_bytes) {
  feed_failed_ = false;
  store_failed_ = false;
  sorted_created_ = false;
  keep_sorted_ = false;
  replaced_ = false;
  records_read_ = 0;
  records_retrieved_ = 0;

  sort::PagedSort sort(files_, memory_bytes);
  const sort::SortStatus status = sort.SortRecords(
      kDateOrderRecordLength, [this](sort::PagedSort& s) { FeedNewcomers(s); },
      &NewcomerDateOrder::NewcomerDateLess,
      [this](sort::PagedSort& s) { StoreSortedNewcomers(s); });

  const bool complete = status == sort::SortStatus::kOk && !feed_failed_ && !store_failed_ &&
                        records_retrieved_ == records_read_;
  if (complete) replaced_ = ReplaceWorkFile();
  if (sorted_created_ && !replaced_ && !keep_sorted_) files_.Delete(sorted_file_name_);
  return status;
}

void NewcomerDateOrder::FeedNewcomers(sort::PagedSort& sort) {
  platform::OpenResult opened =
      files_.Open(work_file_name_, platform::Access::kRead, platform::Sharing::kCompatibility);
  if (!opened.file) {
    feed_failed_ = true;
    return;
  }
  SortRecord record{};
  const bool read = platform::ForEachWholeRecord(
      *opened.file, kEntrySize,
      [&](std::span<const std::uint8_t> entry) {
        std::memcpy(record.data(), entry.data(), kEntrySize);
        const std::string_view date = CountedView(
            entry.subspan(kEntryDateOffset, kEntryDateCapacity + 1), kEntryDateCapacity);
        StoreI32LE(record.data() + kDateOrderKeyOffset, DateOrderDay(date, today_));
        sort.SortPut(record);
        ++records_read_;
        return sort.status() == sort::SortStatus::kOk;
      },
      kRecordsPerRead);
  if (!read) feed_failed_ = true;
  opened.file->Close();
}

bool NewcomerDateOrder::NewcomerDateLess(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b) {
  return LoadI32LE(a.data() + kDateOrderKeyOffset) < LoadI32LE(b.data() + kDateOrderKeyOffset);
}

void NewcomerDateOrder::StoreSortedNewcomers(sort::PagedSort& sort) {
  if (feed_failed_) return;  // the work file stays as it is: nothing to write back
  platform::BufferedWriter sorted(files_.Create(sorted_file_name_).file);
  if (!sorted.ok()) {
    store_failed_ = true;
    return;
  }
  sorted_created_ = true;
  SortRecord record{};
  while (!sort.SortDone() && sorted.ok()) {
    sort.SortGet(record);
    if (sort.status() != sort::SortStatus::kOk) break;  // a page did not come back: incomplete
    ++records_retrieved_;
    sorted.Append(std::span<const std::uint8_t>(record).first(kEntrySize));
  }
  if (!sorted.Close()) store_failed_ = true;
}

bool NewcomerDateOrder::ReplaceWorkFile() {
  if (files_.Rename(sorted_file_name_, work_file_name_) == platform::OsError::kNone) return true;
  return CopySortedOverWorkFile();
}

// For file systems that cannot rename: the complete sorted file is copied over the work file.
// Only a failure after the work file was emptied leaves it damaged; the sorted file is then kept,
// as the one complete copy of the entries.
bool NewcomerDateOrder::CopySortedOverWorkFile() {
  platform::OpenResult source =
      files_.Open(sorted_file_name_, platform::Access::kRead, platform::Sharing::kCompatibility);
  if (!source.file) return false;
  platform::BufferedWriter target(files_.Create(work_file_name_).file);
  if (!target.ok()) return false;
  std::int32_t copied = 0;
  const bool read = platform::ForEachWholeRecord(
      *source.file, kEntrySize,
      [&](std::span<const std::uint8_t> entry) {
        target.Append(entry);
        ++copied;
        return target.ok();
      },
      kRecordsPerRead);
  source.file->Close();
  const bool written = target.Close();
  if (!read || !written || copied != records_retrieved_) {
    keep_sorted_ = true;
    return false;
  }
  files_.Delete(sorted_file_name_);
  sorted_created_ = false;
  return true;
}

sort::SortStatus SortNewcomersByDate(platform::FileSystem& files, const DateDefaults& today,
                                     std::string_view work_file_name, std::int64_t memory_bytes) {
  NewcomerDateOrder order(files, today, work_file_name);
  return order.Run(memory_bytes);
}

}  // namespace joinbul3::newcomer
