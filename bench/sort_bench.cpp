// The date sort of the work file: 78-byte records compared by join date, through the paged sort
// and through std::sort of the same records with the same comparison.
//
// 32767 records (the most the sort takes) do not fit the program's 11 pages (9163 records), so
// they always spill. Three placements of the spilled pages are timed: SOWRK.$$$ on the host's
// disk (a temporary directory), SOWRK.$$$ in memory (the paging work without the disk), and, for
// the largest count that needs no work file at all, no file. The whole date order of the program
// (read JOINBUL3.DAT, sort, write it back) is timed on disk too. Each paged benchmark reports
// ratio_vs_std_sort: its time per sort over the time std::sort needs for the same records with
// the same comparison. The *_digits variants swap the costly date parse for a byte comparison
// with the same order, so that the engine's own cost (paging, copying) shows.
//
//   sort_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_file_system.h"
#include "sort/memory_file_system.h"
#include "sort/newcomer_date_order.h"
#include "sort/paged_sort.h"
#include "util/counted_string.h"

namespace {

using joinbul3::DateDefaults;
using joinbul3::sort::NewcomerDateOrder;
using joinbul3::sort::PagedSort;
using joinbul3::sort::SortStatus;

constexpr std::size_t kLength = joinbul3::sort::kNewcomerRecordLength;
using Record = std::array<std::uint8_t, kLength>;
constexpr DateDefaults kDefaults{6, 1994};

std::vector<Record> MakeRecords(std::size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::vector<Record> records(count);
  for (std::size_t n = 0; n < count; ++n) {
    Record& r = records[n];
    r.fill(0);
    const std::string name = "User Number " + std::to_string(n);
    joinbul3::StoreCounted(std::span<std::uint8_t>(r.data(), 38), name);
    joinbul3::StoreCounted(std::span<std::uint8_t>(r.data() + 38, 31), "Somewhere, Some State");
    char date[16];
    const auto month = static_cast<unsigned>(1 + random() % 12);
    const auto day = static_cast<unsigned>(1 + random() % 28);
    const auto year = static_cast<unsigned>(random() % 100);
    std::snprintf(date, sizeof date, "%02u/%02u/%02u", month, day, year);
    joinbul3::StoreCounted(std::span<std::uint8_t>(r.data() + 69, 9), date);
  }
  return records;
}

// The comparison both sorts use: the program's own (ParseDate of both texts on every call), or,
// to show the engine's own cost, the date text's digits compared as yy, mm, dd bytes, which
// orders these valid 19xx dates the same way at a fraction of the cost.
enum class Compare { kParseDate, kTextDigits };

struct DateLess {
  const NewcomerDateOrder* order;
  long* calls;
  Compare compare = Compare::kParseDate;
  bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
    ++*calls;
    if (compare == Compare::kParseDate) return order->NewcomerDateLess(a, b);
    static constexpr std::size_t kDigits[] = {76, 77, 70, 71, 73, 74};  // yy mm dd
    for (const std::size_t at : kDigits) {
      if (a[at] != b[at]) return a[at] < b[at];
    }
    return false;
  }
};

// Median of a few std::sort runs of a copy of `records`, in seconds; `calls` gets the
// comparisons of one run.
double StdSortSeconds(const std::vector<Record>& records, const NewcomerDateOrder& order,
                      Compare compare, long& calls) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    std::vector<Record> copy = records;
    long count = 0;
    const DateLess less{&order, &count, compare};
    const auto start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(),
              [&](const Record& a, const Record& b) { return less(a, b); });
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(copy.data());
    calls = count;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A temporary directory made current for the benchmark's lifetime, so SOWRK.$$$ and
