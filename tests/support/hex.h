#pragma once
// Byte strings typed by hand: "07 00 00 00  CA 03" is {0x07, 0, 0, 0, 0xCA, 0x03}. Blanks and
// line breaks between the pairs of hex digits are ignored, so a string can follow the columns of
// a layout table. A string that is not whole pairs of hex digits throws std::invalid_argument.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace joinbul3::testing {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\n') continue;
    const int value = digit(c);
    if (value < 0) throw std::invalid_argument("not a hex digit in a byte string");
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("half a byte at the end of a byte string");
  return bytes;
}

}  // namespace joinbul3::testing
