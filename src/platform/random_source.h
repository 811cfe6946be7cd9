#pragma once

#include <cstdint>

namespace joinbul3::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform number from 0 to n - 1 (n >= 1).
  virtual std::uint32_t Below(std::uint32_t n) = 0;
};

}  // namespace joinbul3::platform
