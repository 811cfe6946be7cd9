#pragma once
// src/scan owns the new-user scan: the walk over index 1 with its retries (scan), where each
// record is read, at its visit or ahead in one pass over the data file (record_source), the new
// users kept until the walk reaches them (new_user_store), and what the scan shows on the
// console (scan_console). ScanNewcomers is its one entry. How the users are found and read goes
// here; the database's layout is src/isam's, the run's steps src/driver's.
//
// The new-user scan: every entry of index 1 once, in ascending key order; every user who joined
// on or after the cutoff day goes to the work file and the console.

#include <cstdint>
#include <string>

#include "isam/isam.h"
#include "newcomer/work_file.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "screen/console.h"
#include "userdb/user_database.h"
#include "util/dates.h"

namespace joinbul3::scan {

struct ScanOutcome {
  std::int32_t newcomer_count = 0;  // entries appended to the work file
  // Records that could not be read: skipped, and counted so the run can say so.
  std::int64_t unreadable = 0;
  std::uint16_t first_unreadable_code = 0;
  // The walk ended on this code instead of the end of the index (0: it reached the end).
  std::uint16_t failure = 0;
  platform::OsError failure_os_error = platform::OsError::kNone;
  std::string failure_file;  // the DOS name of the file it happened to, where the layer noted it
  bool lock_retries_used_up = false;  // the failure was of the lock class, 51 times
  // How the records were had, for tests and the benchmark: read at their visits one by one,
  // and how often they were read ahead and the copies dropped for a change of the data file.
  std::int64_t reads_at_visit = 0;
  int read_aheads = 0;
  int read_ahead_drops = 0;
  bool read_whole() const { return unreadable == 0 && failure == 0; }
};

// What the scan works with: the open set and its layer, where the new users go, and the run's
// retry rule.
struct ScanInputs {
  isam::Layer& database;
  isam::IsamFileSet* users = nullptr;
  // Other stations may change the set meanwhile (network types 1 and 2): every record is read
  // at its visit.
  bool shared = false;
  // Where the read ahead may keep new users in a temporary file (null: it keeps none).
  platform::FileSystem* temporary_files = nullptr;
  DayNumber cutoff_day = kInvalidDayNumber;
  // The memory the read ahead keeps new users in (0: its own, record_source.h); tests make it
  // small to send them to the temporary file.
  std::size_t store_bytes = 0;
  newcomer::WorkFile& work_file;
  screen::Console& console;
  userdb::LockRetry& retry;
};

// Steps of the walk under one refresh: on a shared set the station's own slot stays locked for
// that many steps at most, and never while the scan pauses or writes to the console.
inline constexpr std::int32_t kStepsPerRefresh = 256;

// The scan walks index 1 in batches of up to kStepsPerRefresh steps under one refresh, and
// visits the entries of a batch once the layer has let go of the station's lock. It reads every
// record at its visit where a console that shows every user's name needs it, and reads the
// referenced records ahead otherwise (record_source.h): either way the console, the work file
// and the outcome are the same. A step (the search, a batch of steps along the index, a record
// read) that fails with a code of the lock class, as when another station holds the set for a
// moment, is repeated under the retry rule and the scan goes on from where it was; only when the
// repeats are used up does it end on that code. On a shared set a record whose name does not
// give its entry's key (another station gave the slot to a new user between the step and the
// read) is not listed: the step is made again from the entry before, with the record read under
// the same lock, and the walk goes on from there.
ScanOutcome ScanNewcomers(const ScanInputs& inputs);

}  // namespace joinbul3::scan
