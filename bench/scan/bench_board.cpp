/*
 * Decides whether a board directory on disk can be reused and fills in what it lacks: the board
 * through a child process, then the SQLite database in this process. The month text kept in the
 * directory is compared with the caller's month, and a mismatch deletes the whole directory. Space
 * is checked after that deletion and before anything large is written. Because the stamp follows a
 * successful generator run, the directory's contents tell the next run which stage to start from.
 */
#include "scan/bench_board.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "boardwriter/demo_board.h"
#include "scan/child_run.h"
#include "scan/sqlite_board.h"

namespace joinbul3::bench {
namespace {

// Written last into a board directory: the month the board was made for. A directory without it
// holds an interrupted generation.
constexpr const char* kStampName = "bench-month.txt";

double GiB(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024 * 1024); }

// A missing or unreadable file leaves the string empty, which no stamp equals, so an absent
// directory and an unfinished one are handled alike.
std::string ReadStamp(const std::filesystem::path& dir) {
  std::ifstream in(dir / kStampName);
  std::string stamp;
  std::getline(in, stamp);
  return stamp;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The same text is written to the stamp file and compared with it, so changing the format makes
// existing boards stale. Year 2024 and month 3 give "2024-03".
std::string BenchMonth::Stamp() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", year, month);
  return text;
}

BenchMonth CurrentMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  BenchMonth month;
  month.year = local.tm_year + 1900;
  // tm_mon counts from 0 and tm_year from 1900, hence the two corrections; BoardDate is given the
  // calendar values.
  month.month = static_cast<unsigned>(local.tm_mon + 1);
  month.cutoff = boardwriter::BoardDate(month.year, month.month, 1);
  return month;
}

std::uintmax_t EstimatedBytes(std::int64_t users) {
  // Board: 870-byte records and about 50 index bytes a user; SQLite: the padded row in 4 KiB
  // pages (four a page) and the index on the key.
  const auto n = static_cast<std::uintmax_t>(users);
  // For 1,000,000 users this is 920,000,000 + 1,074,000,000 + 16,777,216 bytes, about 1.87 GiB.
  // Widening to uintmax_t first keeps the products out of int range.
  return n * (870 + 50) + n * (1024 + 50) + (16u << 20);
}

std::optional<BenchBoard> PrepareBoard(const std::filesystem::path& build_dir, std::int64_t users,
                                       const BenchMonth& month) {
  BenchBoard board;
  board.dir = build_dir / "bench-boards" / std::to_string(users);
  board.database = board.dir / "users.sqlite";
  board.users = users;
  // Integer division: 100,000 users give 5,000 new ones, and fewer than 20 users give none.
  board.new_users = users / 20;

  // Read before the directory may be removed below; the result also decides later whether the
  // generator runs.
  const bool board_current = ReadStamp(board.dir) == month.Stamp();
  std::uintmax_t needed = EstimatedBytes(users);
  if (!board_current) {
    // What is there is stale or cut short; its space comes back first.
    std::filesystem::remove_all(board.dir);
  } else if (std::filesystem::exists(board.database)) {
    return board;
  } else {
    // For 100,000 users the estimate falls from 216,177,216 to 124,177,216 bytes.
    needed -= static_cast<std::uintmax_t>(users) * (870 + 50);  // only the SQLite twin is missing
  }
  // The space query needs an existing path, so the directory is made before it is known whether
  // the board fits.
  std::filesystem::create_directories(board.dir);
  const std::uintmax_t available = std::filesystem::space(board.dir).available;
  if (available < 2 * needed) {
    std::printf("%10lld users: skipped, %.1f GiB free under %s, %.1f GiB wanted (twice the %.1f "
                "GiB the board and its SQLite database take)\n",
                static_cast<long long>(users), GiB(available), board.dir.c_str(), GiB(2 * needed),
                GiB(needed));
    std::filesystem::remove_all(board.dir);
    return std::nullopt;
  }

  if (!board_current) {
    std::printf("  generating the board of %lld users (%.1f GiB) in %s\n",
                static_cast<long long>(users), GiB(static_cast<std::uintmax_t>(users) * 920),
                board.dir.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const ChildRun made = RunChild(
        board.dir, {(build_dir / "boardwriter").string(), "generate", board.dir.string(),
                    "--users", std::to_string(users), "--new", std::to_string(board.new_users),
                    "--year", std::to_string(month.year), "--month", std::to_string(month.month)});
    // Throwing here leaves the directory without a stamp, so the next run clears it and generates
    // again.
    if (!made.Succeeded())
      throw std::runtime_error("boardwriter generate of " + std::to_string(users) +
                               " users ended with " + DescribeStatus(made.status));
    std::ofstream stamp(board.dir / kStampName);
    stamp << month.Stamp() << "\n";
    // Flushing explicitly brings a write error to light here; the stream's destructor would drop
    // it silently.
    if (!stamp.flush())
      throw std::runtime_error("cannot write " + (board.dir / kStampName).string());
    std::printf("  board written in %.1f s\n", SecondsSince(start));
    std::fflush(stdout);
  }
  std::printf("  writing its SQLite database %s\n", board.database.c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t rows = WriteUserDatabase(board.dir, board.database);
  if (rows != users)
    throw std::runtime_error("the SQLite database holds " + std::to_string(rows) + " rows, not " +
                             std::to_string(users));
  std::printf("  SQLite database written in %.1f s\n", SecondsSince(start));
  std::fflush(stdout);
  return board;
}

}  // namespace joinbul3::bench
