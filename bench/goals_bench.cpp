// The scan's goals that the whole-scan table does not show, each beside what it is measured
// against, timed as medians of whole runs of joinbul3 (line mode, stdout to /dev/null unless
// said otherwise) on boards made for them in BUILD/bench-boards:
//
//   - a board of 40 users whose ALLUSERS.DAT is a sparse file of 2 GiB, against the same board
//     without the hole: seconds warm and on the first read (the data file evicted from the page
//     cache), and the bytes of the data file the run asked for, against the bytes that hold a
//     referenced record;
//   - a board of 1,000,000 slots nine in ten deleted (in no index, on the free chain, many with
//     join dates of this month), against its live users alone: seconds, and the bytes written
//     to a temporary file (the fields of deleted users would be spilled there);
//   - the console of a terminal in window mode, against line mode, on 100,000 users;
//   - where the time of a 10,000-user run goes: start-up, the scan and bulletins, and the syncs
//     that publish the bulletins, beside SQLite's best of the scan table.
//
//   goals_bench BUILD_DIR [--runs N]
//
// Lines that state a goal begin with "goal:", so the benchmark script can gather them.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "scan/bench_board.h"
#include "scan/child_run.h"
#include "scan/page_cache.h"
#include "scan/traced_io.h"

namespace {

namespace fs = std::filesystem;
using namespace joinbul3::bench;

constexpr const char* kLocale = "C.UTF-8";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Goal(const char* what, double value, const char* unit, double goal, const char* against) {
  std::printf("goal: %s: %.2f%s (goal <= %.2f%s%s%s) %s\n", what, value, unit, goal, unit,
              against[0] ? ", " : "", against, value <= goal ? "met" : "missed");
}

struct Runner {
  fs::path build;
  int runs = 5;
  fs::path joinbul3() const { return build / "joinbul3"; }
  fs::path boardwriter() const { return build / "boardwriter"; }

  // Medians of `runs` runs of `args` in each of `dirs`, alternated round by round.
  std::vector<double> Alternated(const std::vector<fs::path>& dirs,
                                 const std::vector<std::string>& args) const {
    std::vector<std::vector<double>> seconds(dirs.size());
    for (std::size_t d = 0; d < dirs.size(); ++d) Checked(dirs[d], args);  // warm-up
    for (int round = 0; round < runs; ++round) {
      for (std::size_t d = 0; d < dirs.size(); ++d) {
        seconds[d].push_back(Checked(dirs[d], args).seconds);
      }
    }
    std::vector<double> medians;
    for (const auto& s : seconds) medians.push_back(Median(s));
    return medians;
  }

  ChildRun Checked(const fs::path& dir, const std::vector<std::string>& args) const {
    const ChildRun run = RunChild(dir, args);
    if (!run.Succeeded()) {
      throw std::runtime_error(args[0] + " in " + dir.string() + " ended with " +
                               DescribeStatus(run.status));
    }
    return run;
  }

