#pragma once
// Where the new-user scan takes the record of each user it visits.
//
// At the visit, by default: one read of the record when its index entry is visited, which a
// shared set needs (another station may change the file meanwhile) and a console that shows
// every user's name needs anyway.
//
// Read ahead, where nothing shows the users who are not new: the data file is read once from
// its start to its end, in large pieces, before the walk, noting which records hold a user who
// joined on or after the cutoff day, and which could not be read whole. The new users' fields
// are kept, as far as a bounded store holds them; the walk then reads at its visit only the
// records of new users the store could not take and of those that could not be read ahead (so
// the failure of an unreadable one is what it would be at the visit), and passes the rest by. A
// board then costs what reading its files costs, not one read at a random place per user. The
// notes take two bits a record; the store at most kStoreBytes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "util/dates.h"

namespace joinbul3::driver {

enum class Fetched {
  kUser,        // user() holds its fields
  kNothingNew,  // read ahead: it holds no new user, and nothing shows it
  kUnreadable,  // the layer's status tells why
};

// The fields of a user record the scan uses (views into the record or the store).
struct UserFields {
  std::string_view name;
  std::string_view detail;
  std::uint16_t join_date = 0;
};

class RecordSource {
 public:
  // Records of the set's own length, at most the buffer's, are read into `buffer`. The notes
  // and the store together take at most `store_bytes`.
  RecordSource(isam::Isam& database, isam::IsamFileSet* users, std::span<std::uint8_t> buffer,
               std::size_t store_bytes = kStoreBytes);

  // Reads the data file ahead for users who joined on or after `cutoff_day`. False when the
  // set does not suit it (a record length of 0 or above 64 KiB, more than 16 million records,
  // a failure to learn its length): records are then read at each visit.
  bool ReadAhead(DayNumber cutoff_day);

  Fetched Fetch(std::int32_t reference);
  const UserFields& user() const { return user_; }

  static constexpr std::size_t kPieceBytes = 128 * 1024;  // stays in the cache as it is read
  static constexpr std::int64_t kMostRecordsAhead = 16 << 20;
  static constexpr std::size_t kStoreBytes = 5 << 20;  // the notes and the new users' fields

 private:
  bool Marked(const std::vector<std::uint64_t>& bits, std::int32_t record) const {
    const auto at = static_cast<std::size_t>(record);
    return (bits[at / 64] >> (at % 64)) & 1u;
  }
  static void Mark(std::vector<std::uint64_t>& bits, std::int64_t record) {
    const auto at = static_cast<std::size_t>(record);
    bits[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  Fetched ReadAtVisit(std::int32_t reference);
  // Keeps a new user's fields; false when the store is full.
  bool Store(std::int32_t reference, std::span<const std::uint8_t> record);
  bool Stored(std::int32_t reference);

  isam::Isam& database_;
  isam::IsamFileSet* users_;
  std::span<std::uint8_t> record_;
  std::size_t store_bytes_;
  bool read_ahead_ = false;
  std::int64_t records_ahead_ = 0;     // records 0 .. records_ahead_ - 1 were read ahead
  std::vector<std::uint64_t> new_;     // joined on or after the cutoff
  std::vector<std::uint64_t> reread_;  // not read whole ahead, or not stored: read at the visit
  // The stored users, in record order: their record numbers, where each one's fields start, and
  // the fields (a name's length byte and bytes, a detail's, the join date in 2 bytes).
  std::vector<std::int32_t> stored_references_;
  std::vector<std::uint32_t> stored_at_;
  std::vector<std::uint8_t> stored_fields_;
  UserFields user_;
};

}  // namespace joinbul3::driver
