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

}  // namespace joinbul3::platform
