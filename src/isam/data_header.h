#pragma once
// The data file (DAT): slots of L bytes, slot n at byte n x L; records are numbered from 1 and
// slot 0 carries the header in its first 21 bytes.
//
// Offset  Width      Meaning
//      0  4 signed   first free slot (head of the free chain), 0 when none
//      4  4 signed   number of free slots
//      8  4 signed   slot count (kept, not interpreted)
//     12  4 signed   record length L
//     16  4 signed   key count K; only byte 16 is read, as a signed byte; written as 32 bits
//     20  1          save flag: 0 when the set was left consistent
//
// A free slot holds the number of the next free slot in its first 4 bytes, its chain link (0 at
// the end of the chain); a free page of an index holds a chain link the same way.

#include <array>
#include <cstdint>
#include <span>

#include "isam/isam_codes.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

class BoardFile;

inline constexpr std::size_t kDataFirstFreeOffset = 0;
inline constexpr std::size_t kDataFreeCountOffset = 4;
inline constexpr std::size_t kDataSlotCountOffset = 8;
inline constexpr std::size_t kDataRecordLengthOffset = 12;
inline constexpr std::size_t kDataKeyCountOffset = 16;
inline constexpr std::size_t kDataSaveFlagOffset = 20;
inline constexpr std::size_t kDataHeaderSize = 4 + 4 + 4 + 4 + 4 + 1;
inline constexpr int kMaxKeys = 100;

struct DataHeader {
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t record_length = 0;
  std::int8_t key_count = 0;
  std::uint8_t save_flag = 0;
  friend bool operator==(const DataHeader&, const DataHeader&) = default;
};

DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> bytes);
// Every field at its offset; the key count as 32 bits, its byte's sign extended.
std::array<std::uint8_t, kDataHeaderSize> EncodeDataHeader(const DataHeader& header);

inline constexpr std::size_t kChainLinkSize = 4;

inline std::int32_t DecodeChainLink(std::span<const std::uint8_t, kChainLinkSize> bytes) {
  return LoadI32LE(bytes.data());
}
inline std::array<std::uint8_t, kChainLinkSize> EncodeChainLink(std::int32_t next) {
  std::array<std::uint8_t, kChainLinkSize> bytes{};
  StoreI32LE(bytes.data(), next);
  return bytes;
}

// Bytes 16 to 20 of the data file's header as a consistent set with `key_count` keys leaves
// them (the count as 32 bits, then a save flag of 0), written only where the file holds
// something else there. Bytes 0 to 15 belong to whoever last updated the file: never written.
IsamCode SettleDataHeaderTail(BoardFile& data, std::int8_t key_count);

}  // namespace joinbul3::isam
