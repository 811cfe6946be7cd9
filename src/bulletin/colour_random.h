#pragma once
// The colour choice of the .SCR file: a 32-bit linear congruential generator seeded from the
// time of day, so every run colours its names differently.

#include <cstdint>

#include "platform/clock.h"

namespace joinbul3::bulletin {

class ColourRandom {
 public:
  explicit ColourRandom(std::uint32_t seed) : seed_(seed) {}

  // s = (seconds x 256 + hundredths) x 65536 + (hours x 256 + minutes).
  static std::uint32_t SeedFromTimeOfDay(const platform::LocalDateTime& now) {
    const auto high = static_cast<std::uint32_t>(now.second * 256 + now.hundredths);
    const auto low = static_cast<std::uint32_t>(now.hour * 256 + now.minute);
    return high * 65536u + low;
  }

  // A number from 0 to n - 1: the generator steps first, then its upper half is reduced.
  std::uint32_t Random(std::uint32_t n) {
    seed_ = seed_ * 134775813u + 1u;
    return (seed_ >> 16) % n;
  }

 private:
  std::uint32_t seed_;
};

}  // namespace joinbul3::bulletin
