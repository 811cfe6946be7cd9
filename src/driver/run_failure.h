#pragma once
// Why a run did not complete: its exit status and the one line it writes on standard error,
// which names what failed, where on this host, and why in words. The builders below put the
// pieces of every such line together, so the run only says what failed.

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
  // "cannot open the user database C:\WC30\ALLUSERS (...): no such file (code 9903)"
  std::string what;
  // What it means for the bulletins when that is not the usual (empty): "; ...".
  std::string consequence;
};

// The consequence of a run that ended before it touched any file.
inline constexpr std::string_view kNothingReadOrWritten = "; nothing was read or written";

// The stderr line of a failure (see StderrLine): what failed, then what it means for the
// bulletins.
std::string FailureLine(const RunFailure& failure);

// A file the run could not use: "<doing> <name> (<place>)<after_name>: <reason>", as in "cannot
// write the bulletin C:\BULL\BULL1.BBS (/srv/bbs/BULL/BULL1.BBS): no space left on the device".
RunFailure FileFailure(int status, std::string_view doing, platform::FileSystem& files,
                       std::string_view dos_name, std::string_view reason,
                       std::string_view after_name = {});
// The same with the operating system's failure in words as the reason, and whose link or file
// stands behind it where the file system can tell (platform::FileReason).
RunFailure FileFailure(int status, std::string_view doing, platform::FileSystem& files,
                       std::string_view dos_name, platform::OsError error,
                       std::string_view after_name = {});
// The reason for a file another run held while this one waited: `held` for a lock that stayed,
// else the failure on `dos_name` in words.
std::string ReasonAfterWaiting(platform::FileSystem& files, std::string_view dos_name,
                               platform::OsError error, std::string_view held);

// The database failed: "<what>: <reason (code)>", and ", still after 51 attempts" when the lock
// retries ran out.
RunFailure DatabaseFailure(int status, std::string_view what, std::uint16_t code,
                           platform::OsError os_error, bool lock_retries_used_up = false);
// The database layer's code in words, with the operating system's failure where that tells
// more, and the code: "no such file (code 9903)".
std::string DatabaseReason(std::uint16_t code, platform::OsError os_error);

// A DOS name and where it leads on this host: "C:\BULL\BULL1.BBS (/srv/bbs/BULL/BULL1.BBS)", or
// with "(drive C: is not mapped; set JOINBUL3_DRIVE_C)" when no directory stands for its drive.
std::string NameAndPlace(platform::FileSystem& files, std::string_view dos_name);

}  // namespace joinbul3::driver