  void Generate(const fs::path& dir, const std::vector<std::string>& extra,
                const BenchMonth& month) const {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {boardwriter().string(), "generate", dir.string(),
                                     "--year", std::to_string(month.year), "--month",
                                     std::to_string(month.month)};
    args.insert(args.end(), extra.begin(), extra.end());
    Checked(dir, args);
  }
};

bool Room(const fs::path& dir, std::uintmax_t bytes, const char* what) {
  fs::create_directories(dir);
  const std::uintmax_t available = fs::space(dir).available;
  if (available >= 2 * bytes) return true;
  std::printf("%s: skipped, %.1f GiB free under %s, %.1f GiB wanted\n", what,
              static_cast<double>(available) / (1 << 30), dir.c_str(),
              2 * static_cast<double>(bytes) / (1 << 30));
  return false;
}

// ---- The sparse board

void SparseBoard(const Runner& r, const BenchMonth& month) {
  const fs::path base = r.build / "bench-boards";
  const fs::path plain = base / "sparse-40-plain";
  const fs::path holed = base / "sparse-40-hole";
  for (const fs::path& dir : {plain, holed}) {
    r.Generate(dir, {"--users", "40", "--new", "10"}, month);
  }
  fs::resize_file(holed / "ALLUSERS.DAT", 2ull << 30);
  const std::vector<std::string> args = {r.joinbul3().string(), "2", "BULL1"};
  const std::vector<double> warm = r.Alternated({plain, holed}, args);
  std::vector<double> first[2];
  for (int round = 0; round < std::max(3, r.runs / 2); ++round) {
    for (int d = 0; d < 2; ++d) {
      const fs::path dir = d == 0 ? plain : holed;
      EvictFromPageCache(BoardFiles(dir));
      first[d].push_back(r.Checked(dir, args).seconds);
    }
  }
  const double first_plain = Median(first[0]);
  const double first_holed = Median(first[1]);
  const std::uint64_t referenced = 41 * 870;  // the header's slot and 40 records
  const std::optional<TracedIo> io = TraceIo(holed, args, "ALLUSERS.DAT");
  std::printf("\n40 users, ALLUSERS.DAT a sparse file of 2 GiB, against the same board without "
              "the hole (%.0f bytes):\n",
              static_cast<double>(fs::file_size(plain / "ALLUSERS.DAT")));
  std::printf("  warm: %.4f s against %.4f s (%.2f x); first read: %.4f s against %.4f s\n",
              warm[1], warm[0], warm[1] / warm[0], first_holed, first_plain);
  if (io) {
    std::printf("  bytes of ALLUSERS.DAT asked for: %llu, bytes of the referenced records' slots: "
                "%llu\n",
                static_cast<unsigned long long>(io->requested),
                static_cast<unsigned long long>(referenced));
  } else {
    std::printf("  bytes asked for: not counted (strace does not run here)\n");
  }
  Goal("2 GiB sparse 40-user board against the same without the hole", warm[1] / warm[0], " x",
       2.0, "warm");
  if (io) {
    Goal("its bytes asked for against the referenced records' bytes",
         static_cast<double>(io->requested) / static_cast<double>(referenced), " x", 2.0, "");
  }
  fs::remove_all(holed);
}

// ---- Nine in ten deleted

void DeletedBoard(const Runner& r, const BenchMonth& month) {
  const fs::path base = r.build / "bench-boards";
  if (!Room(base, 1'000'000ull * 1000, "nine in ten deleted of 1,000,000")) return;
  const fs::path deleted = base / "deleted-1000000";
  const fs::path alone = base / "deleted-1000000-live";
  const std::vector<std::string> shape = {"--users", "1000000", "--new", "50000", "--deleted", "9"};
  r.Generate(deleted, shape, month);
  std::vector<std::string> live = shape;
  live.insert(live.end(), {"--leave-out-deleted", "1"});
  r.Generate(alone, live, month);
  std::vector<fs::path> files = BoardFiles(deleted);
  const std::vector<fs::path> more = BoardFiles(alone);
  files.insert(files.end(), more.begin(), more.end());
  ReadIntoPageCache(files);
  const std::vector<std::string> args = {r.joinbul3().string(), "2", "BULL1"};
  const std::vector<double> seconds = r.Alternated({deleted, alone}, args);
  const std::optional<TracedIo> io = TraceIo(deleted, args, "ALLUSERS.DAT");
  const double live_users = static_cast<double>(fs::file_size(alone / "ALLUSERS.DAT")) / 870 - 1;
  std::printf("\n1,000,000 slots, nine in ten deleted (%.0f live users; the deleted ones in no "
              "index, many with join dates of this month), against the live users alone:\n",
              live_users);
  std::printf("  %.4f s against %.4f s (%.2f x)", seconds[0], seconds[1], seconds[0] / seconds[1]);
  if (io) {
    std::printf("; written to temporary files: %llu bytes",
                static_cast<unsigned long long>(io->temporary_written));
  }
  std::printf("\n");
  Goal("90 %-deleted 1M board against its live users alone", seconds[0] / seconds[1], " x", 1.3,
       io && io->temporary_written == 0 ? "no deleted user spilled" : "");
  fs::remove_all(deleted);
  fs::remove_all(alone);
}

// ---- The console in window mode

// Runs `args` in `dir` on a pseudo-terminal of 80 x 24 whose output this process reads and
// drops as fast as it comes; the seconds from the fork to the end of the child.
double OnTerminal(const fs::path& dir, const std::vector<std::string>& args) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buffer[1 << 16];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("joinbul3 on a terminal ended with " + DescribeStatus(status));
  }
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

