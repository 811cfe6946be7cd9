// Byte-range locks against a real second process and between two opens in this process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ScopedCurrentDir;
using testing::ScopedTempDir;
using testing::WriteFileBytes;
using testing::LockHolder;
using testing::LockKind;
using testing::OtherProcessCanLock;

// Gives each test a fresh directory holding a 512-byte file, with that directory as the current
// one. The order of the members matters: cd_ is built from tmp_'s path and files_ from env_, so
// those two must be declared first.
class LockTest : public ::testing::Test {
 protected:
  LockTest() : cd_(tmp_.path()), files_(env_) {
    file_ = tmp_.path() / "ALLUSERS.DIA";
    WriteFileBytes(file_, std::string(512, '\0'));
  }

  // Each call makes a separate open of the same file, which is what lets two handles in one
  // process conflict. The lower-case name has to find ALLUSERS.DIA, so name lookup is exercised as
  // well.
  std::unique_ptr<File> OpenShared() {
    OpenResult r = files_.Open("allusers.dia", Access::kReadWrite, Sharing::kDenyNone);
    EXPECT_EQ(r.error, OsError::kNone);
    return std::move(r.file);
  }

  ScopedTempDir tmp_;
  ScopedCurrentDir cd_;
  FakeEnvironment env_;
  PosixFileSystem files_;
  fs::path file_;
};

// The cases probe the edges of the held range 100..109. {95, 6} covers 95..100 and touches its
// first byte, {109, 1} hits its last, while {90, 10} ends at 99 and {110, 5} starts right behind
// it. {1000, 1} lies past the end of the 512-byte file and can be locked all the same.
TEST_F(LockTest, RegionHeldByAnotherProcessIsALockViolation) {
  static const struct {
    std::uint64_t offset;
    std::uint64_t length;
    OsError expected;  // against the other process's lock on bytes 100..109
  } kCases[] = {
      {100, 10, OsError::kLockViolation}, {105, 2, OsError::kLockViolation},
      {95, 6, OsError::kLockViolation},   {109, 1, OsError::kLockViolation},
      {0, 512, OsError::kLockViolation},  {90, 10, OsError::kNone},
      {110, 5, OsError::kNone},           {1000, 1, OsError::kNone},
  };
  // Linux has locks owned by an open file description and classic ones owned by a process; ours
  // must respect both kinds.
  for (LockKind kind : {LockKind::kOfd, LockKind::kClassic}) {
    SCOPED_TRACE(testing::LockKindName(kind));
    LockHolder other(file_, kind, 100, 10);
    ASSERT_TRUE(other.held());
    auto mine = OpenShared();
    ASSERT_NE(mine, nullptr);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
      EXPECT_EQ(mine->LockRegion(c.offset, c.length), c.expected);
      if (c.expected == OsError::kNone) {
        EXPECT_EQ(mine->UnlockRegion(c.offset, c.length), OsError::kNone);
      }
    }
    other.Release();
    // This lock is not released explicitly: it goes with the handle at the end of the pass, before
    // the next holder asks for the same bytes.
    EXPECT_EQ(mine->LockRegion(100, 10), OsError::kNone);
  }
}

// The lock covers 200..203, so byte 203 is refused, while 196..199 and 204..207 on either side
// stay free.
TEST_F(LockTest, OurLockKeepsOtherProcessesOut) {
  auto mine = OpenShared();
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(mine->LockRegion(200, 4), OsError::kNone);
  for (LockKind kind : {LockKind::kOfd, LockKind::kClassic}) {
    SCOPED_TRACE(testing::LockKindName(kind));
    EXPECT_FALSE(OtherProcessCanLock(file_, kind, 200, 4));
    EXPECT_FALSE(OtherProcessCanLock(file_, kind, 203, 1));
    EXPECT_FALSE(OtherProcessCanLock(file_, kind, 0, 0));  // to the end of the file and beyond
    EXPECT_TRUE(OtherProcessCanLock(file_, kind, 204, 4));
    EXPECT_TRUE(OtherProcessCanLock(file_, kind, 196, 4));
  }
  ASSERT_EQ(mine->UnlockRegion(200, 4), OsError::kNone);
  EXPECT_TRUE(OtherProcessCanLock(file_, LockKind::kOfd, 200, 4));
  EXPECT_TRUE(OtherProcessCanLock(file_, LockKind::kClassic, 200, 4));
}

