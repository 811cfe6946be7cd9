#pragma once
// Commands handed to /bin/sh by the tests that drive other programs (tmux, the browser): their
// standard output, and whether a program is installed.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace joinbul3::testing {

// Runs `command`; returns its standard output, and its exit status in `status` (as pclose gives
// it) when asked.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int result = ::pclose(pipe);
  if (status != nullptr) *status = result;
  return out;
}

inline bool Have(const std::string& program) {
  int status = 0;
  Shell("command -v " + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace joinbul3::testing
