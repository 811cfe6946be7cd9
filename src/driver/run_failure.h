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

// "joinbul3: " + the text with its control bytes escaped + a line end: every line the program
// writes on standard error, so that each stays one line whatever names it holds.
std::string StderrLine(std::string_view text);
// The stderr line of a failure: what failed, then what it means for the bulletins.
std::string FailureLine(const RunFailure& failure);

// The operating system's failure in words.
std::string OsReason(platform::OsError error);
// The same for a failure on `dos_name`, with whose link or file stands behind it where the file
// system can tell ("...: /srv/bbs/BULL1.BBS is a symbolic link of user nobody (65534)").
std::string FileReason(platform::FileSystem& files, std::string_view dos_name,
                       platform::OsError error);
// The words for a culprit the file system named: ": PATH is a symbolic link of USER" (empty
// when it named none).
std::string CulpritWords(const platform::Culprit& culprit);
// The database layer's code in words, with the operating system's failure where that tells
// more, and the code: "no such file (9903)".
std::string DatabaseReason(std::uint16_t code, platform::OsError os_error);

// A DOS name and where it leads on this host: "C:\BULL\BULL1.BBS (/srv/bbs/BULL/BULL1.BBS)", or
// with "(drive C: is not mapped; set JOINBUL3_DRIVE_C)" when no directory stands for its drive.
std::string NameAndPlace(platform::FileSystem& files, std::string_view dos_name);

}  // namespace joinbul3::driver
