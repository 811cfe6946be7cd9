// The sort on the host's own file system, in a scoped temporary directory made current.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "sort/paged_sort.h"
#include "sort/sort_test_support.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::sort {
namespace {

namespace fs = std::filesystem;

// Member order matters: the directory must exist before it is made current, and the environment
// before the file system built on it. Destruction runs in reverse, so the directory object goes
// after the one that made it current.
class SortHostFiles : public ::testing::Test {
 protected:
  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir current_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
};

TEST_F(SortHostFiles, SpillFileLivesOnlyDuringTheSort) {
  const SortGeometry g = SizeSortMemory(78, 10000);
  std::vector<std::string> records;
  // The bound is inclusive, giving 97 records for a capacity of 96, just enough to force a spill.
  for (int n = 0; n <= g.capacity(); ++n) {
    std::string r(78, static_cast<char>(n));
    r[1] = static_cast<char>((n * 13) % 7);
    records.push_back(r);
  }
  std::vector<std::string> during;
  testing::SortHooks hooks;
  hooks.at_retrieve = [&](PagedSort&) { during = testing::EntryNames(dir_.path()); };
  const auto run = testing::RunSort(
      files_, 10000, 78, records, [](auto a, auto b) { return a[1] < b[1]; }, hooks);
  ASSERT_EQ(run.status, SortStatus::kOk);
  ASSERT_EQ(run.out.size(), records.size());
  for (std::size_t n = 1; n < run.out.size(); ++n) EXPECT_LE(run.out[n - 1][1], run.out[n][1]);
  // The listing was taken as retrieval began; the work file is then the sole entry in the current
  // directory, and it is gone after the sort.
  EXPECT_EQ(during, std::vector<std::string>{"SOWRK.$$$"});
  EXPECT_TRUE(testing::EntryNames(dir_.path()).empty());
}

}  // namespace
}  // namespace joinbul3::sort
