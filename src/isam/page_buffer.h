#pragma once
// The page buffers: a ring of buffers with a head. The node after the head is the most recently
// used, the head itself the least recently used and the one a miss replaces. Pages are held
// unpacked, so one buffer serves every key length.
//
// A miss reads the page alone, unless it continues a run of pages met in file order (a walk over
// an index whose leaves lie one after the other, as a board that was built or rebuilt in key
// order has them): such a run is read ahead in page records, a piece twice as long as the one
// before up to kMostRunBytes, and the next misses are served from it. The piece read ahead lives
// as long as a cached page would: it is dropped with the set's pages.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "isam/index_format.h"
#include "isam/isam_codes.h"
#include "platform/mapped_range.h"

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

  // Page `page` of index `k` as it lies in the file, read as a miss of Fetch reads it (a page
  // number that names no page of the index is 10190); valid until the next read.
  IsamCode ReadPacked(IsamFileSet& set, int k, std::int32_t page,
                      std::span<const std::uint8_t>& packed);

  // As ReadPacked, for a walk over every page of an index of a set no other station changes: the
  // page is viewed where the operating system holds it, in a mapped window of kViewBytes, not
  // copied (an index a window cannot map is read as ReadPacked reads it). Pages of a window the
  // file was cut under may read as zeros, so the walk may only trust what it took from them once
  // EndViews says the windows stayed whole: moving to the next window asks it of the one before
  // (10070 when it was cut), EndViews of the last and drops it.
  IsamCode ViewPacked(IsamFileSet& set, int k, std::int32_t page,
                      std::span<const std::uint8_t>& packed);
  IsamCode EndViews(const IsamFileSet& set);

  // Forgets the set's pages and makes the freed buffers the first to be reused. Pages are only
  // ever read, so there is nothing to write back.
  void ReleaseSet(IsamFileSet& set);
  // Forgets the set's pages of index `k` (0: of every index).
  void DropIndex(const IsamFileSet& set, int k);

  std::uint64_t page_reads() const { return page_reads_; }
  std::uint64_t index_reads() const { return index_reads_; }  // reads of the index file

  static constexpr std::size_t kMostRunBytes = 256 * 1024;
  static constexpr std::size_t kViewBytes = 1024 * 1024;  // mapped pages count as memory used

 private:
  struct Slot {
    IsamFileSet* owner = nullptr;
    int index = 0;
    std::int32_t page_number = 0;
    Page page;
    std::size_t prev = 0;
    std::size_t next = 0;
  };

  // Page records read ahead: `count` of them from `first`, for `owner`.
  struct Run {
    const IsamFileSet* owner = nullptr;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> bytes;
  };

  void MarkMostRecent(std::size_t slot);
  bool NamesAPage(IsamFileSet& set, std::int32_t page);
  // Page `page` of index `k` as it lies in the file: `packed` views it in the run read ahead or
  // in packed_, until the next read.
  IsamCode ReadPage(IsamFileSet& set, int k, std::int32_t page,
                    std::span<const std::uint8_t>& packed);
  // The run of page records from `first` read ahead into run_; false when not one came whole.
  bool ReadRun(IsamFileSet& set, std::uint64_t first, std::uint64_t count);
  // Unmaps the window, noting whether it stayed whole.
  void SettleView();

  // The window ViewPacked maps: `range` holds the index file from `from`, for `owner`.
  struct View {
    const IsamFileSet* owner = nullptr;
    std::uint64_t from = 0;
    std::unique_ptr<platform::MappedRange> range;
    bool unmappable = false;  // the index cannot be mapped: read it
    bool cut = false;         // a window of the walk was cut under it, and it has not asked
    std::uint64_t next = 0;  // the page record after the last one taken from the window
    std::uint64_t last = 0;  // the page record asked for last
  };

  std::vector<Slot> slots_;
  std::size_t head_ = 0;
  std::uint64_t page_reads_ = 0;
  std::uint64_t index_reads_ = 0;
  std::vector<std::uint8_t> packed_;  // one page as read, sized for the longest key
  Run run_;
  View view_;
  const IsamFileSet* alone_owner_ = nullptr;  // the page record last read alone, and its set
  std::uint64_t alone_ = 0;
};

}  // namespace joinbul3::isam
