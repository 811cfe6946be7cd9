#include "scan/new_user_store.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace joinbul3::scan {

namespace {

// 255 bytes of name and of detail, their lengths and the date.
constexpr std::size_t kMostUserBytes = 1 + 255 + 1 + 255 + 2;
constexpr std::size_t kMostGroupBytes = NewUserStore::kGroup * kMostUserBytes;

void Put(std::vector<std::uint8_t>& to, std::string_view name, std::string_view detail,
         std::uint16_t join_date) {
  for (const std::string_view text : {name, detail}) {
    to.push_back(static_cast<std::uint8_t>(text.size()));
    to.insert(to.end(), text.begin(), text.end());
  }
  to.push_back(static_cast<std::uint8_t>(join_date));
  to.push_back(static_cast<std::uint8_t>(join_date >> 8));
}

}  // namespace

NewUserStore::NewUserStore(std::size_t memory_bytes, platform::FileSystem* temporary_files)
    : temporary_files_(temporary_files) {
  // The buffers of the temporary file come first; of the rest, 1 byte in 16 notes where groups
  // start, in memory or in the file (4 bytes for 16 users, whose fields take at least 64 bytes
  // and about 480 for names and details of 26 characters), and the rest holds the users.
  // Reserved, not filled: only what is used takes memory.
  const std::size_t buffers = temporary_files_ != nullptr ? kBufferBytes + kMostGroupBytes : 0;
  const std::size_t room = memory_bytes > buffers ? memory_bytes - buffers : 0;
  group_at_.reserve(room / 16 / sizeof(std::uint32_t));
  memory_.reserve(room - group_at_.capacity() * sizeof(std::uint32_t));
}

bool NewUserStore::Add(std::string_view name, std::string_view detail, std::uint16_t join_date) {
  if (full_) return false;
  name = name.substr(0, 255);
  detail = detail.substr(0, 255);
  const std::size_t size = 1 + name.size() + 1 + detail.size() + 2;
  const bool starts_group = count_ % kGroup == 0;
  if (starts_group) {
    if (group_at_.size() == group_at_.capacity()) return Refuse(false);
    group_at_.push_back(static_cast<std::uint32_t>(spill_ ? spill_size_ : memory_.size()));
  }
  if (!spill_) {
    if (memory_.capacity() - memory_.size() >= size) {
      Put(memory_, name, detail, join_date);
      ++count_;
      return true;
    }
    if (!StartSpill()) return Refuse(starts_group);
  }
  if (spill_size_ + size > std::numeric_limits<std::uint32_t>::max() ||
      (spill_buffer_.size() + size > kBufferBytes && !FlushSpill())) {
    return Refuse(starts_group);
  }
  const std::size_t before = spill_buffer_.size();
  Put(spill_buffer_, name, detail, join_date);
  spill_size_ += spill_buffer_.size() - before;
  ++count_;
  return true;
}

bool NewUserStore::Refuse(bool started_group) {
  if (started_group) group_at_.pop_back();
  full_ = true;
  return false;
}

bool NewUserStore::StartSpill() {
  if (temporary_files_ == nullptr) return false;
  platform::OpenResult made = temporary_files_->CreateAnonymousScratch();
  if (!made.file) return false;
  spill_ = std::move(made.file);
  spill_buffer_.reserve(kBufferBytes);
  group_read_.reserve(kMostGroupBytes);
  // The group begun in memory moves to the file, so that each group lies in one place.
  first_spilled_group_ = group_at_.size() - 1;
  const std::size_t begun = group_at_.back();
  spill_buffer_.assign(memory_.begin() + static_cast<std::ptrdiff_t>(begun), memory_.end());
  memory_.resize(begun);
  group_at_.back() = 0;
  spill_size_ = spill_buffer_.size();
  return true;
}

bool NewUserStore::FlushSpill() {
  const std::uint64_t at = spill_size_ - spill_buffer_.size();
  const platform::IoResult written = spill_->WriteAt(at, spill_buffer_);
  const bool whole = written.error == platform::OsError::kNone &&
                     written.count == spill_buffer_.size();
  spill_buffer_.clear();
  if (!whole) {
    // What was in the buffer cannot be read back; those users' Loads fail.
    spill_size_ = at;
  }
  return whole;
}

void NewUserStore::Finish() {
  if (spill_ != nullptr && !spill_buffer_.empty()) FlushSpill();
  full_ = true;
}

bool NewUserStore::Load(std::int64_t nth, isam::UserFields& user) {
  if (nth < 0 || nth >= count_) return false;
  const std::size_t group = static_cast<std::size_t>(nth) / kGroup;
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  if (group < first_spilled_group_) {
    p = memory_.data() + group_at_[group];
    end = memory_.data() + memory_.size();
  } else {
    const std::uint64_t from = group_at_[group];
    const std::uint64_t to = group + 1 < group_at_.size() ? group_at_[group + 1] : spill_size_;
    if (to <= from || to - from > kMostGroupBytes) return false;
    group_read_.resize(static_cast<std::size_t>(to - from));
    const platform::IoResult read = spill_->ReadAt(from, group_read_);
    if (read.error != platform::OsError::kNone || read.count != group_read_.size()) return false;
    p = group_read_.data();
    end = p + group_read_.size();
  }
  // The store's own bytes; the checks keep a cut-short group from leading past its end.
  const auto text = [&p, end](std::string_view& view) {
    if (p >= end || end - p < 1 + p[0]) return false;
    view = std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
    p += 1 + p[0];
    return true;
  };
  std::string_view name, detail;
  for (std::int64_t i = nth % static_cast<std::int64_t>(kGroup); i >= 0; --i) {
    if (!text(name) || !text(detail) || end - p < 2) return false;
    user.join_date = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    p += 2;
  }
  user.name = name;
  user.detail = detail;
  return true;
}

}  // namespace joinbul3::scan
