#pragma once
// Where the new-user scan takes the record of each user it visits.
//
// At the visit, by default: one read of the record when its index entry is visited, which a
// console that shows every user's name needs anyway.
//
// Read ahead, where nothing shows the users who are not new, index first: a walk over index 1
// notes which records it references (a bit a record, as far as the data file holds records);
// then the data file is read in windows of kWindowBytes, only the windows that hold a referenced
// record and never past the highest one, mapped where the file allows it so that the bytes of
// records nobody references are not even read. Of the referenced records it notes which hold a
// user who joined on or after the cutoff day, and keeps those users' fields, as far as a bounded
// store holds them. The walk of the scan then reads at its visit only the records of new users
// the store could not take, of windows that could not be read, and of entries the first walk did
// not meet (another station added them meanwhile), and passes the rest by. A board so costs
// what reading the referenced part of its files costs, not one read at a random place per user.
// The notes take a little over two bits a record; the notes and the store's memory together at
// most kStoreBytes (new_user_store.h).
//
// On a shared set every window is read under one refresh (the station's own slot locked), so no
// copy is of a record that another station was writing. A set that may clear its change bits
// drops its copies the moment a refresh shows that another station changed the data file; the
// records are read at their visits from then on, until as many have been read so as it costs to
// read ahead again, which it then does. A set open only for reading cannot clear its bits and so
// cannot tell one change from the next: it keeps its copies, each a record as the board held it
// at a moment of the run. On a shared set every record, copy or read, is also checked against
// the key of the entry it was fetched for: a record whose name does not give the key belongs to
// another user than the entry (the slot was freed and taken again meanwhile), and the scan
// steps again (Fetched::kNotItsEntry).

#include <cstdint>
#include <functional>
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
  kNotItsEntry,  // the record holds another user than the entry's key names (shared sets)
};

class RecordSource {
 public:
  // Records of the set's own length, at most the buffer's, are read into `buffer`. The notes
  // and the store together take at most `store_bytes` of memory; the store puts what does not
  // fit in a temporary file of `temporary_files` (none: it keeps only what fits).
  RecordSource(isam::Layer& database, isam::IsamFileSet* users, std::span<std::uint8_t> buffer,
               platform::FileSystem* temporary_files, std::size_t store_bytes = kStoreBytes);

  // The set is shared with other stations, which free slots and take them again: every record
  // is checked against the key of its entry (index 1's key is the name upper-cased and cut to
  // the key length), and the first walk holds the station's lock for kStepsPerRefresh steps at
  // most (scan.h).
  void BesideStations();
  // Stops checking: the board's index 1 holds something else than the names.
  void StopCheckingNames() { check_names_ = false; }
  // Whether `name` gives `key` (always, when names are not checked).
  bool NameFitsKey(std::string_view name, std::string_view key) const;
  bool checks_names() const { return check_names_; }

  // Runs an operation of the layer again while it fails with a lock-class code and the run's
  // retry rule allows it.
  using Repeat = std::function<void(const std::function<void()>&)>;

  // Reads ahead for users who joined on or after `cutoff_day`, every operation under `repeat`.
  // False when the set does not suit it (a record length of 0 or above kWindowBytes / 2, more
  // than kMostRecordsAhead records, a failure to learn its length or to walk the index): records
  // are then read at each visit.
  bool ReadAhead(DayNumber cutoff_day, const Repeat& repeat);
  // To be called after every operation that refreshed a shared set and before its entries are
  // visited: drops copies a change of the data file made stale, and reads ahead again once the
  // visits since have paid for it.
  void Refreshed();

