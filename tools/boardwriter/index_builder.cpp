// ALLUSERS.IX: K B-trees in page records side by side (the layout is in isam/index_format.h).
// This writer leaves no free pages; an index header's slot count is the page records its index
// uses, its header included.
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
#include <stdexcept>

#include "isam/index_format.h"
#include "util/text.h"

namespace joinbul3::boardwriter {
namespace {

constexpr int kMaxItems = isam::kItemsPerPage;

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
    return isam::CompareEntries(a.key, a.ref, b.key, b.ref, duplicates) < 0;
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
    layout.page_size = static_cast<std::int32_t>(isam::PageSize(layout.key_length));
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

    isam::IndexHeader header;
    header.slot_count = static_cast<std::int32_t>(tree.pages.size()) + 1;
    header.page_size = layout.page_size;
    header.root = tree.root;
    header.duplicates = index.duplicates ? 1 : 0;
    header.kept_value = index.header_kept_value;
    const auto header_bytes = isam::EncodeIndexHeader(header);
    std::copy(header_bytes.begin(), header_bytes.end(),
              image.bytes.begin() + static_cast<std::ptrdiff_t>(base));

    for (std::size_t n = 0; n < tree.pages.size(); ++n) {
      const BuiltPage& page = tree.pages[n];
      const auto p = std::span(image.bytes).subspan((n + 1) * record_size + base, page_size);
      isam::EncodePageHead(p.first<isam::kPageHeadSize>(),
                           static_cast<std::uint16_t>(page.items.size()), page.leftmost_child);
      std::size_t at = isam::kPageHeadSize;
      for (const BuiltItem& built : page.items) {
        const IndexEntry& entry = entries[k][built.entry];
        const auto item = p.subspan(at, item_size);
        isam::EncodePageItem(item, entry.ref, built.right_child, entry.key);
        if (index.junk_after_keys) {
          const std::size_t length = std::min(entry.key.size(), key_length);
          for (std::size_t i = length; i < key_length; ++i) item[9 + i] = JunkByte(i + n);
        }
        at += item_size;
      }
      if (index.junk_after_keys) {
        for (std::size_t q = at; q < page_size; ++q) p[q] = JunkByte(q);
      }
    }
  }
  return image;
}

}  // namespace joinbul3::boardwriter
