#include "driver/scan.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "driver/scan_console.h"
#include "isam/isam_codes.h"
#include "isam/user_record.h"
#include "newcomer/newcomer_entry.h"

namespace joinbul3::driver {

namespace {

constexpr std::uint16_t kNameIndex = 1;

class NewcomerScan {
 public:
  NewcomerScan(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
               newcomer::WorkFile& work_file, screen::Console& console)
      : database_(database),
        users_(users),
        cutoff_day_(cutoff_day),
        work_file_(work_file),
        console_(console) {}

  ScanOutcome Run() {
    // Records are read at the data file's own length, at most the buffer's: a shorter span would
    // leave the layer zeroing the rest of the 4870 bytes for every user.
    const std::int32_t length = database_.IsamRecordLength(users_);
    record_view_ = std::span<std::uint8_t>(record_).first(
        static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, record_.size())));
    std::int32_t reference = 0;
    std::string key;
    // The empty key positions the walk before the smallest entry, unless the search lands on an
    // entry (an entry with the empty key, or the first duplicate on an index that allows them):
    // it then sets the reference, and that entry must still be the first user visited.
    database_.IsamFindKey(users_, kNameIndex, reference, key);
    // A search that failed for another reason than a missing key left no position to go on
    // from: the walk would start after (empty key, 0), passing over a user whose key is empty.
    if (!database_.IsamOK() && database_.IsamErrorClass() != 1) return Failed();
    if (database_.IsamOK() || reference != 0) Visit(reference);
    for (;;) {
      database_.IsamNextKey(users_, kNameIndex, reference, key);
      if (!database_.IsamOK()) break;
      Visit(reference);
    }
    // Only the end of the index is the end of the scan; anything else means users were missed.
    if (database_.IsamError() != CodeValue(isam::IsamCode::kNoNextKey)) return Failed();
    return outcome_;
  }

 private:
  ScanOutcome Failed() {
    outcome_.failure = database_.IsamError();
    outcome_.failure_os_error = database_.DiagnosticOsError();
    return outcome_;
  }

  void Visit(std::int32_t reference) {
    database_.IsamGetRec(users_, reference, record_view_, /*no_refresh=*/true);
    // A record that cannot be read is skipped (its buffer holds no user) and counted.
    if (!database_.IsamOK()) {
      if (outcome_.unreadable++ == 0) outcome_.first_unreadable_code = database_.IsamError();
      return;
    }
    const std::string_view name = isam::UserName(record_view_);
    const std::string_view detail = isam::UserDetail(record_view_);
    WriteProgressText(console_, name);

    const DayNumber joined = BoardDateToDayNumber(isam::UserJoinDate(record_view_));
    if (joined < cutoff_day_) return;
    const newcomer::NewcomerEntry entry = newcomer::NewcomerFromUser(name, detail, joined);
    // The console shows Name and Detail whole, from the record itself.
    WriteListingLine(console_, name, detail, entry.join_date_text);
    work_file_.Append(entry);
    ++outcome_.newcomer_count;
  }

  isam::Isam& database_;
  isam::IsamFileSet* users_;
  DayNumber cutoff_day_;
  newcomer::WorkFile& work_file_;
  screen::Console& console_;
  std::array<std::uint8_t, isam::kUserRecBufferSize> record_{};
  std::span<std::uint8_t> record_view_;  // the record's own length within record_
  ScanOutcome outcome_;
};

}  // namespace

ScanOutcome ScanNewcomers(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
                          newcomer::WorkFile& work_file, screen::Console& console) {
  NewcomerScan scan(database, users, cutoff_day, work_file, console);
  return scan.Run();
}

}  // namespace joinbul3::driver
