/*
 * Maps an operating-system error in two stages: results that are the same for every call first,
 * then those that depend on the call.
 */
#include "isam/os_error_map.h"

namespace joinbul3::isam {

using platform::OsError;

IsamCode CodeForOsError(OsError error, OsCall call) {
  switch (error) {
    case OsError::kNone:
      return IsamCode::kNone;
    case OsError::kDriveNotReady:
      return IsamCode::kDriveNotReady;
    default:
      break;
  }
  // A delete that fails with kFileNotFound ends here as kOsFailure; only an open gets
  // kFileNotFound.
  if (call == OsCall::kOther) {
    return error == OsError::kInvalidHandle ? IsamCode::kInvalidHandle : IsamCode::kOsFailure;
  }
  switch (error) {
    case OsError::kFileNotFound:
    case OsError::kPathNotFound:
      return IsamCode::kFileNotFound;
    case OsError::kTooManyOpenFiles:
      return IsamCode::kTooManyOpenFiles;
    case OsError::kInvalidAccess:
      return IsamCode::kInvalidAccess;
    default:
      return IsamCode::kOsFailure;
  }
}

}  // namespace joinbul3::isam
