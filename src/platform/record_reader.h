#pragma once
// Reads a file of fixed-length records from its current position, in large pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace joinbul3::platform {

// Calls visit(record) for every whole record of `record_size` bytes, in file order, until it
// returns false or the file ends; a partial record at the end is ignored. False when a read
// failed (the records before the failure have been visited), with its failure in `failure`.
template <typename Visit>
bool ForEachWholeRecord(File& file, std::size_t record_size, Visit&& visit,
                        std::size_t records_per_read = 840, OsError* failure = nullptr) {
  std::vector<std::uint8_t> chunk(record_size * records_per_read);
  std::size_t held = 0;  // bytes in chunk, a partial record at its end included
  for (;;) {
    const IoResult read = file.Read(std::span<std::uint8_t>(chunk).subspan(held));
    if (!read.ok()) {
      if (failure != nullptr) *failure = read.error;
      return false;
    }
    held += read.count;
    const std::size_t whole = held / record_size * record_size;
    for (std::size_t at = 0; at < whole; at += record_size) {
      if (!visit(std::span<const std::uint8_t>(chunk.data() + at, record_size))) return true;
    }
    std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(whole),
              chunk.begin() + static_cast<std::ptrdiff_t>(held), chunk.begin());
    held -= whole;
    if (read.count == 0) return true;
  }
}

}  // namespace joinbul3::platform
