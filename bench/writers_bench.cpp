// The shared scan beside four stations that write without a pause: joinbul3 (network type 2,
// node 3) scans a board of 100,000 users again and again while boardstation commands on nodes 5
// to 8 insert, delete and update users one update after the other. Reported against each alone:
// the scan's seconds (median and longest), and each station's updates per second; then that no
// update was lost (every station's users on the board are those its lines account for), that
// no station was kept out of the slot area through all its attempts, and that every run ended
// with status 0.
//
//   writers_bench BUILD_DIR [--seconds S] [--users N]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "scan/bench_board.h"
#include "scan/child_run.h"
#include "scan/page_cache.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace joinbul3::bench;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A boardstation command writing into a file of its own.
class Station {
 public:
  Station(const fs::path& build, const fs::path& dir, int node, const fs::path& stop,
          double seconds)
      : out_(dir / ("station" + std::to_string(node) + ".out")),
        err_(dir / ("station" + std::to_string(node) + ".err")),
        prefix_("P" + std::to_string(node) + "-") {
    std::vector<std::string> args = {(build / "boardstation").string(), dir.string(),  "--node",
                                     std::to_string(node), "--run",     std::to_string(seconds),
                                     "--gap-ms",           "0",         "--prefix", prefix_,
                                     "--seed",             std::to_string(node)};
    if (!stop.empty()) args.insert(args.end(), {"--stop-file", stop.string()});
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (!freopen(out_.c_str(), "w", stdout) || !freopen(err_.c_str(), "w", stderr)) _exit(126);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return status;
  }
  std::vector<std::string> Lines() const {
    std::ifstream in(out_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t Updates() const {
    std::size_t n = 0;
    for (const std::string& line : Lines()) {
      n += line.rfind("insert ", 0) == 0 || line.rfind("delete ", 0) == 0 ||
           line.rfind("update ", 0) == 0;
    }
    return n;
  }
  bool KeptOut() const {
    for (const std::string& line : Lines()) {
      if (line.find("slot area refused") != std::string::npos) return true;
    }
    return false;
  }
  std::string Errors() const {
    std::ifstream in(err_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The station's users the board must hold: those it inserted and did not delete.
  std::set<std::string> Holds() const {
    std::set<std::string> users;
    for (const std::string& line : Lines()) {
      const std::string name = line.substr(line.find(' ') + 1);
      if (line.rfind("insert ", 0) == 0) users.insert(joinbul3::UpcaseText(name));
      if (line.rfind("delete ", 0) == 0) users.erase(joinbul3::UpcaseText(name));
    }
    return users;
  }
  const std::string& prefix() const { return prefix_; }

 private:
  fs::path out_;
  fs::path err_;
  std::string prefix_;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: writers_bench BUILD_DIR [--seconds S] [--users N]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]);
  double seconds = 10;
  long users = 100000;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--users") users = std::atol(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  setenv("LC_ALL", "C.UTF-8", 1);
  const int kNodes[] = {5, 6, 7, 8};
  try {
    const BenchMonth month = CurrentMonth();
    const fs::path dir = build / "bench-boards" / ("writers-" + std::to_string(users));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ChildRun made = RunChild(
        dir, {(build / "boardwriter").string(), "generate", dir.string(), "--users",
              std::to_string(users), "--new", std::to_string(users / 20), "--year",
              std::to_string(month.year), "--month", std::to_string(month.month)});
    if (!made.Succeeded()) throw std::runtime_error("boardwriter generate failed");
    joinbul3::boardwriter::Config config;
    config.network_type = 2;
    config.node_number = 3;
    joinbul3::boardwriter::WriteMakewild(dir, config);
    ReadIntoPageCache(BoardFiles(dir));
    const std::vector<std::string> scan = {(build / "joinbul3").string(), "2", "BULL1"};

    // The scan alone (its first run makes the save file).
    RunChild(dir, scan);
    std::vector<double> alone;
    for (int i = 0; i < 7; ++i) alone.push_back(RunChild(dir, scan).seconds);

    // The stations alone.
    std::vector<double> alone_rates;
    {
      std::vector<std::unique_ptr<Station>> stations;
      for (const int node : kNodes) {
        stations.push_back(std::make_unique<Station>(build, dir, node, fs::path(), seconds / 2));
      }
      for (auto& s : stations) s->Wait();
      for (auto& s : stations) {
        alone_rates.push_back(static_cast<double>(s->Updates()) / (seconds / 2));
      }
    }

    // Both: the stations until the stop file, the scan again and again meanwhile.
    const fs::path stop = dir / "STOP";
    fs::remove(stop);
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<std::size_t> before;
    for (const int node : kNodes) {
      stations.push_back(std::make_unique<Station>(build, dir, node, stop, 3600));
    }
    usleep(300000);  // the stations list the board and start writing
    for (auto& s : stations) before.push_back(s->Updates());
    const Clock::time_point begun = Clock::now();
    std::vector<double> beside;
    int failed = 0;
    while (Clock::now() - begun < std::chrono::duration<double>(seconds)) {
      const ChildRun run = RunChild(dir, scan);
      beside.push_back(run.seconds);
      failed += run.Succeeded() ? 0 : 1;
    }
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    std::vector<double> beside_rates;
    for (std::size_t i = 0; i < stations.size(); ++i) {
      beside_rates.push_back(static_cast<double>(stations[i]->Updates() - before[i]) / took);
    }
    std::ofstream(stop) << "";
    int station_failures = 0;
    bool kept_out = false;
    for (auto& s : stations) {
      const int status = s->Wait();
      station_failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
      kept_out = kept_out || s->KeptOut();
    }
    // No update lost: the board's entries of each station are those its lines account for.
    const std::string list = CaptureOutput(dir, {(build / "boardstation").string(), dir.string(),
                                                 "--node", "9", "--list"});
    std::map<std::string, std::set<std::string>> on_board;
    std::istringstream entries(list);
    for (std::string word, key, ref; entries >> word >> key >> ref;) {
      on_board[key.substr(0, 3)].insert(key);
    }
    int lost = 0;
    for (auto& s : stations) {
      const std::set<std::string> expected = s->Holds();
      const std::set<std::string>& found = on_board[joinbul3::UpcaseText(s->prefix())];
      lost += expected == found ? 0 : 1;
    }

    std::printf("\nFour stations writing without a pause beside the shared scan of %ld users "
                "(network type 2), %.0f s:\n", users, seconds);
    std::printf("  scan alone %.3f s; beside the stations %.3f s median, %.3f s longest, "
                "%zu runs (%.1f x alone)\n",
                Median(alone), Median(beside), *std::max_element(beside.begin(), beside.end()),
                beside.size(), Median(beside) / Median(alone));
    // The stations take the set from each other too (a refused one tries again after 50 ms), so
    // their shares differ even alone: the four are judged together.
    double alone_sum = 0;
    double beside_sum = 0;
    std::string alone_each, beside_each;
    for (std::size_t i = 0; i < stations.size(); ++i) {
      alone_sum += alone_rates[i];
      beside_sum += beside_rates[i];
      alone_each += (i ? " / " : "") + std::to_string(static_cast<long>(alone_rates[i]));
      beside_each += (i ? " / " : "") + std::to_string(static_cast<long>(beside_rates[i]));
    }
    std::printf("  the four stations: %.0f updates/s alone (%s), %.0f beside the scans (%s), "
                "%.2f x\n",
                alone_sum, alone_each.c_str(), beside_sum, beside_each.c_str(),
                beside_sum / alone_sum);
    std::printf("  runs that failed: %d; stations that failed: %d; kept out of the slot area "
                "through all attempts: %s; stations whose users the board does not hold as "
                "their lines say (lost updates): %d\n",
                failed, station_failures, kept_out ? "yes" : "no", lost);
    std::printf("goal: four unpaced writing stations: the scan %.2f x its time alone, the "
                "stations %.2f x their updates alone, %d updates lost, %d runs failed %s\n",
                Median(beside) / Median(alone), beside_sum / alone_sum, lost, failed,
                lost == 0 && failed == 0 && !kept_out ? "met" : "missed");
    fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writers_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
