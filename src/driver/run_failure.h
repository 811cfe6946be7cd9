#pragma once
// Why a run did not complete: its exit status and the one line it writes on standard error,
// which names what failed, where on this host, and why in words.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/os_error.h"

namespace joinbul3::driver {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitNoWindows = 1;
inline constexpr int kExitDatabaseUnread = 2;
inline constexpr int kExitFilesUnwritten = 3;
inline constexpr int kExitConfigurationUnusable = 4;

struct RunFailure {
  RunFailure(int status, std::string what_failed, std::string other_consequence = {})
      : exit_status(status),
        what(std::move(what_failed)),
        consequence(std::move(other_consequence)) {}

  int exit_status = kExitComplete;
  std::string what;  // "cannot open the user database C:\WC30\ALLUSERS (...): no such file (9903)"
  // What it means for the bulletins when that is not the usual (empty): "; ...".
  std::string consequence;
};

// The consequence of a run that ended before it touched any file.
inline constexpr std::string_view kNothingReadOrWritten = "; nothing was read or written";

// "joinbul3: " + what + what it means for the bulletins + a line end.
std::string FailureLine(const RunFailure& failure);

// The operating system's failure in words.
std::string OsReason(platform::OsError error);
// The database layer's code in words, with the operating system's failure where that tells
// more, and the code: "no such file (9903)".
std::string DatabaseReason(std::uint16_t code, platform::OsError os_error);

// A DOS name and where it leads on this host: "C:\BULL\BULL1.BBS (/srv/bbs/BULL/BULL1.BBS)", or
// with "(drive C: is not mapped; set JOINBUL3_DRIVE_C)" when no directory stands for its drive.
std::string NameAndPlace(platform::FileSystem& files, std::string_view dos_name);

}  // namespace joinbul3::driver
