#include "scan/record_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string>

#include "isam/isam_codes.h"
#include "isam/user_record.h"
#include "scan/scan.h"
#include "util/text.h"

namespace joinbul3::scan {

namespace {

constexpr std::uint16_t kNameIndex = 1;
constexpr std::int64_t kBlockRecords = 512;  // records per count of new users below
// Pages of the first walk per operation on a shared set: about kStepsPerRefresh entries.
constexpr std::int32_t kPagesPerRefresh = 4;
// After a drop, the visits that pay for reading ahead again: one in this many referenced records
// (a read at a visit costs about as much as reading this many records ahead), at least kLeast.
constexpr std::int64_t kVisitsPerReadAhead = 64;
constexpr std::int64_t kLeastVisitsBeforeReadAhead = 256;

std::size_t Words(std::int64_t bits) { return static_cast<std::size_t>(bits / 64 + 1); }

}  // namespace

RecordSource::RecordSource(isam::Layer& database, isam::IsamFileSet* users,
                           std::span<std::uint8_t> buffer, platform::FileSystem* temporary_files,
                           std::size_t store_bytes)
    : database_(database),
      users_(users),
      temporary_files_(temporary_files),
      store_bytes_(store_bytes) {
  // Records are read at the data file's own length, at most the buffer's: a shorter span would
  // leave the layer zeroing the rest of the buffer for every user.
  const std::int32_t length = database_.IsamRecordLength(users_);
  record_ = buffer.first(
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, buffer.size())));
}

void RecordSource::BesideStations() {
  shared_ = true;
  key_length_ = database_.IsamKeyLength(users_, kNameIndex);
  check_names_ = database_.IsamOK() && key_length_ > 0;
}

bool RecordSource::NameFitsKey(std::string_view name, std::string_view key) const {
  if (!check_names_) return true;
  const std::size_t fits = std::min(name.size(), static_cast<std::size_t>(key_length_));
  if (key.size() != fits) return false;
  for (std::size_t i = 0; i < fits; ++i) {
    if (UpcaseChar(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(key[i])) {
      return false;
    }
  }
  return true;
}

// The first walk's sink: a bit for every referenced record the data file holds.
class RecordSource::ReferenceNotes final : public isam::ReferenceSink {
 public:
  explicit ReferenceNotes(RecordSource& source) : source_(source) {}
  void Take(std::int32_t reference) override {
    // Beyond the file (or negative): read at its visit, which fails as it must.
    if (reference < 0 || reference >= source_.records_ ||
        Marked(source_.referenced_, reference)) {
      return;
    }
    Mark(source_.referenced_, reference);
    ++source_.referenced_count_;
    source_.highest_ = std::max<std::int64_t>(source_.highest_, reference);
  }

 private:
  RecordSource& source_;
};

bool RecordSource::NoteReferences(std::int64_t records) {
  records_ = records;
  referenced_.assign(Words(records), 0);
  referenced_count_ = 0;
  highest_ = -1;
  ReferenceNotes notes(*this);
  // No lock is held between the operations of a set that is not shared: one walk.
  const std::int32_t most =
      shared_ ? kPagesPerRefresh : std::numeric_limits<std::int32_t>::max();
  do {
    repeat_([&] { database_.IsamNoteReferences(users_, kNameIndex, most, notes); });
  } while (database_.IsamOK());
  return database_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey);
}

bool RecordSource::ReadAhead(DayNumber cutoff_day, const Repeat& repeat) {
  repeat_ = repeat;
  const std::int32_t length = database_.IsamRecordLength(users_);
  if (!database_.IsamOK() || length <= 0 || static_cast<std::size_t>(length) > kWindowBytes / 2) {
    return false;
  }
  // The records the file holds now; it may still grow or shrink while it is read. The notes are
  // bounded by them, not by what a header claims.
  const std::int64_t records = database_.IsamRecordCount(users_);
  if (!database_.IsamOK() || records > kMostRecordsAhead) return false;
  length_ = length;
  cutoff_day_ = cutoff_day;
  // A set open only for reading cannot clear its change bits; see the header.
  keeps_copies_ = database_.IsamReadOnly(users_);
  // The store sorts what its memory cannot hold by index 1's keys, as the walk visits them.
  spill_key_length_ = database_.IsamKeyLength(users_, kNameIndex);
  if (!database_.IsamOK()) return false;
  if (!NoteReferences(records)) return false;
  return ReadWindows();
}

