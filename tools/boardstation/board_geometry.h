#pragma once
// What an operation learns from the headers before it changes anything: the data header, every
// index header, and where each index's pages lie.

#include <cstdint>
#include <vector>

#include "boardstation/board_files.h"
#include "isam/data_header.h"
#include "isam/index_format.h"

namespace joinbul3::boardstation {

struct IndexGeometry {
  int number = 0;  // 1..K
  int key_length = 0;
  std::int32_t page_size = 0;
  std::uint64_t slot_base = 0;  // Bk
};

struct BoardGeometry {
  isam::DataHeader data;
  std::vector<IndexGeometry> indexes;      // entry k - 1 is index k
  std::vector<isam::IndexHeader> index_headers;  // as read
  std::uint64_t page_record_size = 0;      // S
  std::uint64_t page_records = 0;          // whole page records the index file holds
  std::uint64_t data_size = 0;             // bytes of the data file

  int key_count() const { return static_cast<int>(indexes.size()); }
  std::uint64_t PageOffset(int index, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * page_record_size +
           indexes[static_cast<std::size_t>(index) - 1].slot_base;
  }
  std::uint64_t SlotOffset(std::int32_t slot) const {
    return static_cast<std::uint64_t>(slot) * static_cast<std::uint64_t>(data.record_length);
  }
};

// The key count in the data header, checked to be 0..100. Throws StationError.
int ReadKeyCount(BoardFiles& files);

// Reads and checks the data header and the index headers; the key count must still be
// `key_count`, the count the station's lock ranges were made for. Throws StationError.
BoardGeometry ReadGeometry(BoardFiles& files, int key_count);

}  // namespace joinbul3::boardstation
