#include "driver/record_source.h"

#include <algorithm>

#include "isam/user_record.h"

namespace joinbul3::driver {

RecordSource::RecordSource(isam::Isam& database, isam::IsamFileSet* users,
                           std::span<std::uint8_t> buffer, std::size_t store_bytes)
    : database_(database), users_(users), store_bytes_(store_bytes) {
  // Records are read at the data file's own length, at most the buffer's: a shorter span would
  // leave the layer zeroing the rest of the buffer for every user.
  const std::int32_t length = database_.IsamRecordLength(users_);
  record_ = buffer.first(
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, buffer.size())));
}

bool RecordSource::ReadAhead(DayNumber cutoff_day) {
  const std::int32_t length = database_.IsamRecordLength(users_);
  if (!database_.IsamOK() || length <= 0 || static_cast<std::size_t>(length) > kPieceBytes / 2) {
    return false;
  }
  // The records the file holds now; it may still grow or shrink while it is read.
  const std::int64_t records = database_.IsamRecordCount(users_);
  if (!database_.IsamOK() || records > kMostRecordsAhead) return false;
  std::vector<std::uint8_t> piece(kPieceBytes);
  const std::int32_t per_piece = static_cast<std::int32_t>(kPieceBytes / length);
  new_.assign(static_cast<std::size_t>(records / 64 + 1), 0);
  reread_.assign(new_.size(), 0);
  // What the notes leave of the store holds the new users' fields. Reserved, not filled: only
  // what is used takes memory.
  const std::size_t notes = 2 * new_.size() * sizeof(std::uint64_t);
  const std::size_t room = store_bytes_ > notes ? store_bytes_ - notes : 0;
  stored_references_.reserve(room / 64);
  stored_at_.reserve(room / 64);
  stored_fields_.reserve(room - room / 64 * 8);
  const std::span<std::uint8_t> whole_piece =
      std::span<std::uint8_t>(piece).first(static_cast<std::size_t>(per_piece) *
                                           static_cast<std::size_t>(length));
  std::int64_t first = 0;
  while (first < records) {
    const std::int32_t got =
        database_.IsamGetRecs(users_, static_cast<std::int32_t>(first), whole_piece);
    if (!database_.IsamOK()) {
      // A piece that could not be read: its records are read one by one at their visits.
      for (std::int64_t r = first; r < std::min(records, first + per_piece); ++r) Mark(reread_, r);
      first += per_piece;
      continue;
    }
    for (std::int32_t i = 0; i < got && first + i < records; ++i) {
      const std::span<const std::uint8_t> slot(
          piece.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(length),
          std::min<std::size_t>(static_cast<std::size_t>(length), record_.size()));
      if (BoardDateToDayNumber(isam::UserJoinDate(slot)) < cutoff_day) continue;
      Mark(new_, first + i);
      if (!Store(static_cast<std::int32_t>(first + i), slot)) Mark(reread_, first + i);
    }
    if (got < per_piece) {
      // The file ended early (it shrank since its end was found): the rest at their visits.
      for (std::int64_t r = first + got; r < records; ++r) Mark(reread_, r);
      break;
    }
    first += per_piece;
  }
  records_ahead_ = records;
  read_ahead_ = true;
  return true;
}

bool RecordSource::Store(std::int32_t reference, std::span<const std::uint8_t> record) {
  const std::string_view name = isam::UserName(record);
  const std::string_view detail = isam::UserDetail(record);
  const std::size_t size = 1 + name.size() + 1 + detail.size() + 2;
  if (stored_references_.size() == stored_references_.capacity() ||
      stored_fields_.capacity() - stored_fields_.size() < size) {
    return false;
  }
  stored_references_.push_back(reference);
  stored_at_.push_back(static_cast<std::uint32_t>(stored_fields_.size()));
  for (const std::string_view text : {name, detail}) {
    stored_fields_.push_back(static_cast<std::uint8_t>(text.size()));
    stored_fields_.insert(stored_fields_.end(), text.begin(), text.end());
  }
  const std::uint16_t joined = isam::UserJoinDate(record);
  stored_fields_.push_back(static_cast<std::uint8_t>(joined));
  stored_fields_.push_back(static_cast<std::uint8_t>(joined >> 8));
  return true;
}

bool RecordSource::Stored(std::int32_t reference) {
  const auto found =
      std::lower_bound(stored_references_.begin(), stored_references_.end(), reference);
  if (found == stored_references_.end() || *found != reference) return false;
  const std::uint8_t* p =
      stored_fields_.data() + stored_at_[static_cast<std::size_t>(found - stored_references_.begin())];
  const auto text = [&p] {
    const std::string_view view(reinterpret_cast<const char*>(p + 1), p[0]);
    p += 1 + p[0];
    return view;
  };
  user_.name = text();
  user_.detail = text();
  user_.join_date = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return true;
}

Fetched RecordSource::Fetch(std::int32_t reference) {
  if (read_ahead_ && reference >= 0 && reference < records_ahead_ &&
      !Marked(reread_, reference)) {
    if (!Marked(new_, reference)) return Fetched::kNothingNew;
    if (Stored(reference)) return Fetched::kUser;
  }
  return ReadAtVisit(reference);
}

Fetched RecordSource::ReadAtVisit(std::int32_t reference) {
  database_.IsamGetRec(users_, reference, record_, /*no_refresh=*/true);
  if (!database_.IsamOK()) return Fetched::kUnreadable;
  user_ = UserFields{isam::UserName(record_), isam::UserDetail(record_),
                     isam::UserJoinDate(record_)};
  return Fetched::kUser;
}

}  // namespace joinbul3::driver
