#pragma once
// One index during one operation: its header, the pages read so far, and what the operation
// does to them, all in memory. Nothing is written here: the station logs SavedPages() and the
// saved header first, then makes PageWrites() and writes header().
//
// The trees this station leaves behind keep every leaf at one depth and at least one item in
// every page; an empty tree has root 0. An insert splits a page that outgrows the page capacity
// (62, smaller only as a test knob) and adds a root above a root that splits; a delete takes an
// entry of an inner page from the largest entry below it and refills a page left empty from a
// sibling, or merges it with a sibling that has only one item, removing a root left empty.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boardstation/board_files.h"
#include "boardstation/board_geometry.h"
#include "boardstation/save_log.h"
#include "isam/index_format.h"
#include "isam/save_format.h"

namespace joinbul3::boardstation {

// A tree page as an operation edits it: items are added and taken anywhere, and a page may hold
// more than it can on disk until it is split.
struct Item {
  std::int32_t ref = 0;
  std::int32_t right_child = 0;
  std::string key;
  friend bool operator==(const Item&, const Item&) = default;
};

struct Page {
  std::int32_t leftmost_child = 0;
  std::vector<Item> items;
  friend bool operator==(const Page&, const Page&) = default;
};

// A write the operation makes into the index file at the page's place.
struct PageWrite {
  std::int32_t page = 0;
  std::vector<std::uint8_t> bytes;
};

class IndexEdit {
 public:
  // `index` 1..K of `geometry`; `page_capacity` 2..62.
  IndexEdit(BoardFiles& files, const BoardGeometry& geometry, int index, int page_capacity);

  // Adds the entry, its key cut to the key length. False when the index holds it already (on an
  // index without duplicates: an entry with that key).
  bool Insert(std::string key, std::int32_t ref);
  // Removes the entry with this key (cut) and reference; false when there is none.
  bool Remove(std::string key, std::int32_t ref);
  // The reference of the first entry whose key is exactly `key` (cut).
  std::optional<std::int32_t> FindFirst(std::string key);
  // Every entry, in key order.
  void ForEach(const std::function<void(const Item&)>& visit);

  // Call once after the edits: gives the new content of every page that held no items a fresh
  // page (see the .cpp for why).
  void Finish();

  bool changed() const;
  // Before-images of every tree page the operation changes or frees, in page order.
  std::vector<SavedPage> SavedPages() const;
  // The header as it was, with the chain link of a page taken off the free chain.
  isam::SavedHeader SavedHeaderBefore() const;
  bool header_changed() const { return !(header_ == before_); }
  const isam::IndexHeader& header() const { return header_; }
  // The writes, in page order.
  std::vector<PageWrite> PageWrites() const;

 private:
  struct WorkPage {
    Page page;                           // as the operation leaves it
    std::vector<std::uint8_t> original;  // the meaningful bytes as read; empty for a new page
    int original_count = -1;             // -1: not a tree page before this operation
    bool changed = false;
    bool freed = false;
    std::int32_t free_link = 0;  // a freed page's next free page
  };
  // A page of a path from the root and the child position taken there (0: leftmost child, p:
  // the right child of item p), or for the page holding an entry, that entry's position.
  struct Step {
    std::int32_t page = 0;
    std::size_t pos = 0;
  };

  std::string Name() const;
  WorkPage& Load(std::int32_t page);
  WorkPage& LoadWithItems(std::int32_t page);
  std::size_t LowerBound(const Page& page, const std::string& key, std::int32_t ref) const;
  std::int32_t Allocate();
  void Free(std::int32_t page);
  int Depth(std::int32_t page, int level);
  void Rebalance(const std::vector<Step>& path);
  void Redirect(std::int32_t from, std::int32_t to);
  void CheckDepth(std::size_t levels) const;
  std::string Cut(std::string key) const;

  BoardFiles& files_;
  const BoardGeometry& geometry_;
  int index_;
  int key_length_;
  bool duplicates_;
  std::size_t capacity_;
  isam::IndexHeader before_;
  isam::IndexHeader header_;
  std::map<std::int32_t, WorkPage> pages_;
  bool took_free_page_ = false;
  std::int32_t taken_link_ = 0;
};

}  // namespace joinbul3::boardstation
