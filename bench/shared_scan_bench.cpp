// The price of the shared mode: whole runs of joinbul3 on generated boards, once unshared
// (network type 0) and once shared (network type 2, node 3, no other station running), in line
// mode with stdout to /dev/null. Reports the seconds of each (median of five runs), the system
// calls per user of each (counted with perf or strace, whichever works here), and the ratios.
//
//   shared_scan_bench BUILD_DIR [USERS ...]      (default sizes 100000 1000000)


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "scan/child_run.h"
#include "scan/page_cache.h"

namespace {

namespace fs = std::filesystem;

// Runs `args` in `dir` with stdout and stderr to /dev/null; the seconds, or nullopt on failure.
std::optional<double> RunTimed(const fs::path& dir, const std::vector<std::string>& args) {
  const joinbul3::bench::ChildRun run = joinbul3::bench::RunChild(dir, args);
  if (!run.Succeeded()) return std::nullopt;
  return run.seconds;
}

std::optional<double> Median(int runs, const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> t = RunTimed(dir, args);
    if (!t) return std::nullopt;
    seconds.push_back(*t);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// How the system calls of a run are counted: perf's syscall tracepoint where the kernel lets us
// (exact, and hardly slower), else strace -c -f (exact, but a million-user run takes minutes).
enum class Counter { kNone, kPerf, kStrace };

// The count from the output `counter` wrote into `summary`.
std::optional<long> ParseCount(Counter counter, const fs::path& summary) {
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    if (counter == Counter::kPerf) {
      // "402189,,raw_syscalls:sys_enter,733683083,100.00,,"
      if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
      if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;  // not counted
      return std::atol(line.c_str());
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "100.00    0.123456           1    123456      12 total" (the errors column may be empty)
    if (fields.size() >= 4 && fields.back() == "total") return std::atol(fields[3].c_str());
  }
  return std::nullopt;
}

// The system calls of one run of `args` in `dir`.
std::optional<long> SystemCalls(Counter counter, const fs::path& dir,
                                const std::vector<std::string>& args) {
  const fs::path summary = dir / "syscalls.txt";
  std::vector<std::string> command;
  if (counter == Counter::kPerf) {
    command = {"perf", "stat", "-e", "raw_syscalls:sys_enter", "-x", ",", "-o", summary.string(),
               "--"};
  } else if (counter == Counter::kStrace) {
    command = {"strace", "-c", "-f", "-o", summary.string()};
  } else {
    return std::nullopt;
  }
  command.insert(command.end(), args.begin(), args.end());
  if (!RunTimed(dir, command)) return std::nullopt;
  return ParseCount(counter, summary);
}

Counter ChooseCounter(const fs::path& dir) {
  Counter chosen = Counter::kNone;
  for (const Counter counter : {Counter::kPerf, Counter::kStrace}) {
    if (SystemCalls(counter, dir, {"true"})) {
      chosen = counter;
      break;
    }
  }
  fs::remove(dir / "syscalls.txt");
  return chosen;
}

void Configure(const fs::path& dir, std::uint8_t network_type) {
  joinbul3::boardwriter::Config config;
  config.network_type = network_type;
  config.node_number = 3;
  joinbul3::boardwriter::WriteMakewild(dir, config);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shared_scan_bench BUILD_DIR [USERS ...]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]);
  const fs::path joinbul3 = build / "joinbul3";
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  fs::create_directories(build / "bench-boards");
  const Counter counter = ChooseCounter(build / "bench-boards");
  const char* counted_with[] = {"; neither perf nor strace can count system calls here",
                                "; system calls counted with perf stat -e raw_syscalls:sys_enter",
                                "; system calls counted with strace -c -f"};

  std::printf("shared (network type 2, no other station) against unshared scans%s\n",
              counted_with[static_cast<int>(counter)]);
  std::printf("%10s %12s %12s %8s %14s %14s %8s\n", "users", "unshared s", "shared s", "ratio",
              "unshared c/u", "shared c/u", "ratio");
  std::vector<std::pair<long, double>> goals;
  for (const long users : sizes) {
    const fs::path dir = build / "bench-boards" / ("shared-" + std::to_string(users));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!RunTimed(dir, {(build / "boardwriter").string(), "generate", dir.string(), "--users",
                        std::to_string(users), "--new", std::to_string(users / 20)})) {
      std::fprintf(stderr, "boardwriter generate failed for %ld users\n", users);
      return 1;
    }
    joinbul3::bench::ReadIntoPageCache(joinbul3::bench::BoardFiles(dir));
    const int runs = 5;
    double seconds[2] = {0, 0};
    std::optional<long> calls[2];
    for (int shared = 0; shared < 2; ++shared) {
      Configure(dir, shared ? 2 : 0);
      // The first shared run makes the save file; the timed ones find it consistent.
      if (shared && !RunTimed(dir, {joinbul3.string(), "3", "BULL"})) return 1;
      const std::optional<double> best = Median(runs, dir, {joinbul3.string(), "3", "BULL"});
      if (!best) {
        std::fprintf(stderr, "joinbul3 failed for %ld users\n", users);
        return 1;
      }
      seconds[shared] = *best;
      calls[shared] = SystemCalls(counter, dir, {joinbul3.string(), "3", "BULL"});
    }
    const auto per_user = [users](const std::optional<long>& n) {
      return n ? static_cast<double>(*n) / static_cast<double>(users) : 0.0;
    };
    std::printf("%10ld %12.3f %12.3f %8.2f", users, seconds[0], seconds[1],
                seconds[1] / seconds[0]);
    goals.push_back({users, seconds[1] / seconds[0]});
    if (calls[0] && calls[1]) {
      std::printf(" %14.2f %14.2f %8.2f\n", per_user(calls[0]), per_user(calls[1]),
                  per_user(calls[1]) / per_user(calls[0]));
    } else {
      std::printf(" %14s %14s %8s\n", "-", "-", "-");
    }
    fs::remove_all(dir);
  }
  for (const auto& [users, ratio] : goals) {
    std::printf("goal: shared, no other station, %ld users: %.2f x (goal <= 1.50 x unshared) %s\n",
                users, ratio, ratio <= 1.5 ? "met" : "missed");
  }
  return 0;
}
