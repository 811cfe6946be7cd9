#pragma once
// Pieces of the data file writer that the bulk generator reuses to stream records.

#include <cstdint>
#include <span>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/data_header.h"

namespace joinbul3::boardwriter {

// L: the override, else 870 + 4 x N.
std::int32_t RecordLength(const Database& database);
// Lays the user's fields into one slot of L bytes (slot.size()), cutting what does not fit, then
// the user's patches.
void EncodeUserRecord(const User& user, std::span<std::uint8_t> slot);
// The 21 header bytes at the start of `file` (which holds at least 21 bytes).
void PutDataHeader(const isam::DataHeader& header, std::span<std::uint8_t> file);
std::vector<std::uint8_t> BuildDataFile(const Database& database);

}  // namespace joinbul3::boardwriter
