#pragma once
// The file system of the fuzz targets: the tests' files in memory (support/memory_file_system.h),
// so a run is fast and touches no disk, names found case-insensitively as DOS does. No file may
// grow beyond kLargestFile: a write past it is refused and noted (refused_write_end()), so a
// harness can tell a layer that tried to write far outside its files from one that did not,
// instead of running out of memory. One call can be made to fail (FailCall): every call on the
// file system and on its files counts, from 1.

#include <cstdint>
#include <vector>

#include "platform/pause.h"
#include "support/memory_file_system.h"

namespace joinbul3::fuzz {

using Bytes = std::vector<std::uint8_t>;
using Fault = testing::MemoryFault;

inline constexpr std::uint64_t kLargestFile = 16ull << 20;

class MemoryFiles final : public testing::MemoryFileSystem {
 public:
  MemoryFiles() { LimitFileSize(kLargestFile); }
};

// The layer's lock retries wait through this; a fuzz run never waits.
class NoPause final : public platform::Pause {
 public:
  void Milliseconds(unsigned) override {}
};

}  // namespace joinbul3::fuzz
