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
// notes take a little over a bit a record; the notes and the store's memory together at most
// kStoreBytes (new_user_store.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "platform/file_system.h"
#include "scan/new_user_store.h"
#include "util/dates.h"

namespace joinbul3::scan {

enum class Fetched {
  kUser,         // user() holds its fields
  kNotNewcomer,  // read ahead: it holds no new user, and nothing shows it
  kUnreadable,   // the layer's status tells why
};

class RecordSource {
 public:
  // Records of the set's own length, at most the buffer's, are read into `buffer`. The notes
  // and the store together take at most `store_bytes` of memory; the store puts what does not
  // fit in a temporary file of `temporary_files` (none: it keeps only what fits).
  RecordSource(isam::Layer& database, isam::IsamFileSet* users, std::span<std::uint8_t> buffer,
               platform::FileSystem* temporary_files, std::size_t store_bytes = kStoreBytes);

  // Reads the data file ahead for users who joined on or after `cutoff_day`. False when the
  // set does not suit it (a record length of 0 or above 64 KiB, more than 16 million records,
  // a failure to learn its length): records are then read at each visit.
  bool ReadAhead(DayNumber cutoff_day);

  Fetched Fetch(std::int32_t reference);
  const isam::UserFields& user() const { return user_; }

  static constexpr std::size_t kPieceBytes = 128 * 1024;  // stays in the cache as it is read
  static constexpr std::int64_t kMostRecordsAhead = 16 << 20;
  static constexpr std::size_t kStoreBytes = 4 << 20;  // the notes and the new users' fields

 private:
  static bool Marked(const std::vector<std::uint64_t>& bits, std::int64_t at) {
    return (bits[static_cast<std::size_t>(at / 64)] >> (at % 64)) & 1u;
  }
  static void Mark(std::vector<std::uint64_t>& bits, std::int64_t at) {
    bits[static_cast<std::size_t>(at / 64)] |= std::uint64_t{1} << (at % 64);
  }
  Fetched ReadAtVisit(std::int32_t reference);
  // How many of the records below `record` hold a new user.
  std::int64_t NewBelow(std::int64_t record) const;

  isam::Layer& database_;
  isam::IsamFileSet* users_;
  std::span<std::uint8_t> record_;
  platform::FileSystem* temporary_files_;
  std::size_t store_bytes_;
  bool read_ahead_ = false;
  std::int32_t records_per_piece_ = 1;
  std::int64_t records_ahead_ = 0;  // records 0 .. records_ahead_ - 1 were read ahead
  // The notes. A record read ahead holds a new user when its bit in new_ is set; the records of
  // a piece that could not be read have no bit, and that piece's bit in failed_pieces_. Every
  // new user below stored_below_ is kept (the store is full from there on), so the nth one set
  // in new_ is the nth one kept; new_below_block_ counts those below each block of 512 records.
  std::vector<std::uint64_t> new_;
  std::vector<std::uint64_t> failed_pieces_;
  std::vector<std::uint32_t> new_below_block_;
  std::int64_t stored_below_ = 0;
  std::optional<NewUserStore> store_;
  isam::UserFields user_;
};

}  // namespace joinbul3::scan
