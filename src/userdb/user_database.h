#pragma once
// src/userdb owns the program's side of the user database: the configuration MAKEWILD.DAT with
// its codec (config), the start of the layer, the open of ALLUSERS under the retry rule, the
// record-length check and the close (user_database), and ERROR.LOG (error_log). How the program
// uses the database layer goes here; the layer itself is src/isam.
//
// The program's side of the user database: starting the layer, opening ALLUSERS with the retry
// rule, the record-length check, and the close at the end of the run.

#include <cstdint>
#include <memory>

#include "isam/isam.h"
#include "platform/file_system.h"
#include "platform/pause.h"
#include "platform/random_source.h"
#include "screen/console.h"
#include "userdb/config.h"
#include "userdb/error_log.h"

namespace joinbul3::userdb {

inline constexpr std::int32_t kPageBufferMemory = (1 << 30) + 200;  // minimum mode, 200 free
inline constexpr int kLockRetries = 50;
inline constexpr unsigned kRetryPauseBase = 500;
inline constexpr std::uint32_t kRetryPauseSpread = 500;
inline constexpr std::int16_t kRecordSizeMismatchCode = 888;
inline constexpr std::uint16_t kLargestNodeNumber = 250;
inline constexpr char kUserDatabaseName[] = "ALLUSERS";

// The layer, the open set (null until an open succeeds) and the retry counter of the run.
struct UserDatabase {
  UserDatabase(platform::FileSystem& files, platform::Pause& pause) : isam(files, pause) {}
  isam::Layer isam;
  isam::IsamFileSet* users = nullptr;
  int retry_counter = 0;
};

struct DatabaseStart {
  std::unique_ptr<UserDatabase> database;  // null when the run ends here
  bool node_out_of_range = false;          // above 250, whatever the start gave
  std::uint16_t code = 0;                  // the layer's start failure
};

// Starts the layer with the configured network type and node. When the run ends here the
// console holds the reason ("Invalid NodeId Number.  Node number out of range", or
// "Insufficient memory for pagestack " and the code).
DatabaseStart StartUserDatabase(screen::Console& console, platform::FileSystem& files,
                                platform::Pause& pause, const ConfigRec& config);

// The name the database is opened under: DatabaseDir followed by "ALLUSERS", cut to the 192
// characters the layer takes.
std::string UserDatabaseName(const ConfigRec& config);

// The retry rule of the run: an operation on the database that failed with a code of the lock
// class (2) is repeated after a pause of 500 to 999 ms, at most 50 times in a row. The counter
// is the run's (UserDatabase::retry_counter): every outcome outside the lock class resets it.
class LockRetry {
 public:
  LockRetry(UserDatabase& database, ErrorLog& log, platform::Pause& pause,
            platform::RandomSource& random)
      : database_(database), log_(log), pause_(pause), random_(random) {}

  // After an operation: an outcome outside the lock class resets the counter and says no; a
  // lock-class failure is counted, paused for, and then true: the operation is to be repeated.
  // Once 50 repeats are used up, logs "Unable to lock file " with the code and says no.
  bool PausedForRetry();
  bool used_up() const { return used_up_; }
  // The code whose repeats were used up (0 while they are not): what the run reports, whatever
  // operations came after it.
  std::uint16_t used_up_code() const { return used_up_code_; }

 private:
  UserDatabase& database_;
  ErrorLog& log_;
  platform::Pause& pause_;
  platform::RandomSource& random_;
  bool used_up_ = false;
  std::uint16_t used_up_code_ = 0;
};

struct DatabaseOpening {
  bool opened = false;
  // Opened for reading only: its data or index file could not be opened for writing.
  bool read_only = false;
  std::uint16_t code = 0;  // the open's failure, when not opened
  platform::OsError os_error = platform::OsError::kNone;  // the operating system's, behind it
  std::string failed_file;  // the DOS name of the file it happened to, where the layer noted it
  bool lock_retries_used_up = false;
  std::int32_t record_length = 0;
  bool record_length_matches = false;  // checked only once opened
};

// Opens DatabaseDir + "ALLUSERS" under the retry rule; a database that may be read but not
// written is opened read-only. Then checks the record length. Failures go to the error log; a
// failed open is not followed by a record-length line (the length was never read).
DatabaseOpening OpenUserDatabase(UserDatabase& database, ErrorLog& log, platform::Pause& pause,
                                 platform::RandomSource& random, const ConfigRec& config);

// The end of the run: IsamCloseSet, then IsamExit; results ignored.
void CloseUserDatabase(UserDatabase& database);

}  // namespace joinbul3::userdb
