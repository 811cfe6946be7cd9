/*
 * Appends one formatted line per failure to the log, creating it when it is missing; if it cannot
 * be opened, created or measured, the message is dropped and the caller is not told.
 */
#include "driver/error_log.h"

#include <span>

#include "util/text.h"

namespace joinbul3::driver {

std::string ErrorLogLine(std::string_view message, std::int16_t code) {
  // Only the message is cut, so the code and line end survive a long one.
  std::string line(message.substr(0, kErrorMessageLimit));
  line += "  IsamError = ";
  line += LongToText(code);
  line += "\r\n";
  return line;
}

void AppendErrorLog(platform::FileSystem& files, std::string_view message, std::int16_t code) {
  platform::OpenResult log =
      files.Open(kErrorLogName, platform::Access::kReadWrite, platform::Sharing::kCompatibility);
  if (!log.file) {
    // Only a missing file leads to Create; any other open error leaves the log alone.
    if (log.error != platform::OsError::kFileNotFound) return;
    log = files.Create(kErrorLogName);
    if (!log.file) return;
  }
  const platform::SizeResult size = log.file->Size();
  if (size.error != platform::OsError::kNone) {
    log.file->Close();
    return;
  }
  const std::string line = ErrorLogLine(message, code);
  log.file->WriteAt(size.size, std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  log.file->Close();
}

}  // namespace joinbul3::driver
