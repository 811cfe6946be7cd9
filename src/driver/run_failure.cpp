/*
 * Builds the parts of a failure line and joins them. Both FileFailure overloads end in the one
 * that takes its reason in words; the other first turns the system error into words.
 * DatabaseFailure gets its reason from DatabaseReason in the same way. The failures built here
 * carry no consequence of their own, so FailureLine chooses one from the exit status.
 */
#include "driver/run_failure.h"

#include "isam/isam_codes.h"
#include "util/text.h"

namespace joinbul3::driver {

std::string FailureLine(const RunFailure& failure) {
  // A consequence set by the caller replaces this one and is not added to it. Each text brings its
  // own "; " because it is joined directly to what failed.
  const std::string_view usual = failure.exit_status == kExitNoWindows
                                     ? kNothingReadOrWritten
                                     : "; the bulletins were left as they were";
  return StderrLine(failure.what +
                    (failure.consequence.empty() ? std::string(usual) : failure.consequence));
}

RunFailure FileFailure(int status, std::string_view doing, platform::FileSystem& files,
                       std::string_view dos_name, std::string_view reason,
                       std::string_view after_name) {
  return RunFailure{status, std::string(doing) + " " + NameAndPlace(files, dos_name) +
                                std::string(after_name) + ": " + std::string(reason)};
}

RunFailure FileFailure(int status, std::string_view doing, platform::FileSystem& files,
                       std::string_view dos_name, platform::OsError error,
                       std::string_view after_name) {
  return FileFailure(status, doing, files, dos_name, platform::FileReason(files, dos_name, error),
                     after_name);
}

std::string ReasonAfterWaiting(platform::FileSystem& files, std::string_view dos_name,
                               platform::OsError error, std::string_view held) {
  return error == platform::OsError::kLockViolation ? std::string(held)
                                                    : platform::FileReason(files, dos_name, error);
}

RunFailure DatabaseFailure(int status, std::string_view what, std::uint16_t code,
                           platform::OsError os_error, bool lock_retries_used_up) {
  // The count is fixed text, so it must be changed by hand if the number of lock retries changes.
  return RunFailure{status, std::string(what) + ": " + DatabaseReason(code, os_error) +
                                (lock_retries_used_up ? ", still after 51 attempts" : "")};
}

std::string DatabaseReason(std::uint16_t code, platform::OsError os_error) {
  // What the operating system said is the more exact reason where there is one.
  std::string words;
  // Tested before the general system error below, which would otherwise win and leave out that the
  // index file is the one at fault.
  if (code == isam::CodeValue(isam::IsamCode::kDataHeaderFlagSet) &&
      os_error != platform::OsError::kNone) {
    words = std::string("the index file cannot be opened: ") + platform::OsReason(os_error);
  } else if (os_error != platform::OsError::kNone) {
    words = platform::OsReason(os_error);
  } else if (const char* text = isam::CodeWords(code)) {
    words = text;
  } else {
    // Reached when there is no system error and CodeWords returns null for the code; the number
    // added below still identifies it.
    words = "database failure";
  }
  return words + " (code " + LongToText(code) + ")";
}

std::string NameAndPlace(platform::FileSystem& files, std::string_view dos_name) {
  const std::string place = files.HostPath(dos_name);
  if (!place.empty()) return std::string(dos_name) + " (" + place + ")";
  // The length is tested first so that a name of one character or none is not read past its end.
  // "c:\BULL" gives drive C and JOINBUL3_DRIVE_C.
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    const char drive = static_cast<char>(UpcaseChar(static_cast<unsigned char>(dos_name[0])));
    return std::string(dos_name) + " (drive " + drive + ": is not mapped; set JOINBUL3_DRIVE_" +
           drive + ")";
  }
  return std::string(dos_name);
}

}  // namespace joinbul3::driver
