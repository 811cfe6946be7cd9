#include "driver/scan.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "bulletin/bulletin_writer.h"
#include "sort/newcomer_entry.h"
#include "isam/user_record.h"

namespace joinbul3::driver {

namespace {

constexpr std::uint16_t kNameIndex = 1;
constexpr std::int16_t kListingWidth = 30;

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
    database_.IsamGetRec(users_, reference, record_view_, /*no_refresh=*/true);
    // A record that cannot be read is skipped: its buffer holds no user.
    if (!database_.IsamOK()) return;
    const std::string_view name = isam::UserName(record_view_);
    const std::string_view detail = isam::UserDetail(record_view_);

    const screen::CursorPosition at = console_.WindowWhereXY();
    console_.Write("Reading UserName = ");
    console_.WriteBoardText(name);
    console_.Write("             ");
    console_.WindowGotoXY(at.column, at.row);

    const DayNumber joined = BoardDateToDayNumber(isam::UserJoinDate(record_view_));
    if (joined < cutoff_day_) return;
    const sort::NewcomerEntry entry{std::string(name), std::string(detail),
                                    FormatDate(sort::kJoinDatePicture, joined)};
    // The console shows Name and Detail whole, from the record itself.
    console_.WriteBoardText(name);
    console_.Write(bulletin::PadToWidth(Length(name), kListingWidth));
    console_.WriteBoardText(detail);
    console_.Write(bulletin::PadToWidth(Length(detail), kListingWidth));
    console_.Write(entry.join_date_text);
    console_.LineEnd();
    work_file_.Append(sort::EncodeNewcomerEntry(entry));
    ++count_;
  }

  isam::Isam& database_;
  isam::IsamFileSet* users_;
  DayNumber cutoff_day_;
  WorkFileWriter& work_file_;
  screen::Console& console_;
  std::array<std::uint8_t, isam::kUserRecBufferSize> record_{};
  std::span<std::uint8_t> record_view_;  // the record's own length within record_
  std::int32_t count_ = 0;
};

}  // namespace

std::int32_t ScanNewcomers(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
                           WorkFileWriter& work_file, screen::Console& console) {
  NewcomerScan scan(database, users, cutoff_day, work_file, console);
  return scan.Run();
}

}  // namespace joinbul3::driver
