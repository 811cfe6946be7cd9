/*
 * Starts other programs and turns their end into a wait status, by two routes. RunChild puts
 * run_meter between this process and the program and takes the figures from the meter's report,
 * which is read before the meter is reaped. CaptureOutput builds on that route and collects
 * standard output through a scratch file. PipedChild forks its program directly and hands the
 * caller a stdio stream into it; Finish closes that stream before waiting, because a child that
 * reads to end of input would otherwise never end.
 */
#include "scan/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>

#include "run_meter/meter_report.h"

namespace joinbul3::bench {
namespace {

// The pointers borrow the strings of `args`, which must stay alive and unchanged until the exec;
// the null at the end is how exec finds the last argument.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child only: moves `fd` onto `target`, or ends the child.
void MoveOnto(int fd, int target) {
  if (fd < 0 || dup2(fd, target) < 0) _exit(126);
  // When both are the same descriptor, closing it would take away the stream just put in place.
  if (fd != target) close(fd);
}

int WaitFor(pid_t pid, rusage* usage) {
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again.
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  return status;
}

}  // namespace

bool ChildRun::Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

ChildRun RunChild(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::filesystem::path& stdout_path) {
  // The child is started and measured by run_meter (see there why), which reports through a
  // pipe. Everything is prepared before the fork.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const std::string report_fd = std::to_string(report[1]);
  // With {"strace", "-f"} and descriptor 5, the meter's arguments are 5 strace -f.
  std::vector<std::string> metered = {JOINBUL3_RUN_METER, report_fd};
  metered.insert(metered.end(), args.begin(), args.end());
  const std::vector<char*> argv = Argv(metered);
  const std::string out = stdout_path.empty() ? "/dev/null" : stdout_path.string();
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    MoveOnto(open("/dev/null", O_RDONLY), 0);
    // Opened before the chdir below, so a relative path counts from the parent's directory, not
    // from `dir`.
    MoveOnto(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    MoveOnto(open("/dev/null", O_WRONLY), 2);
    // The report's end stays open across exec; the meter closes it for its own child.
    if (fcntl(report[1], F_SETFD, 0) != 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);  // the benchmark ignores it for itself
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While this copy of the write end is open, a reader of the pipe cannot see end of file.
  close(report[1]);
  const std::optional<meter::MeterReport> parsed = meter::ReadMeterReport(report[0]);
  const int meter_status = WaitFor(pid, nullptr);
  if (!parsed) {
    throw std::runtime_error("run_meter gave no report for " + args[0] + " (" +
                             DescribeStatus(meter_status) + ")");
  }
  // The status is the measured program's, from the report; the meter's own only serves the message
  // above.
  return ChildRun{parsed->seconds, parsed->cpu_seconds, parsed->peak_rss_kib, parsed->status};
}

std::string CaptureOutput(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::filesystem::path out = dir / ".scan-bench-output";
  const ChildRun run = RunChild(dir, args, out);
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Removed before the status is checked, so a failing run leaves no scratch file either.
  std::filesystem::remove(out);
  if (!run.Succeeded())
    throw std::runtime_error(args[0] + " ended with " + DescribeStatus(run.status));
  return text.str();
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

PipedChild::PipedChild(const std::vector<std::string>& args) {
  const std::vector<char*> argv = Argv(args);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    MoveOnto(fds[0], 0);
    MoveOnto(open("/dev/null", O_WRONLY), 1);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  input_ = fdopen(fds[1], "w");
  // Without a stream the descriptor is still ours: closing it gives the child end of input, so the
  // wait can end.
  if (input_ == nullptr) {
    close(fds[1]);
    WaitFor(pid_, nullptr);
    throw std::runtime_error("fdopen of the pipe failed");
  }
}

PipedChild::~PipedChild() {
  if (pid_ > 0) Finish();
}

int PipedChild::Finish() {
  if (input_ != nullptr) {
    std::fclose(input_);
    input_ = nullptr;
  }
  const int status = WaitFor(pid_, nullptr);
  // Marks the child as reaped, so the destructor does not wait for it a second time.
  pid_ = -1;
  return status;
}

}  // namespace joinbul3::bench
