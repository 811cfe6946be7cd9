#pragma once
// Runs under a fake clock by preloading libfaketime directly. The faketime wrapper keeps its
// state in /dev/shm, and with many test processes at once it fails now and then; the library
// alone reads FAKETIME and shares nothing.

#include <string>
#include <utility>
#include <vector>

namespace joinbul3::testing {

inline bool HaveLibFakeTime() { return std::string(JOINBUL3_LIBFAKETIME).size() > 0; }

// The variables for a child process: the clock starts at `when` ("1991-03-15 10:00:00") and runs
// on, or stands still there when `frozen`. A sanitizer build must accept the preloaded library
// ahead of its runtime.
inline std::vector<std::pair<std::string, std::string>> FakeTimeVariables(const std::string& when,
                                                                          bool frozen = false) {
  return {{"LD_PRELOAD", JOINBUL3_LIBFAKETIME},
          {"FAKETIME", (frozen ? "" : "@") + when},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

}  // namespace joinbul3::testing
