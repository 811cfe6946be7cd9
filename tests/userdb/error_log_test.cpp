/*
 * Checks the text of one error line, then what appending such lines does to ERROR.LOG in a real
 * directory. The first test calls ErrorLogLine alone; the others run AppendErrorLog and compare
 * the file byte for byte. The last two put a fault-injecting file system between the logger and
 * the disk, to show that a refused open or a failed write leaves the earlier lines in place.
 */
#include "userdb/error_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::userdb {
namespace {

using testing::ScopedCurrentDir;
using testing::ScopedTempDir;

// The message is cut at 120 characters, so 130 M's come out as 120. Nothing is trimmed: a message
// that ends in a blank gives three blanks before IsamError. The code prints as a signed 16-bit
// number, down to -32768.
TEST(ErrorLogLine, MessageCodeAndCrLf) {
  static const struct {
    std::string message;
    std::int16_t code;
    std::string line;
  } kCases[] = {
      {"Unable to open user database", 9903, "Unable to open user database  IsamError = 9903\r\n"},
      {"User record size mismatch", 888, "User record size mismatch  IsamError = 888\r\n"},
      {"Unable to lock file ", 10355, "Unable to lock file   IsamError = 10355\r\n"},
      {"", 0, "  IsamError = 0\r\n"},
      {"X", -1, "X  IsamError = -1\r\n"},
      {"X", -32768, "X  IsamError = -32768\r\n"},
      {std::string(130, 'M'), 1, std::string(120, 'M') + "  IsamError = 1\r\n"},
      {std::string(120, 'M'), 1, std::string(120, 'M') + "  IsamError = 1\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ErrorLogLine(c.message, c.code), c.line);
  }
}

class ErrorLogFileTest : public ::testing::Test {
 protected:
  // The directory is declared first because cwd_ enters it; destruction runs in reverse, so cwd_
  // is gone before dir_. AppendErrorLog is given no path, hence the log is looked for in the
  // current directory.
  ScopedTempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  std::string Log() { return testing::ReadFileBytes(dir_.path() / "ERROR.LOG"); }
};

TEST_F(ErrorLogFileTest, CreatesAMissingLog) {
  AppendErrorLog(files_, "Unable to open user database", 9903);
  EXPECT_EQ(Log(), "Unable to open user database  IsamError = 9903\r\n");
}

TEST_F(ErrorLogFileTest, AppendsToAnExistingLogAndKeepsItsLines) {
  testing::WriteFileBytes(dir_.path() / "ERROR.LOG", "older line\r\n");
  AppendErrorLog(files_, "first", 1);
  AppendErrorLog(files_, "second", 2);
  EXPECT_EQ(Log(), "older line\r\nfirst  IsamError = 1\r\nsecond  IsamError = 2\r\n");
}

TEST_F(ErrorLogFileTest, FindsTheLogWhateverTheCaseOfItsName) {
  testing::WriteFileBytes(dir_.path() / "error.log", "x\r\n");
  AppendErrorLog(files_, "y", 3);
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "error.log"), "x\r\ny  IsamError = 3\r\n");
  // On a case-sensitive host an exact-name lookup would leave a second file here.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ERROR.LOG"));
}

TEST_F(ErrorLogFileTest, NeverEmptiesALogItCannotOpenForAppending) {
  static const platform::OsError kFailures[] = {
      platform::OsError::kAccessDenied, platform::OsError::kSharingViolation,
      platform::OsError::kTooManyOpenFiles, platform::OsError::kOther};
  for (platform::OsError failure : kFailures) {
    SCOPED_TRACE(platform::OsReason(failure));
    testing::WriteFileBytes(dir_.path() / "ERROR.LOG", "keep me\r\n");
    testing::FaultyFileSystem faulty(files_);
    faulty.FailOpen("ERROR.LOG", failure);
    AppendErrorLog(faulty, "lost", 5);
    EXPECT_EQ(Log(), "keep me\r\n");
    // A refused open must not fall back to creating the log, because creating could empty it.
    EXPECT_EQ(faulty.CountCalls(testing::FaultOp::kCreate), 0);
  }
}

TEST_F(ErrorLogFileTest, AFailedWriteLeavesTheOldLines) {
  testing::WriteFileBytes(dir_.path() / "ERROR.LOG", "keep me\r\n");
  testing::FaultyFileSystem faulty(files_);
  faulty.FailWrite("ERROR.LOG", 1, platform::OsError::kDiskFull);
  AppendErrorLog(faulty, "lost", 5);
  EXPECT_EQ(Log(), "keep me\r\n");
}

}  // namespace
}  // namespace joinbul3::userdb
