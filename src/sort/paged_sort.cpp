#include "sort/paged_sort.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace joinbul3::sort {

namespace {

// Ranges still to be partitioned. The larger part is always the one deferred, so the depth stays
// below log2 of the record count: 15 for 32767 records.
constexpr int kRangeStackSize = 20;

}  // namespace

PagedSort::PagedSort(platform::FileSystem& files, std::int64_t memory_bytes)
    : files_(files), memory_bytes_(memory_bytes) {}

PagedSort::~PagedSort() = default;

void PagedSort::Fail(SortStatus status) {
  if (status_ == SortStatus::kOk) status_ = status;
}

SortStatus PagedSort::SortRecords(std::int16_t record_length, const FeedProc& feed,
                                  const LessFunc& less, const RetrieveProc& retrieve) {
  // One sort at a time: a procedure that starts another on this engine gets no memory, and the
  // running sort is left as it was.
  if (phase_ != Phase::kIdle) return SortStatus::kNoMemory;
  geometry_ = SizeSortMemory(record_length, memory_bytes_);
  status_ = geometry_.status;
  if (status_ != SortStatus::kOk) return status_;  // nothing allocated, no procedure run
  record_length_ = record_length;
  spill_error_ = platform::OsError::kNone;

  // Whatever happens from here on (a failure, an exception from a procedure), the spill file is
  // closed and deleted and the memory released before the status is returned.
  struct Finish {
    PagedSort& sort;
    ~Finish() {
      sort.phase_ = Phase::kIdle;
      if (sort.spill_file_created_) {
        if (sort.spill_file_) sort.spill_file_->Close();
        sort.spill_file_.reset();
        sort.files_.Delete(kSpillFileName);
        sort.spill_file_created_ = false;
      }
      sort.Release();
    }
  } finish{*this};

  if (!Allocate()) {
    // The sizing allowed for this memory but it could not be had: the same as too little memory.
    status_ = SortStatus::kNoMemory;
    return status_;
  }
  count_ = 0;
  input_page_ = 0;
  input_slot_pos_ = 0;
  retrieve_pos_ = 0;
  spill_file_created_ = false;
  for (int k = 0; k < geometry_.pages; ++k) {
    page_table_[k].page = k;
    page_table_[k].dirty = false;
  }

  phase_ = Phase::kFeeding;
  if (feed) feed(*this);
  if (status_ == SortStatus::kOk) {
    phase_ = Phase::kSorting;
    Sort(less);
  }
  if (status_ == SortStatus::kOk) {
    phase_ = Phase::kRetrieving;
    retrieve_pos_ = 0;
    if (retrieve) retrieve(*this);
  }
  return status_;
}

bool PagedSort::Allocate() {
  swap_.reset(new (std::nothrow) std::uint8_t[record_length_]());
  if (!swap_) return false;
  pivot_.reset(new (std::nothrow) std::uint8_t[record_length_]());
  if (!pivot_) return false;
  // Left as they come: a slot is cleared when the feed first fills it (see SortPut), so a
  // small sort touches only the pages it uses, not the whole page table.
  for (int k = 0; k < geometry_.pages; ++k) {
    page_table_[k].buffer.reset(new (std::nothrow) std::uint8_t[geometry_.page_bytes]);
    if (!page_table_[k].buffer) return false;
  }
  return true;
}

void PagedSort::Release() {
  for (int k = kMaxPages - 1; k >= 0; --k) page_table_[k].buffer.reset();
  pivot_.reset();
  swap_.reset();
}

