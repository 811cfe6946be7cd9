// The harness that runs the real binary: a run's peak memory, which the memory goals of the
// end-to-end tests judge, is the run's own however much the test process holds.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

TEST(RunBinary, APeakMeasuredByTheMeterIsTheRunsOwn) {
  // The test process holds far more than a run that only prints its usage ever does.
  constexpr std::size_t kHeldBytes = 64u << 20;
  std::vector<unsigned char> held(kHeldBytes, 1);
  ScopedTempDir dir;

  const RunResult forked = RunJoinbul3(dir.path(), {});
  RunOptions options;
  options.own_peak_memory = true;
  const RunResult metered = RunJoinbul3(dir.path(), {}, options);

  // Forked straight from this process, the run's peak counts what it held before its exec.
  ASSERT_GE(forked.peak_rss_kb, static_cast<long>(kHeldBytes / 1024)) << "premise";
  EXPECT_GT(metered.peak_rss_kb, 0);
  EXPECT_LT(metered.peak_rss_kb, static_cast<long>(kHeldBytes / 1024 / 2));
  // Through the meter the run is the same run: its status and its outputs.
  EXPECT_EQ(metered.exit_code, 4);
  EXPECT_EQ(metered.exit_code, forked.exit_code);
  EXPECT_EQ(metered.output, forked.output);
  EXPECT_EQ(metered.errors, forked.errors);
  // Held until both runs ended: the buffer is read after them.
  const volatile unsigned char last = held[kHeldBytes - 1];
  static_cast<void>(last);
}

}  // namespace
}  // namespace joinbul3::testing
