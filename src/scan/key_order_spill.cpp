#include "scan/key_order_spill.h"

#include <algorithm>
#include <cstring>

#include "isam/index_format.h"
#include "util/text.h"

namespace joinbul3::scan {

namespace {

// A user's bytes: record number, the three texts with their lengths, the date.
constexpr std::size_t kMostUserBytes = 4 + 3 * (1 + 255) + 2;
// What a run takes beside its buffer while merging.
constexpr std::size_t kPerRun = 64 + 8 + 48;
static_assert(kMostUserBytes <= KeyOrderSpill::kLeastRunBuffer);

// Bytes `from` to `from + n - 1` of the key as a number, the first the most significant, those
// past its end 0: numbers that differ give the keys' order.
std::uint64_t Prefix(std::string_view key, std::size_t from, std::size_t n) {
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

int Compare(std::string_view a, std::int32_t record_a, std::string_view b, std::int32_t record_b) {
  return isam::CompareEntries(a, record_a, b, record_b, /*duplicates=*/true);
}

}  // namespace

KeyOrderSpill::KeyOrderSpill(std::size_t memory_bytes, std::int32_t key_length,
                             platform::FileSystem& temporary_files)
    : memory_bytes_(memory_bytes),
      key_length_(static_cast<std::size_t>(std::clamp<std::int32_t>(key_length, 0, 255))),
      temporary_files_(temporary_files) {
  // The write buffer, then a fifth for the order (16 bytes a user, whose bytes take about 60),
  // the rest for the users. Reserved, not filled: only what is used takes memory.
  const std::size_t most_runs = memory_bytes_ / (kLeastRunBuffer + kPerRun);
  const std::size_t write_bytes = std::min(kWriteBytes, memory_bytes_ / 4);
  if (most_runs < 4) {
    full_ = true;
    return;
  }
  runs_.reserve(most_runs);
  const std::size_t room = memory_bytes_ - write_bytes - most_runs * sizeof(Run);
  order_.reserve(room / 5 / sizeof(Sorted));
  gathered_.reserve(room - order_.capacity() * sizeof(Sorted));
  writes_.reserve(write_bytes);
}

bool KeyOrderSpill::Refuse() {
  full_ = true;
  return false;
}

bool KeyOrderSpill::Add(std::int32_t record, std::string_view name, std::string_view detail,
                        std::uint16_t join_date) {
  if (full_) return false;
  name = name.substr(0, 255);
  detail = detail.substr(0, 255);
  const std::size_t key_size = std::min(name.size(), key_length_);
  const std::size_t size = 4 + 1 + key_size + 1 + name.size() + 1 + detail.size() + 2;
  if (gathered_.capacity() - gathered_.size() < size || order_.size() == order_.capacity()) {
    if (!WriteRun() || gathered_.capacity() < size) return Refuse();
  }
  if (file_ == nullptr) {
    platform::OpenResult made = temporary_files_.CreateAnonymousScratch();
    if (!made.file) return Refuse();
    file_ = std::move(made.file);
  }
  const std::size_t at = gathered_.size();
  gathered_.resize(at + size);  // within the capacity reserved
  std::uint8_t* out = gathered_.data() + at;
  const auto u = static_cast<std::uint32_t>(record);
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<std::uint8_t>(u >> shift);
  *out++ = static_cast<std::uint8_t>(key_size);
  for (std::size_t i = 0; i < key_size; ++i) {
    *out++ = UpcaseChar(static_cast<unsigned char>(name[i]));
  }
  for (const std::string_view text : {name, detail}) {
    *out++ = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out += text.size();
  }
  *out++ = static_cast<std::uint8_t>(join_date);
  *out = static_cast<std::uint8_t>(join_date >> 8);
  const std::string_view key(reinterpret_cast<const char*>(gathered_.data() + at + 5), key_size);
  order_.push_back({Prefix(key, 0, 8), static_cast<std::uint32_t>(at),
                    static_cast<std::uint32_t>(Prefix(key, 8, 4))});
  ++count_;
  return true;
}

bool KeyOrderSpill::WriteRun() {
  if (order_.empty()) return true;
  // Every run must get a buffer of its own when they are merged.
  if (runs_.size() == runs_.capacity()) return false;
  const auto key_of = [this](std::uint32_t at) {
    return std::string_view(reinterpret_cast<const char*>(gathered_.data() + at + 5),
                            gathered_[at + 4]);
  };
  const auto record_of = [this](std::uint32_t at) {
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | gathered_[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(u);
  };
  std::sort(order_.begin(), order_.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.more != b.more) return a.more < b.more;
    return Compare(key_of(a.at), record_of(a.at), key_of(b.at), record_of(b.at)) < 0;
  });
  bool whole = true;
  for (std::size_t i = 0; i < order_.size() && whole; ++i) {
    const std::uint32_t at = order_[i].at;
    // The user's size, from its lengths.
    std::size_t size = 4 + 1 + gathered_[at + 4];
    size += 1 + gathered_[at + size];
    size += 1 + gathered_[at + size];
    size += 2;
    whole = Write(gathered_.data() + at, size);
  }
  whole = whole && FlushWrites();
  gathered_.clear();
  order_.clear();
  if (!whole) return false;
  runs_.push_back({run_start_, written_, 0, 0, 0});
  run_start_ = written_;
  return true;
}

bool KeyOrderSpill::Write(const std::uint8_t* bytes, std::size_t size) {
  if (writes_.size() + size > writes_.capacity() && !FlushWrites()) return false;
  writes_.insert(writes_.end(), bytes, bytes + size);
  written_ += size;
  return true;
}

bool KeyOrderSpill::FlushWrites() {
  if (writes_.empty()) return true;
  const std::uint64_t at = written_ - writes_.size();
  const platform::IoResult result = file_->WriteAt(at, writes_);
  const bool whole = result.error == platform::OsError::kNone && result.count == writes_.size();
  writes_.clear();
  return whole;
}

void KeyOrderSpill::Finish() {
  if (merging_) return;
  merging_ = true;
  // A run that cannot be written is dropped: its users are not found, and read at their visits.
  if (!full_ && !WriteRun()) full_ = true;
  full_ = true;
  gathered_ = {};
  order_ = {};
  writes_ = {};
  if (runs_.empty()) return;
  static_assert(sizeof(Filed) + sizeof(std::size_t) + sizeof(Run) <= kPerRun);
  // The memory the gathering took, shared among the runs' buffers and heads.
  const std::size_t share = memory_bytes_ / runs_.size() - kPerRun;
  const std::size_t slot = share - share % 64;
  merge_.resize(slot * runs_.size());
  heads_.resize(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    runs_[r].slot = r * slot;
    if (Head(runs_[r], heads_[r])) heap_.push_back(r);
  }
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](std::size_t a, std::size_t b) { return Before(a, b); });
}

