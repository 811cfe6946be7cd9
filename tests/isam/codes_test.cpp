/*
 * Runs two lookups over tables of expected results: a numeric code to its error class, and an
 * operating system error together with the kind of call to an isam code. Both lookups are free
 * functions that need no open set, so each row stands alone. The tables pick neighbours and
 * exceptions, so a lookup simplified to ranges would fail them.
 */
#include <gtest/gtest.h>

#include "isam/isam_codes.h"
#include "isam/os_error_map.h"

namespace joinbul3::isam {
namespace {

// Neighbouring numbers can differ in class: 9903 is class 1 but 9904 is class 4, and 10305 is
// class 2 between 10300 and 10310 in class 4. A value far from the others, 888, is also expected
// in class 4.
TEST(ErrorClassOf, PutsEveryCodeInItsClass) {
  static const struct {
    std::uint16_t code;
    std::uint16_t error_class;
  } kCases[] = {
      {0, 0},     {9900, 1},  {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1}, {10410, 1},
      {10110, 2}, {10305, 2}, {10330, 2}, {10332, 2}, {10335, 2}, {10355, 2}, {10397, 2},
      {10399, 2}, {10001, 3}, {10009, 3}, {9901, 4},  {9904, 4},  {10000, 4}, {10010, 4},
      {10070, 4}, {10140, 4}, {10164, 4}, {10180, 4}, {10199, 4}, {10300, 4}, {10310, 4},
      {10445, 4}, {888, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorClassOf(c.code), c.error_class);
  }
}

TEST(ErrorClassOf, DamagedIndexIsAFailureRepeatingWillNotCure) {
  EXPECT_EQ(ErrorClassOf(CodeValue(IsamCode::kDamagedIndex)), 4);
}

// The call matters as much as the error. A missing file is reported as such on an open but as
// kOsFailure elsewhere, an invalid handle the other way round, and a drive that is not ready alike
// for both.
TEST(CodeForOsError, MapsByMeaning) {
  using platform::OsError;
  static const struct {
    OsError error;
    OsCall call;
    IsamCode code;
  } kCases[] = {
      {OsError::kNone, OsCall::kOpen, IsamCode::kNone},
      {OsError::kFileNotFound, OsCall::kOpen, IsamCode::kFileNotFound},
      {OsError::kPathNotFound, OsCall::kOpen, IsamCode::kFileNotFound},
      {OsError::kTooManyOpenFiles, OsCall::kOpen, IsamCode::kTooManyOpenFiles},
      {OsError::kInvalidAccess, OsCall::kOpen, IsamCode::kInvalidAccess},
      {OsError::kDriveNotReady, OsCall::kOpen, IsamCode::kDriveNotReady},
      {OsError::kSharingViolation, OsCall::kOpen, IsamCode::kOsFailure},
      {OsError::kAccessDenied, OsCall::kOpen, IsamCode::kOsFailure},
      {OsError::kInvalidHandle, OsCall::kOpen, IsamCode::kOsFailure},
      {OsError::kInvalidHandle, OsCall::kOther, IsamCode::kInvalidHandle},
      {OsError::kDriveNotReady, OsCall::kOther, IsamCode::kDriveNotReady},
      {OsError::kFileNotFound, OsCall::kOther, IsamCode::kOsFailure},
      {OsError::kTooManyOpenFiles, OsCall::kOther, IsamCode::kOsFailure},
      {OsError::kDiskFull, OsCall::kOther, IsamCode::kOsFailure},
      {OsError::kOther, OsCall::kOther, IsamCode::kOsFailure},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::OsErrorName(c.error));
    SCOPED_TRACE(c.call == OsCall::kOpen ? "open" : "other");
    EXPECT_EQ(CodeForOsError(c.error, c.call), c.code);
  }
}

}  // namespace
}  // namespace joinbul3::isam
