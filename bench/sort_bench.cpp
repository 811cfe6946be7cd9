// The date sort of the work file: the date order's records (a 78-byte entry with its 4-byte
// date-order day) compared by that day, through the paged sort and through std::sort of the same
// records with the same comparison.
//
// 32767 records (the most the sort takes) do not fit the program's 11 pages (8712 records), so
// they always spill. Three placements of the spilled pages are timed: SOWRK.$$$ on the host's
// disk (a temporary directory), SOWRK.$$$ in memory (the paging work without the disk), and, for
// the largest count that needs no spill file at all, no file. The whole date order of the program
// (read JOINBUL3.DAT, sort, write JOINBUL3.$$$) is timed on disk too. Each paged benchmark reports
// ratio_vs_std_sort: its time per sort over the time std::sort needs for the same records with
// the same comparison. The *_parse variants compare the way the date order used to, parsing both
// date texts on every call, to show what the day carried in the record saves.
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

#include "newcomer/date_order.h"
#include "platform/posix_file_system.h"
#include "sort/paged_sort.h"
#include "support/memory_file_system.h"
#include "util/counted_string.h"
#include "util/le_codec.h"

namespace {

using joinbul3::DateDefaults;
using joinbul3::newcomer::NewcomerDateOrder;
using joinbul3::sort::PagedSort;
using joinbul3::sort::SortStatus;

constexpr std::size_t kLength = joinbul3::newcomer::kDateOrderRecordSize;
constexpr std::size_t kEntry = joinbul3::newcomer::kEntrySize;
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
    joinbul3::StoreI32LE(r.data() + joinbul3::newcomer::kDateOrderKeyOffset,
                         joinbul3::newcomer::DateOrderDay(date, kDefaults));
  }
  return records;
}

// The comparison both sorts use: the program's own (the days carried in the records), or the
// one it replaced (both date texts parsed on every call), which gives the same order.
enum class Compare { kCarriedDay, kParseDate };

joinbul3::DayNumber ParsedDay(std::span<const std::uint8_t> record) {
  const std::string_view text = joinbul3::CountedView(record.subspan(69, 9), 8);
  return joinbul3::newcomer::DateOrderDay(text, kDefaults);
}

struct DateLess {
  long* calls;
  Compare compare = Compare::kCarriedDay;
  bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
    ++*calls;
    if (compare == Compare::kParseDate) return ParsedDay(a) < ParsedDay(b);
    return NewcomerDateOrder::NewcomerDateLess(a, b);
  }
};

// Median of a few std::sort runs of a copy of `records`, in seconds; `calls` gets the
// comparisons of one run.
double StdSortSeconds(const std::vector<Record>& records, Compare compare, long& calls) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    std::vector<Record> copy = records;
    long count = 0;
    const DateLess less{&count, compare};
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
                          Compare compare, double paged_seconds, long paged_calls,
                          SortStatus status) {
  long std_calls = 0;
  const double std_seconds = StdSortSeconds(records, compare, std_calls);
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
  double seconds = 0;
  long calls = 0;
  SortStatus status = SortStatus::kOk;
  for (auto _ : state) {
    PagedSort sort(files, joinbul3::newcomer::kDateOrderMemory);
    calls = 0;
    const DateLess less{&calls, compare};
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
  ReportAgainstStdSort(state, records, compare, seconds, calls, status);
}

// The program's whole date order: JOINBUL3.DAT read, sorted into JOINBUL3.$$$, all on disk.
void BM_SortNewcomersByDateOnDisk(benchmark::State& state) {
  const auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  std::string bytes;
  for (const Record& r : records) bytes.append(r.begin(), r.begin() + kEntry);
  NoVariables env;
  DiskDirectory disk;
  joinbul3::platform::PosixFileSystem files(env);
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
    auto work = files.Open(joinbul3::newcomer::kWorkFileName, joinbul3::platform::Access::kRead,
                           joinbul3::platform::Sharing::kCompatibility)
                    .file;
    NewcomerDateOrder order(files, kDefaults, *work);
    status = order.Run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportAgainstStdSort(state, records, Compare::kCarriedDay, seconds, 0, status);
}

}  // namespace

// 8712 records fill the program's 11 pages exactly: no spill file.
BENCHMARK_CAPTURE(BM_PagedSort, in_memory_no_spill_file, Placement::kMemoryFile,
                  Compare::kCarriedDay)
    ->Arg(8712)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_memory_file, Placement::kMemoryFile, Compare::kCarriedDay)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_disk, Placement::kDisk, Compare::kCarriedDay)
    ->Arg(8713)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, in_memory_no_spill_file_parse, Placement::kMemoryFile,
                  Compare::kParseDate)
    ->Arg(8712)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PagedSort, spill_to_disk_parse, Placement::kDisk, Compare::kParseDate)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNewcomersByDateOnDisk)->Arg(32767)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
