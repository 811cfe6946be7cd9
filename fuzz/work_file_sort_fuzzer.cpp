// Fuzz target: the fuzzed bytes are the work file JOINBUL3.DAT (any length; a partial record at
// the end is ignored). The entries are read back as the bulletin reads them, then sorted into
// date order three times: with room for one record a page (so almost every step goes through the
// spill file), three a page, and 37 a page, which holds in memory every work file of the length
// the campaign gives it (the program's own budget would cost the fuzzer 715 KB a run, and its
// sizing is checked where it is defined). Properties:
// - the reader visits every whole record once, in file order, each field cut to its capacity;
// - every sort succeeds, its output is a permutation of the input records, byte for byte, in
//   ascending date-order day, and the spill file is gone when the sort returns;
// - the page size changes nothing: the three outputs are the same bytes;
// - the work file itself is never written.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "memory_files.h"
#include "newcomer/date_order.h"
#include "newcomer/newcomer_entry.h"
#include "newcomer/work_file.h"
#include "sort/paged_sort.h"
#include "util/counted_string.h"

namespace joinbul3::fuzz {
namespace {

using newcomer::kEntrySize;
using Record = std::array<std::uint8_t, kEntrySize>;

// Budgets of 3 pages of 1 block (one 82-byte sort record a page), of 2 blocks (three) and of 24
// blocks (37, so 111 records fit, more than a work file of the campaign's 4096 bytes holds).
constexpr std::int64_t kOneRecordPages = 2 * 82 + 2000 + 3 * 128;
constexpr std::int64_t kThreeRecordPages = 2 * 82 + 2000 + 3 * 256;
constexpr std::int64_t kInMemoryPages = 2 * 82 + 2000 + 3 * 3072;
static_assert(
    sort::SizeSortMemory(newcomer::kDateOrderRecordLength, kOneRecordPages).records_per_page == 1);
static_assert(sort::SizeSortMemory(newcomer::kDateOrderRecordLength, kThreeRecordPages)
                  .records_per_page == 3);
static_assert(
    sort::SizeSortMemory(newcomer::kDateOrderRecordLength, kInMemoryPages).records_per_page == 37);

constexpr DateDefaults kToday{3, 1991};

std::string Field(const Record& record, std::size_t offset, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(record[offset], capacity);
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), length);
}

DayNumber DayOf(const Record& record) {
  return newcomer::DateOrderDay(Field(record, 69, 8), kToday);
}

void CheckReader(platform::File& work_file, const std::vector<Record>& records) {
  std::size_t visited = 0;
  const bool read = newcomer::ForEachEntryOf(work_file, [&](const newcomer::NewcomerEntry& entry) {
    Require(visited < records.size(), "the reader visited more than the whole records");
    const Record& record = records[visited];
    Require(entry.name == Field(record, 0, 37) && entry.detail == Field(record, 38, 30) &&
                entry.join_date_text == Field(record, 69, 8),
            "entry %zu read differently", visited);
    // Encoding what was read and reading it again gives the same entry.
    const newcomer::EntryRecord again = newcomer::EncodeNewcomerEntry(entry);
    const newcomer::NewcomerEntry back = newcomer::DecodeNewcomerEntry(again);
    Require(back.name == entry.name && back.detail == entry.detail &&
                back.join_date_text == entry.join_date_text,
            "entry %zu does not survive encoding", visited);
    ++visited;
    return true;
  });
  Require(read && visited == records.size(), "the reader visited %zu of %zu records", visited,
          records.size());
}

std::vector<std::uint8_t> SortWith(MemoryFiles& files, platform::File& work_file,
                                   const std::vector<Record>& records, std::int64_t memory) {
  std::vector<std::uint8_t> output;
  {
    newcomer::NewcomerDateOrder order(files, kToday, work_file);
    const sort::SortStatus status = order.Run(memory);
    Require(status == sort::SortStatus::kOk && order.sorted(),
            "the sort with %lld bytes ended with %d", static_cast<long long>(memory),
            static_cast<int>(status));
    Require(!files.Exists(sort::kSpillFileName), "the spill file outlived the sort");
    Require(order.records_read() == static_cast<std::int32_t>(records.size()) &&
                order.records_retrieved() == order.records_read(),
            "%d read, %d retrieved of %zu records", order.records_read(), order.records_retrieved(),
            records.size());
    const std::optional<Bytes> sorted = files.Get(order.sorted_file_name());
    Require(sorted.has_value(), "no sorted file");
    output = *sorted;
  }
  Require(!files.Exists("JOINBUL3.$$$"), "the sorted file outlived its order");
  Require(output.size() == records.size() * kEntrySize, "sorted file of %zu bytes for %zu records",
          output.size(), records.size());
  return output;
}

// The output holds the records of the work file, byte for byte, in ascending date-order day.
void CheckDateOrder(const std::vector<std::uint8_t>& output, const std::vector<Record>& records) {
  std::vector<Record> sorted(records.size());
  DayNumber previous = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::copy_n(output.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize), kEntrySize,
                sorted[i].begin());
    const DayNumber day = DayOf(sorted[i]);
    Require(i == 0 || previous <= day, "sorted record %zu before a later day", i);
    previous = day;
  }
  std::vector<Record> expected = records;
  std::sort(expected.begin(), expected.end());
  std::sort(sorted.begin(), sorted.end());
  Require(sorted == expected, "the sorted records are not the records of the work file");
}

void Run(std::span<const std::uint8_t> bytes) {
  std::vector<Record> records(bytes.size() / kEntrySize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize), kEntrySize,
                records[i].begin());
  }
  MemoryFiles files;
  files.Put(newcomer::kWorkFileName, bytes);
  platform::OpenResult opened = files.Open(newcomer::kWorkFileName, platform::Access::kRead,
                                           platform::Sharing::kCompatibility);
  Require(opened.file != nullptr, "the work file does not open");
  platform::File& work_file = *opened.file;

  CheckReader(work_file, records);
  const std::vector<std::uint8_t> one = SortWith(files, work_file, records, kOneRecordPages);
  const std::vector<std::uint8_t> three = SortWith(files, work_file, records, kThreeRecordPages);
  const std::vector<std::uint8_t> held = SortWith(files, work_file, records, kInMemoryPages);
  Require(one == three && three == held, "the page size changed the date order");
  CheckDateOrder(one, records);

  const std::optional<Bytes> after = files.Get(newcomer::kWorkFileName);
  Require(after && std::equal(after->begin(), after->end(), bytes.begin(), bytes.end()),
          "the work file changed");
  Require(files.refused_write_end() == 0, "a write ending at %llu",
          static_cast<unsigned long long>(files.refused_write_end()));
}

}  // namespace
}  // namespace joinbul3::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  joinbul3::fuzz::Run(std::span<const std::uint8_t>(data, size));
  return 0;
}
