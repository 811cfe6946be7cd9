#pragma once
// Single-quoting for commands handed to /bin/sh by the tmux tests and the benchmarks.

#include <string>

namespace joinbul3::testing {

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace joinbul3::testing