// A window's sink: the date of every referenced record, the fields of the new users. Only the
// referenced records are looked at, so the others are never read from a mapped window.
class RecordSource::WindowReader final : public isam::RecordSink {
 public:
  explicit WindowReader(RecordSource& source) : source_(source) {}
  void Take(std::int32_t first, std::size_t length, std::span<const std::uint8_t> bytes) override {
    RecordSource& s = source_;
    const std::int64_t end = first + static_cast<std::int64_t>(bytes.size() / length);
    const std::size_t held = std::min(length, s.record_.size());
    const auto at = [&](std::int64_t r) {
      return bytes.data() + static_cast<std::size_t>(r - first) * length;
    };
    // The dates lie on a cache line of their own in every record: asked for a few referenced
    // records ahead, they arrive while the ones before are judged.
    constexpr int kAhead = 8;
    std::int64_t ahead = NextReferenced(first - 1, end);
    for (int i = 0; i < kAhead && ahead < end; ++i, ahead = NextReferenced(ahead, end)) {
      Prefetch(at(ahead), length);
    }
    // A new user's name and second text lie on other lines than its date: asked for when the
    // date shows it new, they are taken a few new users later, in the same order.
    std::array<std::int64_t, kNewAhead> waiting{};
    std::size_t oldest = 0;
    std::size_t count = 0;
    const auto keep = [&](std::int64_t r) {
      if (s.stored_below_ >= 0) return;
      const std::span<const std::uint8_t> slot(at(r), held);
      if (!s.store_->Add(static_cast<std::int32_t>(r), isam::UserName(slot),
                         isam::UserDetail(slot), isam::UserJoinDate(slot))) {
        s.stored_below_ = r;
      }
    };
    for (std::int64_t r = NextReferenced(first - 1, end); r < end; r = NextReferenced(r, end)) {
      if (ahead < end) {
        Prefetch(at(ahead), length);
        ahead = NextReferenced(ahead, end);
      }
      const std::span<const std::uint8_t> slot(at(r), held);
      if (BoardDateToDayNumber(isam::UserJoinDate(slot)) < s.cutoff_day_) continue;
      Mark(s.new_, r);
      if (s.stored_below_ >= 0) continue;
      PrefetchFields(at(r), held);
      if (count == kNewAhead) {
        keep(waiting[oldest]);
        waiting[oldest] = r;
        oldest = (oldest + 1) % kNewAhead;
      } else {
        waiting[(oldest + count++) % kNewAhead] = r;
      }
    }
    for (; count > 0; --count, oldest = (oldest + 1) % kNewAhead) keep(waiting[oldest]);
  }

 private:
  // The first referenced record after `r`, or `end`.
  std::int64_t NextReferenced(std::int64_t r, std::int64_t end) const {
    const std::vector<std::uint64_t>& bits = source_.referenced_;
    for (++r; r < end;) {
      const std::uint64_t word = bits[static_cast<std::size_t>(r / 64)] >> (r % 64);
      if (word != 0) return std::min(end, r + std::countr_zero(word));
      r = (r / 64 + 1) * 64;
    }
    return end;
  }
  static void Prefetch(const std::uint8_t* record, std::size_t length) {
    if (length > isam::kUserJoinDateOffset) __builtin_prefetch(record + isam::kUserJoinDateOffset);
  }
  // The lines of the name and of the second text, which runs on into the next line.
  static void PrefetchFields(const std::uint8_t* record, std::size_t held) {
    __builtin_prefetch(record + isam::kUserNameOffset);
    if (held > kDetailNextLine) __builtin_prefetch(record + kDetailNextLine);
  }
  // New users whose lines are on their way before the store copies them. New users seldom lie
  // side by side, so four span enough records for the lines to arrive (on a board with one new
  // user in twenty records, eight were no faster).
  static constexpr std::size_t kNewAhead = 4;
  static constexpr std::size_t kDetailNextLine = isam::kUserDetailOffset + 32;

  RecordSource& source_;
};

