// Pages without items and the log. A saved page is led by its item count, 1 to 62: a page that
// held no items before the operation has no before-image the log could carry. So this station
// never writes over such a page:
// - A page the tree did not use before (taken off the free chain, or new at the end of the
//   file) needs no before-image: the saved header brings back the root, the slot count and the
//   free chain that leave it outside the tree again, and its chain link when it came off the
//   free chain. An empty tree is root 0, so its first page is such a page too.
// - A tree page without items (another writer's empty root or leaf, or a page with only a
//   leftmost child) that an insert would change is left as it is: Finish() puts its new content
//   into a fresh page and points the page above (or the root) there instead. That page above
//   held items, or is moved the same way, so the log restores the old tree. The old page stays
//   unused; it is not put on the free chain, since that would overwrite its first bytes.
// - A delete refuses such trees, and its own trees never get such a page: a page left empty is
//   refilled or merged away, and a root left empty gives way to its only child or to root 0.
// - At most one page comes off the free chain per operation: the saved header restores the
//   link of one page only. Further pages come from the end of the file.

#include "boardstation/index_edit.h"

#include <algorithm>
#include <array>


namespace joinbul3::boardstation {

namespace {

std::int32_t Child(const Page& page, std::size_t pos) {
  return pos == 0 ? page.leftmost_child : page.items[pos - 1].right_child;
}

bool IsLeaf(const Page& page) { return page.leftmost_child == 0; }

std::string Why(const isam::PageDamage& damage) {
  const std::string value = std::to_string(damage.value);
  switch (damage.kind) {
    case isam::PageDamage::Kind::kTooManyItems:
      return "item count " + value + " above 62";
    case isam::PageDamage::Kind::kKeyTooLong:
      return "key length byte " + value + " above the key length";
    case isam::PageDamage::Kind::kChildOutside:
      return "has child " + value + " outside the file";
    case isam::PageDamage::Kind::kCutShort:
    case isam::PageDamage::Kind::kNone:
      break;
  }
  return "items run past the page";
}

}  // namespace

IndexEdit::IndexEdit(BoardFiles& files, const BoardGeometry& geometry, int index, int page_capacity)
    : files_(files),
      geometry_(geometry),
      index_(index),
      key_length_(geometry.indexes[static_cast<std::size_t>(index) - 1].key_length),
      duplicates_(geometry.index_headers[static_cast<std::size_t>(index) - 1].duplicates != 0),
      capacity_(static_cast<std::size_t>(page_capacity)),
      before_(geometry.index_headers[static_cast<std::size_t>(index) - 1]),
      header_(before_) {}

std::string IndexEdit::Name() const { return "index " + std::to_string(index_); }

std::string IndexEdit::Cut(std::string key) const {
  if (key.size() > static_cast<std::size_t>(key_length_))
    key.resize(static_cast<std::size_t>(key_length_));
  return key;
}

void IndexEdit::CheckDepth(std::size_t levels) const {
  if (levels >= static_cast<std::size_t>(isam::kMaxTreeDepth)) {
    throw StationError(Name() + " is deeper than 8 levels");
  }
}

IndexEdit::WorkPage& IndexEdit::Load(std::int32_t page) {
  const auto found = pages_.find(page);
  if (found != pages_.end()) {
    if (found->second.freed)
      throw StationError(Name() + ": page " + std::to_string(page) + " is used twice");
    return found->second;
  }
  const std::string where = Name() + " page " + std::to_string(page);
  if (page < 1 || static_cast<std::uint64_t>(page) >= geometry_.page_records) {
    throw StationError(where + " lies outside the index file");
  }
  const std::size_t page_size =
      static_cast<std::size_t>(geometry_.indexes[static_cast<std::size_t>(index_) - 1].page_size);
  std::vector<std::uint8_t> bytes(page_size);
  files_.Read(BoardFile::kIndex, geometry_.PageOffset(index_, page), bytes);
  isam::Page decoded;
  isam::PageDamage damage;
  if (!isam::UnpackPage(bytes, key_length_, geometry_.page_records, decoded, &damage)) {
    throw StationError(where + ": " + Why(damage));
  }
  const bool leaf = decoded.leftmost == 0;
  for (int position = 0; position <= decoded.count; ++position) {
    if ((decoded.ChildAt(position) == 0) != leaf) {
      throw StationError(where + " mixes leaf and inner children");
    }
  }

  WorkPage work;
  work.original_count = decoded.count;
  work.original.assign(bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(
                                           isam::kPageHeadSize +
                                           decoded.count * isam::ItemSize(key_length_)));
  work.page.leftmost_child = decoded.leftmost;
  for (int i = 0; i < decoded.count; ++i) {
    const isam::PageItem& item = decoded.items[static_cast<std::size_t>(i)];
    work.page.items.push_back(Item{item.reference, item.child, std::string(item.key_view())});
  }
  return pages_.emplace(page, std::move(work)).first->second;
}

IndexEdit::WorkPage& IndexEdit::LoadWithItems(std::int32_t page) {
  WorkPage& work = Load(page);
  if (work.original_count == 0) {
    throw StationError(Name() + " page " + std::to_string(page) +
                       " holds no items; this station deletes only from trees without such pages");
  }
  return work;
}

std::size_t IndexEdit::LowerBound(const Page& page, const std::string& key,
                                  std::int32_t ref) const {
  const auto it = std::partition_point(page.items.begin(), page.items.end(), [&](const Item& item) {
    return isam::CompareEntries(item.key, item.ref, key, ref, duplicates_) < 0;
  });
  return static_cast<std::size_t>(it - page.items.begin());
}

std::int32_t IndexEdit::Allocate() {
  std::int32_t page = 0;
  if (header_.first_free != 0 && !took_free_page_) {
    page = header_.first_free;
    const auto inside = [&](std::int32_t n) {
      return n >= 1 && static_cast<std::uint64_t>(n) < geometry_.page_records;
    };
    if (!inside(page) || pages_.count(page) != 0) {
      throw StationError(Name() + ": free page " + std::to_string(page) +
                         " is not a free page of the file");
    }
    std::array<std::uint8_t, isam::kChainLinkSize> link{};
    files_.Read(BoardFile::kIndex, geometry_.PageOffset(index_, page), link);
    const std::int32_t next = isam::DecodeChainLink(link);
    if (next != 0 && !inside(next)) {
      throw StationError(Name() + ": free page " + std::to_string(page) + " links to " +
                         std::to_string(next));
    }
    took_free_page_ = true;
    taken_link_ = next;
    header_.first_free = next;
    header_.free_count -= 1;
  } else {
    page = std::max(header_.slot_count, 1);
    if (pages_.count(page) != 0) {
      throw StationError(Name() + ": its slot count " + std::to_string(page) +
                         " names a page in use");
    }
    header_.slot_count = page + 1;
  }
  WorkPage work;
  work.changed = true;
  pages_.emplace(page, std::move(work));
  return page;
}

void IndexEdit::Free(std::int32_t page) {
  WorkPage& work = pages_.at(page);
  work.freed = true;
  work.free_link = header_.first_free;
  header_.first_free = page;
  header_.free_count += 1;
}

int IndexEdit::Depth(std::int32_t page, int level) {
  if (level > isam::kMaxTreeDepth) throw StationError(Name() + " is deeper than 8 levels");
  const WorkPage& work = Load(page);
  int deepest = level;
  if (work.page.leftmost_child != 0)
    deepest = std::max(deepest, Depth(work.page.leftmost_child, level + 1));
  for (const Item& item : work.page.items) {
    if (item.right_child != 0) deepest = std::max(deepest, Depth(item.right_child, level + 1));
  }
  return deepest;
}

bool IndexEdit::Insert(std::string key, std::int32_t ref) {
  key = Cut(std::move(key));
  if (header_.root == 0) {
    const std::int32_t page = Allocate();
    pages_.at(page).page.items.push_back(Item{ref, 0, key});
    header_.root = page;
    return true;
  }
  std::vector<Step> path;
  for (std::int32_t page = header_.root; page != 0;) {
    CheckDepth(path.size());
    const WorkPage& work = Load(page);
    const std::size_t pos = LowerBound(work.page, key, ref);
    if (pos < work.page.items.size() &&
        isam::CompareEntries(work.page.items[pos].key, work.page.items[pos].ref, key, ref,
                             duplicates_) == 0) {
      return false;
    }
    path.push_back({page, pos});
    page = Child(work.page, pos);
  }
  WorkPage& leaf = pages_.at(path.back().page);
  leaf.page.items.insert(leaf.page.items.begin() + static_cast<std::ptrdiff_t>(path.back().pos),
                         Item{ref, 0, key});
  leaf.changed = true;

  for (std::size_t level = path.size(); level-- > 0;) {
    WorkPage& full = pages_.at(path[level].page);
    if (full.page.items.size() <= capacity_) return true;
    // A root split deepens every path by one level.
    if (level == 0 && Depth(header_.root, 1) >= isam::kMaxTreeDepth) {
      throw StationError(Name() + " would grow beyond 8 levels");
    }
    const std::size_t keep = full.page.items.size() / 2;
    Item middle = full.page.items[keep];
    const std::int32_t right_number = Allocate();
    WorkPage& right = pages_.at(right_number);
    right.page.leftmost_child = middle.right_child;
    right.page.items.assign(full.page.items.begin() + static_cast<std::ptrdiff_t>(keep + 1),
                            full.page.items.end());
    full.page.items.resize(keep);
    middle.right_child = right_number;
    if (level == 0) {
      const std::int32_t root = Allocate();
      WorkPage& top = pages_.at(root);
      top.page.leftmost_child = path[0].page;
      top.page.items.push_back(std::move(middle));
      header_.root = root;
      return true;
    }
    WorkPage& parent = pages_.at(path[level - 1].page);
    parent.page.items.insert(
        parent.page.items.begin() + static_cast<std::ptrdiff_t>(path[level - 1].pos),
        std::move(middle));
    parent.changed = true;
  }
  return true;
}

bool IndexEdit::Remove(std::string key, std::int32_t ref) {
  key = Cut(std::move(key));
  std::vector<Step> path;
  std::size_t holder_level = 0;
  bool found = false;
  for (std::int32_t page = header_.root; page != 0;) {
    CheckDepth(path.size());
    const WorkPage& work = LoadWithItems(page);
    const std::size_t pos = LowerBound(work.page, key, ref);
    path.push_back({page, pos});
    if (pos < work.page.items.size() &&
        isam::CompareEntries(work.page.items[pos].key, work.page.items[pos].ref, key, ref,
                             duplicates_) == 0) {
      // Without duplicates the key alone decides where the entry is; it must be this one.
      if (work.page.items[pos].ref != ref) return false;
      holder_level = path.size() - 1;
      found = true;
      break;
    }
    page = Child(work.page, pos);
  }
  if (!found) return false;

  WorkPage& holder = pages_.at(path[holder_level].page);
  const std::size_t at = path[holder_level].pos;
  holder.changed = true;
  if (IsLeaf(holder.page)) {
    holder.page.items.erase(holder.page.items.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    // The largest entry left of the removed one takes its place: down the child left of it,
    // then always down the last child to a leaf.
    for (std::int32_t page = Child(holder.page, at); page != 0;) {
      CheckDepth(path.size());
      const WorkPage& work = LoadWithItems(page);
      path.push_back({page, work.page.items.size()});
      page = Child(work.page, work.page.items.size());
    }
    WorkPage& leaf = pages_.at(path.back().page);
    const Item largest = leaf.page.items.back();
    leaf.page.items.pop_back();
    leaf.changed = true;
    holder.page.items[at].ref = largest.ref;
    holder.page.items[at].key = largest.key;
  }
  Rebalance(path);
  return true;
}

void IndexEdit::Rebalance(const std::vector<Step>& path) {
  for (std::size_t level = path.size() - 1;; --level) {
    WorkPage& empty = pages_.at(path[level].page);
    if (!empty.page.items.empty()) return;
    if (level == 0) {
      header_.root = empty.page.leftmost_child;  // its only child, or 0 for an empty tree
      Free(path[0].page);
      return;
    }
    WorkPage& parent = pages_.at(path[level - 1].page);
    const std::size_t c = path[level - 1].pos;
    parent.changed = true;
    empty.changed = true;
    WorkPage* left = c > 0 ? &LoadWithItems(Child(parent.page, c - 1)) : nullptr;
    if (left != nullptr && left->page.items.size() >= 2) {
      // The separator comes down in front; the left sibling's last entry goes up.
      Item& separator = parent.page.items[c - 1];
      const Item last = left->page.items.back();
      left->page.items.pop_back();
      left->changed = true;
      empty.page.items.insert(empty.page.items.begin(),
                              Item{separator.ref, empty.page.leftmost_child, separator.key});
      empty.page.leftmost_child = last.right_child;
      separator.ref = last.ref;
      separator.key = last.key;
      return;
    }
    WorkPage* right =
        c < parent.page.items.size() ? &LoadWithItems(Child(parent.page, c + 1)) : nullptr;
    if (right != nullptr && right->page.items.size() >= 2) {
      // The separator comes down behind; the right sibling's first entry goes up.
      Item& separator = parent.page.items[c];
      const Item first = right->page.items.front();
      right->page.items.erase(right->page.items.begin());
      right->changed = true;
      empty.page.items.push_back(Item{separator.ref, right->page.leftmost_child, separator.key});
      right->page.leftmost_child = first.right_child;
      separator.ref = first.ref;
      separator.key = first.key;
      return;
    }
    if (left != nullptr) {
      // Into the left sibling (one item): it takes the separator and the empty page's child.
      const Item separator = parent.page.items[c - 1];
      left->page.items.push_back(Item{separator.ref, empty.page.leftmost_child, separator.key});
      left->changed = true;
      parent.page.items.erase(parent.page.items.begin() + static_cast<std::ptrdiff_t>(c - 1));
      Free(path[level].page);
    } else if (right != nullptr) {
      // The right sibling (one item) moves in behind the separator.
      const Item separator = parent.page.items[c];
      const std::int32_t right_number = separator.right_child;
      empty.page.items.push_back(Item{separator.ref, right->page.leftmost_child, separator.key});
      empty.page.items.insert(empty.page.items.end(), right->page.items.begin(),
                              right->page.items.end());
      parent.page.items.erase(parent.page.items.begin() + static_cast<std::ptrdiff_t>(c));
      Free(right_number);
    } else {
      throw StationError(Name() + " page " + std::to_string(path[level - 1].page) +
                         " has no items");
    }
  }
}

std::optional<std::int32_t> IndexEdit::FindFirst(std::string key) {
  key = Cut(std::move(key));
  std::optional<std::int32_t> first;
  std::size_t levels = 0;
  for (std::int32_t page = header_.root; page != 0; ++levels) {
    CheckDepth(levels);
    const WorkPage& work = Load(page);
    const auto it = std::partition_point(
        work.page.items.begin(), work.page.items.end(),
        [&](const Item& item) { return isam::CompareEntries(item.key, 0, key, 0, false) < 0; });
    const std::size_t pos = static_cast<std::size_t>(it - work.page.items.begin());
    if (it != work.page.items.end() && it->key == key)
      first = it->ref;  // a smaller duplicate lies left
    page = Child(work.page, pos);
  }
  return first;
}

void IndexEdit::ForEach(const std::function<void(const Item&)>& visit) {
  const std::function<void(std::int32_t, int)> walk = [&](std::int32_t page, int level) {
    if (level > isam::kMaxTreeDepth) throw StationError(Name() + " is deeper than 8 levels");
    const WorkPage& work = Load(page);
    if (work.page.leftmost_child != 0) walk(work.page.leftmost_child, level + 1);
    for (const Item& item : work.page.items) {
      visit(item);
      if (item.right_child != 0) walk(item.right_child, level + 1);
    }
  };
  if (header_.root != 0) walk(header_.root, 1);
}

void IndexEdit::Redirect(std::int32_t from, std::int32_t to) {
  if (header_.root == from) {
    header_.root = to;
    return;
  }
  for (auto& [number, work] : pages_) {
    if (work.freed || number == from || number == to) continue;
    bool refers = false;
    if (work.page.leftmost_child == from) {
      work.page.leftmost_child = to;
      refers = true;
    }
    for (Item& item : work.page.items) {
      if (item.right_child == from) {
        item.right_child = to;
        refers = true;
      }
    }
    if (refers) {
      work.changed = true;
      return;
    }
  }
  throw StationError(Name() + ": no page refers to page " + std::to_string(from));
}

void IndexEdit::Finish() {
  for (;;) {
    const auto moving = std::find_if(pages_.begin(), pages_.end(), [](const auto& entry) {
      return entry.second.changed && !entry.second.freed && entry.second.original_count == 0;
    });
    if (moving == pages_.end()) return;
    const std::int32_t from = moving->first;
    const std::int32_t to = Allocate();
    WorkPage& old_page = pages_.at(from);
    pages_.at(to).page = std::move(old_page.page);
    old_page.page = Page{};
    old_page.changed = false;
    Redirect(from, to);
  }
}

bool IndexEdit::changed() const {
  if (header_changed()) return true;
  return std::any_of(pages_.begin(), pages_.end(),
                     [](const auto& entry) { return entry.second.changed || entry.second.freed; });
}

std::vector<SavedPage> IndexEdit::SavedPages() const {
  std::vector<SavedPage> saved;
  for (const auto& [number, work] : pages_) {
    if (!(work.changed || work.freed) || work.original_count < 1) continue;
    saved.push_back(SavedPage{index_, number, work.original});
  }
  return saved;
}

isam::SavedHeader IndexEdit::SavedHeaderBefore() const {
  isam::SavedHeader saved = isam::SavedHeaderOf(static_cast<std::uint16_t>(index_), before_);
  if (took_free_page_) saved.chain_link = taken_link_;
  return saved;
}

std::vector<PageWrite> IndexEdit::PageWrites() const {
  std::vector<PageWrite> writes;
  const IndexGeometry& g = geometry_.indexes[static_cast<std::size_t>(index_) - 1];
  for (const auto& [number, work] : pages_) {
    if (work.freed) {
      const auto link = isam::EncodeChainLink(work.free_link);
      writes.push_back({number, std::vector<std::uint8_t>(link.begin(), link.end())});
    } else if (work.changed) {
      std::vector<std::uint8_t> bytes =
          isam::PackPage(work.page.leftmost_child, work.page.items, key_length_);
      // A page in a page record the file does not hold yet fills the record to its end, so the
      // file stays whole page records (written index by index, the later columns come after).
      if (static_cast<std::uint64_t>(number) >= geometry_.page_records) {
        bytes.resize(static_cast<std::size_t>(geometry_.page_record_size - g.slot_base), 0);
      }
      writes.push_back({number, std::move(bytes)});
    }
  }
  return writes;
}

}  // namespace joinbul3::boardstation
