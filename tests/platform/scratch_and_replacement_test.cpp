// The program's own files on the host: scratch files made fresh, the locked work file, and
// replacing the bulletin pair together.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

void WriteAll(File& file, std::string_view text) {
  const IoResult written = file.Write(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(written.count, text.size());
}

class HostFilesTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return tmp_.path() / name; }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

  testing::ScopedTempDir tmp_;
  testing::ScopedCurrentDir cd_{tmp_.path()};
  testing::FakeEnvironment env_;
  PosixFileSystem files_{env_};
};

// A name planted as a link to another file must not make the program write there.
TEST_F(HostFilesTest, ScratchFilesAreMadeFreshNeverThroughALink) {
  WriteFileBytes(Path("PRECIOUS"), "keep me");
  fs::create_symlink(Path("PRECIOUS"), Path("SOWRK.$$$"));
  OpenResult made = files_.CreateScratch("SOWRK.$$$");
  ASSERT_EQ(made.error, OsError::kNone);
  WriteAll(*made.file, "scratch");
  made.file->Close();
  EXPECT_EQ(Read("PRECIOUS"), "keep me");
  EXPECT_FALSE(fs::is_symlink(Path("SOWRK.$$$")));
  EXPECT_EQ(Read("SOWRK.$$$"), "scratch");

  WriteFileBytes(Path("SOWRK.$$$"), "a leftover of a killed run");
  made = files_.CreateScratch("SOWRK.$$$");
  ASSERT_EQ(made.error, OsError::kNone);
  EXPECT_EQ(made.file->Size().size, 0u);
}

TEST_F(HostFilesTest, TheWorkFileIsHeldByOneOpenAtATime) {
  WriteFileBytes(Path("JOINBUL3.DAT"), "left by a killed run");
  OpenResult first = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(first.error, OsError::kNone);
  EXPECT_EQ(first.file->Size().size, 0u);  // taken over, emptied
  WriteAll(*first.file, "entries");

  const OpenResult second = files_.CreateLockedScratch("joinbul3.dat");
  EXPECT_EQ(second.error, OsError::kLockViolation);
  EXPECT_EQ(Read("JOINBUL3.DAT"), "entries");  // the second did not empty it

  // The holder deletes the name before it lets go; the next one makes a new file.
  EXPECT_EQ(files_.Delete("JOINBUL3.DAT"), OsError::kNone);
  first.file->Close();
  const OpenResult third = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(third.error, OsError::kNone);
  EXPECT_EQ(third.file->Size().size, 0u);
}

