#pragma once
// The name colour sequences of a .SCR bulletin: ESC "[" i ";3" c ";40m" with i 0 or 1 and c 1 to
// 7, exactly 10 bytes.

#include <cstddef>
#include <string_view>

namespace joinbul3::testing {

inline constexpr std::size_t kNameColourSize = 10;

inline bool IsNameColourAt(std::string_view s, std::size_t at) {
  if (at + kNameColourSize > s.size()) return false;
  const std::string_view q = s.substr(at, kNameColourSize);
  return q[0] == '\x1B' && q[1] == '[' && (q[2] == '0' || q[2] == '1') && q[3] == ';' &&
         q[4] == '3' && q[5] >= '1' && q[5] <= '7' && q.substr(6) == ";40m";
}

}  // namespace joinbul3::testing
