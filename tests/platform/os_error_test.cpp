/*
 * Checks how errno values become OsError values and how each OsError is put into words. A table
 * runs OsErrorFromErrno over pairs of error number and context, a shorter test leaves the context
 * out, and the last one walks the enum by number and collects what OsReason says. The tests share
 * no state and can run in any order.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace joinbul3::platform {
namespace {

TEST(OsErrorFromErrno, MapsByMeaning) {
  using C = ErrnoContext;
  // The context decides where one errno has several meanings: EACCES is a refusal in general but a
  // conflicting lock under kLock, since POSIX lets fcntl report a held lock as either EACCES or
  // EAGAIN. Numbers without a meaning here, such as 12345, end in kOther.
  static const struct {
    int error_number;
    ErrnoContext context;
    OsError expected;
  } kCases[] = {
      {0, C::kGeneral, OsError::kNone},
      {ENOENT, C::kGeneral, OsError::kFileNotFound},
      {ENOENT, C::kOpen, OsError::kFileNotFound},
      {ENOTDIR, C::kOpen, OsError::kPathNotFound},
      {ENAMETOOLONG, C::kOpen, OsError::kPathNotFound},
      {ELOOP, C::kOpen, OsError::kPathNotFound},
      {EMFILE, C::kOpen, OsError::kTooManyOpenFiles},
      {ENFILE, C::kOpen, OsError::kTooManyOpenFiles},
      {EACCES, C::kGeneral, OsError::kAccessDenied},
      {EACCES, C::kOpen, OsError::kAccessDenied},
      {EPERM, C::kGeneral, OsError::kAccessDenied},
      {EROFS, C::kOpen, OsError::kReadOnlyFileSystem},
      {EISDIR, C::kOpen, OsError::kIsDirectory},
      {EBADF, C::kGeneral, OsError::kInvalidHandle},
      {EBADF, C::kLock, OsError::kInvalidHandle},
      {EINVAL, C::kOpen, OsError::kInvalidAccess},
      {EINVAL, C::kGeneral, OsError::kOther},
      {EINVAL, C::kLock, OsError::kOther},
      {EAGAIN, C::kLock, OsError::kLockViolation},
      {EACCES, C::kLock, OsError::kLockViolation},
      {EAGAIN, C::kGeneral, OsError::kOther},
      {ETXTBSY, C::kOpen, OsError::kSharingViolation},
      {ENOMEDIUM, C::kOpen, OsError::kDriveNotReady},
      {ENXIO, C::kOpen, OsError::kDriveNotReady},
      {ENODEV, C::kOpen, OsError::kDriveNotReady},
      {ETIMEDOUT, C::kGeneral, OsError::kDriveNotReady},
      {EHOSTDOWN, C::kGeneral, OsError::kDriveNotReady},
      {EIO, C::kGeneral, OsError::kIoError},
      {ENOSPC, C::kGeneral, OsError::kDiskFull},
      {EDQUOT, C::kGeneral, OsError::kDiskFull},
      {EFBIG, C::kGeneral, OsError::kDiskFull},
      {ENOMEM, C::kGeneral, OsError::kOther},
      {EEXIST, C::kOpen, OsError::kAlreadyExists},
      {12345, C::kGeneral, OsError::kOther},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("errno " + std::to_string(c.error_number) + " context " +
                 std::to_string(static_cast<int>(c.context)));
    EXPECT_EQ(OsErrorFromErrno(c.error_number, c.context), c.expected)
        << OsReason(OsErrorFromErrno(c.error_number, c.context));
  }
}

// These three tell the contexts apart: a default of kOpen would turn EINVAL into kInvalidAccess,
// and one of kLock would turn EACCES into kLockViolation.
TEST(OsErrorFromErrno, DefaultContextIsGeneral) {
  EXPECT_EQ(OsErrorFromErrno(EINVAL), OsError::kOther);
  EXPECT_EQ(OsErrorFromErrno(EAGAIN), OsError::kOther);
  EXPECT_EQ(OsErrorFromErrno(EACCES), OsError::kAccessDenied);
}

TEST(OsReason, EveryValueHasWordsOfItsOwn) {
  std::set<std::string> words;
  // Relies on the values running from 0 without gaps and on kOther being the last; one added
  // behind it would not be visited.
  for (int v = 0; v <= static_cast<int>(OsError::kOther); ++v) {
    words.insert(OsReason(static_cast<OsError>(v)));
  }
  // The set drops repeats, so two values sharing their words make it smaller than the number of
  // values walked.
  EXPECT_EQ(words.size(), static_cast<std::size_t>(OsError::kOther) + 1);
  EXPECT_EQ(words.count("operating-system failure"), 0U);
  EXPECT_STREQ(OsReason(OsError::kFileNotFound), "no such file");
  EXPECT_STREQ(OsReason(OsError::kDiskFull), "no space left on the device");
}

}  // namespace
}  // namespace joinbul3::platform
