#pragma once
// The new users' fields that the scan's read ahead keeps until the walk reaches them, in the
// order they were added (record order): a name's length byte and bytes, a detail's, and the join
// date in 2 bytes, back to back, with where every 16th one starts.
//
// Up to its memory they are kept in memory. What does not fit goes to a file of no name in the
// host's temporary directory, when the host gives one: it is read back a group of 16 at a time,
// one small read from a file the page cache holds, instead of a read of the whole record at a
// random place of the data file. A user that cannot be added (the memory for the starts is used
// up, the temporary file could not be made or written) is the end of the store; a group that
// cannot be read back is a failed Load: the caller then reads the record itself.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "isam/user_record.h"
#include "platform/file_system.h"

namespace joinbul3::scan {

class NewUserStore {
 public:
  // The store takes at most `memory_bytes` of memory, its buffers included. With no
  // `temporary_files`, or one that cannot make a temporary file, it holds only what fits.
  NewUserStore(std::size_t memory_bytes, platform::FileSystem* temporary_files);

  // False when it cannot take the user; then it takes no more.
  bool Add(std::string_view name, std::string_view detail, std::uint16_t join_date);
  // After the last Add: writes out what waits in the temporary file's buffer.
  void Finish();
  // The `nth` user added (0 the first) into `user`, whose views stay valid until the next Load.
  // False when it lies in the temporary file and could not be read back.
  bool Load(std::int64_t nth, isam::UserFields& user);

  std::int64_t size() const { return count_; }
  bool spilled() const { return spill_ != nullptr; }

  static constexpr std::size_t kGroup = 16;
  static constexpr std::size_t kBufferBytes = 16 * 1024;  // writes to the temporary file

 private:
  // Ends adding; the group the refused user began is dropped.
  bool Refuse(bool started_group);
  bool StartSpill();
  bool FlushSpill();

  platform::FileSystem* temporary_files_;
  std::int64_t count_ = 0;
  bool full_ = false;
  std::vector<std::uint8_t> memory_;          // the groups kept in memory
  std::vector<std::uint32_t> group_at_;       // where each group starts, in memory or the file
  std::size_t first_spilled_group_ = SIZE_MAX;  // groups from here on are in the file
  std::unique_ptr<platform::File> spill_;
  std::uint64_t spill_size_ = 0;              // bytes written or waiting in spill_buffer_
  std::vector<std::uint8_t> spill_buffer_;    // what waits to be written
  std::vector<std::uint8_t> group_read_;      // a group read back
};

}  // namespace joinbul3::scan
