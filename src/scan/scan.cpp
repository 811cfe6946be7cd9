#include "scan/scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "isam/isam_codes.h"
#include "isam/user_record.h"
#include "newcomer/newcomer_entry.h"
#include "scan/record_source.h"
#include "scan/scan_console.h"

namespace joinbul3::scan {

namespace {

constexpr std::uint16_t kNameIndex = 1;
// Records that did not hold their entry's user even when the step and the read were made under
// one lock: index 1 of this board holds something else than the names, and checking them would
// only cost a step again for every user.
constexpr int kMostMismatchesUnderLock = 8;

// An entry of index 1 as a batch handed it, copied out of the layer's pages.
struct Entry {
  std::int32_t reference = 0;
  std::uint8_t length = 0;
  std::array<char, 30> key{};
  std::string_view key_view() const { return {key.data(), length}; }
  void Set(std::string_view text, std::int32_t ref) {
    reference = ref;
    length = static_cast<std::uint8_t>(std::min(text.size(), key.size()));
    std::copy_n(text.data(), length, key.data());
  }
};

// The entries of one batch: up to kStepsPerRefresh of them, collected while the layer holds the
// station's own slot, visited after it let go of it.
class Batch final : public isam::EntrySink {
 public:
  // Given `passing`, the entries it passes by are not kept: their visits would do nothing.
  // The keys of the rest find the new users kept beyond the store's memory.
  explicit Batch(const RecordSource* passing) : passing_(passing) {}
  void Begin(std::uint64_t data_changes) override {
    // What the read ahead answers holds only while this operation's refresh showed no change.
    passes_ = passes_allowed_ && passing_ != nullptr && passing_->CopiesHoldAt(data_changes);
  }
  bool Take(std::string_view key, std::int32_t reference) override {
    if (passes_ && passing_->PassesBy(reference)) {
      passed_ = true;
      return true;
    }
    const auto at = static_cast<std::size_t>(size_++);
    entries_[at].Set(key, reference);
    passed_before_[at] = passed_;
    passed_ = false;
    return true;
  }
  std::int32_t room() const { return kStepsPerRefresh - size_; }
  std::span<const Entry> entries() const {
    return std::span<const Entry>(entries_).first(static_cast<std::size_t>(size_));
  }
  // Whether an entry was passed by right before entries()[i].
  bool PassedBefore(std::size_t i) const { return passed_before_[i]; }
  // A new batch, which passes entries by only where `allowed`. Entries passed by at the end
  // of the batch before still lie before its first.
  void Clear(bool allowed) {
    size_ = 0;
    passes_allowed_ = allowed;
  }
  // The walk goes on from a step made again: nothing was passed by since.
  void SteppedAgain() { passed_ = false; }

 private:
  const RecordSource* passing_;
  bool passes_allowed_ = true;
  bool passes_ = false;
  std::array<Entry, kStepsPerRefresh> entries_;
  std::array<bool, kStepsPerRefresh> passed_before_{};
  std::int32_t size_ = 0;
  bool passed_ = false;
};

class NewcomerScan {
 public:
  explicit NewcomerScan(const ScanInputs& inputs)
      : database_(inputs.database),
        users_(inputs.users),
        shared_(inputs.shared),
        cutoff_day_(inputs.cutoff_day),
        work_file_(inputs.work_file),
        console_(inputs.console),
        retry_(inputs.retry),
        records_(inputs.database, inputs.users, record_, inputs.temporary_files,
                 inputs.store_bytes != 0 ? inputs.store_bytes : RecordSource::kStoreBytes) {}

  ScanOutcome Run() {
    ScanOutcome outcome = Walk();
    outcome.reads_at_visit = records_.reads_at_visit();
    outcome.read_aheads = records_.read_aheads();
    outcome.read_ahead_drops = records_.drops();
    return outcome;
  }

