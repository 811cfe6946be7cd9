#include "userdb/error_log.h"

#include <span>

#include "util/text.h"

namespace joinbul3::userdb {

std::string ErrorLogLine(std::string_view message, std::int16_t code) {
  std::string line(message.substr(0, kErrorMessageLimit));
  line += "  IsamError = ";
  line += LongToText(code);
  line += "\r\n";
  return line;
}

bool AppendErrorLog(platform::FileSystem& files, std::string_view message, std::int16_t code) {
  platform::OpenResult log =
      files.Open(kErrorLogName, platform::Access::kReadWrite, platform::Sharing::kCompatibility);
  if (!log.file) {
    if (log.error != platform::OsError::kFileNotFound) return false;
    log = files.Create(kErrorLogName);
    if (!log.file) return false;
  }
  const platform::SizeResult size = log.file->Size();
  if (size.error != platform::OsError::kNone) {
    log.file->Close();
    return false;
  }
  const std::string line = ErrorLogLine(message, code);
  const platform::IoResult written = log.file->WriteAt(
      size.size,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()),
                                    line.size()));
  const bool closed = log.file->Close() == platform::OsError::kNone;
  return written.ok() && written.count == line.size() && closed;
}

void ErrorLog::Append(std::string_view message, std::int16_t code) {
  if (AppendErrorLog(files_, message, code)) return;
  std::string line = ErrorLogLine(message, code);
  line.resize(line.size() - 2);  // the log's CR LF
  const std::string where = files_.HostPath(kErrorLogName);
  errors_.Write("joinbul3: cannot write ERROR.LOG" + (where.empty() ? "" : " (" + where + ")") +
                "; the line was: " + line + "\n");
  errors_.Flush();
}

}  // namespace joinbul3::userdb
