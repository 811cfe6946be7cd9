#include "isam/page_buffer.h"

#include <algorithm>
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
  run_ = Run{};
  alone_owner_ = nullptr;
  view_ = View{};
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
  if (!NamesAPage(set, page)) {
    code = IsamCode::kDamagedIndex;
    return nullptr;
  }
  n = head_;
  Slot& slot = slots_[n];
  slot.owner = nullptr;
  const KeyDescriptor& key = set.key(k);
  ++page_reads_;
  std::span<const std::uint8_t> packed;
  code = ReadPage(set, k, page, packed);
  if (code != IsamCode::kNone) return nullptr;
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

bool PageBuffer::NamesAPage(IsamFileSet& set, std::int32_t page) {
  // Page numbers come from the file: refuse those that cannot name a page of this index. The
  // file may have grown since it was measured, so measure again before calling it damage.
  if (page > 0 && static_cast<std::uint64_t>(page) >= set.page_records) {
    set.MeasurePageRecords();  // a failed measure leaves the page refused below
  }
  return page > 0 && static_cast<std::uint64_t>(page) < set.page_records;
}

IsamCode PageBuffer::ReadPacked(IsamFileSet& set, int k, std::int32_t page,
                                std::span<const std::uint8_t>& packed) {
  if (slots_.empty()) return IsamCode::kNotStarted;
  if (!NamesAPage(set, page)) return IsamCode::kDamagedIndex;
  return ReadPage(set, k, page, packed);
}

IsamCode PageBuffer::ReadPage(IsamFileSet& set, int k, std::int32_t page,
                              std::span<const std::uint8_t>& packed) {
  const auto number = static_cast<std::uint64_t>(page);
  const std::uint64_t record_size = set.page_record_size;
  const std::uint64_t base = set.key(k).slot_base;
  const std::size_t size = static_cast<std::size_t>(set.key(k).header.page_size);
  const bool continues = run_.owner == &set && number == run_.first + run_.count;
  const bool starts = alone_owner_ == &set && number == alone_ + 1;
  const std::uint64_t most = kMostRunBytes / record_size;
  if (!(run_.owner == &set && number >= run_.first && number < run_.first + run_.count) &&
      (continues || starts) && most >= 2) {
    const std::uint64_t wanted = continues ? std::min(2 * run_.count, most) : 2;
    ReadRun(set, number, std::min(wanted, set.page_records - number));
  }
  if (run_.owner == &set && number >= run_.first && number < run_.first + run_.count) {
    const std::size_t at = static_cast<std::size_t>((number - run_.first) * record_size + base);
    packed = std::span<const std::uint8_t>(run_.bytes).subspan(at, size);
    return IsamCode::kNone;
  }
  // Alone: a page off the run, or one a run could not be read for (its own read then tells).
  alone_owner_ = &set;
  alone_ = number;
  ++index_reads_;
  packed = std::span<const std::uint8_t>(packed_).first(size);
  return set.index.ReadExactly(set.PageOffset(k, page),
                               std::span<std::uint8_t>(packed_.data(), size));
}

IsamCode PageBuffer::ViewPacked(IsamFileSet& set, int k, std::int32_t page,
                                std::span<const std::uint8_t>& packed) {
  if (slots_.empty()) return IsamCode::kNotStarted;
  if (!NamesAPage(set, page)) return IsamCode::kDamagedIndex;
  const auto number = static_cast<std::uint64_t>(page);
  const std::uint64_t offset = set.PageOffset(k, page);
  const auto size = static_cast<std::uint64_t>(set.key(k).header.page_size);
  const auto inside = [&] {
    return view_.owner == &set && view_.range && offset >= view_.from &&
           offset + size <= view_.from + view_.range->bytes().size();
  };
  // The window is another set's until its walk has asked whether it stayed whole.
  if (view_.owner != nullptr && view_.owner != &set) return ReadPage(set, k, page, packed);
  if (view_.owner == nullptr) {
    view_ = View{};
    view_.owner = &set;
    view_.last = number;
    return ReadPage(set, k, page, packed);
  }
  // A window is mapped for a page that goes on in file order (from the last page taken from the
  // window, or from the page before it). A page elsewhere (an upper page of a tree whose leaves
  // lie in order, or one of an index whose pages lie scattered) is read as ReadPacked reads it.
  const bool onward = number == view_.next || number == view_.last + 1;
  view_.last = number;
  if (!inside()) {
    if (!onward || view_.unmappable) return ReadPage(set, k, page, packed);
    if (IsamCode code = EndViews(set); code != IsamCode::kNone) return code;
    const std::uint64_t from = offset - offset % platform::File::kMapAlignment;
    platform::MapResult mapped = set.index.MapForReading(from, kViewBytes);
    view_.owner = &set;
    view_.from = from;
    view_.range = std::move(mapped.range);
    view_.unmappable = !view_.range;
    view_.last = number;
    ++index_reads_;
    // A page the file held only in part when mapped is read, and its read tells.
    if (!inside()) return ReadPage(set, k, page, packed);
  }
  view_.next = number + 1;
  packed = view_.range->bytes().subspan(static_cast<std::size_t>(offset - view_.from),
                                         static_cast<std::size_t>(size));
  return IsamCode::kNone;
}

IsamCode PageBuffer::EndViews(const IsamFileSet& set) {
  if (view_.owner != &set) return IsamCode::kNone;
  SettleView();
  const bool cut = view_.cut;
  view_ = View{};
  return cut ? IsamCode::kShortRead : IsamCode::kNone;
}

void PageBuffer::SettleView() {
  view_.cut = view_.cut || (view_.range && !view_.range->Intact());
  view_.range.reset();
}

bool PageBuffer::ReadRun(IsamFileSet& set, std::uint64_t first, std::uint64_t count) {
  run_.owner = nullptr;
  const std::uint64_t record_size = set.page_record_size;
  if (count == 0) return false;
  try {
    run_.bytes.resize(static_cast<std::size_t>(count * record_size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++index_reads_;
  const platform::IoResult read = set.index.ReadAt(first * record_size, run_.bytes);
  const std::uint64_t whole = read.ok() ? read.count / record_size : 0;
  if (whole == 0) return false;
  run_.owner = &set;
  run_.first = first;
  run_.count = whole;
  return true;
}

void PageBuffer::DropIndex(const IsamFileSet& set, int k) {
  for (Slot& slot : slots_) {
    if (slot.owner == &set && (k == 0 || slot.index == k)) slot.owner = nullptr;
  }
  // The pages read ahead are those of every index of the set.
  if (run_.owner == &set) run_.owner = nullptr;
  if (alone_owner_ == &set) alone_owner_ = nullptr;
  // The walk still learns at its end whether the window it loses stayed whole.
  if (view_.owner == &set) SettleView();
}

void PageBuffer::ReleaseSet(IsamFileSet& set) {
  DropIndex(set, 0);
  if (view_.owner == &set) view_ = View{};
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
