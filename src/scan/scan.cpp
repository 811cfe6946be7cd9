#include "scan/scan.h"

#include <algorithm>
#include <array>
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

class NewcomerScan {
 public:
  explicit NewcomerScan(const ScanInputs& inputs)
      : database_(inputs.database),
        users_(inputs.users),
        cutoff_day_(inputs.cutoff_day),
        work_file_(inputs.work_file),
        console_(inputs.console),
        retry_(inputs.retry),
        records_(inputs.database, inputs.users, record_, inputs.temporary_files) {}

  ScanOutcome Run(bool shared) {
    if (!shared && !console_.ShowsStatusText()) records_.ReadAhead(cutoff_day_);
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
      return Failed();
    }
    bool going = true;
    if (database_.IsamOK() || reference != 0) going = Visit(reference);
    while (going) {
      Repeated([&] { database_.IsamNextKey(users_, kNameIndex, reference, key); });
      going = database_.IsamOK() && Visit(reference);
    }
    // Only the end of the index is the end of the scan; anything else means users were missed.
    if (database_.IsamError() != CodeValue(isam::IsamCode::kNoNextKey)) return Failed();
    return outcome_;
  }

 private:
  ScanOutcome Failed() {
    outcome_.failure = database_.IsamError();
    outcome_.failure_os_error = database_.DiagnosticOsError();
    outcome_.failure_file = database_.DiagnosticFile();
    outcome_.lock_retries_used_up = retry_.used_up();
    return outcome_;
  }

  // Runs `step` again while it fails with a lock-class code and the retry rule allows it.
  template <typename Step>
  void Repeated(Step step) {
    do {
      step();
    } while (retry_.PausedForRetry());
  }

  // False when the scan must end here: the record could not be read for a lock that stayed.
  bool Visit(std::int32_t reference) {
    Fetched fetched = Fetched::kUnreadable;
    Repeated([&] { fetched = records_.Fetch(reference); });
    if (retry_.used_up()) return false;
    if (fetched == Fetched::kNotNewcomer) return true;
    // A record that cannot be read is skipped (its buffer holds no user) and counted.
    if (fetched == Fetched::kUnreadable) {
      if (outcome_.unreadable++ == 0) outcome_.first_unreadable_code = database_.IsamError();
      return true;
    }
    const isam::UserFields& user = records_.user();
    const std::string_view name = user.name;
    const std::string_view detail = user.detail;
    WriteProgressText(console_, name);

    const DayNumber joined = BoardDateToDayNumber(user.join_date);
    if (joined < cutoff_day_) return true;
    const newcomer::NewcomerEntry entry = newcomer::NewcomerFromUser(name, detail, joined);
    // The console shows Name and Detail whole, from the record itself.
    WriteListingLine(console_, name, detail, entry.join_date_text);
    work_file_.Append(entry);
    ++outcome_.newcomer_count;
    return true;
  }

  isam::Layer& database_;
  isam::IsamFileSet* users_;
  DayNumber cutoff_day_;
  newcomer::WorkFile& work_file_;
  screen::Console& console_;
  userdb::LockRetry& retry_;
  std::array<std::uint8_t, isam::kUserRecBufferSize> record_{};
  RecordSource records_;
  ScanOutcome outcome_;
};

}  // namespace

ScanOutcome ScanNewcomers(const ScanInputs& inputs) {
  NewcomerScan scan(inputs);
  return scan.Run(inputs.shared);
}

}  // namespace joinbul3::scan
