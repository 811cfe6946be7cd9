#pragma once
// Runs the real joinbul3 binary in a directory, as a batch job would: stdout captured (a pipe,
// so line mode), extra environment variables, optionally under libfaketime.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace joinbul3::testing {

struct RunResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

struct RunOptions {
  std::map<std::string, std::string> env;   // added to a clean environment (PATH, LANG=C)
  std::string fake_time;                    // e.g. "1991-03-15 10:00:00"; empty: the real clock
};

inline RunOptions At(const std::string& fake_time) {
  RunOptions o;
  o.fake_time = fake_time;
  return o;
}

RunResult RunJoinbul3(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Every regular file below `dir`, relative, sorted.
std::vector<std::string> ListFiles(const std::filesystem::path& dir);

}  // namespace joinbul3::testing
