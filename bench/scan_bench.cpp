// Times whole runs of joinbul3 on generated boards of several sizes, in line mode with stdout to
// /dev/null, beside `cat ALLUSERS.DAT ALLUSERS.IX > /dev/null` on the same files in the same run.
//
//   scan_bench BUILD_DIR [USERS ...]      (default sizes 10000 100000 1000000)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Timed {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = 0;
};

Timed RunTimed(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Timed t;
  rusage usage{};
  wait4(pid, &t.status, 0, &usage);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.peak_rss_kib = usage.ru_maxrss;
  return t;
}

Timed Best(int runs, const std::filesystem::path& dir, const std::vector<std::string>& args) {
  Timed best;
  for (int i = 0; i < runs; ++i) {
    const Timed t = RunTimed(dir, args);
    if (i == 0 || t.seconds < best.seconds) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench BUILD_DIR [USERS ...]\n");
    return 2;
  }
  const std::filesystem::path build = std::filesystem::absolute(argv[1]);
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};

  std::printf("%10s %10s %14s %14s %12s %10s\n", "users", "seconds", "users/s", "peak RSS KiB",
              "cat seconds", "ratio");
  for (const long users : sizes) {
    const std::filesystem::path dir = build / "bench-boards" / std::to_string(users);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const Timed made = RunTimed(dir, {(build / "boardwriter").string(), "generate", dir.string(),
                                      "--users", std::to_string(users), "--new",
                                      std::to_string(users / 20)});
    if (made.status != 0) {
      std::fprintf(stderr, "boardwriter generate failed for %ld users\n", users);
      return 1;
    }
    const int runs = users >= 1000000 ? 2 : 3;
    const Timed cat = Best(runs, dir, {"cat", "ALLUSERS.DAT", "ALLUSERS.IX"});
    const Timed run = Best(runs, dir, {(build / "joinbul3").string(), "3", "BULL"});
    if (run.status != 0) {
      std::fprintf(stderr, "joinbul3 failed for %ld users\n", users);
      return 1;
    }
    std::printf("%10ld %10.3f %14.0f %14ld %12.3f %10.2f\n", users, run.seconds,
                static_cast<double>(users) / run.seconds, run.peak_rss_kib, cat.seconds,
                run.seconds / cat.seconds);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
