// run_meter RESULT_FD PROGRAM [ARGS...]
//
// Runs PROGRAM with this process's standard files and directory, waits for it, and writes
// "STATUS WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB\n" to the descriptor RESULT_FD (meter_report.h
// reads it).
//
// Why a program of its own: Linux counts into a child's peak resident size the resident set of
// the process it was forked from, as it stood at the fork, and keeps it through exec, so a child
// of a benchmark or a test process (which holds its boards in memory) would report at least
// that process's size, not its own peak. Forked from this small process, the child's peak is its
// own unless it stays below this program's, which holds only the C library.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: run_meter RESULT_FD PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long result_fd = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || result_fd < 3 || result_fd > 1000) {
    std::fputs("run_meter: RESULT_FD must be a descriptor above 2\n", stderr);
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(static_cast<int>(result_fd));
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  const double wall = Now() - start;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%d %.6f %.6f %ld\n", status, wall,
                              Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss);
  if (n <= 0 || write(static_cast<int>(result_fd), line, static_cast<std::size_t>(n)) != n) {
    return 127;
  }
  return 0;
}
