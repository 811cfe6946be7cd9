#include "scan/record_source.h"

#include <algorithm>
#include <bit>

#include "isam/user_record.h"

namespace joinbul3::scan {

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

namespace {

constexpr std::int64_t kBlockRecords = 512;  // records per count of new users below

std::size_t Words(std::int64_t bits) { return static_cast<std::size_t>(bits / 64 + 1); }

}  // namespace

bool RecordSource::ReadAhead(DayNumber cutoff_day) {
  const std::int32_t length = database_.IsamRecordLength(users_);
  if (!database_.IsamOK() || length <= 0 || static_cast<std::size_t>(length) > kPieceBytes / 2) {
    return false;
  }
  // The records the file holds now; it may still grow or shrink while it is read.
  const std::int64_t records = database_.IsamRecordCount(users_);
  if (!database_.IsamOK() || records > kMostRecordsAhead) return false;
  std::vector<std::uint8_t> piece(kPieceBytes);
  records_per_piece_ = static_cast<std::int32_t>(kPieceBytes / length);
  new_.assign(Words(records), 0);
  failed_pieces_.assign(Words(records / records_per_piece_), 0);
  new_below_block_.assign(static_cast<std::size_t>(records / kBlockRecords + 1), 0);
  // What the notes leave holds the new users' fields.
  const std::size_t notes = (new_.size() + failed_pieces_.size()) * sizeof(std::uint64_t) +
                            new_below_block_.size() * sizeof(std::uint32_t);
  store_.emplace(store_bytes_ > notes ? store_bytes_ - notes : 0, temporary_files_);
  stored_below_ = -1;  // until the store turns a user away

  const std::span<std::uint8_t> whole_piece =
      std::span<std::uint8_t>(piece).first(static_cast<std::size_t>(records_per_piece_) *
                                           static_cast<std::size_t>(length));
  records_ahead_ = records;
  for (std::int64_t first = 0; first < records; first += records_per_piece_) {
    const std::int32_t got =
        database_.IsamGetRecs(users_, static_cast<std::int32_t>(first), whole_piece);
    if (!database_.IsamOK()) {
      // A piece that could not be read: its records are read one by one at their visits.
      Mark(failed_pieces_, first / records_per_piece_);
      continue;
    }
    for (std::int64_t i = 0; i < got && first + i < records; ++i) {
      const std::span<const std::uint8_t> slot(
          piece.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(length),
          std::min<std::size_t>(static_cast<std::size_t>(length), record_.size()));
      if (BoardDateToDayNumber(isam::UserJoinDate(slot)) < cutoff_day) continue;
      Mark(new_, first + i);
      if (stored_below_ < 0 &&
          !store_->Add(isam::UserName(slot), isam::UserDetail(slot), isam::UserJoinDate(slot))) {
        stored_below_ = first + i;
      }
    }
    if (got < records_per_piece_) {
      // The file ended early (it shrank since its end was found): the rest at their visits.
      records_ahead_ = std::min(records, first + got);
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
  read_ahead_ = true;
  return true;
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

Fetched RecordSource::Fetch(std::int32_t reference) {
  if (read_ahead_ && reference >= 0 && reference < records_ahead_ &&
      !Marked(failed_pieces_, reference / records_per_piece_)) {
    if (!Marked(new_, reference)) return Fetched::kNotNewcomer;
    // A kept user whose fields cannot be read back is read at the visit like the rest.
    if (reference < stored_below_ && store_->Load(NewBelow(reference), user_)) {
      return Fetched::kUser;
    }
  }
  return ReadAtVisit(reference);
}

Fetched RecordSource::ReadAtVisit(std::int32_t reference) {
  database_.IsamGetRec(users_, reference, record_, /*no_refresh=*/true);
  if (!database_.IsamOK()) return Fetched::kUnreadable;
  user_ = isam::DecodeUserRecord(record_);
  return Fetched::kUser;
}

}  // namespace joinbul3::scan