// A file open only for reading (a board of another account) locks its regions shared: that keeps
// every exclusive lock out, as the stations' protocol needs, and is kept out by one.
TEST_F(LockTest, ASharedLockOfAReadOnlyFileExcludesExclusiveLocks) {
  OpenResult read_only = files_.Open("allusers.dia", Access::kRead, Sharing::kDenyNone);
  ASSERT_NE(read_only.file, nullptr);
  File& mine = *read_only.file;
  // An exclusive lock needs a handle open for writing, so the refusal is about access and not
  // about a conflict.
  ASSERT_EQ(mine.LockRegion(200, 4), OsError::kAccessDenied);
  ASSERT_EQ(mine.LockRegionShared(200, 4), OsError::kNone);
  for (LockKind kind : {LockKind::kOfd, LockKind::kClassic}) {
    SCOPED_TRACE(testing::LockKindName(kind));
    EXPECT_FALSE(OtherProcessCanLock(file_, kind, 200, 4));
    EXPECT_FALSE(OtherProcessCanLock(file_, kind, 0, 0));
    EXPECT_TRUE(OtherProcessCanLock(file_, kind, 204, 4));
    LockHolder other(file_, kind, 100, 10);
    ASSERT_TRUE(other.held());
    // The other process holds 100..109 exclusively: 105 lies inside and 110 just behind it. Our
    // own lock at 200 stays in place throughout.
    EXPECT_EQ(mine.LockRegionShared(105, 1), OsError::kLockViolation);
    EXPECT_EQ(mine.LockRegionShared(110, 1), OsError::kNone);
    EXPECT_EQ(mine.UnlockRegion(110, 1), OsError::kNone);
  }
  // Another shared lock of the same region is no conflict.
  OpenResult second = files_.Open("allusers.dia", Access::kRead, Sharing::kDenyNone);
  ASSERT_NE(second.file, nullptr);
  EXPECT_EQ(second.file->LockRegionShared(200, 4), OsError::kNone);
  EXPECT_EQ(second.file->UnlockRegion(200, 4), OsError::kNone);
  auto writer = OpenShared();
  // Byte 201 is inside the shared range 200..203. The second reader has already let go, so once
  // this first one unlocks nothing stands in the writer's way.
  EXPECT_EQ(writer->LockRegion(201, 1), OsError::kLockViolation);
  ASSERT_EQ(mine.UnlockRegion(200, 4), OsError::kNone);
  EXPECT_EQ(writer->LockRegion(201, 1), OsError::kNone);
}

TEST_F(LockTest, TwoOpensInOneProcessConflict) {
  auto first = OpenShared();
  auto second = OpenShared();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->LockRegion(10, 5), OsError::kNone);
  EXPECT_EQ(second->LockRegion(12, 1), OsError::kLockViolation);
  // The holder may lock its own region again.
  EXPECT_EQ(first->LockRegion(10, 5), OsError::kNone);

  // Closing some other descriptor of the file drops nothing (unlike process-owned locks).
  auto third = OpenShared();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->Close(), OsError::kNone);
  // The first handle's lock must outlive the closing of the third. Classic locks would fail here,
  // since closing any descriptor of a file drops all of the process's classic locks on it.
  EXPECT_EQ(second->LockRegion(12, 1), OsError::kLockViolation);

  ASSERT_EQ(first->UnlockRegion(10, 5), OsError::kNone);
  EXPECT_EQ(second->LockRegion(12, 1), OsError::kNone);
  // The parts are now swapped: the second handle's single byte 12 blocks the first handle's whole
  // range 10..14.
  EXPECT_EQ(first->LockRegion(10, 5), OsError::kLockViolation);
}

TEST_F(LockTest, ClosingTheFileReleasesItsLocks) {
  auto first = OpenShared();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->LockRegion(0, 8), OsError::kNone);
  EXPECT_FALSE(OtherProcessCanLock(file_, LockKind::kOfd, 0, 8));
  EXPECT_EQ(first->Close(), OsError::kNone);
  EXPECT_TRUE(OtherProcessCanLock(file_, LockKind::kOfd, 0, 8));

  auto again = OpenShared();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->LockRegion(0, 8), OsError::kNone);
  again.reset();  // the destructor closes as well
  EXPECT_TRUE(OtherProcessCanLock(file_, LockKind::kOfd, 0, 8));
}

// The system's own locking call takes a length of 0 to mean "to the end of the file", so an empty
// region must not be passed on as it is. The probe over the whole file shows that nothing was
// locked.
TEST_F(LockTest, EmptyRegionLocksNothing) {
  auto mine = OpenShared();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->LockRegion(50, 0), OsError::kNone);
  EXPECT_TRUE(OtherProcessCanLock(file_, LockKind::kOfd, 0, 0));
  EXPECT_EQ(mine->UnlockRegion(50, 0), OsError::kNone);
}

TEST_F(LockTest, RegionBeyondTheLargestOffsetIsRefused) {
  auto mine = OpenShared();
  ASSERT_NE(mine, nullptr);
  // The end would wrap around: UINT64_MAX - 1 plus 4 comes out as 2 in 64 bits. The second case
  // does not wrap, but its length is more than a signed 64-bit file offset can hold.
  EXPECT_EQ(mine->LockRegion(UINT64_MAX - 1, 4), OsError::kInvalidAccess);
  EXPECT_EQ(mine->LockRegion(0, UINT64_MAX), OsError::kInvalidAccess);
}

}  // namespace
}  // namespace joinbul3::platform
