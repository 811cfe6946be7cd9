/*
 * Exercises the sort engine from three sides: the arithmetic that turns a record length and a
 * memory budget into pages, the order and content of the records that come out, and the file
 * traffic once the pages run out. Most tests build records as strings, hand them to RunSort over a
 * MemoryFileSystem and check the SortRun that comes back. Three drive SortRecords directly,
 * because they make calls that RunSort does not. Where single transfers matter, a FaultyFileSystem
 * without faults sits on top of the memory one and serves as a call log.
 */
#include "sort/paged_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "sort/sort_test_support.h"
#include "support/fakes.h"

namespace joinbul3::sort {
namespace {

using testing::MemoryFileSystem;
using testing::RunSort;

// With 2-byte records this gives 5 pages of 59392 bytes, room for 148480 records, which is beyond
// the 32767 the engine accepts. Tests using it with short records therefore stay in memory.
constexpr std::int64_t kAmpleMemory = 300000;
// 100-byte records in 3 pages of one 128-byte block: one record per page.
constexpr std::int16_t kOnePerPageLength = 100;
// The terms mirror the sizing rule: 2000 bytes and twice the record length come off the budget,
// and the 384 bytes left make 3 pages of 128. A 100-byte record fits once in each, so the fourth
// record already overflows memory.
constexpr std::int64_t kOnePerPageMemory = 2 * 100 + 2000 + 3 * 128;

// Byte 0 names the record, byte 1 is its key; the rest is a pattern of the name so that a record
// that comes back torn or mixed with another shows.
std::string KeyedRecord(char name, std::uint8_t key, std::int16_t length) {
  // `length` must be at least 2, because bytes 0 and 1 are set whatever the size.
  std::string record(static_cast<std::size_t>(length), '\0');
  record[0] = name;
  record[1] = static_cast<char>(key);
  // The sum is narrowed to one byte, so the pattern wraps for long records. It depends only on the
  // name and the position, which lets a test rebuild the expected record from the first two bytes
  // of what came back.
  for (std::size_t k = 2; k < record.size(); ++k) record[k] = static_cast<char>(name + k);
  return record;
}

// The spans hold unsigned bytes, so key 200 sorts after key 7. Records need at least 2 bytes.
bool ByteOneLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a[1] < b[1];
}

std::string Names(const std::vector<std::string>& records) {
  std::string names;
  for (const std::string& r : records) names += r[0];
  return names;
}

TEST(SortSizing, FollowsTheSizingRule) {
  // For length 78 and 10000 bytes, 10000 - 2000 - 156 leaves A = 7844; a third of that is 2614
  // bytes, or 20 whole blocks of 128, so a page has 2560 bytes and holds 32 records. Above 20
  // blocks the count drops to a multiple of 4: 465 becomes 464 and 21 becomes 20, while 19 stays.
  // With 717420 bytes the 11 pages get exactly 508 blocks each; one byte less gives 507, which
  // drops to 504.
  static const struct {
    std::int16_t length;
    std::int64_t memory;
    SortStatus status;
    int pages, blocks;
    std::int32_t page_bytes, records_per_page;
  } kCases[] = {
      {78, 10000, SortStatus::kOk, 3, 20, 2560, 32},      // blocks of 20 stay as they are
      {78, 300000, SortStatus::kOk, 5, 464, 59392, 761},  // 465 lowered to 464
      {78, 2200, SortStatus::kNoMemory, 3, 0, 0, 0},      // A = 44: no whole block per page
      {78, 0, SortStatus::kNoMemory, 3, 0, 0, 0},         // A negative
      {2, 2000 + 4 + 131067, SortStatus::kOk, 3, 340, 43520, 21760},      // A below 131068: 3 pages
      {2, 2000 + 4 + 196602, SortStatus::kOk, 4, 380, 48640, 24320},      // A = 3 x 65534: 4 pages
      {78, 2000 + 156 + 3 * 128 * 21, SortStatus::kOk, 3, 20, 2560, 32},  // 21 blocks lowered
      {78, 2000 + 156 + 3 * 128 * 19, SortStatus::kOk, 3, 19, 2432, 31},  // below 21: kept
      {78, 717420, SortStatus::kOk, 11, 508, 65024, 833},                 // the program's budget
      {78, 717419, SortStatus::kOk, 11, 504, 64512, 827},
      {78, 800000, SortStatus::kOk, 11, 508, 65024, 833},  // 12 pages by the rule: limited
      {78, 100000000, SortStatus::kOk, 11, 508, 65024, 833},
      {2561, 10000, SortStatus::kNoMemory, 3, 7, 896, 0},  // a record larger than a page
      {1, 300000, SortStatus::kBadRecordLength, 0, 0, 0, 0},
      {0, 300000, SortStatus::kBadRecordLength, 0, 0, 0, 0},
      {-78, 300000, SortStatus::kBadRecordLength, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << ", memory " << c.memory);
    const SortGeometry g = SizeSortMemory(c.length, c.memory);
    EXPECT_EQ(g.status, c.status);
    // Without a usable page only the status is compared. The 2561-byte record still gets its
    // geometry checked: its status is kNoMemory too, but the 7 blocks per page were worked out
    // before the record proved too large for them.
    if (c.status == SortStatus::kBadRecordLength || c.blocks < 1) continue;
    EXPECT_EQ(g.pages, c.pages);
    EXPECT_EQ(g.blocks, c.blocks);
    EXPECT_EQ(g.page_bytes, c.page_bytes);
    EXPECT_EQ(g.records_per_page, c.records_per_page);
  }
}

TEST(SortSizing, OnePerPageGeometryOfTheseTests) {
  // The spilling tests below rest on these numbers. If the sizing rule changes, this test fails
  // first and shows that their expected offsets and transfers no longer apply.
  const SortGeometry g = SizeSortMemory(kOnePerPageLength, kOnePerPageMemory);
  ASSERT_EQ(g.status, SortStatus::kOk);
  EXPECT_EQ(g.pages, 3);
  EXPECT_EQ(g.records_per_page, 1);
}

TEST(PagedSort, RejectedSizesRunNoProcedureAndTouchNoFile) {
  static const struct {
    std::int16_t length;
    std::int64_t memory;
    SortStatus status;
  } kCases[] = {
      {1, kAmpleMemory, SortStatus::kBadRecordLength},
      {0, kAmpleMemory, SortStatus::kBadRecordLength},
      {-1, kAmpleMemory, SortStatus::kBadRecordLength},
      {-32768, kAmpleMemory, SortStatus::kBadRecordLength},
      {78, 2200, SortStatus::kNoMemory},
      {2561, 10000, SortStatus::kNoMemory},   // larger than the 896-byte page
      {32767, 70000, SortStatus::kNoMemory},  // 768-byte pages
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << ", memory " << c.memory);
    MemoryFileSystem files;
    const auto run = RunSort(files, c.memory, c.length, {}, ByteOneLess);
    EXPECT_EQ(run.status, c.status);
    // Both flags stay false because the size is judged before either procedure is entered, so a
    // caller need not undo a half-done feed.
    EXPECT_FALSE(run.fed);
    EXPECT_FALSE(run.retrieved);
    EXPECT_TRUE(files.Names().empty());
  }
}

