/*
 * Puts the records of a work file in join-date order and leaves that file alone until a complete
 * sorted copy exists beside it. Run gives PagedSort three callbacks: one feeds whole records in,
 * one compares two records, and one writes the sorted records to the side file. The callbacks
 * return no result, so file trouble travels through member flags, which Run weighs together with
 * the sort status and two record counts. Replacement is a rename, with a byte copy as the
 * fallback.
 */
#include "sort/newcomer_date_order.h"

#include <algorithm>
#include <vector>

#include "util/counted_string.h"
#include "util/text.h"

namespace joinbul3::sort {

namespace {

constexpr auto kRecordBytes = static_cast<std::size_t>(kNewcomerRecordLength);
// The work file is read and the side file written this many records at a time.
constexpr std::size_t kRecordsPerTransfer = 256;

}  // namespace

std::string SortedWorkFileName(std::string_view work_file_name) {
  const std::size_t component = work_file_name.find_last_of("\\/:");
  const std::size_t base_start = component == std::string_view::npos ? 0 : component + 1;
  std::size_t dot = work_file_name.rfind('.');
  // A dot before the base name belongs to a directory: in "A.B\WORK" the dot is at 1 and the base
  // starts at 4, so the extension is appended, giving "A.B\WORK.$$$".
  if (dot == std::string_view::npos || dot < base_start) dot = work_file_name.size();
  std::string name(work_file_name.substr(0, dot));
  // A work file that already has the extension $$$ must not be written over by its own copy.
  const bool clash = UpcaseText(work_file_name.substr(dot)) == ".$$$";
  name += clash ? ".$$1" : ".$$$";
  return name;
}

NewcomerDateOrder::NewcomerDateOrder(platform::FileSystem& files, const DateDefaults& defaults,
                                     std::string_view work_file_name)
    : files_(files),
      defaults_(defaults),
      work_file_name_(work_file_name),
      sorted_file_name_(SortedWorkFileName(work_file_name)) {}

// Every flag and count is reset first, so a second call does not inherit an earlier result. The
// returned status covers the sort alone: a file failure can leave it at kOk, and replaced() tells
// whether the work file changed.
SortStatus NewcomerDateOrder::Run(std::int64_t memory_bytes) {
  feed_failed_ = false;
  store_failed_ = false;
  sorted_created_ = false;
  keep_sorted_ = false;
  replaced_ = false;
  records_read_ = 0;
  records_retrieved_ = 0;

  PagedSort sort(files_, memory_bytes);
  const SortStatus status = sort.SortRecords(
      kNewcomerRecordLength, [this](PagedSort& s) { FeedNewcomers(s); },
      [this](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return NewcomerDateLess(a, b);
      },
      [this](PagedSort& s) { StoreSortedNewcomers(s); });

  const bool complete = status == SortStatus::kOk && !feed_failed_ && !store_failed_ &&
                        records_retrieved_ == records_read_;
  if (complete) replaced_ = ReplaceWorkFile();
  // After a successful rename the side file no longer exists under this name, and after a failed
  // copy it must survive, so both cases skip the delete.
  if (sorted_created_ && !replaced_ && !keep_sorted_) files_.Delete(sorted_file_name_);
  return status;
}

void NewcomerDateOrder::FeedNewcomers(PagedSort& sort) {
  platform::OpenResult opened =
      files_.Open(work_file_name_, platform::Access::kRead, platform::Sharing::kCompatibility);
  if (!opened.file) {
    feed_failed_ = true;
    return;
  }
  std::vector<std::uint8_t> chunk(kRecordBytes * kRecordsPerTransfer);
  std::size_t held = 0;  // bytes in chunk, a partial record at its end included
  while (sort.status() == SortStatus::kOk) {
    // At most 77 bytes are carried over between reads, so the span offered is never empty and a
    // count of zero can only mean the end of the file.
    const platform::IoResult read = opened.file->Read(std::span<std::uint8_t>(chunk).subspan(held));
    if (!read.ok()) {
      feed_failed_ = true;
      break;
    }
    held += read.count;
    // Rounds down to whole records: with 200 bytes held, 156 are fed as two records and the
    // remaining 44 move to the front for the next read.
    const std::size_t whole = held / kRecordBytes * kRecordBytes;
    for (std::size_t at = 0; at < whole && sort.status() == SortStatus::kOk; at += kRecordBytes) {
      sort.SortPut(std::span<const std::uint8_t>(chunk.data() + at, kRecordBytes));
      ++records_read_;
    }
    std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(whole),
              chunk.begin() + static_cast<std::ptrdiff_t>(held), chunk.begin());
    held -= whole;
    if (read.count == 0) break;  // the end; a partial record left over there is ignored
  }
  opened.file->Close();
}

