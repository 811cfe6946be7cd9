#include "scan/new_user_store.h"

#include <algorithm>
#include <cstdint>

namespace joinbul3::scan {

namespace {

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

NewUserStore::NewUserStore(std::size_t memory_bytes, platform::FileSystem* temporary_files,
                           std::int32_t key_length) {
  // The share of the temporary file comes first; of the rest, 1 byte in 16 notes where groups
  // start (4 bytes for 16 users, whose fields take at least 64 bytes and about 480 for names
  // and details of 26 characters), and the rest holds the users. Reserved, not filled: only
  // what is used takes memory.
  std::size_t room = memory_bytes;
  if (temporary_files != nullptr && key_length > 0) {
    const std::size_t share = std::max(kLeastSpillBytes, memory_bytes / kSpillShare);
    if (share <= memory_bytes / 2) {
      spill_.emplace(share, key_length, *temporary_files);
      room -= share;
    }
  }
  group_at_.reserve(room / 16 / sizeof(std::uint32_t));
  memory_.reserve(room - group_at_.capacity() * sizeof(std::uint32_t));
}

bool NewUserStore::Add(std::int32_t record, std::string_view name, std::string_view detail,
                       std::uint16_t join_date) {
  if (full_) return false;
  name = name.substr(0, 255);
  detail = detail.substr(0, 255);
  if (spill_ && spill_->size() > 0) return spill_->Add(record, name, detail, join_date) || Refuse(false);
  const std::size_t size = 1 + name.size() + 1 + detail.size() + 2;
  const bool starts_group = count_ % kGroup == 0;
  if (starts_group) {
    if (group_at_.size() == group_at_.capacity()) return Refuse(false);
    group_at_.push_back(static_cast<std::uint32_t>(memory_.size()));
  }
  if (memory_.capacity() - memory_.size() >= size) {
    Put(memory_, name, detail, join_date);
    ++count_;
    return true;
  }
  if (starts_group) group_at_.pop_back();
  // The memory is full: the rest go to the temporary file.
  return (spill_ && spill_->Add(record, name, detail, join_date)) || Refuse(false);
}

bool NewUserStore::Refuse(bool started_group) {
  if (started_group) group_at_.pop_back();
  full_ = true;
  return false;
}

void NewUserStore::Finish() {
  if (spill_) spill_->Finish();
  full_ = true;
}

bool NewUserStore::Load(std::int64_t nth, isam::UserFields& user) {
  if (nth < 0 || nth >= count_) return false;
  const std::size_t group = static_cast<std::size_t>(nth) / kGroup;
  const std::uint8_t* p = memory_.data() + group_at_[group];
  const std::uint8_t* const end = memory_.data() + memory_.size();
  // The store's own bytes; the checks keep a damaged group from leading past its end.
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
