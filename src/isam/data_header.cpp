/*
 * Translates the 21-byte header of the data file to and from a DataHeader, and settles its last
 * five bytes when a set is closed. Settling goes through both translations: read, decode, change
 * two fields, encode, compare with what was read.
 */
#include "isam/data_header.h"

#include <algorithm>

#include "isam/board_file.h"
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

std::array<std::uint8_t, kDataHeaderSize> EncodeDataHeader(const DataHeader& header) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  StoreI32LE(p + kDataFirstFreeOffset, header.first_free);
  StoreI32LE(p + kDataFreeCountOffset, header.free_count);
  StoreI32LE(p + kDataSlotCountOffset, header.slot_count);
  StoreI32LE(p + kDataRecordLengthOffset, header.record_length);
  StoreI32LE(p + kDataKeyCountOffset, header.key_count);
  StoreU8(p + kDataSaveFlagOffset, header.save_flag);
  return bytes;
}

// Fails before any write when the header cannot be read whole. The two fields are set in a decoded
// copy and the whole header is encoded, but only bytes 16 to 20 are compared and written, so the
// free chain fields in front stay as the file has them.
IsamCode SettleDataHeaderTail(BoardFile& data, std::int8_t key_count) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  if (IsamCode code = data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
  DataHeader settled = DecodeDataHeader(bytes);
  settled.key_count = key_count;
  settled.save_flag = 0;
  const std::array<std::uint8_t, kDataHeaderSize> encoded = EncodeDataHeader(settled);
  const auto tail = std::span<const std::uint8_t>(encoded).subspan(kDataKeyCountOffset);
  // Compares bytes, not fields. Decoding looks only at byte 16 of the count, so 05 01 00 00
  // decodes to 5, yet differs here from 05 00 00 00 and is rewritten.
  if (std::equal(tail.begin(), tail.end(), bytes.begin() + kDataKeyCountOffset)) {
    return IsamCode::kNone;
  }
  return data.WriteExactly(kDataKeyCountOffset, tail);
}

}  // namespace joinbul3::isam
