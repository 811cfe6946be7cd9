/*
 * Builds one text line per database failure and appends it to the log in the current directory.
 * ErrorLog::Append hands the work to AppendErrorLog and, if that returns an error, writes the
 * reason and the lost line to the error console instead. Both paths build the line with
 * ErrorLogLine, so the wording is the same.
 */
#include "userdb/error_log.h"

#include <span>

#include "util/text.h"

namespace joinbul3::userdb {

std::string ErrorLogLine(std::string_view message, std::int16_t code) {
  // Only the message is cut, before the suffix is added, so a long message cannot push out the
  // code.
  std::string line(message.substr(0, kErrorMessageLimit));
  line += "  IsamError = ";
  line += LongToText(code);
  line += "\r\n";
  return line;
}

platform::OsError AppendErrorLog(platform::FileSystem& files, std::string_view message,
                                 std::int16_t code) {
  bool created = false;
  platform::OpenResult log = files.OpenForAppend(kErrorLogName, created);
  if (!log.file) return log.error;
  const std::string line = ErrorLogLine(message, code);
  const platform::IoResult written = log.file->Write(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  platform::OsError error = written.error;
  // A short write that carries no error of its own is reported as a full disk.
  if (error == platform::OsError::kNone && written.count < line.size()) {
    error = platform::OsError::kDiskFull;
  }
  const platform::OsError closed = log.file->Close();
  // The close result counts only when nothing failed earlier, so the first failure is the one
  // returned.
  if (error == platform::OsError::kNone) error = closed;
  // A log this run made and could not fill would stand there empty or cut short.
  if (error != platform::OsError::kNone && created) files.Delete(kErrorLogName);
  return error;
}

void ErrorLog::Append(std::string_view message, std::int16_t code) {
  const platform::OsError error = AppendErrorLog(files_, message, code);
  if (error == platform::OsError::kNone) return;
  std::string line = ErrorLogLine(message, code);
  // Relies on ErrorLogLine ending every line with exactly these two characters.
  line.resize(line.size() - 2);  // the log's CR LF
  const std::string where = files_.HostPath(kErrorLogName);
  errors_.Write(StderrLine("cannot write ERROR.LOG" + (where.empty() ? "" : " (" + where + ")") +
                           ": " + platform::FileReason(files_, kErrorLogName, error) +
                           "; the line was: " + line));
  errors_.Flush();
}

}  // namespace joinbul3::userdb
