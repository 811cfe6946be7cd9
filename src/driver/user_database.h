#pragma once
// The program's side of the user database: starting the layer, opening ALLUSERS with the retry
// rule, the record-length check, and the close at the end of the run.

#include <cstdint>
#include <memory>

#include "driver/config.h"
#include "isam/isam.h"
#include "platform/file_system.h"
#include "platform/pause.h"
#include "platform/random_source.h"
#include "screen/console.h"

namespace joinbul3::driver {

inline constexpr std::int32_t kPageBufferMemory = (1 << 30) + 200;  // minimum mode, 200 free
inline constexpr int kLockRetries = 50;
inline constexpr unsigned kRetryPauseBase = 500;
inline constexpr std::uint32_t kRetryPauseSpread = 500;
inline constexpr std::int16_t kRecordSizeMismatchCode = 888;
inline constexpr std::uint16_t kLargestNodeNumber = 250;

// The layer, the open set (null until an open succeeds) and the retry counter of the run.
struct UserDatabase {
  UserDatabase(platform::FileSystem& files, platform::Pause& pause) : isam(files, pause) {}
  isam::Isam isam;
  isam::IsamFileSet* users = nullptr;
  int retry_counter = 0;
};

// Starts the layer with the configured network type and node. Null when the run ends here; the
// console then holds the reason ("Invalid NodeId Number.  Node number out of range", or
// "Insufficient memory for pagestack " and the code).
std::unique_ptr<UserDatabase> StartUserDatabase(screen::Console& console,
                                                platform::FileSystem& files,
                                                platform::Pause& pause,
                                                const ConfigRec& config);

// Opens DatabaseDir + "ALLUSERS", repeating after a pause of 500 to 999 ms while the failure is
// of the lock class (at most 50 repeats), then checks the record length. Failures go to
// ERROR.LOG; the run goes on either way.
void OpenUserDatabase(UserDatabase& database, platform::FileSystem& files,
                      platform::Pause& pause, platform::RandomSource& random,
                      const ConfigRec& config);

// The end of the run: IsamCloseSet, then IsamExit; results ignored.
void CloseUserDatabase(UserDatabase& database);

}  // namespace joinbul3::driver