bool RecordSource::ReadWindows() {
  ahead_ = false;
  const std::int64_t records = highest_ + 1;  // never past the highest referenced record
  const std::int64_t windows = records == 0 ? 0 : WindowOf(records - 1) + 1;
  new_.assign(Words(records), 0);
  failed_windows_.assign(Words(windows), 0);
  any_failed_window_ = false;
  new_below_block_.assign(static_cast<std::size_t>(records / kBlockRecords + 1), 0);
  // What the notes leave holds the new users' fields.
  const std::size_t notes =
      (referenced_.size() + new_.size() + failed_windows_.size()) * sizeof(std::uint64_t) +
      new_below_block_.size() * sizeof(std::uint32_t);
  store_.reset();
  store_.emplace(store_bytes_ > notes ? store_bytes_ - notes : 0, temporary_files_,
                 spill_key_length_);
  stored_below_ = -1;  // until the store turns a user away
  ++read_aheads_;

  WindowReader reader(*this);
  const auto window_bytes = static_cast<std::int64_t>(kWindowBytes);
  records_ahead_ = records;
  std::uint64_t changes_before = 0;
  bool first_window = true;
  // The records whose first byte lies in a window.
  const auto first_of = [&](std::int64_t window) {
    return std::min(records, (window * window_bytes + length_ - 1) / length_);
  };
  const auto referenced = [&](std::int64_t window) {
    const std::int64_t end = first_of(window + 1);
    for (std::int64_t r = first_of(window); r < end;) {
      const std::uint64_t word = referenced_[static_cast<std::size_t>(r / 64)] >> (r % 64);
      if (word != 0 && r + std::countr_zero(word) < end) return true;
      r = (r / 64 + 1) * 64;
    }
    return false;
  };
  std::int64_t run_end = 0;  // the first window after the run of referenced ones being read
  for (std::int64_t window = 0; window < windows; ++window) {
    if (window >= run_end) {
      if (!referenced(window)) continue;
      // A mapping may serve the run of referenced windows from here, never the ones after it.
      for (run_end = window + 1; run_end < windows && referenced(run_end); ++run_end) {
      }
    }
    const std::int64_t first = first_of(window);
    const std::int64_t end = first_of(window + 1);
    const std::int32_t count = static_cast<std::int32_t>(end - first);
    const auto reach = static_cast<std::int32_t>(first_of(run_end));
    std::int32_t handed = 0;
    repeat_([&] {
      handed = database_.IsamVisitRecords(users_, static_cast<std::int32_t>(first), count,
                                          reader, reach);
    });
    const bool read = database_.IsamOK();
    if (first_window) {
      // Changes found by this first refresh came before any copy was taken.
      changes_before = database_.IsamDataChanges(users_);
      changes_before_copies_ = changes_before;
      first_window = false;
    }
    if (!read) {
      // A window that could not be read, or was cut short under its mapping: its records are
      // read one by one at their visits.
      Mark(failed_windows_, window);
      any_failed_window_ = true;
      continue;
    }
    if (handed < count) {
      // The file ended early (it shrank since its end was found): the rest at their visits.
      records_ahead_ = first + handed;
      break;
    }
  }
  if (stored_below_ < 0) stored_below_ = records_ahead_;
  store_->Finish();
  std::uint32_t below = 0;
  for (std::size_t block = 0; block < new_below_block_.size(); ++block) {
    new_below_block_[block] = below;
    const std::size_t word = block * kBlockRecords / 64;
    for (std::size_t w = word; w < std::min(new_.size(), word + kBlockRecords / 64); ++w) {
      below += static_cast<std::uint32_t>(std::popcount(new_[w]));
    }
  }
  changes_seen_ = database_.IsamDataChanges(users_);
  ahead_ = true;
  reads_since_drop_ = 0;
  // A change between the windows leaves copies from before it: as if it showed right after.
  if (!keeps_copies_ && changes_seen_ != changes_before) {
    ahead_ = false;
    ++drops_;
  }
  return true;
}

void RecordSource::Refreshed() {
  if (read_aheads_ == 0 || keeps_copies_) return;
  if (ahead_) {
    if (database_.IsamDataChanges(users_) == changes_seen_) return;
    ahead_ = false;
    ++drops_;
    reads_since_drop_ = 0;
    return;
  }
  if (reads_since_drop_ >=
      std::max(kLeastVisitsBeforeReadAhead, referenced_count_ / kVisitsPerReadAhead)) {
    ReadWindows();
  }
}

std::int64_t RecordSource::NewBelow(std::int64_t record) const {
  const std::int64_t block = record / kBlockRecords;
  std::int64_t below = new_below_block_[static_cast<std::size_t>(block)];
  for (std::int64_t word = block * kBlockRecords / 64; word < record / 64; ++word) {
    below += std::popcount(new_[static_cast<std::size_t>(word)]);
  }
  const std::uint64_t lower = (std::uint64_t{1} << (record % 64)) - 1;
  return below + std::popcount(new_[static_cast<std::size_t>(record / 64)] & lower);
}

std::optional<Fetched> RecordSource::FetchAhead(std::int32_t reference, std::string_view key) {
  if (ahead_ && reference >= 0 && reference < records_ahead_ && Marked(referenced_, reference) &&
      (!any_failed_window_ || !Marked(failed_windows_, WindowOf(reference)))) {
    if (!Marked(new_, reference)) {
      // A set that keeps its copies across changes cannot tell which records they touched: an
      // old user's slot may since hold a new user under another key, which only the record
      // shows. Once any change has shown, such an answer is read at the visit.
      if (keeps_copies_ && database_.IsamDataChanges(users_) != changes_before_copies_) {
        return std::nullopt;
      }
      return Fetched::kNotNewcomer;
    }
    // A kept user whose fields cannot be read back, or that another user's key now names, is
    // read at the visit like the rest.
    if (reference < stored_below_) {
      const std::int64_t nth = NewBelow(reference);
      const bool loaded = nth < store_->in_memory() ? store_->Load(nth, user_)
                                                    : store_->LoadSpilled(reference, key, user_);
      if (loaded && NameFitsKey(user_.name, key)) return Fetched::kUser;
    }
  }
  return std::nullopt;
}

Fetched RecordSource::ReadAtVisit(std::int32_t reference, std::string_view key) {
  ++reads_at_visit_;
  ++reads_since_drop_;
  database_.IsamGetRec(users_, reference, record_, /*no_refresh=*/true);
  if (!database_.IsamOK()) return Fetched::kUnreadable;
  user_ = isam::DecodeUserRecord(record_);
  return NameFitsKey(user_.name, key) ? Fetched::kUser : Fetched::kNotItsEntry;
}

const isam::UserFields& RecordSource::DecodeBuffer() {
  user_ = isam::DecodeUserRecord(record_);
  return user_;
}

}  // namespace joinbul3::scan
