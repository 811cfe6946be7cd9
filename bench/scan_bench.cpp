// Times whole scans: joinbul3 on generated boards of several sizes, beside reading the same files
// with cat and beside SQLite answering the same question over the same rows.
//
//   scan_bench BUILD_DIR [--runs N] [USERS ...]      (default sizes 10000 100000 1000000 4000000)
//
// For each size: `joinbul3 2 BULL1` in the board's directory (line mode, stdout to /dev/null),
// `cat ALLUSERS.DAT ALLUSERS.IX > /dev/null`, and sqlite3 walking its users in key order with a
// memory map and without one. One untimed warm-up of each fills the page cache and checks that
// joinbul3 and SQLite find the same number of new users; then N rounds (5) run the four in turn.
// Times are medians; peak RSS is the largest of joinbul3's runs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/bench_board.h"
#include "scan/child_run.h"
#include "scan/page_cache.h"
#include "scan/sqlite_board.h"
#include "util/cp437.h"

namespace {

using namespace joinbul3::bench;

constexpr const char* kLocale = "C.UTF-8";

struct Options {
  std::filesystem::path build;
  int runs = 5;
  std::vector<std::int64_t> sizes;
};

struct Contender {
  std::string label;
  std::vector<std::string> command;
  std::vector<ChildRun> runs;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianSeconds(const Contender& c) {
  std::vector<double> s;
  for (const ChildRun& r : c.runs) s.push_back(r.seconds);
  return Median(s);
}

double MedianCpu(const Contender& c) {
  std::vector<double> s;
  for (const ChildRun& r : c.runs) s.push_back(r.cpu_seconds);
  return Median(s);
}

long PeakRss(const Contender& c) {
  long peak = 0;
  for (const ChildRun& r : c.runs) peak = std::max(peak, r.peak_rss_kib);
  return peak;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of joinbul3's listing lines, which the scan writes in index order: the name padded
// to 30, the detail padded to 30, the join date "mm/dd/yy".
std::vector<std::string> NamesFromConsole(const std::string& console) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(console)) {
    const std::size_t n = line.size();
    if (n < 68 || line[n - 3] != '/' || line[n - 6] != '/' ||
        line.find("There have been") != std::string::npos)
      continue;
    std::string name = line.substr(0, 30);
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

// The names of SQLite's rows "name|detail|joined", after the PRAGMA's one line, in UTF-8 as
// joinbul3 shows them.
std::vector<std::string> NamesFromSqlite(const std::string& output) {
  std::vector<std::string> names;
  const std::vector<std::string> lines = Lines(output);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string name;
    joinbul3::AppendCp437AsUtf8(name, std::string_view(lines[i]).substr(0, lines[i].find('|')));
    names.push_back(name);
  }
  return names;
}

ChildRun RunChecked(const BenchBoard& board, const Contender& c,
                    const std::filesystem::path& out = {}) {
  const ChildRun run = RunChild(board.dir, c.command, out);
  if (!run.Succeeded())
    throw std::runtime_error(c.label + " on " + board.dir.string() + " ended with " +
                             DescribeStatus(run.status));
  return run;
}

// The untimed first run of each, which also shows that they answer the same question: joinbul3
// and both SQLite runs list the same users in the same order, as many as the board has new.
void WarmUpAndCheck(const BenchBoard& board, std::vector<Contender>& contenders) {
  const std::filesystem::path out = board.dir / "warm-up.txt";
  std::vector<std::string> listed;
  for (Contender& c : contenders) {
    if (c.label == "cat") {
      RunChecked(board, c);
      continue;
    }
    RunChecked(board, c, out);
    const std::string text = ReadText(out);
    const std::vector<std::string> names =
        c.label == "joinbul3" ? NamesFromConsole(text) : NamesFromSqlite(text);
    if (static_cast<std::int64_t>(names.size()) != board.new_users)
      throw std::runtime_error(c.label + " listed " + std::to_string(names.size()) +
                               " new users on " + board.dir.string() + ", the board has " +
                               std::to_string(board.new_users));
    if (listed.empty()) {
      listed = names;
    } else if (names != listed) {
      const auto [a, b] = std::mismatch(listed.begin(), listed.end(), names.begin());
      throw std::runtime_error(c.label + " lists other users than joinbul3 from place " +
                               std::to_string(a - listed.begin() + 1) + ": '" + *b + "' for '" +
                               *a + "'");
    }
  }
  std::filesystem::remove(out);
}

void CheckDatabase(const BenchBoard& board, const BenchMonth& month) {
  CheckQuestionPlan(board.dir, board.database, month.cutoff);
  const std::string counts =
      AskSqlite(board.dir, board.database,
                "SELECT count(*) || '|' || sum(joined >= " + std::to_string(month.cutoff) +
                    ") FROM users;");
  const std::string expected =
      std::to_string(board.users) + "|" + std::to_string(board.new_users) + "\n";
  if (counts != expected)
    throw std::runtime_error(board.database.string() + " holds users|new " + counts +
                             ", the board " + expected);
}

void PrintHeader(const Options& options, const std::string& sqlite_version) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("\nWhole scans, page cache warm, median of %d alternated runs; %ld CPUs, %s.\n"
              "LC_ALL=%s joinbul3 2 BULL1 (line mode, stdout to /dev/null); "
              "cat ALLUSERS.DAT ALLUSERS.IX > /dev/null;\n"
              "sqlite3 %s over the same rows in key order, with mmap and without.\n"
              "x cat, x mmap, x plain: joinbul3's time divided by the other's.\n\n",
              options.runs, sysconf(_SC_NPROCESSORS_ONLN), date, kLocale, sqlite_version.c_str());
  std::printf("%10s %9s %11s %9s %9s %8s %7s %9s %7s %9s %7s\n", "users", "seconds", "users/s",
              "RSS MiB", "CPU ns/u", "cat s", "x cat", "mmap s", "x mmap", "plain s", "x plain");
  std::fflush(stdout);
}

// What one row measured, for the goals below the table.
struct Row {
  std::int64_t users = 0;
  double seconds = 0;
  double cat = 0;
  double sqlite_best = 0;
  double peak_rss_mib = 0;
};

Row BenchBoardRow(const Options& options, const BenchMonth& month, const BenchBoard& board) {
  const std::int64_t users = board.users;
  // Every board starts from the page cache a first read in large pieces leaves (page_cache.h).
  ReadIntoPageCache(BoardFiles(board.dir));
  ReadIntoPageCache({board.database});

  // SQLite caps the map at its compiled-in limit; the PRAGMA answers with what it took.
  const auto db_size = static_cast<std::int64_t>(std::filesystem::file_size(board.database));
  const std::string mapped = AskSqlite(board.dir, board.database,
                                       "PRAGMA mmap_size=" + std::to_string(db_size) + ";");
  const std::int64_t mmap_size = std::atoll(mapped.c_str());

  std::vector<Contender> contenders = {
      {"joinbul3", {(options.build / "joinbul3").string(), "2", "BULL1"}, {}},
      {"cat", {"cat", "ALLUSERS.DAT", "ALLUSERS.IX"}, {}},
      {"sqlite-mmap", QuestionCommand(board.database, month.cutoff, db_size), {}},
      {"sqlite-plain", QuestionCommand(board.database, month.cutoff, 0), {}},
  };
  WarmUpAndCheck(board, contenders);
  for (int round = 0; round < options.runs; ++round)
    for (Contender& c : contenders) c.runs.push_back(RunChecked(board, c));

  const double seconds = MedianSeconds(contenders[0]);
  const double cat = MedianSeconds(contenders[1]);
  const double mmap = MedianSeconds(contenders[2]);
  const double plain = MedianSeconds(contenders[3]);
  std::printf("%10lld %9.3f %11.0f %9.1f %9.0f %8.3f %7.2f %9.3f %7.2f %9.3f %7.2f\n",
              static_cast<long long>(users), seconds, static_cast<double>(users) / seconds,
              static_cast<double>(PeakRss(contenders[0])) / 1024.0,
              MedianCpu(contenders[0]) * 1e9 / static_cast<double>(users), cat, seconds / cat,
              mmap, seconds / mmap, plain, seconds / plain);
  if (mmap_size < db_size)
    std::printf("%10s (SQLite maps %.0f MiB of its %.0f MiB database: its build's limit)\n", "",
                static_cast<double>(mmap_size) / (1 << 20),
                static_cast<double>(db_size) / (1 << 20));
  std::fflush(stdout);
  return Row{users, seconds, cat, std::min(mmap, plain),
             static_cast<double>(PeakRss(contenders[0])) / 1024.0};
}

// The goals of the table, each beside its target.
void PrintGoals(const std::vector<Row>& rows) {
  const auto row = [&rows](std::int64_t users) -> const Row* {
    for (const Row& r : rows) {
      if (r.users == users) return &r;
    }
    return nullptr;
  };
  const auto goal = [](const char* what, double value, double target, const char* against) {
    std::printf("goal: %s: %.2f x (goal <= %.2f x %s) %s\n", what, value, target, against,
                value <= target ? "met" : "missed");
  };
  std::printf("\n");
  if (const Row* m = row(1000000)) goal("1M unshared", m->seconds / m->cat, 1.3, "cat");
  if (const Row* m = row(1000000); m != nullptr) {
    if (const Row* f = row(4000000)) goal("4M unshared", f->seconds / m->seconds, 4.2, "1M");
  }
  if (const Row* t = row(10000)) goal("10K", t->seconds / t->sqlite_best, 0.5, "SQLite's best");
  double peak = 0;
  for (const Row& r : rows) peak = std::max(peak, r.peak_rss_mib);
  if (!rows.empty()) {
    std::printf("goal: peak RSS of %lld to %lld users: %.1f MiB (goal <= 8.0 MiB) %s\n",
                static_cast<long long>(rows.front().users),
                static_cast<long long>(rows.back().users), peak, peak <= 8.0 ? "met" : "missed");
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  if (argc < 2) return false;
  options.build = std::filesystem::absolute(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    if (arg == "--runs" && i + 1 < argc) {
      options.runs = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || options.runs < 1) return false;
      continue;
    }
    const long long users = std::strtoll(arg.c_str(), &end, 10);
    if (arg.empty() || *end != '\0' || users < 20 || users > 0x7FFFFFFE) return false;
    options.sizes.push_back(users);
  }
  if (options.sizes.empty()) options.sizes = {10000, 100000, 1000000, 4000000};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: scan_bench BUILD_DIR [--runs N] [USERS ...] (USERS >= 20)\n");
    return 2;
  }
  // A sqlite3 that stops early must fail our write, not kill us.
  signal(SIGPIPE, SIG_IGN);
  // joinbul3's console follows the locale; a UTF-8 one (the sysop's usual, and the costlier
  // path: every board byte becomes its glyph) for every run, whatever the caller's.
  setenv("LC_ALL", kLocale, 1);
  try {
    std::string version;
    try {
      version = CaptureOutput(options.build, {kSqliteTool, "-version"});
    } catch (const std::exception&) {
      std::fprintf(stderr, "scan_bench: the sqlite3 tool does not run; scripts/install-deps.sh "
                           "bench installs it\n");
      return 1;
    }
    version = version.substr(0, version.find(' '));
    const BenchMonth month = CurrentMonth();
    // Boards first, so that the progress lines of a long generation stay out of the table.
    std::vector<std::optional<BenchBoard>> boards;
    for (const std::int64_t users : options.sizes) {
      boards.push_back(PrepareBoard(options.build, users, month));
      if (boards.back()) CheckDatabase(*boards.back(), month);
    }
    PrintHeader(options, version);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      if (boards[i])
        rows.push_back(BenchBoardRow(options, month, *boards[i]));
      else
        std::printf("%10lld skipped: not enough free disk (see above)\n",
                    static_cast<long long>(options.sizes[i]));
    }
    PrintGoals(rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