// A waiting run that gets the lock of a file whose name was deleted (and maybe made anew by a
// third run) must not take it for the work file.
TEST_F(HostFilesTest, ALockOnADeletedNameIsGivenUp) {
  OpenResult holder = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(holder.error, OsError::kNone);
  struct stat held {};
  ASSERT_EQ(::stat(Path("JOINBUL3.DAT").c_str(), &held), 0);
  EXPECT_EQ(files_.Delete("JOINBUL3.DAT"), OsError::kNone);
  WriteFileBytes(Path("JOINBUL3.DAT"), "");  // a newcomer's file, not locked by anyone yet
  OpenResult next = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(next.error, OsError::kNone);
  struct stat now {};
  ASSERT_EQ(::stat(Path("JOINBUL3.DAT").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, held.st_ino);
  // The old holder's lock did not carry over: a third open is refused by the new holder.
  EXPECT_EQ(files_.CreateLockedScratch("JOINBUL3.DAT").error, OsError::kLockViolation);
}

TEST_F(HostFilesTest, TheWorkFileIsNeverALinkToAnotherFile) {
  WriteFileBytes(Path("PRECIOUS"), "keep me");
  fs::create_symlink(Path("PRECIOUS"), Path("JOINBUL3.DAT"));
  OpenResult through_symlink = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(through_symlink.error, OsError::kNone);
  through_symlink.file->Close();
  EXPECT_EQ(Read("PRECIOUS"), "keep me");
  EXPECT_FALSE(fs::is_symlink(Path("JOINBUL3.DAT")));

  fs::remove(Path("JOINBUL3.DAT"));
  fs::create_hard_link(Path("PRECIOUS"), Path("JOINBUL3.DAT"));
  OpenResult through_hard_link = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(through_hard_link.error, OsError::kNone);
  EXPECT_EQ(Read("PRECIOUS"), "keep me");
  EXPECT_EQ(fs::hard_link_count(Path("PRECIOUS")), 1u);
}

class ReplacementTest : public HostFilesTest {
 protected:
  ReplacementTest() {
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
  }
  ReplacementResult Begin() { return files_.BeginReplacement(names_); }
  const std::vector<std::string> names_ = {"BULL1.BBS", "BULL1.SCR"};
};

TEST_F(ReplacementTest, PublishesBothAndLeavesNothingElse) {
  ReplacementResult begun = Begin();
  ASSERT_EQ(begun.error, OsError::kNone);
  WriteAll(begun.replacement->file(0), "new bbs");
  WriteAll(begun.replacement->file(1), "new scr");
  // Nothing shows until the end.
  EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
  std::size_t failed = 9;
  EXPECT_EQ(begun.replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(Read("BULL1.BBS"), "new bbs");
  EXPECT_EQ(Read("BULL1.SCR"), "new scr");
  begun.replacement.reset();
  EXPECT_EQ(testing::EntryNames(tmp_.path()), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR"}));
}

TEST_F(ReplacementTest, OneNotPublishedLeavesTheOldFilesAsTheyWere) {
  {
    ReplacementResult begun = Begin();
    ASSERT_EQ(begun.error, OsError::kNone);
    WriteAll(begun.replacement->file(0), "half written");
  }
  EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
  EXPECT_EQ(Read("BULL1.SCR"), "old scr");
  EXPECT_EQ(testing::EntryNames(tmp_.path()), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR"}));
}

TEST_F(ReplacementTest, TheNewFilesKeepTheModeOfTheOld) {
  ::chmod(Path("BULL1.BBS").c_str(), 0640);
  ::chmod(Path("BULL1.SCR").c_str(), 0604);
  ReplacementResult begun = Begin();
  ASSERT_EQ(begun.error, OsError::kNone);
  std::size_t failed = 0;
  ASSERT_EQ(begun.replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(fs::status(Path("BULL1.BBS")).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(Path("BULL1.SCR")).permissions(), fs::perms(0604));
}

// A bulletin the sysop points elsewhere with a link keeps the link; the target gets the text.
TEST_F(ReplacementTest, ALinkedMemberIsReplacedInItsTarget) {
  fs::create_directories(Path("real"));
  fs::rename(Path("BULL1.SCR"), Path("real/BULL1.SCR"));
  fs::create_symlink("real/BULL1.SCR", Path("BULL1.SCR"));
  fs::create_symlink(Path("real/NEW.BBS"), Path("NEW.BBS"));  // dangling: made in its target
  const std::vector<std::string> names = {"NEW.BBS", "BULL1.SCR"};
  ReplacementResult begun = files_.BeginReplacement(names);
  ASSERT_EQ(begun.error, OsError::kNone);
  WriteAll(begun.replacement->file(0), "new bbs");
  WriteAll(begun.replacement->file(1), "new scr");
  std::size_t failed = 0;
  ASSERT_EQ(begun.replacement->Publish(failed), OsError::kNone);
  EXPECT_TRUE(fs::is_symlink(Path("BULL1.SCR")));
  EXPECT_TRUE(fs::is_symlink(Path("NEW.BBS")));
  EXPECT_EQ(Read("real/BULL1.SCR"), "new scr");
  EXPECT_EQ(Read("real/NEW.BBS"), "new bbs");
}

TEST_F(ReplacementTest, AMemberThatMayNotBeWrittenStopsTheReplacementAtItsBeginning) {
  static const struct {
    const char* what;
    std::vector<std::string> names;
    std::size_t failed;
    OsError error;
  } kCases[] = {
      {"a read-only .SCR", {"BULL1.BBS", "BULL1.SCR"}, 1, OsError::kAccessDenied},
      {"a directory named like the .BBS", {"DIR.BBS", "BULL1.SCR"}, 0, OsError::kAccessDenied},
      {"a missing directory", {"NONE/BULL1.BBS", "NONE/BULL1.SCR"}, 0, OsError::kPathNotFound},
  };
  ::chmod(Path("BULL1.SCR").c_str(), 0444);
  fs::create_directories(Path("DIR.BBS"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ReplacementResult begun = files_.BeginReplacement(c.names);
    EXPECT_EQ(begun.replacement, nullptr);
    EXPECT_EQ(begun.error, c.error);
    EXPECT_EQ(begun.failed, c.failed);
    EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
    EXPECT_EQ(testing::EntryNames(tmp_.path()), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR", "DIR.BBS"}));
  }
}

TEST_F(ReplacementTest, OneGroupAtATime) {
  ReplacementResult first = Begin();
  ASSERT_EQ(first.error, OsError::kNone);
  EXPECT_EQ(Begin().error, OsError::kLockViolation);
  first.replacement.reset();
  EXPECT_EQ(Begin().error, OsError::kNone);
}

// Where the file system makes no unnamed files, the holder writes under .NAME.joinbul3-tmp
// names: a replacement refused the group's lock leaves them to it.
TEST_F(ReplacementTest, ARefusedReplacementLeavesTheHoldersTemporaries) {
  ReplacementResult first = Begin();
  ASSERT_EQ(first.error, OsError::kNone);
  // As the holder would have them without O_TMPFILE.
  WriteFileBytes(tmp_.path() / ".BULL1.BBS.joinbul3-tmp", "being written");
  WriteFileBytes(tmp_.path() / ".BULL1.SCR.joinbul3-tmp", "being written");
  EXPECT_EQ(Begin().error, OsError::kLockViolation);
  EXPECT_EQ(ReadFileBytes(tmp_.path() / ".BULL1.BBS.joinbul3-tmp"), "being written");
  EXPECT_EQ(ReadFileBytes(tmp_.path() / ".BULL1.SCR.joinbul3-tmp"), "being written");
}

// What a process killed on its way leaves: the first member's -new name tells whether any member
// was put in place yet.
TEST_F(ReplacementTest, LeftoversOfACutShortReplacementArePutRight) {
  static const struct {
    const char* what;
    std::vector<const char*> leftovers;
    const char* bbs;
    const char* scr;
  } kCases[] = {
      {"killed while writing", {".BULL1.BBS.joinbul3-tmp", ".BULL1.SCR.joinbul3-tmp"},
       "old bbs", "old scr"},
      {"killed with both ready", {".BULL1.BBS.joinbul3-new", ".BULL1.SCR.joinbul3-new"},
       "old bbs", "old scr"},
      {"killed with the first ready", {".BULL1.BBS.joinbul3-new"}, "old bbs", "old scr"},
      {"killed between the renames", {".BULL1.SCR.joinbul3-new"}, "old bbs", "left"},
      {"killed holding the lock", {".BULL1.BBS.joinbul3-lock"}, "old bbs", "old scr"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
    for (const char* name : c.leftovers) WriteFileBytes(Path(name), "left");
    {
      ReplacementResult begun = Begin();
      ASSERT_EQ(begun.error, OsError::kNone);
    }
    EXPECT_EQ(Read("BULL1.BBS"), c.bbs);
    EXPECT_EQ(Read("BULL1.SCR"), c.scr);
    EXPECT_EQ(testing::EntryNames(tmp_.path()), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR"}));
  }
}

// A run killed at any moment of writing its new pair leaves the old pair whole and nothing that
// the next replacement does not clear.
TEST_F(ReplacementTest, AKilledProcessLeavesTheOldPair) {
  for (int writes = 0; writes < 3; ++writes) {
    SCOPED_TRACE(writes);
    const pid_t pid = fork();
    if (pid == 0) {
      ReplacementResult begun = Begin();
      if (!begun.replacement) _exit(2);
      for (int i = 0; i < writes; ++i) WriteAll(begun.replacement->file(i % 2), "partial");
      ::kill(::getpid(), SIGKILL);
      _exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
    EXPECT_EQ(Read("BULL1.SCR"), "old scr");
    { ReplacementResult begun = Begin(); ASSERT_EQ(begun.error, OsError::kNone); }
    EXPECT_EQ(testing::EntryNames(tmp_.path()), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR"}));
  }
}

}  // namespace
}  // namespace joinbul3::platform