TEST(PagedSort, EqualKeysEndWherePartitionsLeaveThem) {
  // The sort is not stable, and these strings pin the exact order it gives. For four equal keys,
  // 0..3 is split first: a and d swap, then b and c, giving "dcba". The part 2..3 then swaps to
  // "dcab", and 0..1 swaps to "cdab".
  static const struct {
    std::vector<std::uint8_t> keys;
    const char* expected;
  } kCases[] = {
      {{7, 7}, "ba"},
      {{7, 7, 7}, "cba"},
      {{7, 7, 7, 7}, "cdab"},
      {{7, 7, 7, 7, 7}, "decab"},
      {{5, 3, 5, 3, 5}, "dbeac"},
      {{1}, "a"},
  };
  // Paging never changes which records are compared, so every geometry gives the same order.
  static const struct {
    std::int16_t length;
    std::int64_t memory;
    bool spills;
  } kGeometries[] = {
      {2, kAmpleMemory, false},
      {78, kAmpleMemory, false},
      {kOnePerPageLength, kOnePerPageMemory, true},
  };
  for (const auto& g : kGeometries) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << "length " << g.length << ", memory " << g.memory
                                        << ", expected " << c.expected);
      std::vector<std::string> records;
      for (std::size_t n = 0; n < c.keys.size(); ++n) {
        records.push_back(KeyedRecord(static_cast<char>('a' + n), c.keys[n], g.length));
      }
      MemoryFileSystem files;
      const auto run = RunSort(files, g.memory, g.length, records, ByteOneLess);
      ASSERT_EQ(run.status, SortStatus::kOk);
      EXPECT_EQ(Names(run.out), c.expected);
      for (const std::string& r : run.out) {
        // The expected record is rebuilt from the name and key of the one received, so a byte from
        // another record shows even where the order is right.
        EXPECT_EQ(r, KeyedRecord(r[0], static_cast<std::uint8_t>(r[1]), g.length));
      }
      // Three pages of one record hold three records, so in the spilling geometry the work file
      // appears from the fourth record on. The cases with one, two or three records must not
      // create it.
      EXPECT_EQ(files.CreateCount(kSpillFileName) > 0, g.spills && records.size() > 3);
      EXPECT_FALSE(files.Exists(kSpillFileName));
    }
  }
}

