// The program's own scratch files on the host: made fresh, never through a link, and the work
// file held by one run at a time, which waits only for a lock another process holds.

#include <fcntl.h>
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
#include "support/lock_holder.h"
#include "support/neighbour.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

void WriteAll(File& file, std::string_view text) { ASSERT_TRUE(testing::WriteText(file, text)); }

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

// The files whose contents the run reads back are its user's alone, whatever the umask; and
// a work file left by a run of its own that others may write (an umask of 002 in a shared
// directory) is not taken over, since another user may hold it open to write: it is replaced.
TEST_F(HostFilesTest, ScratchFilesAreTheRunsAloneWhateverTheUmask) {
  const mode_t mask = ::umask(0);
  WriteFileBytes(Path("JOINBUL3.DAT"), "left by a run under umask 002");
  ::chmod(Path("JOINBUL3.DAT").c_str(), 0664);
  const int writer = ::open(Path("JOINBUL3.DAT").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  OpenResult work = files_.CreateLockedScratch("JOINBUL3.DAT");
  OpenResult sorted = files_.CreateScratch("JOINBUL3.$$$");
  ::umask(mask);
  ASSERT_EQ(work.error, OsError::kNone);
  ASSERT_EQ(sorted.error, OsError::kNone);
  for (const char* name : {"JOINBUL3.DAT", "JOINBUL3.$$$"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  struct stat left {};
  ASSERT_EQ(::fstat(writer, &left), 0);
  EXPECT_EQ(left.st_nlink, 0u) << "the work file is the one another writer holds";
  ::close(writer);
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

// A run that waits says for whom: the lock names the process that holds it.
TEST_F(HostFilesTest, ARefusedLockNamesTheHoldingProcess) {
  testing::ChildHold holder([this](int release_fd, const std::function<void()>& report) {
    PosixFileSystem files(env_);
    const OpenResult held = files.CreateLockedScratch("JOINBUL3.DAT");
    if (!held.file) return;
    report();
    char ignored;
    (void)!::read(release_fd, &ignored, 1);  // held until the test lets go
  });
  ASSERT_TRUE(holder.Held());
  const OpenResult refused = files_.CreateLockedScratch("JOINBUL3.DAT");
  EXPECT_EQ(refused.error, OsError::kLockViolation);
  EXPECT_GT(refused.lock_holder, 0);
  EXPECT_NE(refused.lock_holder, ::getpid());
}

// What is not a lock held by another process is never waited for: the failure is said at once.
TEST_F(HostFilesTest, OnlyALockIsWaitedFor) {
  fs::create_directory(Path("JOINBUL3.DAT"));
  EXPECT_EQ(files_.CreateLockedScratch("JOINBUL3.DAT").error, OsError::kIsDirectory);
  fs::remove(Path("JOINBUL3.DAT"));
  if (!testing::RunningAsRoot()) return;
  // A directory the run may not write (as the neighbour: root may write anywhere).
  fs::permissions(tmp_.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  EXPECT_TRUE(testing::AsNeighbour([this] {
    PosixFileSystem files(env_);
    return files.CreateLockedScratch("JOINBUL3.DAT").error == OsError::kAccessDenied ? 0 : 1;
  }));
}

// Another user's work file, locked and held open by its owner, is never read or waited for: a
// run of its own replaces it. A run that may not remove it says whose it is.
TEST_F(HostFilesTest, AnotherUsersWorkFileIsReplacedNeverTaken) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << testing::kNeedsRoot;
  testing::ShareDirectory(tmp_.path());
  testing::Secrets secrets;
  ASSERT_TRUE(testing::PlantAsNeighbour(Path("JOINBUL3.DAT"), testing::Plant::kForeignFile,
                                        secrets));
  testing::LockHolder lock(Path("JOINBUL3.DAT"), testing::LockKind::kOfd, 0, 0);
  ASSERT_TRUE(lock.held());
  OpenResult made = files_.CreateLockedScratch("JOINBUL3.DAT");
  ASSERT_EQ(made.error, OsError::kNone);
  EXPECT_EQ(made.file->Size().size, 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(Path("JOINBUL3.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  made.file.reset();

  // Now root's file stands there: in a sticky directory the neighbour may not remove it, and
  // its run says whose it is.
  EXPECT_TRUE(testing::AsNeighbour([this] {
    PosixFileSystem files(env_);
    const OpenResult refused = files.CreateLockedScratch("JOINBUL3.DAT");
    const Culprit culprit = files.Explain("JOINBUL3.DAT", refused.error);
    return refused.error == OsError::kOwnedByOther && culprit.owner == "user root (0)" ? 0 : 1;
  }));
}

// A name planted again each time the run removes it (the neighbour winning every round of the
// race): the run gives up after a few rounds with kAlreadyExists, having written into nothing.
TEST_F(HostFilesTest, ANameReplantedAfterEachRemovalEndsTheAttempt) {
  struct Replanting : testing::FaultySystemCalls {
    fs::path planted;
    int removals = 0;
    int UnlinkAt(int dir, const char* name, int flags) override {
      const int removed = SystemCalls::UnlinkAt(dir, name, flags);
      ++removals;
      WriteFileBytes(planted, "planted again");
      return removed;
    }
  } calls;
  calls.planted = Path("SOWRK.$$$");
  PosixFileSystem files(env_, nullptr, calls);
  WriteFileBytes(Path("SOWRK.$$$"), "planted");
  const OpenResult made = files.CreateScratch("SOWRK.$$$");
  EXPECT_EQ(made.error, OsError::kAlreadyExists);
  EXPECT_EQ(made.file, nullptr);
  EXPECT_EQ(calls.removals, 8);
  EXPECT_EQ(Read("SOWRK.$$$"), "planted again");
}

}  // namespace
}  // namespace joinbul3::platform