 private:
  ScanOutcome Walk() {
    if (shared_) records_.BesideStations();
    if (!console_.ShowsStatusText()) {
      records_.ReadAhead(cutoff_day_, [this](const std::function<void()>& operation) {
        Repeated(operation);
      });
      // A lock that outlasted every repeat ends the scan here as it would at a visit: the read
      // ahead could go on without what it missed, but the run has logged a failure and must
      // not publish beside it.
      if (retry_.used_up()) return Failed(retry_.used_up_code(), database_.DiagnosticOsError());
    }
    std::int32_t reference = 0;
    std::string key;
    // The empty key positions the walk before the smallest entry, unless the search lands on an
    // entry (an entry with the empty key, or the first duplicate on an index that allows them):
    // it then sets the reference, and that entry must still be the first user visited.
    Repeated([&] { database_.IsamFindKey(users_, kNameIndex, reference, key); });
    // A search that failed for another reason than a missing key (a lock that stayed, too) left
    // no position to go on from: the walk would start after (empty key, 0), passing over a user
    // whose key is empty.
    if (!database_.IsamOK() && database_.IsamErrorClass() != isam::kClassNotFound) {
      return Failed(database_.IsamError(), database_.DiagnosticOsError());
    }
    const bool landed = database_.IsamOK() || reference != 0;
    records_.Refreshed();  // an operation of its own: the search's status is read before it
    Step step = Step::kGoOn;
    if (landed) {
      Entry first;
      first.Set(key, reference);
      step = Visit(first, /*passed_before=*/false, reference, key);
    }
    Batch batch(&records_);
    while (step == Step::kGoOn || step == Step::kStepAgain) {
      // Up to kStepsPerRefresh steps under one refresh; a batch that failed part way keeps the
      // entries it handed (the walk goes on after them when it is repeated).
      batch.Clear(!visit_every_entry_until_);
      Repeated([&] {
        database_.IsamNextKeys(users_, kNameIndex, reference, key, batch.room(), batch);
      });
      const bool ended = !database_.IsamOK();
      const std::uint16_t code = database_.IsamError();
      const platform::OsError os_error = database_.DiagnosticOsError();
      records_.Refreshed();
      step = Step::kGoOn;
      const std::span<const Entry> entries = batch.entries();
      for (std::size_t i = 0; i < entries.size() && step == Step::kGoOn; ++i) {
        // Another step than kGoOn: the walk went on from a step made again, or ended.
        step = Visit(entries[i], batch.PassedBefore(i), reference, key);
      }
      if (step == Step::kStepAgain) batch.SteppedAgain();
      if (step == Step::kGoOn && ended) {
        // Only the end of the index is the end of the scan; anything else means users were
        // missed.
        if (code != isam::CodeValue(isam::IsamCode::kNoNextKey)) return Failed(code, os_error);
        step = Step::kEnd;
      }
    }
    return step == Step::kEnd ? outcome_ : Failed(failure_, failure_os_error_);
  }

  enum class Step {
    kGoOn,
    kStepAgain,  // the walk goes on from a step made again; the rest of the batch is gone
    kEnd,        // the end of the index
    kFailed,     // failure_ says why
  };

  ScanOutcome Failed(std::uint16_t code, platform::OsError os_error) {
    outcome_.failure = code;
    outcome_.failure_os_error = os_error;
    outcome_.failure_file = database_.DiagnosticFile();
    outcome_.lock_retries_used_up = retry_.used_up();
    return outcome_;
  }

  Step FailedStep() {
    // Used-up repeats report the code that outlasted them, not that of a later operation.
    failure_ = retry_.used_up() ? retry_.used_up_code() : database_.IsamError();
    failure_os_error_ = database_.DiagnosticOsError();
    return Step::kFailed;
  }

  // Runs `step` again while it fails with a lock-class code and the retry rule allows it.
  template <typename Operation>
  void Repeated(Operation step) {
    do {
      step();
    } while (retry_.PausedForRetry());
  }

