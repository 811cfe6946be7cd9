#include "isam/page_buffer.h"

#include <new>

#include "isam/file_set.h"
#include "isam/os_error_map.h"

namespace joinbul3::isam {

namespace {

constexpr std::int32_t kMinimumModeFlag = 1 << 30;
constexpr std::size_t kMinimumModeLimit = 8;
constexpr std::size_t kFullLimit = 65535;
constexpr std::size_t kRequiredBuffers = 8;

}  // namespace

IsamCode PageBuffer::Create(std::int32_t memory, std::uint64_t available_memory,
                            std::int32_t& made) {
  Release();
  std::size_t limit = kFullLimit;
  std::int64_t keep_free = memory;
  if (memory >= kMinimumModeFlag) {
    keep_free = memory - kMinimumModeFlag;
    limit = kMinimumModeLimit;
  }
  if (keep_free < 0) keep_free = 0;
  const std::uint64_t per_buffer = sizeof(Slot);
  std::uint64_t used = 0;
  try {
    slots_.reserve(limit == kFullLimit ? kRequiredBuffers : limit);
    packed_.assign(PageSize(kMaxKeyLength), 0);
    while (slots_.size() < limit) {
      if (available_memory < used + static_cast<std::uint64_t>(keep_free) + per_buffer) break;
      const std::size_t n = slots_.size();
      slots_.emplace_back();
      used += per_buffer;
      // Insert just before the head; the first node is the head and its own neighbour.
      Slot& slot = slots_[n];
      if (n == 0) {
        head_ = 0;
        slot.prev = slot.next = 0;
      } else {
        const std::size_t before = slots_[head_].prev;
        slot.prev = before;
        slot.next = head_;
        slots_[before].next = n;
        slots_[head_].prev = n;
      }
    }
  } catch (const std::bad_alloc&) {
    // Fewer buffers than asked: judged below.
  }
  made = count();
  if (slots_.size() < kRequiredBuffers) {
    Release();
    return IsamCode::kNoPageBuffers;
  }
  return IsamCode::kNone;
}

void PageBuffer::Release() {
  slots_.clear();
  slots_.shrink_to_fit();
  head_ = 0;
}

void PageBuffer::MarkMostRecent(std::size_t n) {
  if (slots_[head_].next == n) return;
  if (n == head_) {
    head_ = slots_[head_].prev;
    return;
  }
  Slot& slot = slots_[n];
  slots_[slot.prev].next = slot.next;
  slots_[slot.next].prev = slot.prev;
  const std::size_t after = slots_[head_].next;
  slot.prev = head_;
  slot.next = after;
  slots_[head_].next = n;
  slots_[after].prev = n;
}

const Page* PageBuffer::Fetch(IsamFileSet& set, int k, std::int32_t page, IsamCode& code) {
  code = IsamCode::kNone;
  if (slots_.empty()) {
    code = IsamCode::kNotStarted;
    return nullptr;
  }
  std::size_t n = slots_[head_].next;
  for (std::size_t seen = 0; seen < slots_.size(); ++seen, n = slots_[n].next) {
    const Slot& slot = slots_[n];
    if (slot.owner == &set && slot.index == k && slot.page_number == page) {
      MarkMostRecent(n);
      return &slots_[n].page;
    }
  }
  // Page numbers come from the file: refuse those that cannot name a page of this index. The
  // file may have grown since it was measured, so measure again before calling it damage.
  if (page > 0 && static_cast<std::uint64_t>(page) >= set.page_records) {
    set.MeasurePageRecords();  // a failed measure leaves the page refused below
  }
  if (page <= 0 || static_cast<std::uint64_t>(page) >= set.page_records) {
    code = IsamCode::kDamagedIndex;
    return nullptr;
  }
  n = head_;
  Slot& slot = slots_[n];
  slot.owner = nullptr;
  const KeyDescriptor& key = set.key(k);
  const std::size_t size = static_cast<std::size_t>(key.header.page_size);
  ++page_reads_;
  code = set.index.ReadExactly(set.PageOffset(k, page),
                              std::span<std::uint8_t>(packed_.data(), size));
  if (code != IsamCode::kNone) return nullptr;
  const std::span<const std::uint8_t> packed(packed_.data(), size);
  if (!UnpackPage(packed, key.key_length, set.page_records, slot.page)) {
    // A child beyond the measured end may be a page added since: measure once more.
    const std::uint64_t measured = set.page_records;
    set.MeasurePageRecords();  // a failed measure leaves the count, and the page refused
    if (set.page_records == measured ||
        !UnpackPage(packed, key.key_length, set.page_records, slot.page)) {
      code = IsamCode::kDamagedIndex;
      return nullptr;
    }
  }
  slot.owner = &set;
  slot.index = k;
  slot.page_number = page;
  MarkMostRecent(n);
  return &slot.page;
}

void PageBuffer::DropIndex(const IsamFileSet& set, int k) {
  for (Slot& slot : slots_) {
    if (slot.owner == &set && (k == 0 || slot.index == k)) slot.owner = nullptr;
  }
}

void PageBuffer::ReleaseSet(IsamFileSet& set) {
  DropIndex(set, 0);
  // Every buffer still holding a page moves to the recent end, so the freed ones go first. The
  // held ones keep their order: they are marked from the least recent (the head) backwards.
  std::vector<std::size_t> order;
  order.reserve(slots_.size());
  std::size_t n = head_;
  for (std::size_t seen = 0; seen < slots_.size(); ++seen, n = slots_[n].prev) order.push_back(n);
  for (std::size_t slot : order) {
    if (slots_[slot].owner != nullptr) MarkMostRecent(slot);
  }
}

}  // namespace joinbul3::isam
