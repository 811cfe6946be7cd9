#pragma once
// The in-memory record of an open file set, and its per-file descriptors. Internal to the layer:
// callers hold only the pointer IsamOpenSet gives them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "isam/board_file.h"
#include "isam/data_header.h"
#include "isam/file_names.h"
#include "isam/index_format.h"
#include "isam/isam.h"
#include "isam/shared_mode.h"

namespace joinbul3::isam {

inline constexpr std::uint32_t kValidityTag = 0x4A42'5333;  // "JBS3"

struct CursorLevel {
  std::int32_t page = 0;
  int position = 0;  // items 1..position lie at or before the cursor; 0: went down leftmost
};

struct IsamCursor {
  int depth = 0;
  std::array<CursorLevel, kMaxTreeDepth> levels{};
  bool valid = false;
  CursorLevel& level(int d) { return levels[static_cast<std::size_t>(d - 1)]; }

  // The entry the walk stands at or after: the last one returned, or the entry searched for. A
  // sound tree only ever moves forward from it; a step back means pages shared by several
  // parents or keys out of order, which could otherwise make a walk revisit entries without end.
  std::array<char, kMaxKeyLength> floor_key{};
  std::uint8_t floor_length = 0;
  std::int32_t floor_reference = 0;
  bool has_floor = false;
  std::string_view floor() const { return {floor_key.data(), floor_length}; }
  void SetFloor(std::string_view key, std::int32_t reference) {
    floor_length = static_cast<std::uint8_t>(std::min(key.size(), floor_key.size()));
    std::copy_n(key.data(), floor_length, floor_key.data());
    floor_reference = reference;
    has_floor = true;
  }
};

// One index of an open set.
struct KeyDescriptor {
  IndexHeader header;  // as last read (or written back by a replay)
  int key_length = 0;
  std::uint64_t slot_base = 0;  // Bk
  IsamCursor cursor;
};

class SharedState;  // the shared-mode state of a set; defined by the shared mode

// Page records in an index file of `size` bytes, a partial last one counted.
inline std::uint64_t PageRecordsIn(std::uint64_t size, std::uint64_t page_record_size) {
  return page_record_size == 0 ? 0 : (size + page_record_size - 1) / page_record_size;
}

class IsamFileSet {
 public:
  std::uint32_t tag = 0;
  BoardFile data;
  BoardFile index;
  BoardFile save;
  SetFileNames names;
  std::int8_t key_count = 0;  // K, as the open found it
  DataHeader data_header;     // as last read (or written back by a replay)
  std::uint64_t page_record_size = 0;  // S
  std::int32_t largest_slot_count = 0;
  std::uint64_t page_records = 0;  // page records the index file holds, a partial last one counted
  std::vector<KeyDescriptor> keys;  // index k at k - 1
  bool read_only = false;
  bool read_only_for_all = false;
  bool save_mode = false;
  bool keeps_save_file = false;
  std::unique_ptr<SharedState> shared;  // null when the set is not shared

  KeyDescriptor& key(int k) { return keys[static_cast<std::size_t>(k) - 1]; }
  std::int32_t record_length() const { return data_header.record_length; }
  std::uint64_t PageOffset(int k, std::int32_t page) {
    return static_cast<std::uint64_t>(page) * page_record_size + key(k).slot_base;
  }
  // Measures the index file into page_records; a failed measure keeps the old count.
  IsamCode MeasurePageRecords() {
    const platform::SizeResult size = index.Size();
    if (size.error != platform::OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
    page_records = PageRecordsIn(size.size, page_record_size);
    return IsamCode::kNone;
  }
};

}  // namespace joinbul3::isam
