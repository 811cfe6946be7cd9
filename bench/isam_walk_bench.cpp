// Walks index 1 of a generated board of 100,000 users and reads every record, as the new-user
// scan does, and reports users per second and index pages read from disk per user.
//
//   isam_walk_bench [--benchmark_filter=...]
//
// The board is written once into a temporary directory; each iteration starts the layer, opens
// the set, walks and reads, closes and ends the layer. Page fill 62 is the densest tree; 31 a
// half-full one with about twice the pages.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/isam.h"
#include "isam/user_record.h"
#include "platform/host_services.h"
#include "platform/posix_file_system.h"

namespace {

namespace bw = joinbul3::boardwriter;
using joinbul3::isam::Layer;
using joinbul3::isam::IsamFileSet;

constexpr int kUsers = 100000;
constexpr std::int32_t kMinimumMode = (1 << 30) + 200;

class GeneratedBoard {
 public:
  explicit GeneratedBoard(int fill) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "isam-walk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    bw::Database database;
    database.indexes[0].items_per_page = fill;
    database.users.reserve(kUsers);
    std::uint32_t x = 12345;
    for (int i = 0; i < kUsers; ++i) {
      x = x * 1103515245u + 12345u;
      bw::User user;
      user.name = std::string(1, static_cast<char>('A' + (x >> 16) % 26)) +
                  static_cast<char>('A' + (x >> 8) % 26) + " USER " + std::to_string(i);
      user.detail = "Somewhere " + std::to_string(i % 977);
      user.join_date = static_cast<std::uint16_t>(30000 + i % 3000);
      database.users.push_back(std::move(user));
    }
    bw::WriteDatabase(dir_, database);
  }
  ~GeneratedBoard() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string base() const { return (dir_ / "ALLUSERS").string(); }

 private:
  std::filesystem::path dir_;
};

GeneratedBoard& Board(int fill) {
  static std::map<int, std::unique_ptr<GeneratedBoard>> boards;
  auto& board = boards[fill];
  if (!board) board = std::make_unique<GeneratedBoard>(fill);
  return *board;
}

void BM_WalkAndReadEveryUser(benchmark::State& state) {
  GeneratedBoard& board = Board(static_cast<int>(state.range(0)));
  joinbul3::platform::HostEnvironment env;
  joinbul3::platform::PosixFileSystem files(env);
  joinbul3::platform::HostPause pause;
  std::vector<std::uint8_t> record(joinbul3::isam::kUserRecBufferSize);
  std::uint64_t users = 0;
  std::uint64_t page_reads = 0;
  std::uint64_t name_bytes = 0;
  for (auto _ : state) {
    Layer isam(files, pause);
    isam.IsamInit(0, kMinimumMode);
    IsamFileSet* set = nullptr;
    isam.IsamOpenSet(set, board.base(), {});
    if (!isam.IsamOK()) {
      state.SkipWithError("the board did not open");
      return;
    }
    std::int32_t reference = 0;
    std::string key;
    isam.IsamFindKey(set, 1, reference, key);
    while (true) {
      isam.IsamNextKey(set, 1, reference, key);
      if (!isam.IsamOK()) break;
      isam.IsamGetRec(set, reference, record, true);
      name_bytes += joinbul3::isam::UserName(record).size();
      ++users;
    }
    page_reads += isam.PageReadCount();
    isam.IsamCloseSet(set);
    isam.IsamExit();
  }
  benchmark::DoNotOptimize(name_bytes);
  state.counters["users_per_second"] =
      benchmark::Counter(static_cast<double>(users), benchmark::Counter::kIsRate);
  state.counters["page_reads_per_user"] =
      users == 0 ? 0.0 : static_cast<double>(page_reads) / static_cast<double>(users);
}
BENCHMARK(BM_WalkAndReadEveryUser)->Arg(62)->Arg(31)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