  // Whether the read ahead's answers hold for steps made under a refresh after which the set
  // had seen `data_changes`: always on a set no other station shares; beside stations only
  // while no change showed since the copies were taken (or were last found to hold).
  bool CopiesHoldAt(std::uint64_t data_changes) const {
    return !shared_ ||
           data_changes == (keeps_copies_ ? changes_before_copies_ : changes_seen_);
  }
  // Whether the read ahead answers the entry of `reference` with kNotNewcomer. Where the
  // copies hold at the refresh of a step, that answer stands from the step to its visit (no
  // refresh lies between them), so the walk can pass such an entry by as it steps, without
  // copying it.
  bool PassesBy(std::int32_t reference) const {
    return ahead_ && reference >= 0 && reference < records_ahead_ &&
           Marked(referenced_, reference) && !Marked(new_, reference) &&
           (!any_failed_window_ || !Marked(failed_windows_, WindowOf(reference)));
  }
  // The record of the entry (`key`, `reference`) as read ahead; nothing when it must be read at
  // its visit. New users the store's memory could not hold are found fastest when the entries
  // come in the walk's order, with their keys.
  std::optional<Fetched> FetchAhead(std::int32_t reference, std::string_view key);
  Fetched ReadAtVisit(std::int32_t reference, std::string_view key);
  Fetched Fetch(std::int32_t reference, std::string_view key) {
    const std::optional<Fetched> ahead = FetchAhead(reference, key);
    return ahead ? *ahead : ReadAtVisit(reference, key);
  }
  const isam::UserFields& user() const { return user_; }
  // The record the buffer holds (read there by the layer), as Fetch would give it.
  const isam::UserFields& DecodeBuffer();
  std::span<std::uint8_t> buffer() const { return record_; }

  // For tests and the benchmark.
  std::int64_t reads_at_visit() const { return reads_at_visit_; }
  int read_aheads() const { return read_aheads_; }
  int drops() const { return drops_; }

  static constexpr std::size_t kWindowBytes = 2 * 1024 * 1024;  // one mapping's worth
  static constexpr std::int64_t kMostRecordsAhead = 16 << 20;
  static constexpr std::size_t kStoreBytes = 3 << 20;  // the notes and the new users' fields

 private:
  static bool Marked(const std::vector<std::uint64_t>& bits, std::int64_t at) {
    return (bits[static_cast<std::size_t>(at / 64)] >> (at % 64)) & 1u;
  }
  static void Mark(std::vector<std::uint64_t>& bits, std::int64_t at) {
    bits[static_cast<std::size_t>(at / 64)] |= std::uint64_t{1} << (at % 64);
  }
  class ReferenceNotes;
  class WindowReader;
  bool NoteReferences(std::int64_t records);
  bool ReadWindows();
  Repeat repeat_;
  std::int64_t WindowOf(std::int64_t record) const {
    return record * length_ / static_cast<std::int64_t>(kWindowBytes);
  }
  // How many of the records below `record` hold a new user.
  std::int64_t NewBelow(std::int64_t record) const;

  isam::Layer& database_;
  isam::IsamFileSet* users_;
  std::span<std::uint8_t> record_;
  platform::FileSystem* temporary_files_;
  std::size_t store_bytes_;
  std::int32_t length_ = 0;  // the record length, once read ahead
  DayNumber cutoff_day_ = kInvalidDayNumber;
  bool shared_ = false;
  bool check_names_ = false;
  std::int32_t key_length_ = 0;
  std::int32_t spill_key_length_ = 0;
  bool keeps_copies_ = false;  // a set that cannot tell a change from the next keeps them

  bool ahead_ = false;  // the copies stand
  std::int64_t records_ = 0;        // records the data file held when the first walk began
  std::int64_t records_ahead_ = 0;  // records 0 .. records_ahead_ - 1 were read ahead
  // The first walk's notes: the records it referenced, how many, and the highest.
  std::vector<std::uint64_t> referenced_;
  std::int64_t referenced_count_ = 0;
  std::int64_t highest_ = -1;
  // The windows' notes. A referenced record read ahead holds a new user when its bit in new_ is
  // set; a window that could not be read has its bit in failed_windows_, and its records are
  // read at their visits. Every new user below stored_below_ is kept (the store is full from
  // there on), so the nth one set in new_ is the nth one kept; new_below_block_ counts those
  // below each block of 512 records.
  std::vector<std::uint64_t> new_;
  std::vector<std::uint64_t> failed_windows_;
  bool any_failed_window_ = false;
  std::vector<std::uint32_t> new_below_block_;
  std::int64_t stored_below_ = 0;
  std::optional<NewUserStore> store_;
  std::uint64_t changes_seen_ = 0;  // the layer's count of data-file changes the copies are of
  std::uint64_t changes_before_copies_ = 0;  // the count when the first window was read

  std::int64_t reads_at_visit_ = 0;
  std::int64_t reads_since_drop_ = 0;
  int read_aheads_ = 0;
  int drops_ = 0;
  isam::UserFields user_;
};

}  // namespace joinbul3::scan
