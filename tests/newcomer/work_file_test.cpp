// The work file's own life: dropped while entries are still buffered (a run that ends on a
// failure of the scan), it goes without writing into a file that is gone.

#include "newcomer/work_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::newcomer {
namespace {

TEST(WorkFileTest, DroppedWithEntriesStillBufferedItIsDeletedCleanly) {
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
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace joinbul3::newcomer