void PagedSort::SortPut(std::span<const std::uint8_t> record) {
  if (phase_ != Phase::kFeeding || status_ != SortStatus::kOk) return;
  if (count_ >= kMaxSortRecords) {
    Fail(SortStatus::kTooManyRecords);
    return;
  }
  const int last = geometry_.pages - 1;
  if (input_slot_pos_ == 0 && input_page_ >= geometry_.pages) {
    // Memory is full: the last slot is the input window, and each page filled in it goes out.
    if (input_page_ == geometry_.pages) StartSpillFile();
    WritePage(page_table_[last]);
    page_table_[last].page += 1;
  }
  const int slot = std::min(input_page_, static_cast<std::int32_t>(last));
  // A slot's first record: the whole page is cleared, so that no byte of it that is written
  // to the spill file (the tail beyond the last record, say) was never set.
  if (input_slot_pos_ == 0 && input_page_ <= last) {
    std::memset(page_table_[slot].buffer.get(), 0, static_cast<std::size_t>(geometry_.page_bytes));
  }
  std::uint8_t* dest = RecordIn(slot, count_);
  const std::size_t length = static_cast<std::size_t>(record_length_);
  const std::size_t given = std::min(record.size(), length);
  if (given > 0) std::memcpy(dest, record.data(), given);
  std::memset(dest + given, 0, length - given);
  ++count_;
  if (++input_slot_pos_ == geometry_.records_per_page) {
    input_slot_pos_ = 0;
    ++input_page_;
  }
}

void PagedSort::StartSpillFile() {
  platform::OpenResult created = files_.CreateScratch(kSpillFileName);
  if (!created.file) {
    Fail(SortStatus::kSpillCreateFailed);
    spill_error_ = created.error;
    return;
  }
  spill_file_ = std::move(created.file);
  spill_file_created_ = true;
  // Pages 0 to Pages - 2 get a place in the file now; their real contents follow when their
  // slots are first given up. Any bytes will do: the last slot's buffer serves, so no extra
  // memory is taken.
  PageSlot& last = page_table_[geometry_.pages - 1];
  const std::int32_t last_page = last.page;
  for (std::int32_t p = 0; p < geometry_.pages - 1; ++p) {
    last.page = p;
    WritePage(last);
  }
  last.page = last_page;
}

// A transfer of less than a whole page is a failure: on a write it is kSpillWriteFailed, on a
// read kSpillReadFailed, whether nothing or only part of the page moved.
void PagedSort::WritePage(PageSlot& slot) {
  if (status_ != SortStatus::kOk) return;
  if (!spill_file_) {
    Fail(SortStatus::kSpillWriteFailed);
    return;
  }
  const auto size = static_cast<std::size_t>(geometry_.page_bytes);
  const platform::IoResult result =
      spill_file_->WriteAt(static_cast<std::uint64_t>(slot.page) * size,
                          std::span<const std::uint8_t>(slot.buffer.get(), size));
  if (result.count < size) {
    Fail(SortStatus::kSpillWriteFailed);
    // A write that stops short without a reason has found the device full.
    spill_error_ = result.ok() ? platform::OsError::kDiskFull : result.error;
  }
}

void PagedSort::ReadPage(PageSlot& slot, std::int32_t page) {
  if (status_ != SortStatus::kOk) return;
  if (!spill_file_) {
    Fail(SortStatus::kSpillReadFailed);
    return;
  }
  const auto size = static_cast<std::size_t>(geometry_.page_bytes);
  const platform::IoResult result = spill_file_->ReadAt(
      static_cast<std::uint64_t>(page) * size, std::span<std::uint8_t>(slot.buffer.get(), size));
  if (result.count < size) {
    Fail(SortStatus::kSpillReadFailed);
    // Short of what was written there: the file was cut or the device lost it.
    spill_error_ = result.ok() ? platform::OsError::kIoError : result.error;
  }
}

int PagedSort::SlotOfPage(std::int32_t page) const {
  for (int k = 0; k < geometry_.pages; ++k) {
    if (page_table_[k].page == page) return k;
  }
  return -1;
}

// Brings the page of record n into a slot and returns the slot. The victim is the lowest-numbered
// slot holding neither the page of keep1 nor that of keep2; there is no recency order. The
// bookkeeping is done even when a transfer failed: callers test the status after every call.
int PagedSort::EnsureResident(std::int32_t n, std::int32_t keep1, std::int32_t keep2) {
  const std::int32_t page = PageOf(n);
  const int held = SlotOfPage(page);
  if (held >= 0) return held;
  const std::int32_t keep_page1 = PageOf(keep1);
  const std::int32_t keep_page2 = PageOf(keep2);
  int victim = 0;
  while (page_table_[victim].page == keep_page1 || page_table_[victim].page == keep_page2) {
    ++victim;  // at most two pages are protected and there are at least three slots
  }
  assert(victim < geometry_.pages);
  PageSlot& slot = page_table_[victim];
  if (slot.dirty) WritePage(slot);
  ReadPage(slot, page);
  slot.page = page;
  slot.dirty = false;
  return victim;
}

