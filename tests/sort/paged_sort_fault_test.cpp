#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "sort/paged_sort.h"
#include "sort/sort_test_support.h"
#include "support/fakes.h"

namespace joinbul3::sort {
namespace {

using testing::FaultOp;
using testing::FaultyFileSystem;
using testing::MemoryFileSystem;
using testing::RunSort;

// 3 pages of 4 records of 30 bytes (one 128-byte block each): 20 records spill 5 pages.
constexpr std::int16_t kLength = 30;
constexpr std::int64_t kMemory = 2 * kLength + 2000 + 3 * 128;
constexpr std::size_t kCount = 20;

std::vector<std::string> Records() {
  std::vector<std::string> records;
  for (std::size_t n = 0; n < kCount; ++n) {
    std::string r(kLength, static_cast<char>('A' + n));
    r[1] = static_cast<char>((n * 7) % 11);
    records.push_back(r);
  }
  return records;
}

bool Less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return a[1] < b[1]; }

// The number of reads and writes of the work file in a clean sort, and how many reads came
// before the retrieval.
struct CleanCounts {
  int writes = 0;
  int writes_before_retrieval = 0;
  int reads = 0;
  int reads_before_retrieval = 0;
};

CleanCounts CountCleanTransfers() {
  MemoryFileSystem inner;
  FaultyFileSystem files(inner);
  CleanCounts counts;
  testing::SortHooks hooks;
  hooks.at_retrieve = [&](PagedSort&) {
    counts.reads_before_retrieval = files.CountCalls(FaultOp::kRead, kSpillFileName);
    counts.writes_before_retrieval = files.CountCalls(FaultOp::kWrite, kSpillFileName);
  };
  const auto run = RunSort(files, kMemory, kLength, Records(), Less, hooks);
  EXPECT_EQ(run.status, SortStatus::kOk);
  EXPECT_EQ(run.out.size(), kCount);
  counts.writes = files.CountCalls(FaultOp::kWrite, kSpillFileName);
  counts.reads = files.CountCalls(FaultOp::kRead, kSpillFileName);
  return counts;
}

TEST(PagedSortFaults, CleanRunTransfersInEveryPhase) {
  ASSERT_EQ(SizeSortMemory(kLength, kMemory).records_per_page, 4);
  ASSERT_EQ(SizeSortMemory(kLength, kMemory).pages, 3);
  const CleanCounts counts = CountCleanTransfers();
  EXPECT_GT(counts.writes_before_retrieval, 5);  // 2 placeholders, 3 input pages, evictions
  EXPECT_GT(counts.writes, counts.writes_before_retrieval);
  EXPECT_GT(counts.reads_before_retrieval, 0);
  EXPECT_GT(counts.reads, counts.reads_before_retrieval);
}

// Every single write of the work file, failed in turn (nothing moved, or only part of the
// page), ends the sort with status 10 and no work file left; the retrieve procedure runs only
// when the failure came while it was running (a dirty page given up), and then stops early.
TEST(PagedSortFaults, EveryFailedWriteGivesTenAndDeletesTheWorkFile) {
  const CleanCounts counts = CountCleanTransfers();
  for (int nth = 1; nth <= counts.writes; ++nth) {
    for (const std::size_t moved : {std::size_t{0}, std::size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << "write " << nth << ", " << moved << " bytes moved");
      MemoryFileSystem inner;
      FaultyFileSystem files(inner);
      testing::Fault fault;
      fault.op = FaultOp::kWrite;
      fault.name = std::string(kSpillFileName);
      fault.first = nth;
      fault.error = moved == 0 ? platform::OsError::kDiskFull : platform::OsError::kNone;
      if (moved > 0) fault.max_count = moved;
      files.Add(fault);
      const auto run = RunSort(files, kMemory, kLength, Records(), Less);
      EXPECT_EQ(run.status, SortStatus::kSpillWriteFailed);
      const bool during_retrieval = nth > counts.writes_before_retrieval;
      EXPECT_EQ(run.retrieved, during_retrieval);
      if (during_retrieval) {
        EXPECT_TRUE(run.done_at_end);
        EXPECT_LT(run.out.size(), kCount);
      }
      EXPECT_FALSE(inner.Exists(kSpillFileName));
      EXPECT_EQ(files.CountCalls(FaultOp::kDelete, kSpillFileName), 1);
      // Nothing more is transferred after the failure.
      EXPECT_EQ(files.CountCalls(FaultOp::kWrite, kSpillFileName), nth);
    }
  }
}

// Every single read failed in turn: status 11 and no work file left. A failure during the
// retrieval ends it early: SortDone turns true and the records not yet handed out are not.
TEST(PagedSortFaults, EveryFailedReadGivesElevenAndDeletesTheWorkFile) {
  const CleanCounts counts = CountCleanTransfers();
  for (int nth = 1; nth <= counts.reads; ++nth) {
    for (const std::size_t moved : {std::size_t{0}, std::size_t{100}}) {
      SCOPED_TRACE(::testing::Message() << "read " << nth << ", " << moved << " bytes moved");
      MemoryFileSystem inner;
      FaultyFileSystem files(inner);
      testing::Fault fault;
      fault.op = FaultOp::kRead;
      fault.name = std::string(kSpillFileName);
      fault.first = nth;
      fault.error = moved == 0 ? platform::OsError::kOther : platform::OsError::kNone;
      if (moved > 0) fault.max_count = moved;
      files.Add(fault);
      const auto run = RunSort(files, kMemory, kLength, Records(), Less);
      EXPECT_EQ(run.status, SortStatus::kSpillReadFailed);
      EXPECT_FALSE(inner.Exists(kSpillFileName));
      EXPECT_EQ(files.CountCalls(FaultOp::kRead, kSpillFileName), nth);
      const bool during_retrieval = nth > counts.reads_before_retrieval;
      EXPECT_EQ(run.retrieved, during_retrieval);
      if (during_retrieval) {
        EXPECT_TRUE(run.done_at_end);
        EXPECT_LT(run.out.size(), kCount);
      }
    }
  }
}

TEST(PagedSortFaults, WorkFileThatCannotBeCreatedGivesTwelve) {
  MemoryFileSystem inner;
  FaultyFileSystem files(inner);
  files.FailCreate(kSpillFileName, platform::OsError::kAccessDenied);
  const auto run = RunSort(files, kMemory, kLength, Records(), Less);
  EXPECT_EQ(run.status, SortStatus::kSpillCreateFailed);
  EXPECT_FALSE(run.retrieved);
  EXPECT_EQ(run.less_calls, 0);
  EXPECT_EQ(files.CountCalls(FaultOp::kWrite), 0);
  EXPECT_EQ(files.CountCalls(FaultOp::kDelete), 0);  // nothing was created, nothing to delete
  EXPECT_TRUE(inner.Names().empty());
}

TEST(PagedSortFaults, LeftoverWorkFileIsStartedAfresh) {
  MemoryFileSystem files;
  files.Put(kSpillFileName, std::string(5000, 'x'));
  const auto run = RunSort(files, kMemory, kLength, Records(), Less);
  ASSERT_EQ(run.status, SortStatus::kOk);
  ASSERT_EQ(run.out.size(), kCount);
  for (std::size_t n = 1; n < kCount; ++n) EXPECT_LE(run.out[n - 1][1], run.out[n][1]);
  EXPECT_FALSE(files.Exists(kSpillFileName));
}

TEST(PagedSortFaults, ExceptionFromAProcedureStillCleansUp) {
  MemoryFileSystem files;
  PagedSort engine(files, kMemory);
  const auto records = Records();
  EXPECT_THROW(engine.SortRecords(
                   kLength,
                   [&](PagedSort& s) {
                     for (const auto& r : records) {
                       s.SortPut(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(r.data()), r.size()));
                     }
                   },
                   [](auto, auto) -> bool { throw std::runtime_error("compare failed"); },
                   [](PagedSort&) {}),
               std::runtime_error);
  EXPECT_FALSE(files.Exists(kSpillFileName));
  // The same engine is ready for the next sort.
  std::size_t got = 0;
  const SortStatus status = engine.SortRecords(
      kLength,
      [&](PagedSort& s) {
        for (const auto& r : records) {
          s.SortPut(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(r.data()),
                                                  r.size()));
        }
      },
      Less,
      [&](PagedSort& s) {
        std::uint8_t out[kLength];
        for (; !s.SortDone(); ++got) s.SortGet(out);
      });
  EXPECT_EQ(status, SortStatus::kOk);
  EXPECT_EQ(got, kCount);
  EXPECT_FALSE(files.Exists(kSpillFileName));
}

}  // namespace
}  // namespace joinbul3::sort
