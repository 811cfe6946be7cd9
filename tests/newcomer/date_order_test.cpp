/*
 * Puts fixed-size records into an in-memory work file, runs NewcomerDateOrder on it and compares
 * the result with fixed letter sequences or a <chrono> calendar. Each order gets an already open
 * work file; after Run, ForEachSorted hands the records back. Run's status covers the sort alone,
 * so sorted() is checked as well. Small inputs stay in memory, larger ones go through a spill
 * file, and injected faults show what is left after a failure.
 */
#include "newcomer/date_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "support/fakes.h"
#include "util/counted_string.h"

namespace joinbul3::newcomer {
namespace {

using sort::SortStatus;
using testing::FaultOp;
using testing::FaultyFileSystem;
using testing::MemoryFileSystem;

constexpr DateDefaults kDefaults{6, 1994};
constexpr std::string_view kWork = kWorkFileName;
constexpr std::string_view kSorted = "JOINBUL3.$$$";

// A work-file record built field by field: Name (38), Detail (31), JoinDateText (9).
std::string Entry(std::string_view name, std::string_view date, std::string_view detail = "") {
  // Zero filling fixes the bytes behind each short text, because a re-encoded entry is later
  // compared with this string byte for byte.
  std::string record(kEntrySize, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  StoreCounted(std::span<std::uint8_t>(bytes, 38), name);
  StoreCounted(std::span<std::uint8_t>(bytes + 38, 31), detail);
  // The fields take 38 + 31 + 9 = 78 bytes, count bytes included, so the date's count sits at 69
  // and its text at 70 to 77.
  StoreCounted(std::span<std::uint8_t>(bytes + kEntryDateOffset, 9), date);
  return record;
}

std::string NameOf(std::string_view record) {
  return std::string(record.substr(1, static_cast<unsigned char>(record[0])));
}

std::string Join(const std::vector<std::string>& records) {
  std::string file;
  for (const auto& r : records) file += r;
  return file;
}

// The work file as the date order reads it: opened from `files`, so faults on it apply.
std::unique_ptr<platform::File> OpenWork(platform::FileSystem& files) {
  return files.Open(kWork, platform::Access::kRead, platform::Sharing::kCompatibility).file;
}

// The sorted file's records, as the bulletins read them.
std::vector<std::string> SortedRecords(NewcomerDateOrder& order) {
  std::vector<std::string> records;
  const bool read = order.ForEachSorted([&](const NewcomerEntry& entry) {
    const EntryRecord r = EncodeNewcomerEntry(entry);
    records.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
    return true;
  });
  EXPECT_TRUE(read);
  return records;
}

// Independent of the date utilities: the calendar of <chrono>, two-digit years as 19xx.
long OracleDay(std::string_view text) {
  unsigned m = 0, d = 0, y = 0;
  if (text.size() != 8 || std::sscanf(std::string(text).c_str(), "%2u/%2u/%2u", &m, &d, &y) != 3) {
    return -1;
  }
  const std::chrono::year_month_day date{std::chrono::year(1900 + static_cast<int>(y)),
                                         std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok()) return -1;
  // sys_days counts from 1970, so 1 January 1900 is -25567. Adding 1000000 makes it 974433 and
  // keeps real days clear of the -1 for an invalid text, which therefore sorts first.
  return std::chrono::sys_days(date).time_since_epoch().count() + 1000000;
}

std::string DateText(const std::chrono::year_month_day& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%02d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()) % 100);
  return text;
}

TEST(NewcomerDateOrder, SortsByJoinDate) {
  static const struct {
    const char* title;
    std::vector<const char*> dates;  // of users A, B, C, ... in scan order
    DateDefaults defaults;
    // User letters in sorted order. Ties do not keep scan order, and these strings pin down how
    // they come out: B and D on the 3rd, then A, C and E on the 5th, give DBEAC. In the 2005 case
    // C is 1904, B is 1905 and A is 1994.
    const char* expected;
  } kCases[] = {
      {"three days", {"05/02/94", "05/01/94", "05/03/94"}, kDefaults, "BAC"},
      {"two on one day", {"03/05/91", "03/05/91"}, kDefaults, "BA"},
      {"three on one day", {"03/05/91", "03/05/91", "03/05/91"}, kDefaults, "CBA"},
      {"four on one day", {"03/05/91", "03/05/91", "03/05/91", "03/05/91"}, kDefaults, "CDAB"},
      {"keys 5 3 5 3 5",
       {"05/05/94", "05/03/94", "05/05/94", "05/03/94", "05/05/94"},
       kDefaults,
       "DBEAC"},
      {"two-digit years are 19xx", {"12/31/99", "01/15/03"}, kDefaults, "BA"},
      {"2005 sorts as 1905", {"06/01/94", "01/01/05", "12/31/04"}, kDefaults, "CBA"},
      {"months and years before days", {"01/31/95", "12/01/94", "02/01/94"}, kDefaults, "CBA"},
      {"no valid date sorts first", {"05/01/94", "02/30/94"}, kDefaults, "BA"},
      {"blank date sorts first", {"05/01/94", "  /  /  "}, kDefaults, "BA"},
      // A text of other than 8 characters is day 1 of the default month and year.
      {"short text, June 1994", {"07/01/94", "3/5/94", "05/31/94"}, DateDefaults{6, 1994}, "CBA"},
      {"short text, August 1994", {"07/01/94", "3/5/94", "05/31/94"}, DateDefaults{8, 1994}, "CAB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> records;
    for (std::size_t n = 0; n < c.dates.size(); ++n) {
      // The detail differs per record, so one that ended up with the wrong user would not be found
      // among the originals below.
      records.push_back(Entry(std::string(1, static_cast<char>('A' + n)), c.dates[n],
                              "detail of " + std::to_string(n)));
    }
    MemoryFileSystem files;
    files.Put(kWork, Join(records));
    {
      // `order` is given a reference to `work`, so `work` is declared first and outlives it. Both
      // are gone before the file names are checked.
      const auto work = OpenWork(files);
      NewcomerDateOrder order(files, c.defaults, *work);
      EXPECT_EQ(order.Run(), SortStatus::kOk);
      EXPECT_TRUE(order.sorted());
      std::string names;
      for (const auto& r : SortedRecords(order)) {
        names += NameOf(r);
        // Each record whole and unchanged.
        EXPECT_NE(std::find(records.begin(), records.end(), r), records.end());
      }
      EXPECT_EQ(names, c.expected);
    }
    // The work file is only read; the sorted file goes with the order.
    EXPECT_EQ(files.Contents(kWork), Join(records));
    EXPECT_EQ(files.Names(), std::vector<std::string>{"JOINBUL3.DAT"});
    EXPECT_EQ(files.CreateCount(sort::kSpillFileName), 0);
  }
}

TEST(NewcomerDateOrder, OneRecordComesBackUnchanged) {
  MemoryFileSystem files;
  const std::string record = Entry("Only User", "03/05/91", "somewhere");
  files.Put(kWork, record);
  const auto work = OpenWork(files);
  NewcomerDateOrder order(files, kDefaults, *work);
  EXPECT_EQ(order.Run(), SortStatus::kOk);
  EXPECT_EQ(SortedRecords(order), std::vector<std::string>{record});
}

// No records counts as success: sorted() is true, and ForEachSorted, checked inside SortedRecords,
// returns true without handing out an entry.
TEST(NewcomerDateOrder, EmptyWorkFileGivesAnEmptySortedFile) {
  MemoryFileSystem files;
  files.Put(kWork, "");
  const auto work = OpenWork(files);
  NewcomerDateOrder order(files, kDefaults, *work);
  EXPECT_EQ(order.Run(), SortStatus::kOk);
  EXPECT_TRUE(order.sorted());
  EXPECT_TRUE(SortedRecords(order).empty());
  EXPECT_EQ(files.CreateCount(sort::kSpillFileName), 0);
}

TEST(NewcomerDateOrder, PartialRecordAtTheEndIsIgnored) {
  MemoryFileSystem files;
  const std::vector<std::string> records = {Entry("A", "05/03/94"), Entry("B", "05/01/94")};
  // Two records take 156 bytes and the tail adds 9, too few for a third record of 78.
  files.Put(kWork, Join(records) + "torn tail");
  const auto work = OpenWork(files);
  NewcomerDateOrder order(files, kDefaults, *work);
  EXPECT_EQ(order.Run(), SortStatus::kOk);
  EXPECT_EQ(order.records_read(), 2);
  EXPECT_EQ(SortedRecords(order), (std::vector<std::string>{records[1], records[0]}));
}

// More users than the program's 11 pages hold go through SOWRK.$$$; the order agrees with a
// stable sort on the calendar of <chrono> (equal dates compared by date only).
TEST(NewcomerDateOrder, BeyondMemoryThroughTheSortWorkFile) {
  const std::int32_t capacity =
      sort::SizeSortMemory(kDateOrderRecordLength, kDateOrderMemory).capacity();
  // That is 11 pages of 792 entries. A change to the record length or the memory size stops the
  // test here, before its premise is lost.
  ASSERT_EQ(capacity, 8712);
  {
    std::mt19937 random(9164);
    const auto first = std::chrono::sys_days(std::chrono::year(1900) / 1 / 1);
    std::vector<std::string> records;
    // 8713 records, one more than memory holds, is the smallest input that has to spill.
    for (std::int32_t n = 0; n < capacity + 1; ++n) {
      // The years 1900 to 1999 have 36524 days, so the largest offset, 36523, is 31 December 1999
      // and each date survives being written with a two-digit year.
      const std::chrono::year_month_day date{first + std::chrono::days(random() % 36524)};
      // Every fifth record, 1743 of them, falls on 17 May 1994, which sends a large group of equal
      // dates through the sort.
      const std::string text =
          n % 5 == 0 ? DateText(std::chrono::year(1994) / 5 / 17) : DateText(date);
      records.push_back(Entry("User " + std::to_string(n), text, "d" + std::to_string(n * 7)));
    }
    MemoryFileSystem files;
    files.Put(kWork, Join(records));
    const auto work = OpenWork(files);
    NewcomerDateOrder order(files, kDefaults, *work);
    EXPECT_EQ(order.Run(), SortStatus::kOk);
    EXPECT_TRUE(order.sorted());
    EXPECT_EQ(files.CreateCount(sort::kSpillFileName), 1);
    // The order is still alive, so its sorted file exists, while the spill file created during Run
    // is already gone.
    EXPECT_EQ(files.Names(), (std::vector<std::string>{"JOINBUL3.$$$", "JOINBUL3.DAT"}));

    const auto sorted = SortedRecords(order);
    ASSERT_EQ(sorted.size(), records.size());
    auto day = [](const std::string& r) { return OracleDay(std::string_view(r).substr(70, 8)); };
    std::vector<std::string> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::string& a, const std::string& b) { return day(a) < day(b); });
    for (std::size_t n = 0; n < sorted.size(); ++n)
      ASSERT_EQ(day(sorted[n]), day(expected[n])) << n;
    // With both lists sorted by bytes, equality shows that no record was lost, doubled or altered;
    // the numbered names make each record distinct.
    std::vector<std::string> got = sorted;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
}

std::vector<std::string> SpillingRecords() {
  std::vector<std::string> records;
  for (int n = 0; n < 300; ++n) {
    // Days stop at 28, so the date is valid in any month. Dates repeat after 84 records, and
    // nothing is random, so each call returns the same bytes.
    records.push_back(Entry("U" + std::to_string(n), DateText(std::chrono::year(1990 + n % 7) /
                                                              (1 + n % 12) / (1 + n % 28))));
  }
  return records;
}
constexpr std::int64_t kSmallMemory = 10000;  // 93 entries in memory

// Whatever fails, the work file keeps every user exactly as the scan wrote it, no sorted file is
// offered, and no sorted file or spill file is left behind.
TEST(NewcomerDateOrder, FailuresKeepEveryUser) {
  MemoryFileSystem clean_inner;
  FaultyFileSystem clean(clean_inner);
  clean_inner.Put(kWork, Join(SpillingRecords()));
  {
    const auto work = OpenWork(clean);
    // A run without faults counts the spill reads that this input and memory size need. The
    // temporary order is destroyed before `work` closes.
    ASSERT_EQ(NewcomerDateOrder(clean, kDefaults, *work).Run(kSmallMemory), SortStatus::kOk);
  }
  const int sort_reads = clean.CountCalls(FaultOp::kRead, sort::kSpillFileName);
  ASSERT_GT(sort_reads, 0);

  static const struct {
    const char* title;
    FaultOp op;
    const char* name;
    // Number of the matching call that fails, counted from 1; -1 stands for the last spill read,
    // as counted in the run without faults.
    int nth;
    // What Run returns. The four rows with kOk fail outside the sort, on the work file or the
    // sorted file, so the status alone does not reveal the failure.
    SortStatus status;
    bool some_retrieved;  // the failure came while the sorted records were being written out
  } kCases[] = {
      {"last read of SOWRK.$$$, during the write-back", FaultOp::kRead, "SOWRK.$$$", -1,
       SortStatus::kSpillReadFailed, true},
      {"first read of SOWRK.$$$, during the sort", FaultOp::kRead, "SOWRK.$$$", 1,
       SortStatus::kSpillReadFailed, false},
      {"write of SOWRK.$$$", FaultOp::kWrite, "SOWRK.$$$", 3, SortStatus::kSpillWriteFailed, false},
      {"SOWRK.$$$ not created", FaultOp::kCreate, "SOWRK.$$$", 1, SortStatus::kSpillCreateFailed,
       false},
      {"sorted file not created", FaultOp::kCreate, "JOINBUL3.$$$", 1, SortStatus::kOk, false},
      {"sorted file write", FaultOp::kWrite, "JOINBUL3.$$$", 1, SortStatus::kOk, true},
      {"first work file read", FaultOp::kRead, "JOINBUL3.DAT", 1, SortStatus::kOk, false},
      {"second work file read", FaultOp::kRead, "JOINBUL3.DAT", 2, SortStatus::kOk, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    MemoryFileSystem inner;
    FaultyFileSystem files(inner);
    const std::string before = Join(SpillingRecords());
    inner.Put(kWork, before);
    testing::Fault fault;
    fault.op = c.op;
    fault.name = c.name;
    fault.first = c.nth < 0 ? sort_reads : c.nth;
    files.Add(fault);
    const auto work = OpenWork(files);
    NewcomerDateOrder order(files, kDefaults, *work);
    EXPECT_EQ(order.Run(kSmallMemory), c.status);
    EXPECT_FALSE(order.sorted());
    EXPECT_FALSE(order.ForEachSorted([](const NewcomerEntry&) { return true; }));
    EXPECT_EQ(order.records_retrieved() > 0, c.some_retrieved);
    if (c.status != SortStatus::kOk) {
      EXPECT_LT(order.records_retrieved(), 300);
    }
    EXPECT_TRUE(inner.Contents(kWork) == before);
    // `order` and `work` are still in scope, so the clean-up cannot have been left to a
    // destructor.
    EXPECT_EQ(inner.Names(), std::vector<std::string>{"JOINBUL3.DAT"});
  }
}

TEST(NewcomerDateOrder, SideFileName) {
  // The extension is replaced by $$$. Only a dot after the last separator, of either kind, starts
  // an extension, so DIR.X\FILE gains one. A name already ending in .$$$ gets .$$1, or both names
  // would mean the same file.
  static const struct {
    const char* work;
    const char* side;
  } kCases[] = {
      {"JOINBUL3.DAT", "JOINBUL3.$$$"},
      {"joinbul3.dat", "joinbul3.$$$"},
      {"C:\\WC30\\WORK.DAT", "C:\\WC30\\WORK.$$$"},
      {"NOEXT", "NOEXT.$$$"},
      {"DIR.X\\FILE", "DIR.X\\FILE.$$$"},
      {"dir.x/file", "dir.x/file.$$$"},
      {"A.$$$", "A.$$1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.work);
    EXPECT_EQ(SortedWorkFileName(c.work), c.side);
  }
}

}  // namespace
}  // namespace joinbul3::newcomer
