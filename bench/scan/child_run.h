#pragma once
// Whole runs of other programs for the scan benchmark: timed runs with their peak memory, and a
// child fed through a pipe.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace joinbul3::bench {

struct ChildRun {
  double seconds = 0;        // wall time from fork to the child's end
  double cpu_seconds = 0;    // user + system time of the child
  long peak_rss_kib = 0;     // the child's ru_maxrss, as run_meter measures it
  int status = 0;            // as wait4 gives it
  bool Succeeded() const;
};

// Runs `args` (args[0] looked up in PATH) in `dir` with standard input from /dev/null, standard
// output into `stdout_path` (/dev/null when empty) and standard error into /dev/null, and waits
// for it. The child is forked from run_meter, so its peak memory is its own.
ChildRun RunChild(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::filesystem::path& stdout_path = {});

// What `args`, run in `dir` as RunChild runs it, writes on standard output; throws
// std::runtime_error when it does not end with status 0. The text passes through a scratch
// file in `dir`.
std::string CaptureOutput(const std::filesystem::path& dir, const std::vector<std::string>& args);

// "exit status N" or "signal N".
std::string DescribeStatus(int status);

// A child whose standard input is a pipe from this process; its standard output goes to
// /dev/null, its standard error stays ours (so its complaints are seen).
class PipedChild {
 public:
  explicit PipedChild(const std::vector<std::string>& args);
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  std::FILE* input() { return input_; }
  // Closes the pipe and waits; the child's status.
  int Finish();

 private:
  pid_t pid_ = -1;
  std::FILE* input_ = nullptr;
};

}  // namespace joinbul3::bench
