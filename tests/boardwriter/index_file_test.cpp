// The index file: real B-trees that decode, with an independent walker, to every entry once in
// ascending key order, at the depth the fill implies; geometry of several indexes side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"

namespace joinbul3::boardwriter {
namespace {

using testing::I32;
using testing::TreeWalker;
using testing::U16;
using testing::WalkedEntry;

// Keys of 0..max_length bytes over the whole byte range, from a fixed linear congruential
// sequence, so runs repeat exactly.
std::vector<std::pair<std::string, std::int32_t>> MakeEntries(std::size_t n, std::size_t max_length,
                                                              std::uint32_t seed) {
  std::vector<std::pair<std::string, std::int32_t>> entries;
  std::uint32_t x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::string key(next() % (max_length + 1), '\0');
    for (char& c : key) c = static_cast<char>(next() & 0xFF);
    entries.emplace_back(std::move(key), static_cast<std::int32_t>(next() % 100000) - 1000);
  }
  return entries;
}

bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// The order the tree must give: keys cut, byte order, shorter first; ties by reference when
// duplicates are allowed, else in the given order.
std::vector<WalkedEntry> Expected(const std::vector<std::pair<std::string, std::int32_t>>& entries,
                                  std::size_t key_length, bool duplicates) {
  std::vector<WalkedEntry> out;
  for (const auto& [key, ref] : entries) out.push_back({key.substr(0, key_length), ref});
  std::stable_sort(out.begin(), out.end(), [duplicates](const WalkedEntry& a, const WalkedEntry& b) {
    if (ByteLess(a.key, b.key)) return true;
    if (ByteLess(b.key, a.key)) return false;
    return duplicates && a.ref < b.ref;
  });
  return out;
}

// The smallest h with (fill + 1)^h >= n + 1: the height of a tree whose leaves all lie at one
// depth and whose pages hold at most `fill` items.
int ExpectedDepth(std::size_t n, int fill) {
  int h = 0;
  for (std::size_t reach = 1; reach < n + 1; reach *= static_cast<std::size_t>(fill) + 1) ++h;
  return h;
}

TEST(IndexFileTest, TreesHoldEveryEntryOnceInKeyOrder) {
  static const struct {
    std::size_t entries;
    int key_length;
    int fill;
    bool duplicates;
  } kCases[] = {
      {0, 25, 62, false},    {1, 25, 62, false},    {61, 25, 62, false},  {62, 25, 62, false},
      {63, 25, 62, false},   {20000, 25, 62, false}, {20000, 30, 62, true}, {20000, 1, 62, false},
      {20000, 10, 7, true},  {3968, 5, 62, false},  {3969, 5, 62, false},  {6560, 3, 2, true},
      {511, 12, 1, false},   {2, 12, 1, false},     {1000, 30, 31, true},  {4, 8, 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries, key length " << c.key_length
                                      << ", fill " << c.fill << ", dups " << c.duplicates);
    const auto entries = MakeEntries(c.entries, static_cast<std::size_t>(c.key_length) + 3,
                                     static_cast<std::uint32_t>(c.entries * 31 + c.key_length));
    Database db;
    db.indexes[0].key_length = c.key_length;
    db.indexes[0].duplicates = c.duplicates;
    db.indexes[0].items_per_page = c.fill;
    db.indexes[0].entries = entries;
    const DatabaseImage image = BuildDatabase(db);

    const std::size_t page_size = 6 + 62 * (static_cast<std::size_t>(c.key_length) + 9);
    ASSERT_EQ(image.page_record_size, static_cast<std::int32_t>(page_size));
    ASSERT_EQ(image.ix.size() % page_size, 0u);
    const std::size_t records = image.ix.size() / page_size;
    // Header: no free pages, the slot count covers the file, the page size, the flag.
    EXPECT_EQ(I32(image.ix, 0), 0);
    EXPECT_EQ(I32(image.ix, 4), 0);
    EXPECT_EQ(I32(image.ix, 8), static_cast<std::int32_t>(records));
    EXPECT_EQ(I32(image.ix, 12), static_cast<std::int32_t>(page_size));
    EXPECT_EQ(image.ix[20], c.duplicates ? 1 : 0);

    const testing::WalkResult walked =
        TreeWalker(image.ix, page_size, 0, c.key_length).Walk();
    EXPECT_EQ(walked.entries, Expected(entries, static_cast<std::size_t>(c.key_length), c.duplicates));
    EXPECT_EQ(walked.pages + 1, static_cast<int>(records));  // every page belongs to the tree
    if (c.fill > 1 || ((c.entries + 1) & c.entries) == 0) {
      const int depth = ExpectedDepth(c.entries, c.fill);
      EXPECT_EQ(image.indexes[0].depth, depth);
      if (depth > 0) {
        EXPECT_EQ(walked.leaf_depths, std::set<int>{depth});
      }
    }
    // The reported layout matches the pages on disk.
    ASSERT_EQ(image.indexes[0].pages.size(), records - 1);
    EXPECT_EQ(image.indexes[0].root, I32(image.ix, 16));
    for (const TreePage& page : image.indexes[0].pages) {
      const std::size_t at = IndexPageOffset(image, 1, page.number);
      EXPECT_EQ(static_cast<int>(U16(image.ix, at)), page.items);
      EXPECT_EQ(I32(image.ix, at + 2), page.leftmost_child);
      EXPECT_LE(page.items, std::max(c.fill, 2));
      EXPECT_GE(page.items, 1);
      EXPECT_EQ(page.level == 1, page.number == image.indexes[0].root);
    }
  }
}

}  // namespace
}  // namespace joinbul3::boardwriter
