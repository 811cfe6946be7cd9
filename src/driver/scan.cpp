#include "driver/scan.h"

#include <array>
#include <string>

#include "bulletin/bulletin_writer.h"
#include "bulletin/newcomer_entry.h"
#include "isam/user_record.h"

namespace joinbul3::driver {

namespace {

constexpr std::uint16_t kNameIndex = 1;
constexpr std::int16_t kListingWidth = 30;
constexpr const char* kDatePicture = "mm/dd/yy";

std::int16_t Length(std::string_view text) { return static_cast<std::int16_t>(text.size()); }

class NewcomerScan {
 public:
  NewcomerScan(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
               WorkFileWriter& work_file, screen::Console& console)
      : database_(database),
        users_(users),
        cutoff_day_(cutoff_day),
        work_file_(work_file),
        console_(console) {}

  std::int32_t Run() {
    std::int32_t reference = 0;
    std::string key;
    // The empty key positions the walk before the smallest entry, unless the search lands on an
    // entry (an entry with the empty key, or the first duplicate on an index that allows them):
    // it then sets the reference, and that entry must still be the first user visited.
    database_.IsamFindKey(users_, kNameIndex, reference, key);
    if (database_.IsamOK() || reference != 0) Visit(reference);
    for (;;) {
      database_.IsamNextKey(users_, kNameIndex, reference, key);
      if (!database_.IsamOK()) break;  // the end of the index, or any failure
      Visit(reference);
    }
    return count_;
  }

 private:
  void Visit(std::int32_t reference) {
    database_.IsamGetRec(users_, reference, record_, /*no_refresh=*/true);
    // A record that cannot be read is skipped: its buffer holds no user.
    if (!database_.IsamOK()) return;
    const std::string_view name = isam::UserName(record_);
    const std::string_view detail = isam::UserDetail(record_);

    const screen::CursorPosition at = console_.WindowWhereXY();
    console_.Write("Reading UserName = ");
    console_.WriteBoardText(name);
    console_.Write("             ");
    console_.WindowGotoXY(at.column, at.row);

    const DayNumber joined = BoardDateToDayNumber(isam::UserJoinDate(record_));
    if (joined < cutoff_day_) return;
    const bulletin::NewcomerEntry entry{std::string(name), std::string(detail),
                                        FormatDate(kDatePicture, joined)};
    // The console shows Name and Detail whole, from the record itself.
    console_.WriteBoardText(name);
    console_.Write(bulletin::PadToWidth(Length(name), kListingWidth));
    console_.WriteBoardText(detail);
    console_.Write(bulletin::PadToWidth(Length(detail), kListingWidth));
    console_.Write(entry.join_date_text);
    console_.LineEnd();
    work_file_.Append(bulletin::EncodeNewcomerEntry(entry));
    ++count_;
  }

  isam::Isam& database_;
  isam::IsamFileSet* users_;
  DayNumber cutoff_day_;
  WorkFileWriter& work_file_;
  screen::Console& console_;
  std::array<std::uint8_t, isam::kUserRecBufferSize> record_{};
  std::int32_t count_ = 0;
};

}  // namespace

std::int32_t ScanNewcomers(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
                           WorkFileWriter& work_file, screen::Console& console) {
  NewcomerScan scan(database, users, cutoff_day, work_file, console);
  return scan.Run();
}

}  // namespace joinbul3::driver
