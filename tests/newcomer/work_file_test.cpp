/*
 * Drives WorkFile against real files in a temporary directory, which is made the current one
 * because the work file's name carries no path. Append collects entries in a buffer, Finish writes
 * out the rest and reports a failed write, ForEach reads the entries back, and Delete or the
 * destructor removes the file. Two tests put a FaultyFileSystem in between, one to make a write
 * fail, the other to go through its log of calls.
 */
#include "newcomer/work_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::newcomer {
namespace {

class WorkFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::File> Made() {
    platform::OpenResult made = files_.CreateLockedScratch(kWorkFileName);
    EXPECT_EQ(made.error, platform::OsError::kNone);
    // The move is spelled out because a member of a local object is not moved on return by itself,
    // and a unique_ptr cannot be copied.
    return std::move(made.file);
  }
  bool Exists() const { return std::filesystem::exists(dir_.path() / "JOINBUL3.DAT"); }

  // The order of these members matters: cwd_ needs dir_ and files_ needs env_, and destruction in
  // reverse ends cwd_ before its directory.
  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
};

TEST_F(WorkFileTest, EntriesComeBackInOrderThroughTheSameFile) {
  WorkFile work(files_, Made());
  for (int i = 0; i < 2000; ++i) {  // more than one buffer's worth
    work.Append({"User " + std::to_string(i), "d", "03/05/91"});
  }
  ASSERT_TRUE(work.Finish());
  EXPECT_EQ(work.appended(), 2000);
  // 2000 entries of 78 bytes make 156000; the size can be relied on only after Finish has emptied
  // the buffer.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "JOINBUL3.DAT"), 2000u * kEntrySize);
  int n = 0;
  EXPECT_TRUE(work.ForEach([&](const NewcomerEntry& entry) {
    EXPECT_EQ(entry.name, "User " + std::to_string(n++));
    return true;
  }));
  EXPECT_EQ(n, 2000);
  work.Delete();
  EXPECT_FALSE(Exists());
}

// A run that fails goes without writing what is still buffered.
TEST_F(WorkFileTest, OneThatGoesWithEntriesBufferedIsDeletedWithoutThem) {
  {
    WorkFile work(files_, Made());
    work.Append({"Ann", "", "03/05/91"});
  }
  EXPECT_FALSE(Exists());
  {
    WorkFile work(files_, Made());
    work.Append({"Ann", "", "03/05/91"});
    work.Delete();
    work.Append({"Ben", "", "03/05/91"});  // nothing left to write into
    // The Append after Delete raises no error of its own; Finish is where the loss shows.
    EXPECT_FALSE(work.Finish());
  }
  EXPECT_FALSE(Exists());
}

TEST_F(WorkFileTest, AFailedWriteIsToldByFinish) {
  testing::FaultyFileSystem faulty(files_);
  faulty.FailWrite(kWorkFileName, 1, platform::OsError::kDiskFull);
  platform::OpenResult made = faulty.CreateLockedScratch(kWorkFileName);
  ASSERT_TRUE(made.file);
  WorkFile work(faulty, std::move(made.file));
  work.Append({"Ann", "", "03/05/91"});
  EXPECT_FALSE(work.Finish());
}

// The buffered entries never reach the file after it was closed.
TEST(WorkFileCalls, NoWriteAfterTheClose) {
  testing::ScopedTempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());
  testing::FakeEnvironment env;
  platform::PosixFileSystem posix(env);
  testing::FaultyFileSystem files(posix);
  {
    WorkFile work(files, files.CreateLockedScratch(kWorkFileName).file);
    NewcomerEntry entry;
    entry.name = "ANN";
    work.Append(entry);
    work.Append(entry);
    EXPECT_EQ(work.appended(), 2);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "JOINBUL3.DAT"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "JOINBUL3.DAT"));
  // The buffered entries were written before the file was closed, never after.
  bool closed = false;
  for (const testing::FileCall& call : files.calls()) {
    if (!testing::DosNameMatches(call.name, "JOINBUL3.DAT")) continue;
    if (call.op == testing::FaultOp::kClose) closed = true;
    if (call.op == testing::FaultOp::kWrite) {
      EXPECT_FALSE(closed) << "a write after the close";
    }
  }
  // Without a close in the log, the loop above would pass having checked nothing.
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace joinbul3::newcomer
