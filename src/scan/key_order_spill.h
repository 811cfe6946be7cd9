#pragma once
// New users the store's memory cannot hold, kept in a file of no name in the host's temporary
// directory in the order the walk of index 1 visits them, so that they come back with a few
// large reads from the front of the file instead of one small read each.
//
// They arrive in record order. Each is filed with its record number and its key (the name
// upper-cased and cut to the key length, as index 1 holds it): a run of them is gathered in
// memory, sorted by key and record and written out, and the runs are merged as the walk asks
// for its users in ascending order of key and record. A user asked for out of that order, or
// whose key index 1 does not hold as its name gives it, is not found: the caller then reads the
// record itself. So what the file holds never decides what the scan lists, only how fast.
//
// Run layout in the file, each user: record number (4 bytes, little-endian), key length byte
// and key, name length byte and name, detail length byte and detail, join date (2 bytes).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "isam/user_record.h"
#include "platform/file_system.h"

namespace joinbul3::scan {

class KeyOrderSpill {
 public:
  // Takes at most `memory_bytes` of memory; keys are cut to `key_length` bytes.
  KeyOrderSpill(std::size_t memory_bytes, std::int32_t key_length,
                platform::FileSystem& temporary_files);

  // False when it cannot take the user (no file, a write failed, too many runs for the
  // memory to merge); then it takes no more.
  bool Add(std::int32_t record, std::string_view name, std::string_view detail,
           std::uint16_t join_date);
  // After the last Add: writes out the run gathered and readies the merge.
  void Finish();
  // The user of `record` whose key is `key`, if it is the next one in the order of key and
  // record: those before it are passed by. Its views stay valid until the next Find.
  bool Find(std::int32_t record, std::string_view key, isam::UserFields& user);

  std::int64_t size() const { return count_; }

  // The least memory a run's buffer takes while the runs are merged: a user whose key, name and
  // detail are as long as they can be fits it.
  static constexpr std::size_t kLeastRunBuffer = 1024;
  static constexpr std::size_t kWriteBytes = 16 * 1024;

 private:
  struct Sorted {
    std::uint64_t prefix;  // the key's first 8 bytes, the first the most significant
    std::uint32_t at;      // where the user starts in gathered_
    std::uint32_t more;    // its next 4 bytes likewise (in what would be padding)
  };
  struct Run {
    std::uint64_t next = 0;  // the file offset read up to
    std::uint64_t end = 0;
    std::size_t slot = 0;  // where its buffer starts in merge_
    std::size_t at = 0;    // its first unread user, from the buffer's start
    std::size_t filled = 0;
  };
  // A user's fields as it lies in a run.
  struct Filed {
    std::int32_t record = 0;
    std::uint16_t join_date = 0;
    std::string_view key;
    std::uint64_t prefix = 0;  // the key's first 8 bytes, as Sorted holds them
    std::string_view name;
    std::string_view detail;
    std::size_t size = 0;
  };

  bool Refuse();
  bool WriteRun();
  bool Write(const std::uint8_t* bytes, std::size_t size);
  bool FlushWrites();
  // The next user of `run` parsed into `head`, refilling its buffer as needed; false at the
  // run's end or when it cannot be read.
  bool Head(Run& run, Filed& head);
  bool Before(std::size_t a, std::size_t b) const;  // the merge heap's order (a after b)
  void PassHead();

  std::size_t memory_bytes_;
  std::size_t key_length_;
  platform::FileSystem& temporary_files_;
  std::unique_ptr<platform::File> file_;
  std::int64_t count_ = 0;
  bool full_ = false;
  bool merging_ = false;

  // While adding: the run being gathered, its order, and what waits to be written.
  std::vector<std::uint8_t> gathered_;
  std::vector<Sorted> order_;
  std::vector<std::uint8_t> writes_;
  std::uint64_t written_ = 0;  // the file's size, with what waits in writes_
  std::uint64_t run_start_ = 0;
  std::vector<Run> runs_;

  // While merging: the runs' buffers, the heap of runs by their heads, and those heads.
  std::vector<std::uint8_t> merge_;
  std::vector<std::size_t> heap_;
  std::vector<Filed> heads_;
  bool pass_top_ = false;  // the user found last is still the top's head
};

}  // namespace joinbul3::scan
