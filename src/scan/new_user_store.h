#pragma once
// The new users' fields that the scan's read ahead keeps until the walk reaches them, in the
// order they were added (record order): a name's length byte and bytes, a detail's, and the join
// date in 2 bytes, back to back, with where every 16th one starts.
//
// Up to its memory they are kept in memory. What does not fit goes, when the host gives a
// temporary directory, to a file of no name there, sorted in the order the walk visits the users
// (key_order_spill.h), and comes back from it in a few large reads as the walk reaches them. A
// user that cannot be added (the memory for the starts is used up, the temporary file could not
// be made or written) is the end of the store; a user that is not found where it was kept is a
// failed Load: the caller then reads the record itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "isam/user_record.h"
#include "platform/file_system.h"
#include "scan/key_order_spill.h"

namespace joinbul3::scan {

class NewUserStore {
 public:
  // The store takes at most `memory_bytes` of memory, its buffers included. With no
  // `temporary_files`, one that cannot make a temporary file, or no `key_length` (that of
  // index 1's keys, which the temporary file is sorted by), it holds only what fits.
  NewUserStore(std::size_t memory_bytes, platform::FileSystem* temporary_files,
               std::int32_t key_length);

  // The new user of `record`; false when the store cannot take it, and then it takes no more.
  // Records come in ascending order.
  bool Add(std::int32_t record, std::string_view name, std::string_view detail,
           std::uint16_t join_date);
  // After the last Add: writes out what waits for the temporary file.
  void Finish();
  // The `nth` user added (0 the first) into `user`, whose views stay valid until the next Load;
  // the users of the memory come first, in_memory() of them.
  bool Load(std::int64_t nth, isam::UserFields& user);
  // A user beyond the memory: that of `record`, visited with `key` in ascending order of key
  // and record (key_order_spill.h). False when it is not found so.
  bool LoadSpilled(std::int32_t record, std::string_view key, isam::UserFields& user) {
    return spill_ && spill_->Find(record, key, user);
  }

  std::int64_t size() const { return count_ + (spill_ ? spill_->size() : 0); }
  std::int64_t in_memory() const { return count_; }
  bool spilled() const { return spill_ && spill_->size() > 0; }

  static constexpr std::size_t kGroup = 16;
  // The share of the memory that sorts the users beyond it, when a temporary file can take them.
  static constexpr std::size_t kSpillShare = 8;  // one in kSpillShare bytes
  static constexpr std::size_t kLeastSpillBytes = 20 * 1024;

 private:
  bool Refuse(bool started_group);

  std::int64_t count_ = 0;  // in memory
  bool full_ = false;
  std::vector<std::uint8_t> memory_;     // the groups kept in memory
  std::vector<std::uint32_t> group_at_;  // where each group starts
  std::optional<KeyOrderSpill> spill_;
};

}  // namespace joinbul3::scan
