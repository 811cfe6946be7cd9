/*
 * Starts the database layer, opens the user database and closes it again. StartUserDatabase comes
 * first, as it creates the UserDatabase whose isam, file set and retry counter the other functions
 * share; when it returns null there is nothing to open or close. OpenUserDatabase returns no
 * result: it writes its failures to the error log and leaves the layer's status behind.
 */
#include "driver/user_database.h"

#include <string>

#include "driver/error_log.h"
#include "isam/user_record.h"
#include "util/text.h"

namespace joinbul3::driver {

namespace {

constexpr char kUserDatabaseName[] = "ALLUSERS";

// True when the open is to be repeated; logs the lock failure once the repeats are used up.
bool RetryOpen(UserDatabase& database, platform::FileSystem& files, platform::Pause& pause,
               platform::RandomSource& random) {
  isam::Isam& isam = database.isam;
  // Only error class 2 is retried. Success or another failure ends the loop and clears the
  // counter, while giving up on a lock leaves it at kLockRetries.
  if (isam.IsamOK() || isam.IsamErrorClass() != 2) {
    database.retry_counter = 0;
    return false;
  }
  if (database.retry_counter < kLockRetries) {
    ++database.retry_counter;
    // The random part keeps programs waiting for the same lock from retrying in step.
    pause.Milliseconds(kRetryPauseBase + random.Below(kRetryPauseSpread));
    return true;
  }
  AppendErrorLog(files, "Unable to lock file ", static_cast<std::int16_t>(isam.IsamError()));
  return false;
}

}  // namespace

std::unique_ptr<UserDatabase> StartUserDatabase(screen::Console& console,
                                                platform::FileSystem& files,
                                                platform::Pause& pause,
                                                const ConfigRec& config) {
  auto database = std::make_unique<UserDatabase>(files, pause);
  isam::Isam& isam = database->isam;
  isam.SetNodeNumber(config.node_number);
  isam.IsamInit(config.network_type, kPageBufferMemory);
  isam.SetNodeNumber(config.node_number);
  // Tested before the result of IsamInit, so a bad node number is the failure reported when both
  // are wrong.
  if (isam.NodeNumber() > kLargestNodeNumber) {
    console.WriteLine("Invalid NodeId Number.  Node number out of range");
    return nullptr;
  }
  if (!isam.IsamOK()) {
    console.WriteLine("Insufficient memory for pagestack " + LongToText(isam.IsamError()));
    return nullptr;
  }
  return database;
}

void OpenUserDatabase(UserDatabase& database, platform::FileSystem& files,
                      platform::Pause& pause, platform::RandomSource& random,
                      const ConfigRec& config) {
  isam::Isam& isam = database.isam;
  // No separator is added, so database_dir must end with its own, as in "C:\WC30\".
  const std::string name = config.database_dir + kUserDatabaseName;
  do {
    isam.IsamOpenSet(database.users, name,
                     {.save_mode = config.save_file_selector == 2,
                      .shared = config.network_type != 0});
  } while (RetryOpen(database, files, pause, random));
  // A lock that outlasted the retries is logged twice, by RetryOpen and here.
  if (!isam.IsamOK()) {
    AppendErrorLog(files, "Unable to open user database",
                   static_cast<std::int16_t>(isam.IsamError()));
  }
  const std::int32_t length = isam.IsamRecordLength(database.users);
  // Runs after a failed open too, so the status is passed along with the length.
  if (!isam::UserRecordLengthMatches(isam.IsamOK(), length, config.user_rec_extra_count)) {
    AppendErrorLog(files, "User record size mismatch", kRecordSizeMismatchCode);
  }
}

void CloseUserDatabase(UserDatabase& database) {
  // The set is closed while the layer is still running; IsamExit must come last.
  database.isam.IsamCloseSet(database.users);
  database.isam.IsamExit();
}

}  // namespace joinbul3::driver
