/*
 * Starts a program as a child process with its own directory, environment, limits and user, and
 * collects what it prints and how it ends. The constructor prepares everything before the fork,
 * and the child only rewires its descriptors, applies the limits and execs. The parent keeps the
 * read ends, which Pump drains into two strings for both ReadUntil and Wait. Wait reads to the end
 * before it reaps the child, and the destructor calls it if the test did not.
 */
#include "e2e/run_binary.h"

#include "support/fake_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "run_meter/meter_report.h"

namespace joinbul3::testing {

RunningJoinbul3::RunningJoinbul3(const std::filesystem::path& dir,
                                 const std::vector<std::string>& args,
                                 const RunOptions& options) {
  std::vector<std::string> argv_strings;
  int report[2] = {-1, -1};
  if (options.own_peak_memory) {
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The meter learns the descriptor by number, which stays valid because fork keeps descriptor
    // numbers.
    argv_strings = {JOINBUL3_RUN_METER, std::to_string(report[1])};
  }
  argv_strings.push_back(options.program.empty() ? JOINBUL3_BINARY : options.program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());

  std::vector<std::string> env_strings;
  for (const char* base : {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C"}) {
    const std::string_view entry(base);
    // A default is dropped when the caller sets the same name, so no name appears twice: with PATH
    // in options.env, only LANG=C is kept from here.
    if (!options.env.contains(std::string(entry.substr(0, entry.find('='))))) {
      env_strings.emplace_back(entry);
    }
  }
  if (!options.fake_time.empty()) {
    if (!HaveLibFakeTime()) throw std::runtime_error("libfaketime is needed (package faketime)");
    for (const auto& [name, value] : FakeTimeVariables(options.fake_time, options.frozen_time)) {
      env_strings.push_back(name + "=" + value);
    }
  }
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);

  // These pointers refer into argv_strings and env_strings, which must not change from here until
  // the exec.
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  if (options.terminal_columns) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("pseudo-terminal");
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("pseudo-terminal slave");
    termios raw{};
    tcgetattr(slave, &raw);
    // With OPOST on, the terminal could turn each LF into CR LF.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &raw);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(*options.terminal_columns);
    size.ws_row = 24;
    ioctl(slave, TIOCSWINSZ, &size);
    out[0] = master;
    out[1] = slave;
  } else if (pipe(out) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // From here the child leaves only through exec or _exit, which skips the exit handlers and
    // stdio buffers copied from the test process.
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      // An ignored signal stays ignored across exec, so the run sees its write fail with EFBIG
      // instead of being killed.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.user) {
      // The user id goes last: once root is given up, the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(options.user->second) != 0 ||
          setuid(options.user->first) != 0) {
        _exit(125);
      }
    }
    // The meter's report end stays open across exec; the meter closes it for the run.
    if (report[1] >= 0 && fcntl(report[1], F_SETFD, 0) != 0) _exit(126);
    // A program named without a slash is looked up in this process's PATH, not in the one built
    // for the run.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its own reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  if (options.own_peak_memory) {
    close(report[1]);
    metered_ = true;
    report_ = report[0];
  }
  out_ = out[0];
  err_ = err[0];
}

RunningJoinbul3::~RunningJoinbul3() {
  if (waited_) return;
  // A test that left early still ends its run; a failure to measure it must not end the others.
  try {
    Wait();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void RunningJoinbul3::Signal(int signal_number) {
  if (metered_) throw std::logic_error("a run under run_meter is not signalled");
  kill(pid_, signal_number);
}

// Both streams are polled together, so a run that fills one pipe is not stuck while the other is
// read. `done` is tested before each poll, so text already read can satisfy it without blocking.
template <typename Done>
bool RunningJoinbul3::Pump(Done done) {
  std::array<char, 65536> buffer;
  int* fds_of[2] = {&out_, &err_};
  std::string* into[2] = {&output_, &errors_};
  while (!done()) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, -1) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      // An ended stream has descriptor -1, which poll skips. A hang-up also sets revents, and read
      // then returns the remaining bytes before it returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      // A pseudo-terminal's master reads EIO once the child and its slave are gone.
      if (n > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        *fds_of[i] = -1;
      }
    }
  }
  return true;
}

bool RunningJoinbul3::ReadUntil(std::string_view text) {
  // The whole output is searched each time, so a text split over two reads is found.
  return Pump([&] { return output_.find(text) != std::string::npos; });
}

RunResult RunningJoinbul3::Wait() {
  RunResult result;
  if (waited_) return result;
  // Set before anything can throw, so the destructor does not wait a second time. A later call
  // returns a default result with exit_code -1.
  waited_ = true;
  Pump([] { return false; });
  result.output = output_;
  result.errors = errors_;
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  result.peak_rss_kb = usage.ru_maxrss;
  if (metered_) {
    const std::optional<meter::MeterReport> report = meter::ReadMeterReport(report_);
    if (!report) {
      // The meter could not start the run: its own status and complaint say why.
      throw std::runtime_error("run_meter gave no report (" +
                               std::string(WIFEXITED(status) ? "exit status " : "signal ") +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                                                : WTERMSIG(status)) +
                               "): " + errors_);
    }
    // wait4 described the meter, so the run's own status and peak replace those values.
    status = report->status;
    result.peak_rss_kb = report->peak_rss_kib;
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunJoinbul3(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunningJoinbul3 run(dir, args, options);
  return run.Wait();
}

std::vector<std::string> ListFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // For `dir`/a/b.txt this stores a/b.txt; directories themselves are left out.
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace joinbul3::testing