TEST(PagedSort, NoRecordsRunsRetrieveWithoutComparing) {
  MemoryFileSystem files;
  // An empty feed is a valid sort. The retrieve procedure still runs and finds SortDone true at
  // once, so it has to test SortDone before its first SortGet.
  const auto run = RunSort(files, kAmpleMemory, 78, {}, ByteOneLess);
  EXPECT_EQ(run.status, SortStatus::kOk);
  EXPECT_TRUE(run.fed);
  EXPECT_TRUE(run.retrieved);
  EXPECT_TRUE(run.done_at_start);
  EXPECT_EQ(run.less_calls, 0);
  EXPECT_TRUE(run.out.empty());
}

TEST(PagedSort, OneRecordComesBackUnchanged) {
  MemoryFileSystem files;
  const std::string record = KeyedRecord('q', 200, 78);
  const auto run = RunSort(files, kAmpleMemory, 78, {record}, ByteOneLess);
  ASSERT_EQ(run.status, SortStatus::kOk);
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0], record);
  EXPECT_FALSE(run.done_at_start);
  EXPECT_TRUE(run.done_at_end);
}

TEST(PagedSort, ShortRecordIsPaddedAndLongRecordCut) {
  MemoryFileSystem files;
  // The record length is 8: this 4-byte record gains four zero bytes, and the 22-byte one below
  // keeps its first 8. The longer one has key 1 against key 2 and so comes out first.
  const std::string shorter = "a\x02xy";
  const std::string longer = "b\x01" + std::string(20, 'z');
  const auto run = RunSort(files, kAmpleMemory, 8, {shorter, longer}, ByteOneLess);
  ASSERT_EQ(run.status, SortStatus::kOk);
  ASSERT_EQ(run.out.size(), 2u);
  EXPECT_EQ(run.out[0], longer.substr(0, 8));
  EXPECT_EQ(run.out[1], shorter + std::string(4, '\0'));
}

TEST(PagedSort, EmptySpansAreAZeroRecordAndANoOp) {
  MemoryFileSystem files;
  PagedSort engine(files, kAmpleMemory);
  std::size_t got = 0;
  // An empty SortPut still counts as a record and an empty SortGet still consumes one, so `got`
  // ends at 1 and SortDone turns true although no byte was passed either way.
  const SortStatus status = engine.SortRecords(
      4, [](PagedSort& s) { s.SortPut({}); }, [](auto a, auto b) { return a[0] < b[0]; },
      [&](PagedSort& s) {
        s.SortGet({});  // takes the record, copies nothing
        ++got;
        EXPECT_TRUE(s.SortDone());
      });
  EXPECT_EQ(status, SortStatus::kOk);
  EXPECT_EQ(got, 1u);
}

