/*
 * Converts the data file's 21-byte header between its little-endian bytes and a DataHeader.
 * Decoding checks no ranges, so a caller must test the key count and record length before relying
 * on them.
 */
#include "isam/data_header.h"

#include <algorithm>

#include "util/le_codec.h"

namespace joinbul3::isam {

DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  DataHeader header;
  header.first_free = LoadI32LE(p + kDataFirstFreeOffset);
  header.free_count = LoadI32LE(p + kDataFreeCountOffset);
  header.slot_count = LoadI32LE(p + kDataSlotCountOffset);
  header.record_length = LoadI32LE(p + kDataRecordLengthOffset);
  header.key_count = LoadI8(p + kDataKeyCountOffset);
  header.save_flag = LoadU8(p + kDataSaveFlagOffset);
  return header;
}

std::array<std::uint8_t, 5> ConsistentHeaderTail(std::int8_t key_count) {
  std::array<std::uint8_t, 5> tail{};
  // The signed count is widened to 32 bits: 3 gives the bytes 3, 0, 0, 0, and the flag byte
  // follows.
  StoreI32LE(tail.data(), key_count);
  tail[4] = 0;
  return tail;
}

std::array<std::uint8_t, kDataHeaderSize> EncodeDataHeader(const DataHeader& header) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p + kDataFirstFreeOffset, header.first_free);
  StoreI32LE(p + kDataFreeCountOffset, header.free_count);
  StoreI32LE(p + kDataSlotCountOffset, header.slot_count);
  StoreI32LE(p + kDataRecordLengthOffset, header.record_length);
  // The header's save_flag is not used: a header decoded with a set flag is encoded with 0.
  const auto tail = ConsistentHeaderTail(header.key_count);
  std::copy(tail.begin(), tail.end(), p + kDataKeyCountOffset);
  return bytes;
}

}  // namespace joinbul3::isam