bool KeyOrderSpill::Before(std::size_t a, std::size_t b) const {
  // A max-heap with this order keeps the smallest head on top. Heads whose first 8 bytes differ
  // are ordered by them, as the runs were sorted.
  const Filed& x = heads_[a];
  const Filed& y = heads_[b];
  if (x.prefix != y.prefix) return x.prefix > y.prefix;
  return Compare(x.key, x.record, y.key, y.record) > 0;
}

bool KeyOrderSpill::Head(Run& run, Filed& head) {
  const std::size_t slot_size = merge_.size() / runs_.size();
  std::uint8_t* const buffer = merge_.data() + run.slot;
  // The user's bytes from `at` on, if the buffer holds them whole.
  const auto parse = [&]() -> bool {
    const std::uint8_t* p = buffer + run.at;
    const std::size_t left = run.filled - run.at;
    std::size_t size = 5;
    if (left < size) return false;
    const std::size_t key_size = p[4];
    if (left < size + key_size + 1) return false;
    size += key_size;
    const std::size_t name_size = p[size];
    if (left < size + 1 + name_size + 1) return false;
    size += 1 + name_size;
    const std::size_t detail_size = p[size];
    if (left < size + 1 + detail_size + 2) return false;
    size += 1 + detail_size + 2;
    head.record = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | p[1] << 8 |
                                            p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    const auto text = [p](std::size_t at, std::size_t length) {
      return std::string_view(reinterpret_cast<const char*>(p + at), length);
    };
    head.key = text(5, key_size);
    head.prefix = Prefix(head.key, 0, 8);
    head.name = text(5 + key_size + 1, name_size);
    head.detail = text(5 + key_size + 1 + name_size + 1, detail_size);
    head.join_date = static_cast<std::uint16_t>(p[size - 2] | p[size - 1] << 8);
    head.size = size;
    return true;
  };
  if (parse()) return true;
  if (run.next >= run.end) return false;
  // Refill: what is left of a user moves to the front, the rest comes from the file.
  const std::size_t left = run.filled - run.at;
  std::memmove(buffer, buffer + run.at, left);
  run.at = 0;
  run.filled = left;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(slot_size - left, run.end - run.next));
  const platform::IoResult read =
      file_->ReadAt(run.next, std::span<std::uint8_t>(buffer + left, wanted));
  if (read.error != platform::OsError::kNone || read.count != wanted) {
    run.next = run.end;  // the rest of the run is read at the visits
    return false;
  }
  run.next += wanted;
  run.filled += wanted;
  return parse();
}

void KeyOrderSpill::PassHead() {
  const auto before = [this](std::size_t a, std::size_t b) { return Before(a, b); };
  std::pop_heap(heap_.begin(), heap_.end(), before);
  const std::size_t r = heap_.back();
  runs_[r].at += heads_[r].size;
  if (Head(runs_[r], heads_[r])) {
    std::push_heap(heap_.begin(), heap_.end(), before);
  } else {
    heap_.pop_back();
  }
}

bool KeyOrderSpill::Find(std::int32_t record, std::string_view key, isam::UserFields& user) {
  if (!merging_) return false;
  if (pass_top_) {
    pass_top_ = false;
    PassHead();
  }
  while (!heap_.empty()) {
    const Filed& head = heads_[heap_.front()];
    const int order = Compare(head.key, head.record, key, record);
    if (order > 0) return false;
    if (order == 0) {
      user.name = head.name;
      user.detail = head.detail;
      user.join_date = head.join_date;
      pass_top_ = true;  // its bytes stay where they are until the next Find
      return true;
    }
    PassHead();
  }
  return false;
}

}  // namespace joinbul3::scan
