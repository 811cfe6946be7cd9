#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "sort/paged_sort.h"
#include "sort/sort_test_support.h"
#include "util/le_codec.h"

namespace joinbul3::sort {
namespace {

using testing::MemoryFileSystem;
using testing::RunSort;

// Records: a 32-bit key, a 32-bit serial number, then 8 bytes derived from both.
constexpr std::int16_t kLength = 16;
// 3 pages of 2 blocks (16 records each): 20,000 records go through 1,250 pages in the work file.
constexpr std::int64_t kTinyMemory = 2 * kLength + 2000 + 3 * 2 * 128;
constexpr std::int64_t kAmpleMemory = 717420;  // 11 pages of 4064 records: all in memory
constexpr std::uint32_t kCount = 20000;

std::string MakeRecord(std::uint32_t key, std::uint32_t serial) {
  std::string r(kLength, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(r.data());
  StoreU32LE(p, key);
  StoreU32LE(p + 4, serial);
  StoreU32LE(p + 8, key ^ 0xA5A5A5A5u);
  StoreU32LE(p + 12, serial * 2654435761u);
  return r;
}

std::uint32_t KeyOf(const std::string& r) {
  return LoadU32LE(reinterpret_cast<const std::uint8_t*>(r.data()));
}

bool KeyLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return LoadU32LE(a.data()) < LoadU32LE(b.data());
}

TEST(PagedSortRandom, HeavySpillingAgreesWithStableSortAndWithMemory) {
  static const struct {
    const char* name;
    std::uint32_t count;
    std::function<std::uint32_t(std::uint32_t n, std::mt19937&)> key;
  } kPatterns[] = {
      {"random with many equal keys", kCount,
       [](std::uint32_t, std::mt19937& r) { return r() % 1000; }},
      {"random wide", kCount, [](std::uint32_t, std::mt19937& r) { return r(); }},
      {"ascending", kCount, [](std::uint32_t n, std::mt19937&) { return n; }},
      {"descending", kCount, [](std::uint32_t n, std::mt19937&) { return 100000 - n; }},
      {"all equal", kCount, [](std::uint32_t, std::mt19937&) { return 42u; }},
      // The middle pivot is the largest key here at every step, so the partitions peel off
      // little and the sort is quadratic (about n x n / 4 comparisons): fewer records.
      {"organ pipe", 5000, [](std::uint32_t n, std::mt19937&) { return n < 2500 ? n : 5000 - n; }},
      {"sawtooth", kCount, [](std::uint32_t n, std::mt19937&) { return n % 97; }},
  };
  ASSERT_EQ(SizeSortMemory(kLength, kTinyMemory).capacity(), 48);
  ASSERT_GE(SizeSortMemory(kLength, kAmpleMemory).capacity(), static_cast<std::int32_t>(kCount));
  for (const auto& pattern : kPatterns) {
    SCOPED_TRACE(pattern.name);
    std::mt19937 random(20000);
    std::vector<std::string> records;
    for (std::uint32_t n = 0; n < pattern.count; ++n)
      records.push_back(MakeRecord(pattern.key(n, random), n));

    MemoryFileSystem spill_files;
    const auto spilled = RunSort(spill_files, kTinyMemory, kLength, records, KeyLess);
    ASSERT_EQ(spilled.status, SortStatus::kOk);
    ASSERT_EQ(spilled.out.size(), pattern.count);
    EXPECT_EQ(spill_files.CreateCount(kSpillFileName), 1);
    EXPECT_FALSE(spill_files.Exists(kSpillFileName));

    std::vector<std::string> expected = records;
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const std::string& a, const std::string& b) { return KeyOf(a) < KeyOf(b); });
    std::vector<std::uint32_t> got_keys, expected_keys;
    for (const auto& r : spilled.out) got_keys.push_back(KeyOf(r));
    for (const auto& r : expected) expected_keys.push_back(KeyOf(r));
    EXPECT_EQ(got_keys, expected_keys);

    // Every record exactly once and whole.
    std::vector<std::string> got_sorted = spilled.out;
    std::sort(got_sorted.begin(), got_sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got_sorted, expected);

    // Paging changes nothing about which records are compared: the same order in memory.
    MemoryFileSystem memory_files;
    const auto in_memory = RunSort(memory_files, kAmpleMemory, kLength, records, KeyLess);
    ASSERT_EQ(in_memory.status, SortStatus::kOk);
    EXPECT_EQ(memory_files.CreateCount(kSpillFileName), 0);
    EXPECT_TRUE(in_memory.out == spilled.out);
    EXPECT_EQ(in_memory.less_calls, spilled.less_calls);
  }
}

}  // namespace
}  // namespace joinbul3::sort