// Every record of `count`, keyed by a pseudo-random byte; the order must equal a stable sort's
// key order and the records must all come back whole.
void ExpectSortedAcrossCapacity(std::int16_t length, std::int64_t memory, std::size_t count,
                                bool expect_work_file) {
  // Seeding with the count makes each run repeat the same keys, so a failure can be reproduced
  // from the count in the trace.
  std::mt19937 random(static_cast<unsigned>(count));
  std::vector<std::string> records;
  for (std::size_t n = 0; n < count; ++n) {
    std::string r(static_cast<std::size_t>(length), '\0');
    // The record number is split over the first and last byte to tell records with equal keys
    // apart: n = 300 gives 44 in byte 0 and 1 in the last. `length` must be at least 3 here, since
    // with 2 the last byte would overwrite the key.
    r[0] = static_cast<char>(n & 0xFF);
    // Only 50 key values exist, so larger counts contain many ties.
    r[1] = static_cast<char>(random() % 50);
    r[length - 1] = static_cast<char>((n >> 8) & 0xFF);
    records.push_back(r);
  }
  MemoryFileSystem files;
  bool present_during_retrieval = false;
  testing::SortHooks hooks;
  // The work file is gone once the sort returns, so its presence during retrieval can only be seen
  // from inside the procedure.
  hooks.at_retrieve = [&](PagedSort&) {
    present_during_retrieval = files.Exists(kSpillFileName);
  };
  const auto run = RunSort(files, memory, length, records, ByteOneLess, hooks);
  ASSERT_EQ(run.status, SortStatus::kOk);
  ASSERT_EQ(run.out.size(), count);
  EXPECT_EQ(run.less_calls_outside_sort, 0);
  EXPECT_EQ(files.CreateCount(kSpillFileName), expect_work_file ? 1 : 0);
  EXPECT_EQ(present_during_retrieval, expect_work_file);
  EXPECT_FALSE(files.Exists(kSpillFileName));

  std::vector<std::string> expected = records;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& a, const std::string& b) {
                     return static_cast<std::uint8_t>(a[1]) < static_cast<std::uint8_t>(b[1]);
                   });
  // Only the keys are compared position by position, because the engine may order equal keys
  // differently from std::stable_sort.
  for (std::size_t n = 0; n < count; ++n) ASSERT_EQ(run.out[n][1], expected[n][1]) << n;
  std::vector<std::string> got = run.out;
  // Sorting both lists by their whole content removes the order of ties, so the comparison finds
  // lost, doubled or damaged records.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(PagedSort, WorkFileOnlyWhenMemoryOverflows) {
  static const struct {
    std::int16_t length;
    std::int64_t memory;
  } kCases[] = {
      {78, 10000},  // 3 pages of 32 records
      {kOnePerPageLength, kOnePerPageMemory},
      {78, 300000},  // 5 pages of 761
      {78, 717420},  // 11 pages of 833
  };
  for (const auto& c : kCases) {
    const SortGeometry g = SizeSortMemory(c.length, c.memory);
    // The edge is tested on both sides: 78-byte records in 10000 bytes give 3 x 32 = 96, which
    // must stay in memory, while 97 must create the work file.
    const auto capacity = static_cast<std::size_t>(g.capacity());
    {
      SCOPED_TRACE(::testing::Message() << "memory " << c.memory << ", exactly " << capacity);
      ExpectSortedAcrossCapacity(c.length, c.memory, capacity, false);
    }
    {
      SCOPED_TRACE(::testing::Message() << "memory " << c.memory << ", one more than " << capacity);
      ExpectSortedAcrossCapacity(c.length, c.memory, capacity + 1, true);
    }
  }
}

TEST(PagedSort, InMemorySortMakesNoFileCall) {
  MemoryFileSystem inner;
  testing::FaultyFileSystem files(inner);
  std::vector<std::string> records;
  // 96 records fill the 3 pages of 32 exactly, the largest count that needs no file. The key n * 7
  // wraps at 256, so the input is not already in order: n = 37 gives key 3.
  for (int n = 0; n < 96; ++n)
    records.push_back(KeyedRecord('a', static_cast<std::uint8_t>(n * 7), 78));
  const auto run = RunSort(files, 10000, 78, records, ByteOneLess);
  ASSERT_EQ(run.status, SortStatus::kOk);
  EXPECT_TRUE(files.calls().empty());
}

