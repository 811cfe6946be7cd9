/*
 * Starts the database layer, opens the user database and closes it at the end of the run.
 * StartUserDatabase comes first and its database must be non-null before OpenUserDatabase is
 * called. The open loops under LockRetry, which reads the layer's last outcome, so no other layer
 * call may come between an operation and PausedForRetry. The retry counter lives in UserDatabase
 * and is shared by every LockRetry made on it.
 */
#include "userdb/user_database.h"

#include <string>

#include "isam/file_names.h"
#include "isam/isam_codes.h"
#include "isam/user_record.h"
#include "userdb/error_log.h"
#include "util/text.h"

namespace joinbul3::userdb {

namespace {

// The operating system refused writing, not reading: a separate account's board or a read-only
// mount. Such a database is still read, without a write.
bool WritingRefused(platform::OsError error) {
  return error == platform::OsError::kAccessDenied ||
         error == platform::OsError::kReadOnlyFileSystem;
}

}  // namespace

// From a counter of 0, fifty lock failures in a row each pause and return true; the 51st logs and
// returns false. The counter then stays at 50, so a further lock failure gets no pause until some
// other outcome resets it.
bool LockRetry::PausedForRetry() {
  isam::Layer& isam = database_.isam;
  if (isam.IsamOK() || isam.IsamErrorClass() != isam::kClassRepeatable) {
    database_.retry_counter = 0;
    return false;
  }
  if (database_.retry_counter < kLockRetries) {
    ++database_.retry_counter;
    pause_.Milliseconds(kRetryPauseBase + random_.Below(kRetryPauseSpread));
    return true;
  }
  used_up_ = true;
  used_up_code_ = isam.IsamError();
  log_.Append("Unable to lock file ", static_cast<std::int16_t>(isam.IsamError()));
  return false;
}

DatabaseStart StartUserDatabase(screen::Console& console, platform::FileSystem& files,
                                platform::Pause& pause, const ConfigRec& config) {
  DatabaseStart start;
  start.database = std::make_unique<UserDatabase>(files, pause);
  isam::Layer& isam = start.database->isam;
  isam.SetNodeNumber(config.node_number);
  isam.IsamInit(config.network_type, kPageBufferMemory);
  // The start leaves node 0 for network type 0: the configured node is set again, so the range
  // check below judges it whatever the type.
  isam.SetNodeNumber(config.node_number);
  // Tested before the layer's own outcome, so a node of 251 is reported as out of range even if
  // the start failed too, and code stays 0.
  if (isam.NodeNumber() > kLargestNodeNumber) {
    console.WriteLine("Invalid NodeId Number.  Node number out of range");
    start.node_out_of_range = true;
    start.database.reset();
  } else if (!isam.IsamOK()) {
    console.WriteLine("Insufficient memory for pagestack " + LongToText(isam.IsamError()));
    // The code must be read before the reset, which destroys the layer that isam refers to.
    start.code = isam.IsamError();
    start.database.reset();
  }
  return start;
}

std::string UserDatabaseName(const ConfigRec& config) {
  // No separator is added, so DatabaseDir must end with its own. A prefix longer than 184
  // characters leaves less than the full eight-letter name within the limit of 192.
  return (config.database_dir + kUserDatabaseName).substr(0, isam::kSetNameLimit);
}

DatabaseOpening OpenUserDatabase(UserDatabase& database, ErrorLog& log, platform::Pause& pause,
                                 platform::RandomSource& random, const ConfigRec& config) {
  DatabaseOpening opening;
  isam::Layer& isam = database.isam;
  const std::string name = UserDatabaseName(config);
  isam::OpenOptions options{.save_mode = config.save_file_selector == 2,
                            .shared = config.network_type != 0};
  LockRetry retry(database, log, pause, random);
  do {
    isam.IsamOpenSet(database.users, name, options);
    if (!isam.IsamOK() && !options.read_only && WritingRefused(isam.DiagnosticOsError())) {
      // Stays set for later repeats, so once writing was refused each retry opens read-only
      // straight away. The second open replaces the outcome that PausedForRetry judges.
      options.read_only = true;
      isam.IsamOpenSet(database.users, name, options);
    }
  } while (retry.PausedForRetry());
  opening.lock_retries_used_up = retry.used_up();
  opening.read_only = options.read_only;
  if (!isam.IsamOK()) {
    opening.code = isam.IsamError();
    opening.os_error = isam.DiagnosticOsError();
    opening.failed_file = isam.DiagnosticFile();
    // When the retries ran out, this line follows the "Unable to lock file " line already logged.
    log.Append("Unable to open user database", static_cast<std::int16_t>(isam.IsamError()));
    return opening;
  }
  opening.opened = true;
  opening.record_length = isam.IsamRecordLength(database.users);
  opening.record_length_matches = isam::UserRecordLengthMatches(
      isam.IsamOK(), opening.record_length, config.user_rec_extra_count);
  // A mismatch leaves the set open and opened true, so the caller has to check both flags.
  if (!opening.record_length_matches) log.Append("User record size mismatch", kRecordSizeMismatchCode);
  return opening;
}

// The set is closed first, while the layer is still running.
void CloseUserDatabase(UserDatabase& database) {
  database.isam.IsamCloseSet(database.users);
  database.isam.IsamExit();
}

}  // namespace joinbul3::userdb
