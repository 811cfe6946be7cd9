// The console's cost on a real terminal: the same run of joinbul3 (screen type 1) on a generated
// board of 100,000 users, once in line mode to /dev/null and once in window mode in a tmux pane of
// 80 x 25. Every user gets a progress text, so window mode would be terminal-bound if it sent
// each one; with the model and the coalesced refreshes the two should be close. The time is the
// program's own run time, taken by the shell around it (tmux start-up is not counted). Prints
// window_over_line: the mean window-mode time over the mean line-mode time.
//
// Three in-process benchmarks show the cost of one progress text, written as the scan writes it
// (Console::WriteStatus), in each mode on an 80 x 25 terminal and in line mode into a pipe, with a
// device that drops its bytes.
//
//   terminal_bench [--benchmark_filter=...]     (needs tmux; JOINBUL3_BINARY overrides the path)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/shell_quote.h"
#include "boardwriter/demo_board.h"
#include "platform/console_device.h"
#include "screen/line_console.h"
#include "screen/window_console.h"

namespace {

namespace fs = std::filesystem;
using joinbul3::testing::ShellQuote;

constexpr std::int64_t kUsers = 100000;
constexpr std::int64_t kNewUsers = 100;


fs::path Binary() {
  if (const char* path = std::getenv("JOINBUL3_BINARY")) return path;
  // build/bench/terminal_bench -> build/joinbul3
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "joinbul3";
}

// A temporary directory with the generated board, removed at the end of the program.
class Board {
 public:
  Board() {
    char pattern[] = "/tmp/joinbul3_terminal_bench_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    joinbul3::boardwriter::GenerateOptions options;
    options.users = kUsers;
    options.new_users = kNewUsers;
    options.year = local.tm_year + 1900;
    options.month = static_cast<unsigned>(local.tm_mon + 1);
    joinbul3::boardwriter::WriteGeneratedBoard(dir_, options);
  }
  ~Board() {
    std::system(
        ("tmux -S " + ShellQuote((dir_ / "tmux.sock").string()) + " kill-server 2>/dev/null").c_str());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

Board& TheBoard() {
  static Board board;
  return board;
}

// The shell command that runs the program in the board's folder and writes its run time in
// nanoseconds to TIME, then DONE.
std::string TimedRun(const std::string& redirect) {
  const fs::path& dir = TheBoard().dir();
  return "cd " + ShellQuote(dir.string()) + " && rm -f TIME DONE && s=$(date +%s%N) && " +
         ShellQuote(Binary().string()) + " 1 BULL1" + redirect +
         "; e=$(date +%s%N); echo $((e - s)) > TIME; touch DONE";
}

double ReadSeconds() {
  std::ifstream in(TheBoard().dir() / "TIME");
  long long nanoseconds = 0;
  in >> nanoseconds;
  return static_cast<double>(nanoseconds) / 1e9;
}

double g_line_seconds = 0;
double g_window_seconds = 0;

void BM_LineModeToDevNull(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const std::string command = "sh -c " + ShellQuote(TimedRun(" >/dev/null"));
    if (std::system(command.c_str()) != 0) state.SkipWithError("run failed");
    const double seconds = ReadSeconds();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  g_line_seconds = total / static_cast<double>(state.iterations());
  state.counters["users_per_s"] =
      benchmark::Counter(static_cast<double>(kUsers) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_WindowModeInTmux(benchmark::State& state) {
  const fs::path& dir = TheBoard().dir();
  const std::string socket = ShellQuote((dir / "tmux.sock").string());
  double total = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(dir / "DONE", ignored);
    // The pane keeps running a shell after the program so its screen can be looked at.
    const std::string inner =
        "LANG=C.UTF-8 TERM=xterm; export LANG TERM; " + TimedRun("") + "; sleep 600";
    const std::string command =
        "tmux -S " + socket + " new-session -d -x 80 -y 25 -s bench " + ShellQuote(inner);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tmux failed");
      break;
    }
    while (!fs::exists(dir / "DONE")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = ReadSeconds();
    state.SetIterationTime(seconds);
    total += seconds;
    std::system(("tmux -S " + socket + " kill-session -t bench").c_str());
  }
  g_window_seconds = total / static_cast<double>(state.iterations());
  state.counters["users_per_s"] =
      benchmark::Counter(static_cast<double>(kUsers) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

class DroppingDevice final : public joinbul3::platform::ConsoleDevice {
 public:
  explicit DroppingDevice(bool terminal = true) : terminal_(terminal) {}
  void Write(std::string_view bytes) override { written += bytes.size(); }
  void Flush() override {}
  bool IsTerminal() const override { return terminal_; }
  std::optional<joinbul3::platform::TerminalSize> Size() const override {
    return joinbul3::platform::TerminalSize{80, 25};
  }
  std::size_t written = 0;

 private:
  bool terminal_;
};

void ProgressTexts(joinbul3::screen::Console& console, benchmark::State& state) {
  const std::string names[] = {"ALICE SMITH", "BOB JONES", "Ren\x82 M\x81ller"};
  std::size_t i = 0;
  for (auto _ : state) console.WriteStatus("Reading UserName = ", names[i++ % 3], "             ");
  state.SetItemsProcessed(state.iterations());
}

void BM_ProgressTextLineMode(benchmark::State& state) {
  DroppingDevice device;
  joinbul3::screen::LineConsole console(device, joinbul3::screen::Charset::kUtf8);
  ProgressTexts(console, state);
}

void BM_ProgressTextLineModeToPipe(benchmark::State& state) {
  DroppingDevice device(false);
  joinbul3::screen::LineConsole console(device, joinbul3::screen::Charset::kAscii);
  ProgressTexts(console, state);
  state.counters["bytes_per_text"] =
      static_cast<double>(device.written) / static_cast<double>(state.iterations());
}

void BM_ProgressTextWindowMode(benchmark::State& state) {
  DroppingDevice device;
  joinbul3::screen::WindowConsoleSetup setup;
  setup.charset = joinbul3::screen::Charset::kUtf8;
  joinbul3::screen::WindowConsole console(device, setup);
  console.SetUpWindows("JOINBUL3 New User Bulletin Generator");
  ProgressTexts(console, state);
  console.Flush();
  state.counters["bytes_per_text"] =
      static_cast<double>(device.written) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ProgressTextLineMode);
BENCHMARK(BM_ProgressTextLineModeToPipe);
BENCHMARK(BM_ProgressTextWindowMode);

BENCHMARK(BM_LineModeToDevNull)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowModeInTmux)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_line_seconds > 0 && g_window_seconds > 0) {
    std::cout << "window_over_line: " << g_window_seconds / g_line_seconds << "\n";
  }
  return 0;
}
