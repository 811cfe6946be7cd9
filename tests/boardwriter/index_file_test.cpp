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

TEST(IndexFileTest, TwoIndexesSideBySide) {
  Database db;
  for (int i = 0; i < 300; ++i) {
    db.users.push_back({"User " + std::to_string(1000 - i), "", 1, std::nullopt, {}});
  }
  db.indexes.resize(2);
  db.indexes[0].key_length = 30;
  db.indexes[0].header_kept_value = -7;
  db.indexes[1].key_length = 10;
  db.indexes[1].duplicates = true;
  db.indexes[1].items_per_page = 20;
  for (int i = 0; i < 300; ++i) db.indexes[1].entries.push_back({std::string(1, 'A' + i % 3), i + 1});
  const DatabaseImage image = BuildDatabase(db);

  ASSERT_EQ(image.indexes.size(), 2u);
  EXPECT_EQ(image.indexes[0].page_size, 2424);
  EXPECT_EQ(image.indexes[1].page_size, 1184);
  EXPECT_EQ(image.page_record_size, 3608);
  EXPECT_EQ(image.indexes[1].slot_base, 2424);
  EXPECT_EQ(IndexPageOffset(image, 2, 5), 20464u);
  EXPECT_EQ(I32(image.ix, 12), 2424);
  EXPECT_EQ(I32(image.ix, 2424 + 12), 1184);
  EXPECT_EQ(I32(image.ix, 22), -7);
  EXPECT_EQ(image.ix[20], 0);
  EXPECT_EQ(image.ix[2424 + 20], 1);
  // 300 entries at 20 a page need more page records than index 1's 6 pages.
  const std::int32_t pages2 = static_cast<std::int32_t>(image.indexes[1].pages.size());
  ASSERT_GT(pages2, 6);
  EXPECT_EQ(image.ix.size(), static_cast<std::size_t>(pages2 + 1) * 3608);
  EXPECT_EQ(IndexPageRecordCount(image), pages2 + 1);
  EXPECT_EQ(I32(image.ix, 8), 7);  // slot counts: each index's own pages plus its header
  EXPECT_EQ(I32(image.ix, 2424 + 8), pages2 + 1);

  const auto first = TreeWalker(image.ix, 3608, 0, 30).Walk();
  ASSERT_EQ(first.entries.size(), 300u);
  EXPECT_EQ(first.entries.front(), (WalkedEntry{"USER 1000", 1}));
  EXPECT_EQ(first.entries.back(), (WalkedEntry{"USER 999", 2}));
  const auto second = TreeWalker(image.ix, 3608, 2424, 10).Walk();
  ASSERT_EQ(second.entries.size(), 300u);
  EXPECT_EQ(second.entries[0], (WalkedEntry{"A", 1}));
  EXPECT_EQ(second.entries[1], (WalkedEntry{"A", 4}));
  EXPECT_EQ(second.entries[100], (WalkedEntry{"B", 2}));
}

TEST(IndexFileTest, KeyOrderAndDuplicates) {
  static const struct {
    bool duplicates;
    std::vector<std::pair<std::string, std::int32_t>> entries;
    std::vector<WalkedEntry> expected;
  } kCases[] = {
      {false, {{"ab", 1}, {"ABC", 2}, {"AB", 3}}, {{"AB", 3}, {"ABC", 2}, {"ab", 1}}},
      {true, {{"X", 9}, {"X", 4}, {"X", 7}}, {{"X", 4}, {"X", 7}, {"X", 9}}},
      {true, {{"X", 5}, {"X", -3}, {"W", 8}}, {{"W", 8}, {"X", -3}, {"X", 5}}},
      {false, {{"X", 9}, {"X", 4}, {"X", 7}}, {{"X", 9}, {"X", 4}, {"X", 7}}},  // kept, stable
      {false, {{"\x81", 1}, {"z", 2}, {"", 3}}, {{"", 3}, {"z", 2}, {"\x81", 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entries.front().first + (c.duplicates ? " with duplicates" : ""));
    Database db;
    db.indexes[0].duplicates = c.duplicates;
    db.indexes[0].items_per_page = 1;  // three pages: the order must hold across them
    db.indexes[0].entries = c.entries;
    const DatabaseImage image = BuildDatabase(db);
    EXPECT_EQ(TreeWalker(image.ix, 2114, 0, 25).Walk().entries, c.expected);
    EXPECT_EQ(image.indexes[0].depth, 2);
  }
}

TEST(IndexFileTest, KeysFromUsersAreUpperCasedAndCut) {
  Database db;
  db.users.push_back({"j\x81rgen m\x81ller", "", 1, std::nullopt, {}});
  db.users.push_back({"zed", "", 1, std::string("AAA own key"), {}});
  db.users.push_back({"Bartholomew Fitzgerald-Smythe", "", 1, std::nullopt, {}});
  db.indexes[0].key_length = 12;
  const DatabaseImage image = BuildDatabase(db);
  const std::vector<WalkedEntry> expected = {
      {"AAA own key", 2}, {"BARTHOLOMEW ", 3}, {"J\x9aRGEN M\x9aLLE", 1}};
  EXPECT_EQ(TreeWalker(image.ix, 6 + 62 * 21, 0, 12).Walk().entries, expected);
}

TEST(IndexFileTest, EmptyIndexesAndJunkAfterKeys) {
  Database db;
  db.users.push_back({"Someone", "", 1, std::nullopt, {}});
  db.indexes.resize(2);
  db.indexes[0].use_user_keys = false;  // no entries at all
  db.indexes[1].junk_after_keys = true;
  db.indexes[1].key_length = 8;
  db.indexes[1].entries = {{"", 5}, {"AB", 6}};
  const DatabaseImage image = BuildDatabase(db);
  const std::size_t s = 2114 + 6 + 62 * 17;
  ASSERT_EQ(image.ix.size(), 2 * s);
  EXPECT_EQ(I32(image.ix, 16), 0);  // root of the empty tree
  EXPECT_EQ(image.indexes[0].depth, 0);
  EXPECT_TRUE(image.indexes[0].pages.empty());
  const auto walked = TreeWalker(image.ix, s, 2114, 8).Walk();
  EXPECT_EQ(walked.entries, (std::vector<WalkedEntry>{{"", 5}, {"AB", 6}}));
  // Junk sits behind both keys and in the unused item places.
  const std::size_t page = s + 2114;
  EXPECT_NE(image.ix[page + 6 + 9], 0);               // first key, length 0
  EXPECT_NE(image.ix[page + 6 + 17 + 9 + 2], 0);      // second key, after "AB"
  EXPECT_NE(image.ix[page + 6 + 2 * 17 + 4], 0);      // item place 3
  EXPECT_NE(image.ix[page + 6 + 62 * 17 - 1], 0);     // the page's last byte
}

}  // namespace
}  // namespace joinbul3::boardwriter