TEST(PagedSort, CountLimit) {
  // The limit of 32767 records holds whether or not the sort spills. With 40 blocks per page,
  // memory holds 3 x 2560 = 7680 records, so the last three cases are already writing pages when
  // the count is judged.
  static const struct {
    std::size_t count;
    std::int64_t memory;
    SortStatus status;
  } kCases[] = {
      {32767, kAmpleMemory, SortStatus::kOk},
      {32768, kAmpleMemory, SortStatus::kTooManyRecords},
      {32767, 2000 + 4 + 3 * 128 * 40, SortStatus::kOk},  // 3 pages of 2560 records: spilling
      {32768, 2000 + 4 + 3 * 128 * 40, SortStatus::kTooManyRecords},
      {40000, 2000 + 4 + 3 * 128 * 40, SortStatus::kTooManyRecords},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.count << " records, memory " << c.memory);
    std::vector<std::string> records;
    for (std::size_t n = 0; n < c.count; ++n) {
      // 37 and 251 have no common factor, so 251 consecutive records get 251 different keys, in
      // scattered order.
      const auto key = static_cast<std::uint8_t>((n * 37) % 251);
      records.push_back(std::string{static_cast<char>(n), static_cast<char>(key)});
    }
    MemoryFileSystem files;
    const auto run = RunSort(files, c.memory, 2, records, ByteOneLess);
    EXPECT_EQ(run.status, c.status);
    // The work file must also be gone after a refused sort, including one that had spilled before
    // it reached the limit.
    EXPECT_FALSE(files.Exists(kSpillFileName));
    // Too many records stop the sort between feeding and sorting, so nothing is compared and
    // nothing is handed out.
    if (c.status != SortStatus::kOk) {
      EXPECT_FALSE(run.retrieved);
      EXPECT_EQ(run.less_calls, 0);
      continue;
    }
    ASSERT_EQ(run.out.size(), c.count);
    EXPECT_TRUE(std::is_sorted(
        run.out.begin(), run.out.end(), [](const std::string& a, const std::string& b) {
          // Keys reach 250, and a plain char may be signed, which would put those from 128 up
          // before 0.
          return static_cast<std::uint8_t>(a[1]) < static_cast<std::uint8_t>(b[1]);
        }));
  }
}

TEST(PagedSort, SpilledPagesAreWholeImagesAtTheirBlockOffsets) {
  MemoryFileSystem inner;
  testing::FaultyFileSystem files(inner);
  std::vector<std::string> records;
  for (char name : std::string("abcdef"))
    records.push_back(KeyedRecord(name, 1, kOnePerPageLength));
  std::string page2_after_fourth;
  testing::SortHooks hooks;
  hooks.after_put = [&](PagedSort&, std::size_t n) {
    // Index 3 is the fourth record, the first that finds no free page. The file is read through
    // `inner`, so that this look at it adds nothing to the recorded calls.
    if (n == 3) page2_after_fourth = inner.Contents(kSpillFileName);
  };
  const auto run =
      RunSort(files, kOnePerPageMemory, kOnePerPageLength, records, ByteOneLess, hooks);
  ASSERT_EQ(run.status, SortStatus::kOk);

  // The first overflow creates the file, gives pages 0 and 1 their place and writes page 2; the
  // two later overflows write pages 3 and 4. Page 5, filling when the feed ends, stays in memory.
  std::vector<std::uint64_t> feed_writes;
  for (const auto& call : files.calls()) {
    if (call.op != testing::FaultOp::kWrite) continue;
    feed_writes.push_back(call.offset);
    EXPECT_EQ(call.length, 128u);
  }
  // Writes made by the sort itself follow these in the log, so only the first five are compared
  // and more are allowed.
  ASSERT_GE(feed_writes.size(), 5u);
  EXPECT_EQ(std::vector<std::uint64_t>(feed_writes.begin(), feed_writes.begin() + 5),
            (std::vector<std::uint64_t>{0, 128, 256, 384, 512}));
  ASSERT_EQ(page2_after_fourth.size(), 3u * 128);
  // Page 2 starts at byte 2 x 128 = 256 and holds the third record.
  EXPECT_EQ(page2_after_fourth.substr(256, kOnePerPageLength), records[2]);
  // Every byte that went to the disk was set: the tail of each page beyond its record is zeros.
  const std::string tail(128 - kOnePerPageLength, '\0');
  for (std::size_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(page2_after_fourth.substr(page * 128 + kOnePerPageLength, tail.size()), tail);
  }
  EXPECT_FALSE(inner.Exists(kSpillFileName));
}