  // The walk's variables hold the entry after which it goes on; a step made again sets them.
  // `passed_before`: the walk passed an entry by right before this one, so the entry visited
  // before is not the one right before it.
  Step Visit(const Entry& entry, bool passed_before, std::int32_t& reference, std::string& key) {
    if (visit_every_entry_until_ == entry.reference) visit_every_entry_until_.reset();
    // What the read ahead answers asks nothing of the layer, nor of the retry rule.
    std::optional<Fetched> fetched = records_.FetchAhead(entry.reference, entry.key_view());
    if (!fetched) {
      Repeated([&] { fetched = records_.ReadAtVisit(entry.reference, entry.key_view()); });
      if (retry_.used_up()) return FailedStep();
    }
    if (*fetched == Fetched::kNotItsEntry) {
      // An entry with the empty key first in the index has no entry before it to step from
      // that would not pass it by: its record stands as read.
      if (previous_ || passed_before || entry.length != 0) {
        // Stepped again from further back, the walk visits every entry up to this one again,
        // so that its next step made again, if it needs one, starts right before it.
        if (passed_before) visit_every_entry_until_ = entry.reference;
        return StepAgain(entry, reference, key);
      }
      fetched = Fetched::kUser;
    }
    if (shared_) previous_ = entry;
    if (*fetched == Fetched::kUnreadable) {
      Unreadable();
      return Step::kGoOn;
    }
    if (*fetched == Fetched::kUser) Show(records_.user());
    return Step::kGoOn;
  }

  // A record that cannot be read is skipped (its buffer holds no user) and counted.
  void Unreadable() {
    if (outcome_.unreadable++ == 0) outcome_.first_unreadable_code = database_.IsamError();
  }

  // The record fetched for `entry` holds another user: another station deleted the entry's user
  // and gave its slot to a new one between the step and the read. The step is made again from
  // the entry before, with the record read under the same lock, and the walk goes on from there.
  Step StepAgain(const Entry& entry, std::int32_t& reference, std::string& key) {
    const Entry from = previous_.value_or(Entry{});  // none: from before the smallest entry
    Repeated([&] {
      reference = from.reference;
      key.assign(from.key_view());
      database_.IsamNextKeyRec(users_, kNameIndex, reference, key, records_.buffer());
    });
    if (retry_.used_up()) return FailedStep();
    const bool stepped = reference != from.reference || key != from.key_view();
    if (!database_.IsamOK()) {
      if (!stepped) {
        return database_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey)
                   ? Step::kEnd
                   : FailedStep();
      }
      // The step was made; its record could not be read.
      previous_.emplace().Set(key, reference);
      Unreadable();
      return Step::kStepAgain;
    }
    records_.Refreshed();
    if (visit_every_entry_until_ == reference) visit_every_entry_until_.reset();
    const isam::UserFields& user = records_.DecodeBuffer();
    // The same entry, and still another user although nothing could change between the step
    // and the read: the names are not what this board's index 1 holds.
    if (reference == entry.reference && key == entry.key_view() &&
        !records_.NameFitsKey(user.name, key) &&
        ++mismatches_under_lock_ >= kMostMismatchesUnderLock) {
      records_.StopCheckingNames();
    }
    previous_.emplace().Set(key, reference);
    Show(user);
    return Step::kStepAgain;
  }

  void Show(const isam::UserFields& user) {
    const std::string_view name = user.name;
    const std::string_view detail = user.detail;
    WriteProgressText(console_, name);

    const DayNumber joined = BoardDateToDayNumber(user.join_date);
    if (joined < cutoff_day_) return;
    const std::string date = newcomer::JoinDateText(joined);
    // The console shows Name and Detail whole, from the record itself; the work file keeps
    // what its fields hold.
    WriteListingLine(console_, name, detail, date);
    work_file_.Append(name, detail, date);
    ++outcome_.newcomer_count;
  }

  isam::Layer& database_;
  isam::IsamFileSet* users_;
  bool shared_;
  DayNumber cutoff_day_;
  newcomer::WorkFile& work_file_;
  screen::Console& console_;
  userdb::LockRetry& retry_;
  std::array<std::uint8_t, isam::kUserRecBufferSize> record_{};
  RecordSource records_;
  std::optional<Entry> previous_;  // the entry visited last
  // Batches pass no entry by until the entry of this reference is visited again.
  std::optional<std::int32_t> visit_every_entry_until_;
  int mismatches_under_lock_ = 0;
  std::uint16_t failure_ = 0;
  platform::OsError failure_os_error_ = platform::OsError::kNone;
  ScanOutcome outcome_;
};

}  // namespace

ScanOutcome ScanNewcomers(const ScanInputs& inputs) {
  NewcomerScan scan(inputs);
  return scan.Run();
}

}  // namespace joinbul3::scan
