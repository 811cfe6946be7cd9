/*
 * Turns errno values into OsError, and OsError into a wording or a yes-or-no answer. A raw errno
 * enters through OsErrorFromErrno, where the context settles the values whose meaning depends on
 * the call that failed; the resulting OsError can then be given to NoStationExplains or OsReason.
 * The functions keep no state and do not read errno themselves, so a caller has to pass the value
 * before another call overwrites it.
 */
#include "platform/os_error.h"

#include <cerrno>

namespace joinbul3::platform {

// DOS knows "drive not ready" for a device that does not answer; here that is a missing medium,
// a device or address that is gone, or a network file server that cannot be reached. EIO is a
// device that answered with a failure (a bad sector, say).
OsError OsErrorFromErrno(int error_number, ErrnoContext context) {
  switch (error_number) {
    case 0:
      return OsError::kNone;
    case ENOENT:
      return OsError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return OsError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return OsError::kTooManyOpenFiles;
    case EACCES:
      // POSIX lets fcntl report a lock conflict as EACCES or as EAGAIN, so under kLock both become
      // kLockViolation. Outside kLock they part: EACCES gives kAccessDenied, EAGAIN gives kOther.
      return context == ErrnoContext::kLock ? OsError::kLockViolation : OsError::kAccessDenied;
    case EPERM:
      return OsError::kAccessDenied;
    case EROFS:
      return OsError::kReadOnlyFileSystem;
    case EISDIR:
      return OsError::kIsDirectory;
    case EEXIST:
      return OsError::kAlreadyExists;
    case EIO:
      return OsError::kIoError;
    case EBADF:
      return OsError::kInvalidHandle;
    case EINVAL:
      return context == ErrnoContext::kOpen ? OsError::kInvalidAccess : OsError::kOther;
    case EAGAIN:
      return context == ErrnoContext::kLock ? OsError::kLockViolation : OsError::kOther;
    case ETXTBSY:
      return OsError::kSharingViolation;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return OsError::kDriveNotReady;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OsError::kDiskFull;
    default:
      // EINTR has no case and would end up here, so loops that retry after a signal must test for
      // it before they map the error.
      return OsError::kOther;
  }
}

// kSharingViolation and kLockViolation give false, since another process can cause them and end
// them; so does plain kAccessDenied.
bool NoStationExplains(OsError error) {
  return error == OsError::kLinkRefused || error == OsError::kIsDirectory ||
         error == OsError::kNotAFile || error == OsError::kOwnedByOther;
}

const char* OsReason(OsError error) {
  // Without a default label the compiler can warn when a new OsError has no wording; the return
  // after the switch serves only values outside the enumeration.
  switch (error) {
    case OsError::kNone: return "no operating-system failure";
    case OsError::kFileNotFound: return "no such file";
    case OsError::kPathNotFound: return "no such directory";
    case OsError::kTooManyOpenFiles: return "too many open files";
    case OsError::kAccessDenied: return "permission denied";
    case OsError::kInvalidHandle: return "invalid file handle";
    case OsError::kInvalidAccess: return "access mode refused";
    case OsError::kDriveNotReady: return "the device or server does not answer";
    case OsError::kSharingViolation: return "the file is in use";
    case OsError::kLockViolation: return "locked by another process";
    case OsError::kDiskFull: return "no space left on the device";
    case OsError::kIsDirectory: return "it is a directory, not a file";
    case OsError::kNotAFile: return "it is not a file (a FIFO, socket or device)";
    case OsError::kAlreadyExists: return "a file of that name is in the way";
    case OsError::kReadOnlyFileSystem: return "the file system is read-only";
    case OsError::kIoError: return "input/output error";
    case OsError::kLinkRefused: return "a link that joinbul3 does not follow";
    case OsError::kOwnedByOther:
      return "another user's file of that name is in the way, and this user may not remove it";
    case OsError::kOther: return "an operating-system call failed";
  }
  return "operating-system failure";
}

}  // namespace joinbul3::platform
