#pragma once
// Runs the real joinbul3 binary in a directory, as a batch job would: stdout and stderr captured
// apart (pipes, so line mode), extra environment variables, optionally under libfaketime, with a
// file-size limit, or as another user.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace joinbul3::testing {

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string errors;  // standard error
  // The run's largest resident set in KiB (ru_maxrss). Only a run with own_peak_memory measures
  // its own: otherwise the kernel counts into it what the forked child held of this process
  // before the exec, and it is an upper bound.
  long peak_rss_kb = 0;
};

struct RunOptions {
  // The program run; empty: the joinbul3 binary.
  std::string program;
  // Added to a clean environment (PATH, LANG=C), taking the place of the clean one's entries.
  std::map<std::string, std::string> env;
  std::string fake_time;                   // e.g. "1991-03-15 10:00:00"; empty: the real clock
  bool frozen_time = false;                // the fake clock stands still (same colours each run)
  // RLIMIT_FSIZE for the run, with SIGXFSZ ignored: a write past it fails as a full disk would.
  std::optional<std::size_t> file_size_limit;
  // Run as this user and group (the test must be root to give them).
  std::optional<std::pair<uid_t, gid_t>> user;
  // Standard output on a pseudo-terminal of this many columns (24 rows; no output processing,
  // so a LF stays a LF) instead of a pipe; TERM stays unset, so the run is in line mode.
  std::optional<int> terminal_columns;
  // Start the run from run_meter, a small process of its own, so that peak_rss_kb is the run's
  // own peak whatever this process holds. Such a run is not to be signalled: the signal would
  // reach the meter.
  bool own_peak_memory = false;
};

inline RunOptions At(const std::string& fake_time) {
  RunOptions o;
  o.fake_time = fake_time;
  return o;
}

// A run in progress: started, and ended by Wait (after a signal, say).
class RunningJoinbul3 {
 public:
  RunningJoinbul3(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const RunOptions& options = {});
  ~RunningJoinbul3();  // waits if Wait was not called
  RunningJoinbul3(const RunningJoinbul3&) = delete;
  RunningJoinbul3& operator=(const RunningJoinbul3&) = delete;

  pid_t pid() const { return pid_; }  // the meter's, for a run with own_peak_memory
  void Signal(int signal_number);
  // Reads the run's output until standard output holds `text`; false when the run ended first.
  // Until Wait, nothing more is read: a run writing to a terminal then stops as soon as the
  // terminal's buffer is full, and stays where it is for as long as the test needs.
  bool ReadUntil(std::string_view text);
  // Standard output as read so far.
  const std::string& output_so_far() const { return output_; }
  RunResult Wait();

 private:
  // Reads both outputs until `done` says so or both have ended; false when they ended.
  template <typename Done>
  bool Pump(Done done);

  pid_t pid_ = -1;
  bool metered_ = false;
  int report_ = -1;  // run_meter's report, when metered
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
  bool waited_ = false;
};

RunResult RunJoinbul3(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Every regular file below `dir`, relative, sorted (hidden ones included).
std::vector<std::string> ListFiles(const std::filesystem::path& dir);

}  // namespace joinbul3::testing