// A record that is too short gets the same day as an unreadable date, which also keeps the subspan
// below within bounds.
DayNumber NewcomerDateOrder::JoinDay(std::span<const std::uint8_t> record) const {
  if (record.size() < static_cast<std::size_t>(kNewcomerRecordLength)) return InvalidDayNumber;
  const std::string_view text = CountedView(
      record.subspan(kJoinDateTextOffset, kJoinDateTextCapacity + 1), kJoinDateTextCapacity);
  return ParseDate(kJoinDatePicture, text, defaults_);
}

bool NewcomerDateOrder::NewcomerDateLess(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b) const {
  return JoinDay(a) < JoinDay(b);
}

void NewcomerDateOrder::StoreSortedNewcomers(PagedSort& sort) {
  if (feed_failed_) return;  // the work file stays as it is: nothing to write back
  platform::OpenResult created = files_.Create(sorted_file_name_);
  if (!created.file) {
    store_failed_ = true;
    return;
  }
  sorted_created_ = true;
  std::vector<std::uint8_t> chunk(kRecordBytes * kRecordsPerTransfer);
  std::size_t held = 0;
  auto flush = [&] {
    if (held == 0 || store_failed_) return;
    const std::span<const std::uint8_t> bytes(chunk.data(), held);
    // A short write counts as a failure, and later flushes then do nothing.
    if (created.file->Write(bytes).count != held) store_failed_ = true;
    held = 0;
  };
  while (!sort.SortDone() && !store_failed_) {
    // There is always room for one record here, because held grows by whole records and a full
    // chunk is flushed at once.
    sort.SortGet(std::span<std::uint8_t>(chunk.data() + held, kRecordBytes));
    if (sort.status() != SortStatus::kOk) break;  // a page did not come back: incomplete
    ++records_retrieved_;
    held += kRecordBytes;
    if (held == chunk.size()) flush();
  }
  flush();
  // An error reported only at close still blocks the replacement.
  if (created.file->Close() != platform::OsError::kNone) store_failed_ = true;
}

bool NewcomerDateOrder::ReplaceWorkFile() {
  if (files_.Rename(sorted_file_name_, work_file_name_) == platform::OsError::kNone) return true;
  return CopySortedOverWorkFile();
}

// For file systems that cannot rename: the complete sorted file is copied over the work file.
// Only a failure after the work file was emptied leaves it damaged; the sorted file is then kept,
// as the one complete copy of the records.
bool NewcomerDateOrder::CopySortedOverWorkFile() {
  // The source is opened before Create empties the work file, so a side file that cannot be opened
  // costs no records.
  platform::OpenResult source =
      files_.Open(sorted_file_name_, platform::Access::kRead, platform::Sharing::kCompatibility);
  if (!source.file) return false;
  platform::OpenResult target = files_.Create(work_file_name_);
  if (!target.file) return false;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kNewcomerRecordLength) * 256);
  std::uint64_t copied = 0;
  bool ok = true;
  for (;;) {
    const platform::IoResult read = source.file->Read(chunk);
    if (!read.ok()) {
      ok = false;
      break;
    }
    if (read.count == 0) break;
    const std::span<const std::uint8_t> bytes(chunk.data(), read.count);
    if (target.file->Write(bytes).count != read.count) {
      ok = false;
      break;
    }
    copied += read.count;
  }
  source.file->Close();
  if (target.file->Close() != platform::OsError::kNone) ok = false;
  // Catches a copy that ended early without a read error: three retrieved records must give 234
  // bytes.
  if (ok && copied != static_cast<std::uint64_t>(records_retrieved_) *
                          static_cast<std::uint64_t>(kNewcomerRecordLength)) {
    ok = false;
  }
  if (!ok) {
    keep_sorted_ = true;
    return false;
  }
  files_.Delete(sorted_file_name_);
  sorted_created_ = false;
  return true;
}

SortStatus SortNewcomersByDate(platform::FileSystem& files, const DateDefaults& defaults,
                               std::string_view work_file_name, std::int64_t memory_bytes) {
  NewcomerDateOrder order(files, defaults, work_file_name);
  return order.Run(memory_bytes);
}

}  // namespace joinbul3::sort
