/*
 * Checks the lookups that turn a failure into something a caller can act on: from a layer code to
 * its class and words, and from a file-system error to a layer code. The first test holds the code
 * lookups against a list written by hand, the second against kCodeMeanings itself, so a wrong
 * class in the table shows in the first and a lookup that strays from the table in the second. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string_view>

#include "isam/isam_codes.h"
#include "isam/os_error_map.h"

namespace joinbul3::isam {
namespace {

// Every code the layer reports, with its class: 1 not found, 2 may pass when repeated, 4
// repeating will not cure.
TEST(ErrorClassOf, PutsEveryCodeInItsClass) {
  // Adding, dropping or reclassifying a code in kCodeMeanings means editing this list too, since
  // the sizes are compared below.
  static const struct {
    std::uint16_t code;
    std::uint16_t error_class;
  } kCases[] = {
      {9901, 4},  {9903, 1},  {9904, 4},  {9908, 4},  {10000, 4}, {10010, 4}, {10030, 4},
      {10060, 4}, {10070, 4}, {10100, 4}, {10110, 2}, {10120, 4}, {10121, 4}, {10140, 4},
      {10160, 4}, {10164, 4}, {10180, 4}, {10190, 4}, {10200, 1}, {10250, 1}, {10310, 4},
      {10330, 2}, {10340, 4}, {10341, 4}, {10342, 4}, {10355, 2}, {10356, 4}, {10397, 2},
      {10399, 2}, {10430, 4}, {10440, 4}, {10445, 4}, {10450, 4}, {10455, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorClassOf(c.code), c.error_class);
    EXPECT_NE(CodeWords(c.code), nullptr);
  }
  // The table holds those codes and no other.
  EXPECT_EQ(std::size(kCodeMeanings), std::size(kCases));
  // Zero is exempt from the rule for unknown codes: it gives class 0, not 4.
  EXPECT_EQ(ErrorClassOf(0), 0);
  // A code the layer does not have counts as a failure repeating will not cure, without words.
  for (const std::uint16_t code : {1, 888, 9900, 10199, 10201, 65535}) {
    SCOPED_TRACE(code);
    // 10199 and 10201 flank the listed 10200 of class 1, so a lookup that took the nearest entry
    // would give 1 here.
    EXPECT_EQ(ErrorClassOf(code), 4);
    EXPECT_EQ(CodeWords(code), nullptr);
  }
}

TEST(CodeMeanings, EachCodeOnceWithItsClassAndWords) {
  std::set<std::uint16_t> seen;
  for (const CodeMeaning& meaning : kCodeMeanings) {
    const std::uint16_t code = CodeValue(meaning.code);
    SCOPED_TRACE(code);
    EXPECT_TRUE(seen.insert(code).second) << "listed twice";
    EXPECT_NE(code, 0);
    EXPECT_TRUE(meaning.error_class == kClassNotFound || meaning.error_class == kClassRepeatable ||
                meaning.error_class == kClassLasting);
    // ASSERT, not EXPECT: building a string_view from a null pointer on the next line would be
    // undefined behaviour.
    ASSERT_NE(meaning.words, nullptr);
    EXPECT_GT(std::string_view(meaning.words).size(), 5u);
    EXPECT_EQ(ErrorClassOf(code), meaning.error_class);
    // Compares addresses, not text: the lookup has to return the table's own string.
    EXPECT_EQ(CodeWords(code), meaning.words);
  }
}

TEST(ErrorClassOf, DamagedIndexIsAFailureRepeatingWillNotCure) {
  EXPECT_EQ(ErrorClassOf(CodeValue(IsamCode::kDamagedIndex)), 4);
}

TEST(CodeForOsError, MapsByMeaning) {
  using platform::OsError;
  // The call matters as well as the error: kInvalidHandle becomes kOsFailure from an open but
  // keeps its own code from other calls, while kDriveNotReady maps alike for both.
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
    SCOPED_TRACE(platform::OsReason(c.error));
    SCOPED_TRACE(c.call == OsCall::kOpen ? "open" : "other");
    EXPECT_EQ(CodeForOsError(c.error, c.call), c.code);
  }
}

}  // namespace
}  // namespace joinbul3::isam