void WindowMode(const Runner& r, const BenchMonth& month) {
  const fs::path dir = r.build / "bench-boards" / "window-100000";
  r.Generate(dir, {"--users", "100000", "--new", "5000"}, month);
  ReadIntoPageCache(BoardFiles(dir));
  const std::vector<std::string> args = {r.joinbul3().string(), "2", "BULL1"};
  std::vector<double> window, line;
  OnTerminal(dir, args);
  for (int round = 0; round < r.runs; ++round) {
    window.push_back(OnTerminal(dir, args));
    line.push_back(r.Checked(dir, args).seconds);
  }
  std::printf("\nThe console at 100,000 users (5,000 new): window mode on an 80 x 24 terminal, "
              "every name shown and every record read at its visit, %.3f s; line mode into "
              "/dev/null %.3f s (%.1f x)\n",
              Median(window), Median(line), Median(window) / Median(line));
  fs::remove_all(dir);
}

// ---- Where a small run's time goes

// The seconds of the publishing syncs of one run: fdatasync, fsync, and the renames and unlinks
// of the publication, as strace -T times them.
std::optional<double> SyncSeconds(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path log = dir / ".syncs.txt";
  std::vector<std::string> command = {"strace", "-f", "-qq", "-T", "-e",
                                      "trace=fdatasync,fsync,renameat,renameat2,linkat", "-o",
                                      log.string()};
  command.insert(command.end(), args.begin(), args.end());
  if (!RunChild(dir, command).Succeeded()) return std::nullopt;
  std::ifstream in(log);
  double seconds = 0;
  const std::regex took(R"re(<([0-9.]+)>\s*$)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, took)) seconds += std::atof(m[1].str().c_str());
  }
  fs::remove(log);
  return seconds;
}

void SmallRun(const Runner& r, const BenchMonth& month) {
  const fs::path dir = r.build / "bench-boards" / "costs-10000";
  r.Generate(dir, {"--users", "10000", "--new", "500"}, month);
  ReadIntoPageCache(BoardFiles(dir));
  const std::vector<std::string> run = {r.joinbul3().string(), "2", "BULL1"};
  const std::vector<std::string> version = {r.joinbul3().string(), "--version"};
  std::vector<double> whole, start, syncs;
  r.Checked(dir, run);
  for (int round = 0; round < std::max(r.runs, 9); ++round) {
    whole.push_back(r.Checked(dir, run).seconds);
    start.push_back(r.Checked(dir, version).seconds);
    if (const std::optional<double> s = SyncSeconds(dir, run)) syncs.push_back(*s);
  }
  const double total = Median(whole);
  const double started = Median(start);
  const double synced = Median(syncs);
  std::printf("\nWhere a run of 10,000 users (500 new) goes: %.2f ms in all; %.2f ms to start a "
              "process and the program (joinbul3 --version), %.2f ms in the syncs and renames "
              "that publish the bulletins, %.2f ms the scan, the work file and the bulletins\n",
              total * 1e3, started * 1e3, synced * 1e3, (total - started - synced) * 1e3);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: goals_bench BUILD_DIR [--runs N]\n");
    return 2;
  }
  Runner runner;
  runner.build = fs::absolute(argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runner.runs = std::max(1, std::atoi(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  setenv("LC_ALL", kLocale, 1);
  try {
    const BenchMonth month = CurrentMonth();
    SparseBoard(runner, month);
    DeletedBoard(runner, month);
    WindowMode(runner, month);
    SmallRun(runner, month);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "goals_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
