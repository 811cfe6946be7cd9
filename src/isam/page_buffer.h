#pragma once
// The page buffers: a ring of buffers with a head. The node after the head is the most recently
// used, the head itself the least recently used and the one a miss replaces. Pages are held
// unpacked, so one buffer serves every key length.

#include <cstdint>
#include <vector>

#include "isam/index_format.h"
#include "isam/isam_codes.h"

namespace joinbul3::isam {

class IsamFileSet;

class PageBuffer {
 public:
  // Minimum mode (memory >= 2^30): memory - 2^30 bytes stay free and at most 8 buffers are made;
  // otherwise up to 65535. Fewer than 8 buffers: all released, 10000. `made`: how many were made.
  IsamCode Create(std::int32_t memory, std::uint64_t available_memory, std::int32_t& made);
  void Release();
  std::int32_t count() const { return static_cast<std::int32_t>(slots_.size()); }

  // The buffer holding page `page` of index `k` of `set`, read if needed; null on failure with
  // `code` set. The page stays valid until the next Fetch.
  const Page* Fetch(IsamFileSet& set, int k, std::int32_t page, IsamCode& code);

  // Forgets the set's pages and makes the freed buffers the first to be reused. Pages are only
  // ever read, so there is nothing to write back.
  void ReleaseSet(IsamFileSet& set);
  // Forgets the set's pages of index `k` (0: of every index).
  void DropIndex(const IsamFileSet& set, int k);

  std::uint64_t page_reads() const { return page_reads_; }

 private:
  struct Slot {
    IsamFileSet* owner = nullptr;
    int index = 0;
    std::int32_t page_number = 0;
    Page page;
    std::size_t prev = 0;
    std::size_t next = 0;
  };

  void MarkMostRecent(std::size_t slot);

  std::vector<Slot> slots_;
  std::size_t head_ = 0;
  std::uint64_t page_reads_ = 0;
  std::vector<std::uint8_t> packed_;  // one page as read, sized for the longest key
};

}  // namespace joinbul3::isam