// JOINBUL3.DAT go to disk where nothing else lives.
class DiskDirectory {
 public:
  DiskDirectory() {
    previous_ = std::filesystem::current_path();
    path_ = std::filesystem::temp_directory_path() /
            ("joinbul3_sort_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~DiskDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

class NoVariables : public joinbul3::platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view) const override { return std::nullopt; }
};

enum class Placement { kDisk, kMemoryFile };

void ReportAgainstStdSort(benchmark::State& state, const std::vector<Record>& records,
                          const NewcomerDateOrder& order, Compare compare, double paged_seconds,
                          long paged_calls, SortStatus status) {
  long std_calls = 0;
  const double std_seconds = StdSortSeconds(records, order, compare, std_calls);
  const double per_sort = paged_seconds / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records.size());
  state.counters["paged_ms"] = per_sort * 1e3;
  state.counters["std_sort_ms"] = std_seconds * 1e3;
  state.counters["ratio_vs_std_sort"] = per_sort / std_seconds;
  if (paged_calls > 0) state.counters["paged_compares"] = static_cast<double>(paged_calls);
  state.counters["std_compares"] = static_cast<double>(std_calls);
  if (status != SortStatus::kOk) state.SkipWithError("the sort failed");
}

void BM_PagedSort(benchmark::State& state, Placement placement, Compare compare) {
  const auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  joinbul3::testing::MemoryFileSystem memory_files;
  NoVariables env;
  DiskDirectory disk;
  joinbul3::platform::PosixFileSystem disk_files(env);
  joinbul3::platform::FileSystem& files =
      placement == Placement::kDisk ? static_cast<joinbul3::platform::FileSystem&>(disk_files)
                                    : memory_files;
  const NewcomerDateOrder order(memory_files, kDefaults);
  double seconds = 0;
  long calls = 0;
  SortStatus status = SortStatus::kOk;
  for (auto _ : state) {
    PagedSort sort(files, joinbul3::sort::kNewcomerSortMemory);
    calls = 0;
    const DateLess less{&order, &calls, compare};
    Record out{};
    const auto start = std::chrono::steady_clock::now();
    status = sort.SortRecords(
        kLength,
        [&](PagedSort& s) {
          for (const Record& r : records) s.SortPut(r);
        },
        less,
        [&](PagedSort& s) {
          while (!s.SortDone()) {
            s.SortGet(out);
            benchmark::DoNotOptimize(out.data());
          }
        });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportAgainstStdSort(state, records, order, compare, seconds, calls, status);
}

// The program's whole date order: JOINBUL3.DAT read, sorted and written back, all on disk.
void BM_SortNewcomersByDateOnDisk(benchmark::State& state) {
  const auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  std::string bytes;
  for (const Record& r : records) bytes.append(r.begin(), r.end());
  NoVariables env;
  DiskDirectory disk;
  joinbul3::platform::PosixFileSystem files(env);
  joinbul3::testing::MemoryFileSystem unused;
  const NewcomerDateOrder comparison(unused, kDefaults);
  double seconds = 0;
  SortStatus status = SortStatus::kOk;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::FILE* f = std::fopen("JOINBUL3.DAT", "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    status = joinbul3::sort::SortNewcomersByDate(files, kDefaults);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportAgainstStdSort(state, records, comparison, Compare::kParseDate, seconds, 0, status);
}

}  // namespace

// 9163 records fill the program's 11 pages exactly: no work file.
BENCHMARK_CAPTURE(BM_PagedSort, in_memory_no_work_file, Placement::kMemoryFile, Compare::kParseDate)
    ->Arg(9163)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_memory_file, Placement::kMemoryFile, Compare::kParseDate)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_disk, Placement::kDisk, Compare::kParseDate)
    ->Arg(9164)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, in_memory_no_work_file_digits, Placement::kMemoryFile,
                  Compare::kTextDigits)
    ->Arg(9163)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_memory_file_digits, Placement::kMemoryFile,
                  Compare::kTextDigits)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_disk_digits, Placement::kDisk, Compare::kTextDigits)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNewcomersByDateOnDisk)->Arg(32767)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