std::uint8_t* PagedSort::RecordIn(int slot, std::int32_t n) {
  const auto position = static_cast<std::size_t>(n % geometry_.records_per_page);
  return page_table_[slot].buffer.get() + position * static_cast<std::size_t>(record_length_);
}

void PagedSort::SwapRecords(std::int32_t i, std::int32_t j) {
  const int slot_i = SlotOfPage(PageOf(i));
  const int slot_j = SlotOfPage(PageOf(j));
  assert(slot_i >= 0 && slot_j >= 0);
  const auto length = static_cast<std::size_t>(record_length_);
  std::uint8_t* record_i = RecordIn(slot_i, i);
  std::uint8_t* record_j = RecordIn(slot_j, j);
  std::memcpy(swap_.get(), record_i, length);
  std::memcpy(record_i, record_j, length);
  std::memcpy(record_j, swap_.get(), length);
  page_table_[slot_i].dirty = true;
  page_table_[slot_j].dirty = true;
}

void PagedSort::Sort(const LessFunc& less) {
  for (int k = 0; k < geometry_.pages; ++k) page_table_[k].dirty = true;
  const auto length = static_cast<std::size_t>(record_length_);
  const std::span<const std::uint8_t> pivot(pivot_.get(), length);
  auto record = [&](int slot, std::int32_t n) {
    return std::span<const std::uint8_t>(RecordIn(slot, n), length);
  };
  auto ok = [&] { return status_ == SortStatus::kOk; };

  struct Range {
    std::int32_t left, right;
  };
  std::array<Range, kRangeStackSize> stack{};
  int depth = 0;
  if (count_ > 0) stack[depth++] = {0, count_ - 1};

  while (depth > 0) {
    auto [left, right] = stack[--depth];
    do {
      std::int32_t i = left;
      std::int32_t j = right;
      // Record numbers never exceed 32766, so the sum fits an unsigned 16-bit value.
      const auto mid = static_cast<std::int32_t>(static_cast<std::uint16_t>(i + j) / 2);
      int slot = EnsureResident(mid, i, j);
      if (!ok()) return;
      std::memcpy(pivot_.get(), RecordIn(slot, mid), length);
      do {
        // The scans cannot leave left..right for an ordering less function (a record not less
        // than the pivot always stops them); the bounds only keep a faulty one inside the data.
        slot = EnsureResident(i, j, mid);
        if (!ok()) return;
        while (i < right && less(record(slot, i), pivot)) {
          ++i;
          slot = EnsureResident(i, j, mid);
          if (!ok()) return;
        }
        slot = EnsureResident(j, i, mid);
        if (!ok()) return;
        while (j > left && less(pivot, record(slot, j))) {
          --j;
          slot = EnsureResident(j, i, mid);
          if (!ok()) return;
        }
        if (i <= j) {
          if (i != j) SwapRecords(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - left < right - i) {
        if (i < right) {
          assert(depth < kRangeStackSize);
          stack[depth++] = {i, right};
        }
        right = j;
      } else {
        if (left < j) {
          assert(depth < kRangeStackSize);
          stack[depth++] = {left, j};
        }
        left = i;
      }
    } while (left < right);
  }
}

void PagedSort::SortGet(std::span<std::uint8_t> record) {
  if (phase_ != Phase::kRetrieving || status_ != SortStatus::kOk) return;
  if (retrieve_pos_ >= count_) return;  // more calls than records: nothing left to hand out
  // The page of the last record stays; the second kept number names no page.
  const int slot = EnsureResident(retrieve_pos_, count_ - 1, -geometry_.records_per_page);
  if (status_ != SortStatus::kOk) return;  // nothing is copied from a page that did not arrive
  const std::size_t length = std::min(record.size(), static_cast<std::size_t>(record_length_));
  if (length > 0) std::memcpy(record.data(), RecordIn(slot, retrieve_pos_), length);
  ++retrieve_pos_;
}

bool PagedSort::SortDone() const { return status_ != SortStatus::kOk || retrieve_pos_ >= count_; }

}  // namespace joinbul3::sort
