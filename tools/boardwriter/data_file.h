#pragma once
// Pieces of the data file writer that the bulk generator reuses to stream records.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "boardwriter/board_writer.h"

namespace joinbul3::boardwriter {

inline constexpr std::size_t kDataHeaderSize = 4 + 4 + 4 + 4 + 4 + 1;

struct DataHeader {
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t record_length = 0;
  std::int32_t key_count = 0;
  std::array<std::uint8_t, 3> bytes_17_to_19{};
  std::uint8_t save_flag = 0;
  std::optional<std::uint8_t> key_count_byte;
};

// L: the override, else 870 + 4 x N.
std::int32_t RecordLength(const Database& database);
// Lays the user's fields into one slot of L bytes (slot.size()), cutting what does not fit.
void EncodeUserRecord(const User& user, std::span<std::uint8_t> slot);
// Writes the 21 header bytes at the start of `file` (which holds at least 21 bytes).
void EncodeDataHeader(const DataHeader& header, std::span<std::uint8_t> file);
std::vector<std::uint8_t> BuildDataFile(const Database& database);

}  // namespace joinbul3::boardwriter
