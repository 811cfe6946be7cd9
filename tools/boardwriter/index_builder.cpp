// ALLUSERS.IX: K B-trees in page records of S = P1 + ... + PK bytes; page n of index k lies at
// n x S + Bk, Bk = P1 + ... + P(k-1). Page 0 of each index is its header.
//
// Index header, 26 bytes at Bk of page record 0:
// Offset  Width     Meaning
//      0  4 signed  first free page (0: none; this writer leaves no free pages)
//      4  4 signed  number of free pages
//      8  4 signed  slot count: page records this index uses, its header included
//     12  4 signed  page size Pk = 6 + 62 x (KLk + 9)
//     16  4 signed  root page, 0 for an empty tree
//     20  1         duplicates flag
//     21  1         not used (0)
//     22  4 signed  value kept by the board, not interpreted
//
// Page: item count (2), leftmost child (4 signed), then items of KLk + 9 bytes: KeyRef (4),
// right child (4), key as a counted string of capacity KLk.
//
// The tree is built bottom-up, one level at a time. A level's items are cut into pages with one
// item between each two pages moving up as the separator whose right child is the page after it;
// the separators are the next level's items. With p pages per level chosen as
// ceil((m + 1) / (fill + 1)) all leaves lie at one depth, the smallest h with
// (fill + 1)^h >= n + 1. Pages take `fill` items each except the last two, which share the rest,
// so no page is left empty. (A fill of 1 cannot cover an even count that way; one page then
// takes 2 items.) Pages are numbered leaves first, the root last.

#include "boardwriter/index_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/le_codec.h"
#include "util/text.h"

namespace joinbul3::boardwriter {
namespace {

constexpr int kMaxItems = 62;
constexpr std::size_t kIndexHeaderSize = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;
constexpr std::size_t kPageHeadSize = 2 + 4;

struct BuiltItem {
  std::size_t entry = 0;  // position in the sorted entries
  std::int32_t right_child = 0;
};

struct BuiltPage {
  std::int32_t leftmost_child = 0;
  int level_from_leaves = 0;
  std::vector<BuiltItem> items;
};

struct BuiltTree {
  std::vector<BuiltPage> pages;  // page n is pages[n - 1]
  std::int32_t root = 0;
  int depth = 0;
};

// Item counts of the p pages of one level holding `total` items, at most `fill` each except in
// the fill-1 corner case.
std::vector<std::size_t> PageCounts(std::size_t total, std::size_t pages, std::size_t fill) {
  std::vector<std::size_t> counts(pages, fill);
  if (pages == 1) {
    counts[0] = total;
    return counts;
  }
  const std::size_t rest = total - (pages - 2) * fill;
  counts[pages - 2] = (rest + 1) / 2;
  counts[pages - 1] = rest / 2;
  return counts;
}

BuiltTree BuildTree(std::size_t entry_count, int items_per_page) {
  BuiltTree tree;
  if (entry_count == 0) return tree;
  const std::size_t fill = static_cast<std::size_t>(items_per_page);

  std::vector<BuiltItem> level(entry_count);
  for (std::size_t i = 0; i < entry_count; ++i) level[i].entry = i;
  std::int32_t level_leftmost = 0;
  for (int from_leaves = 0;; ++from_leaves) {
    const std::size_t m = level.size();
    std::size_t pages = std::min((m + 1 + fill) / (fill + 1), (m + 1) / 2);
    pages = std::max<std::size_t>(pages, 1);
    const std::vector<std::size_t> counts = PageCounts(m - (pages - 1), pages, fill);
    const std::int32_t first_number = static_cast<std::int32_t>(tree.pages.size()) + 1;

    std::vector<BuiltItem> up;
    up.reserve(pages - 1);
    std::size_t next = 0;
    std::int32_t leftmost = level_leftmost;
    for (std::size_t j = 0; j < pages; ++j) {
      BuiltPage page;
      page.leftmost_child = leftmost;
      page.level_from_leaves = from_leaves;
      page.items.assign(level.begin() + static_cast<std::ptrdiff_t>(next),
                        level.begin() + static_cast<std::ptrdiff_t>(next + counts[j]));
      next += counts[j];
      tree.pages.push_back(std::move(page));
      if (j + 1 < pages) {
        const BuiltItem separator = level[next++];
        leftmost = separator.right_child;
        up.push_back({separator.entry, first_number + static_cast<std::int32_t>(j + 1)});
      }
    }
    if (pages == 1) {
      tree.root = first_number;
      tree.depth = from_leaves + 1;
      return tree;
    }
    level = std::move(up);
    level_leftmost = first_number;
  }
}

// Deterministic non-zero filler for the bytes a reader must not look at.
std::uint8_t JunkByte(std::size_t position) {
  return static_cast<std::uint8_t>(0x80 | ((position * 37 + 11) & 0x7F));
}

void CheckIndex(const Index& index) {
  if (index.key_length < 0 || index.key_length > 255)
    throw std::invalid_argument("key length must be 0..255");
  if (index.items_per_page < 1 || index.items_per_page > kMaxItems)
    throw std::invalid_argument("items per page must be 1..62");
}

}  // namespace

std::int32_t PageSizeForKeyLength(int key_length) {
  return static_cast<std::int32_t>(kPageHeadSize) + kMaxItems * (key_length + 9);
}

bool KeyLess(std::string_view a, std::int32_t ref_a, std::string_view b, std::int32_t ref_b,
             bool duplicates) {
  const std::size_t common = std::min(a.size(), b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // unsigned bytes
  if (c != 0) return c < 0;
  if (a.size() != b.size()) return a.size() < b.size();
  return duplicates && ref_a < ref_b;
}

std::vector<IndexEntry> ResolveEntries(const Index& index, const std::vector<User>& users) {
  CheckIndex(index);
  const std::size_t key_length = static_cast<std::size_t>(index.key_length);
  std::vector<IndexEntry> entries;
  if (!index.entries.empty()) {
    entries.reserve(index.entries.size());
    for (const auto& [key, ref] : index.entries) entries.push_back({key.substr(0, key_length), ref});
  } else if (index.use_user_keys) {
    entries.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
      std::string key = users[i].key ? *users[i].key : UpcaseText(users[i].name);
      key.resize(std::min(key.size(), key_length));
      entries.push_back({std::move(key), static_cast<std::int32_t>(i + 1)});
    }
  }
  return entries;
}

void SortEntries(std::vector<IndexEntry>& entries, bool duplicates) {
  std::stable_sort(entries.begin(), entries.end(), [duplicates](const auto& a, const auto& b) {
    return KeyLess(a.key, a.ref, b.key, b.ref, duplicates);
  });
}

IndexFileImage BuildIndexFile(const std::vector<Index>& indexes,
                              const std::vector<std::vector<IndexEntry>>& entries) {
  IndexFileImage image;
  if (indexes.empty()) return image;
  std::vector<BuiltTree> trees;
  std::int32_t records = 1;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    CheckIndex(indexes[k]);
    IndexLayout layout;
    layout.key_length = indexes[k].key_length;
    layout.page_size = PageSizeForKeyLength(layout.key_length);
    layout.slot_base = image.page_record_size;
    image.page_record_size += layout.page_size;
    trees.push_back(BuildTree(entries[k].size(), indexes[k].items_per_page));
    const BuiltTree& tree = trees.back();
    layout.root = tree.root;
    layout.depth = tree.depth;
    layout.pages.reserve(tree.pages.size());
    for (std::size_t n = 0; n < tree.pages.size(); ++n) {
      const BuiltPage& page = tree.pages[n];
      layout.pages.push_back({static_cast<std::int32_t>(n + 1), tree.depth - page.level_from_leaves,
                              static_cast<int>(page.items.size()), page.leftmost_child});
    }
    records = std::max(records, static_cast<std::int32_t>(tree.pages.size()) + 1);
    image.layouts.push_back(std::move(layout));
  }

