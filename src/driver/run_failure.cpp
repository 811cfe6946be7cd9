#include "driver/run_failure.h"

#include "util/text.h"

namespace joinbul3::driver {

std::string FailureLine(const RunFailure& failure) {
  const std::string_view usual = failure.exit_status == kExitNoWindows
                                     ? kNothingReadOrWritten
                                     : "; the bulletins were left as they were";
  return "joinbul3: " + failure.what +
         (failure.consequence.empty() ? std::string(usual) : failure.consequence) + "\n";
}

std::string OsReason(platform::OsError error) {
  using platform::OsError;
  switch (error) {
    case OsError::kNone: return "no operating-system failure";
    case OsError::kFileNotFound: return "no such file";
    case OsError::kPathNotFound: return "no such directory";
    case OsError::kTooManyOpenFiles: return "too many open files";
    case OsError::kAccessDenied: return "permission denied (or a read-only file or file system)";
    case OsError::kInvalidHandle: return "invalid file handle";
    case OsError::kInvalidAccess: return "access mode refused";
    case OsError::kDriveNotReady: return "the device or server does not answer";
    case OsError::kSharingViolation: return "the file is in use";
    case OsError::kLockViolation: return "locked by another process";
    case OsError::kDiskFull: return "no space left on the device";
    case OsError::kOther: return "input/output error";
  }
  return "operating-system failure";
}

namespace {

const char* CodeWords(std::uint16_t code) {
  switch (code) {
    case 888: return "its record length does not match the configuration";
    case 9901: return "too many open files";
    case 9903: return "no such file";
    case 9904: return "invalid file handle";
    case 9908: return "access mode refused";
    case 10010: return "the data file was left inconsistent (its header's save flag is set)";
    case 10060: return "the data file's header gives a key count outside 0 to 100";
    case 10070: return "a file is shorter than its contents say (damaged or cut off)";
    case 10110: return "the drive is not ready";
    case 10140: return "an operating-system call failed or moved fewer bytes than asked";
    case 10164: return "the database has no index 1 (its header gives no keys)";
    case 10120: case 10121: return "the index file's page size fits no key length";
    case 10180: return "the save file's log of an interrupted update is damaged";
    case 10190: return "the index is damaged";
    case 10310: return "the network type or node number cannot be used";
    case 10330: case 10355: return "another station holds the database locked";
    case 10340: case 10341: case 10342: return "a lock of the save file could not be released";
    case 10397: return "an operating-system failure on a shared database";
    case 10399: return "a lock conflict with another station";
    case 10430:
      return "an interrupted update must be replayed first, and the database may not be written";
    case 10440:
      return "its save file is missing, new or holds an interrupted update, and the database may "
             "not be written to put it right";
    default: return nullptr;
  }
}

}  // namespace

std::string DatabaseReason(std::uint16_t code, platform::OsError os_error) {
  // What the operating system said is the more exact reason where there is one.
  std::string words;
  if (code == 10010 && os_error != platform::OsError::kNone) {
    words = "the index file cannot be opened: " + OsReason(os_error);
  } else if (os_error != platform::OsError::kNone) {
    words = OsReason(os_error);
  } else if (const char* text = CodeWords(code)) {
    words = text;
  } else {
    words = "database failure";
  }
  return words + " (code " + LongToText(code) + ")";
}

std::string NameAndPlace(platform::FileSystem& files, std::string_view dos_name) {
  const std::string place = files.HostPath(dos_name);
  if (!place.empty()) return std::string(dos_name) + " (" + place + ")";
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    const char drive = static_cast<char>(UpcaseChar(static_cast<unsigned char>(dos_name[0])));
    return std::string(dos_name) + " (drive " + drive + ": is not mapped; set JOINBUL3_DRIVE_" +
           drive + ")";
  }
  return std::string(dos_name);
}

}  // namespace joinbul3::driver
