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

// Appends the line to ERROR.LOG, creating the file when it does not exist. A log that exists but
// cannot be opened for appending is left alone (never emptied) and the line is dropped; logging
// never ends the run. False when the line did not reach the log.
bool AppendErrorLog(platform::FileSystem& files, std::string_view message, std::int16_t code);

// The run's database failures: appended to ERROR.LOG, and said on standard error (with the line
// that was lost) when the log cannot take them, so no failure goes unreported.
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
