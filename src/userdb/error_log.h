#pragma once
// ERROR.LOG in the current directory: one line per database failure, appended.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/file_system.h"

namespace joinbul3::userdb {

inline constexpr char kErrorLogName[] = "ERROR.LOG";
inline constexpr std::size_t kErrorMessageLimit = 120;

// The line as it is appended: the message cut to 120 characters, "  IsamError = ", the code in
// decimal, CR LF.
std::string ErrorLogLine(std::string_view message, std::int16_t code);

// Appends the line to ERROR.LOG, creating the file when it does not exist; never through a link,
// never emptying it (see FileSystem::OpenForAppend). A log that cannot be opened for appending
// is left alone and the line is dropped; one this call created and could not write is removed
// again. Logging never ends the run. The failure, when the line did not reach the log.
platform::OsError AppendErrorLog(platform::FileSystem& files, std::string_view message,
                                 std::int16_t code);

// The run's database failures: appended to ERROR.LOG, and said on standard error (why, and the
// line that was lost) when the log cannot take them, so no failure goes unreported.
class ErrorLog {
 public:
  ErrorLog(platform::FileSystem& files, platform::ConsoleDevice& errors)
      : files_(files), errors_(errors) {}
  void Append(std::string_view message, std::int16_t code);

 private:
  platform::FileSystem& files_;
  platform::ConsoleDevice& errors_;
};

}  // namespace joinbul3::userdb
