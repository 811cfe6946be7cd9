#include "isam/traversal.h"

#include <algorithm>

#include "isam/file_set.h"
#include "isam/page_buffer.h"

namespace joinbul3::isam {

namespace {

// Adds a level for `page`, refusing paths deeper than the cursor holds and pages already on it.
IsamCode PushLevel(IsamCursor& cursor, std::int32_t page) {
  if (cursor.depth >= kMaxTreeDepth) return IsamCode::kDamagedIndex;
  for (int d = 1; d <= cursor.depth; ++d) {
    if (cursor.level(d).page == page) return IsamCode::kDamagedIndex;
  }
  ++cursor.depth;
  cursor.level(cursor.depth) = CursorLevel{page, 0};
  return IsamCode::kNone;
}

}  // namespace

IsamCode SearchIndex(PageBuffer& buffers, IsamFileSet& set, int k, std::string_view key,
                     std::int32_t reference, bool& found, std::int32_t& found_reference) {
  KeyDescriptor& descriptor = set.key(k);
  IsamCursor& cursor = descriptor.cursor;
  const bool duplicates = descriptor.header.duplicates != 0;
  cursor.valid = false;
  cursor.depth = 0;
  found = false;
  std::int32_t page_number = descriptor.header.root;
  std::int32_t found_page_leftmost = 0;
  while (page_number != 0 && !found) {
    if (IsamCode code = PushLevel(cursor, page_number); code != IsamCode::kNone) return code;
    IsamCode code = IsamCode::kNone;
    const Page* page = buffers.Fetch(set, k, page_number, code);
    if (page == nullptr) return code;
    CursorLevel& level = cursor.level(cursor.depth);
    int lo = 1;
    int hi = page->count;
    int mid = 0;
    if (page->count > 0) {
      do {
        mid = (lo + hi) / 2;
        const PageItem& item = page->items[static_cast<std::size_t>(mid - 1)];
        const int order = CompareEntries(key, reference, item.key_view(), item.reference,
                                         duplicates);
        if (order <= 0) hi = mid - 1;
        if (order >= 0) lo = mid + 1;
      } while (hi >= lo);
    }
    if (lo - hi > 1) {
      found = true;
      found_reference = page->items[static_cast<std::size_t>(mid - 1)].reference;
      level.position = mid;
      found_page_leftmost = page->leftmost;
    } else {
      level.position = hi;
      page_number = page->ChildAt(hi);
    }
  }
  if (!found) {
    while (cursor.depth > 0 && cursor.level(cursor.depth).position == 0) --cursor.depth;
  }
  // No entry of a sound index lies below the empty key with a reference of 0 or less (references
  // are positive): such a search ends before the first entry or on it. Ending anywhere else, it
  // stepped past entries that a walk from there would never see, as the new-user scan would.
  if (key.empty() && (reference <= 0 || !duplicates)) {
    bool at_start = found ? cursor.level(cursor.depth).position == 1 && found_page_leftmost == 0
                          : cursor.depth == 0;
    for (int d = 1; d < cursor.depth; ++d) at_start = at_start && cursor.level(d).position == 0;
    if (!at_start) return IsamCode::kDamagedIndex;
  }
  // Found or not, the next entry lies after the one searched for.
  cursor.SetFloor(key, reference);
  cursor.valid = true;
  return IsamCode::kNone;
}

IsamCode StepNext(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t& reference,
                  std::string& key) {
  KeyDescriptor& descriptor = set.key(k);
  IsamCursor& cursor = descriptor.cursor;
  cursor.valid = false;
  IsamCode code = IsamCode::kNone;

  // Down the right side of the current position to the leftmost leaf below it.
  std::int32_t page_number = descriptor.header.root;
  const Page* page = nullptr;  // the page of the deepest level, once fetched
  if (cursor.depth > 0) {
    const CursorLevel& level = cursor.level(cursor.depth);
    page = buffers.Fetch(set, k, level.page, code);
    if (page == nullptr) return code;
    if (level.position > page->count) return IsamCode::kDamagedIndex;
    page_number = page->ChildAt(level.position);
  }
  while (page_number != 0) {
    if (code = PushLevel(cursor, page_number); code != IsamCode::kNone) return code;
    page = buffers.Fetch(set, k, page_number, code);
    if (page == nullptr) return code;
    page_number = page->leftmost;
  }

  if (cursor.depth > 0) {
    // Up past exhausted pages.
    while (cursor.depth > 1 && cursor.level(cursor.depth).position >= page->count) {
      --cursor.depth;
      page = buffers.Fetch(set, k, cursor.level(cursor.depth).page, code);
      if (page == nullptr) return code;
    }
    CursorLevel& level = cursor.level(cursor.depth);
    if (level.position < page->count) {
      ++level.position;
      const PageItem& item = page->items[static_cast<std::size_t>(level.position - 1)];
      if (cursor.has_floor) {
        // Every entry lies strictly after the one before: an entry met again is a subtree
        // shared by two parents, and equal keys in an index without duplicates are damage in
        // themselves (the board never inserts them).
        if (CompareEntries(item.key_view(), item.reference, cursor.floor(),
                           cursor.floor_reference, descriptor.header.duplicates != 0) <= 0) {
          return IsamCode::kDamagedIndex;
        }
      }
      key.assign(item.key_view());
      reference = item.reference;
      cursor.SetFloor(item.key_view(), item.reference);
    } else {
      cursor.depth = 0;
    }
  }
  if (cursor.depth == 0) cursor.has_floor = false;  // the next step starts from the smallest
  cursor.valid = true;
  return cursor.depth == 0 ? IsamCode::kNoNextKey : IsamCode::kNone;
}

}  // namespace joinbul3::isam