  const std::size_t record_size = static_cast<std::size_t>(image.page_record_size);
  image.bytes.assign(static_cast<std::size_t>(records) * record_size, 0);
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const Index& index = indexes[k];
    const IndexLayout& layout = image.layouts[k];
    const BuiltTree& tree = trees[k];
    const std::size_t key_length = static_cast<std::size_t>(layout.key_length);
    const std::size_t item_size = key_length + 9;
    const std::size_t page_size = static_cast<std::size_t>(layout.page_size);
    const std::size_t base = static_cast<std::size_t>(layout.slot_base);

    std::uint8_t* header = image.bytes.data() + base;
    StoreI32LE(header + 0, 0);
    StoreI32LE(header + 4, 0);
    StoreI32LE(header + 8, static_cast<std::int32_t>(tree.pages.size()) + 1);
    StoreI32LE(header + 12, layout.page_size);
    StoreI32LE(header + 16, tree.root);
    header[20] = index.duplicates ? 1 : 0;
    StoreI32LE(header + 22, index.header_value22);
    static_assert(kIndexHeaderSize == 26);

    for (std::size_t n = 0; n < tree.pages.size(); ++n) {
      const BuiltPage& page = tree.pages[n];
      std::uint8_t* p = image.bytes.data() + (n + 1) * record_size + base;
      StoreU16LE(p, static_cast<std::uint16_t>(page.items.size()));
      StoreI32LE(p + 2, page.leftmost_child);
      std::uint8_t* item = p + kPageHeadSize;
      for (const BuiltItem& built : page.items) {
        const IndexEntry& entry = entries[k][built.entry];
        StoreI32LE(item, entry.ref);
        StoreI32LE(item + 4, built.right_child);
        const std::size_t length = std::min(entry.key.size(), key_length);
        item[8] = static_cast<std::uint8_t>(length);
        std::memcpy(item + 9, entry.key.data(), length);
        if (index.junk_after_keys)
          for (std::size_t i = length; i < key_length; ++i) item[9 + i] = JunkByte(i + n);
        item += item_size;
      }
      if (index.junk_after_keys)
        for (std::uint8_t* q = item; q < p + page_size; ++q) *q = JunkByte(static_cast<std::size_t>(q - p));
    }
  }
  return image;
}

}  // namespace joinbul3::boardwriter
