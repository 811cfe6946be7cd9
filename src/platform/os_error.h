#pragma once
// Failures of operating-system calls, in the DOS terms the database layer maps to its codes.

#include <cstdint>

namespace joinbul3::platform {

enum class OsError : std::uint8_t {
  kNone = 0,
  kFileNotFound,       // DOS 2
  kPathNotFound,       // DOS 3
  kTooManyOpenFiles,   // DOS 4
  kAccessDenied,       // DOS 5
  kInvalidHandle,      // DOS 6
  kInvalidAccess,      // DOS 12
  kDriveNotReady,      // DOS 21 (a device that does not answer)
  kSharingViolation,   // DOS 32
  kLockViolation,      // DOS 33 (a byte-range lock held by someone else)
  kDiskFull,
  // Finer causes, each of which DOS would report as one of the above (access denied, mostly);
  // kept apart so that a message can name the true cause.
  kIsDirectory,          // a directory where a file was wanted
  kNotAFile,             // a FIFO, socket or device where a file was wanted
  kAlreadyExists,        // a name that had to be new was taken (each time it was cleared)
  kReadOnlyFileSystem,   // the file system is mounted read-only
  kIoError,              // the device reported a failure (a bad sector, say)
  kLinkRefused,          // a symbolic link or second name that is not followed (trusted_path.h)
  kOwnedByOther,         // another user's file stands in the way and may not be removed
  kOther,
};

// What the failed call was doing: a few errno values mean something else for an open or a lock.
enum class ErrnoContext : std::uint8_t {
  kGeneral,
  kOpen,  // EINVAL: the open flags were refused (invalid access)
  kLock,  // EAGAIN/EACCES: the region is locked by someone else
};

// The one place errno values become OsError.
OsError OsErrorFromErrno(int error_number, ErrnoContext context = ErrnoContext::kGeneral);

// The failure in words, for the messages of the program and its tools: "no such file".
const char* OsReason(OsError error);

// The failures that say what stands under a name on this host (a refused link, a directory or
// a special file, another user's file): no other station's lock explains them, so a shared
// database does not wait for them to pass.
bool NoStationExplains(OsError error);

}  // namespace joinbul3::platform
