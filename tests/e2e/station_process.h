#pragma once
// A boardstation command running beside a test in a process of its own: its lines are taken as
// they come, each with the moment it was read, so a test can tell which updates were done before
// a run began and which may have come while it ran.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace joinbul3::testing {

class StationProcess {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point read_at;
    std::string text;
  };

  // Runs `boardstation args...`; its standard error goes to `error_file`.
  StationProcess(const std::vector<std::string>& args, const std::filesystem::path& error_file);
  ~StationProcess();  // waits for the command
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  // Blocks until a line equal to `text` has been read; false when the output ended first.
  bool WaitForLine(const std::string& text);
  // Blocks until `count` lines in all have been read; false when the output ended first.
  bool WaitForLineCount(std::size_t count);
  // The exit status, once the command has ended.
  int Wait();
  // Every line read so far.
  std::vector<Line> lines() const;

 private:
  void ReadOutput(int fd);

  pid_t pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool ended_ = false;
};

}  // namespace joinbul3::testing
