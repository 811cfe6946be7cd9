// The walk over every page of an index that notes the records it references: depth first from
// the root, each page read once, as it lies in the file (no unpacking, no key order).

#include <algorithm>

#include "isam/file_set.h"
#include "isam/page_buffer.h"
#include "isam/traversal.h"

namespace joinbul3::isam {

namespace {

// Reads `page` as the next level of the walk and hands its references to `sink`.
IsamCode Descend(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t page,
                 ReferenceSink& sink) {
  ReferenceWalk& walk = set.key(k).references;
  if (walk.depth >= kMaxTreeDepth) return IsamCode::kDamagedIndex;
  for (int d = 1; d <= walk.depth; ++d) {
    if (walk.level(d).page == page) return IsamCode::kDamagedIndex;
  }
  // A page met more often than the file holds pages is one of a subtree shared by parents.
  if (++walk.pages_met > set.page_records) return IsamCode::kDamagedIndex;
  std::span<const std::uint8_t> bytes;
  // Beside other stations a page is read at once, under the lock of the operation; alone, the
  // walk views its pages in the file and asks at its end whether the views stayed whole.
  if (IsamCode code = set.shared ? buffers.ReadPacked(set, k, page, bytes)
                                 : buffers.ViewPacked(set, k, page, bytes);
      code != IsamCode::kNone) {
    return code;
  }
  const int key_length = set.key(k).key_length;
  const PackedPage packed(bytes, key_length);
  if (!packed.Sound()) return IsamCode::kDamagedIndex;
  bool children = packed.ChildAt(0) != 0;
  for (int item = 1; item <= packed.count(); ++item) {
    sink.Take(packed.ReferenceOf(item));
    children = children || packed.ChildAt(item) != 0;
  }
  if (!children) return IsamCode::kNone;  // a leaf: nothing below it to go on with
  ReferenceWalk::Level& level = walk.level(++walk.depth);
  level.page = page;
  level.next_child = 0;
  level.packed.assign(bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(
                                          kPageHeadSize + packed.count() * ItemSize(key_length)));
  return IsamCode::kNone;
}

}  // namespace

IsamCode WalkReferences(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t most_pages,
                        ReferenceSink& sink, std::int32_t& pages) {
  pages = 0;
  KeyDescriptor& descriptor = set.key(k);
  ReferenceWalk& walk = descriptor.references;
  const auto ended = [&](IsamCode code) {
    walk.active = false;
    walk.depth = 0;
    // Whatever ended the walk, a page taken from a window the file was cut under was not the
    // file's own: that is what failed.
    const IsamCode views = buffers.EndViews(set);
    return views != IsamCode::kNone ? views : code;
  };
  if (!walk.active) {
    walk.active = true;
    walk.depth = 0;
    walk.pages_met = 0;
    if (descriptor.header.root == 0) return ended(IsamCode::kNoNextKey);
    if (pages == most_pages) return IsamCode::kNone;
    if (IsamCode code = Descend(buffers, set, k, descriptor.header.root, sink);
        code != IsamCode::kNone) {
      return ended(code);
    }
    ++pages;
  }
  while (walk.depth > 0) {
    ReferenceWalk::Level& level = walk.level(walk.depth);
    const PackedPage packed(level.packed, descriptor.key_length);
    if (level.next_child > packed.count()) {
      --walk.depth;  // every child of this page met
      continue;
    }
    const std::int32_t child = packed.ChildAt(level.next_child);
    if (child == 0) {
      ++level.next_child;
      continue;
    }
    if (pages == most_pages) return IsamCode::kNone;  // the next call goes on from here
    ++level.next_child;
    if (IsamCode code = Descend(buffers, set, k, child, sink); code != IsamCode::kNone) {
      return ended(code);
    }
    ++pages;
  }
  return ended(IsamCode::kNoNextKey);
}

}  // namespace joinbul3::isam
