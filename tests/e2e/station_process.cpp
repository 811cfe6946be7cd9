/*
 * Starts a child process with its standard output on a pipe, which a thread drains while the test
 * goes on. That thread appends timed lines under the mutex and signals the condition variable; the
 * waiting calls sleep on it until their line or count is there, or the output has ended. Since the
 * pipe is drained throughout, waiting for the exit cannot deadlock on a full one.
 */
#include "e2e/station_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace joinbul3::testing {

StationProcess::StationProcess(const std::vector<std::string>& args,
                               const std::filesystem::path& error_file) {
  std::vector<std::string> argv_strings{JOINBUL3_BOARDSTATION};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Built before the fork: the test may have other threads, so the child should not allocate
  // before its exec.
  const std::string error_path = error_file.string();
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int err = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The write end is closed here first, or the reader would never see the end of the output.
  reader_ = std::thread([this, fd = out[0]] { ReadOutput(fd); });
}

StationProcess::~StationProcess() { Wait(); }

void StationProcess::ReadOutput(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    const Clock::time_point now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    // One read may end inside a line: of "insert A\ndel", "insert A" is stored and "del" waits for
    // the next read.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines_.push_back({now, pending.substr(0, end)});
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool StationProcess::WaitForLine(const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto seen = [&] {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& line) { return line.text == text; });
  };
  changed_.wait(lock, [&] { return ended_ || seen(); });
  return seen();
}

bool StationProcess::WaitForLineCount(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_ || lines_.size() >= count; });
  return lines_.size() >= count;
}

int StationProcess::Wait() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A command killed by signal 9 gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A later call, such as the destructor's, then returns the kept status.
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return status_;
}

std::vector<StationProcess::Line> StationProcess::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace joinbul3::testing