TEST(PagedSort, CallsOutsideItsProceduresDoNothing) {
  MemoryFileSystem files;
  PagedSort engine(files, kAmpleMemory);
  std::uint8_t record[4] = {1, 2, 3, 4};
  // No sort is running yet, so the put is dropped and the get leaves the caller's buffer as it
  // was.
  engine.SortPut(record);
  engine.SortGet(record);
  EXPECT_EQ(record[0], 1);
  std::size_t got = 0;
  const SortStatus status = engine.SortRecords(
      4,
      [&](PagedSort& s) {
        const std::uint8_t r[4] = {9, 9, 9, 9};
        s.SortPut(r);
        std::uint8_t out[4] = {};
        s.SortGet(out);  // no retrieval during the feed
        EXPECT_EQ(out[0], 0);
      },
      [](auto a, auto b) { return a[0] < b[0]; },
      [&](PagedSort& s) {
        s.SortPut(record);  // no feeding during the retrieval
        std::uint8_t out[4] = {};
        while (!s.SortDone()) {
          s.SortGet(out);
          ++got;
        }
        s.SortGet(out);  // one call too many hands out nothing
      });
  EXPECT_EQ(status, SortStatus::kOk);
  EXPECT_EQ(got, 1u);
  // The puts before the sort and during the retrieval did not count; only the one from the feed
  // did.
  EXPECT_EQ(engine.record_count(), 1);
}

TEST(PagedSort, SecondSortFromInsideAProcedureIsRefused) {
  MemoryFileSystem files;
  PagedSort engine(files, kAmpleMemory);
  // It starts as kOk so that the check below can only pass if the nested call set it.
  SortStatus inner = SortStatus::kOk;
  std::vector<std::string> out;
  const SortStatus outer = engine.SortRecords(
      2,
      [&](PagedSort& s) {
        const std::uint8_t b[2] = {'b', 2};
        const std::uint8_t a[2] = {'a', 1};
        s.SortPut(b);
        // The refusal must come before any procedure is used, since the three passed here are
        // null. The outer sort keeps record b and goes on to accept a.
        inner = s.SortRecords(2, nullptr, nullptr, nullptr);
        s.SortPut(a);
      },
      ByteOneLess,
      [&](PagedSort& s) {
        std::uint8_t r[2];
        while (!s.SortDone()) {
          s.SortGet(r);
          out.emplace_back(reinterpret_cast<const char*>(r), 2);
        }
      });
  EXPECT_EQ(inner, SortStatus::kNoMemory);
  EXPECT_EQ(outer, SortStatus::kOk);
  EXPECT_EQ(out, (std::vector<std::string>{"a\x01", "b\x02"}));
}

// Four equal records in 3 pages of one record, traced by hand. Feeding: the first overflow gives
// pages 0 and 1 their place and writes page 2; slot 2 then holds page 3. Sorting 0..3 (pivot 1):
// records 0 and 3 swap; record 2 needs a slot, pages 1 (i and mid) are kept, so slot 0 goes:
// page 0 written, page 2 read. Then 2..3 in memory, then 0..1: page 0 needs a slot, pages 0 and 1
// are kept, slot 0 (page 2, dirty) goes: page 2 written, page 0 read. Retrieval: record 2 needs a
// slot, page 3 (the last record's) is kept, slot 0 (page 0, dirty) goes.
TEST(PagedSort, TransfersFollowTheLowestVictimRule) {
  MemoryFileSystem inner;
  testing::FaultyFileSystem files(inner);
  std::vector<std::string> records;
  for (char name : std::string("abcd")) records.push_back(KeyedRecord(name, 7, kOnePerPageLength));
  const auto run = RunSort(files, kOnePerPageMemory, kOnePerPageLength, records, ByteOneLess);
  ASSERT_EQ(run.status, SortStatus::kOk);
  EXPECT_EQ(Names(run.out), "cdab");
  std::string transfers;
  for (const auto& call : files.calls()) {
    // Opens, closes and deletes are left out, so the string shows page traffic alone.
    if (call.op != testing::FaultOp::kRead && call.op != testing::FaultOp::kWrite) continue;
    transfers += call.op == testing::FaultOp::kRead ? " R" : " W";
    // Dividing the offset by the page size of 128 gives the page number.
    transfers += std::to_string(call.offset / 128);
  }
  // The three literals join into one string and are split by phase: feeding, sorting, retrieval.
  // The last R2 reads back what W2 wrote during the sort.
  EXPECT_EQ(transfers, " W0 W1 W2" " W0 R2 W2 R0" " W0 R2");
}

}  // namespace
}  // namespace joinbul3::sort
