/*
 * Reads and writes the name, detail and join date at fixed offsets in a raw user record, and
 * checks a record's length against the count of extras. Reading and writing both stay within the
 * span given, so a short record yields empty or zero fields and takes only the bytes that fit.
 */
#include "isam/user_record.h"

#include <algorithm>

#include "util/counted_string.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

namespace {

std::string_view CountedAt(std::span<const std::uint8_t> record, std::size_t offset) {
  if (offset >= record.size()) return {};
  return CountedView(record.subspan(offset), 255);
}

// Copies `bytes` to `offset` of `record`, dropping whatever lies past its end.
void PutClipped(std::span<std::uint8_t> record, std::size_t offset,
                std::span<const std::uint8_t> bytes) {
  // Also keeps the subtraction below from wrapping around when the offset lies past the end.
  if (offset >= record.size()) return;
  const std::size_t n = std::min(bytes.size(), record.size() - offset);
  std::copy_n(bytes.begin(), n, record.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A counted string with its true length byte (at most 255), cut only by the record's end.
void PutCounted(std::span<std::uint8_t> record, std::size_t offset, std::string_view text) {
  // Without the limit a text of 300 bytes would get the length byte 300 - 256 = 44.
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  const std::uint8_t length_byte = static_cast<std::uint8_t>(length);
  PutClipped(record, offset, std::span(&length_byte, 1));
  PutClipped(record, offset + 1,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), length));
}

}  // namespace

std::string_view UserName(std::span<const std::uint8_t> record) {
  return CountedAt(record, kUserNameOffset);
}

std::string_view UserDetail(std::span<const std::uint8_t> record) {
  return CountedAt(record, kUserDetailOffset);
}

std::uint16_t UserJoinDate(std::span<const std::uint8_t> record) {
  if (record.size() < kUserJoinDateOffset + 2) return 0;
  return LoadU16LE(record.data() + kUserJoinDateOffset);
}

UserFields DecodeUserRecord(std::span<const std::uint8_t> record) {
  return UserFields{UserName(record), UserDetail(record), UserJoinDate(record)};
}

void EncodeUserRecord(const UserFields& fields, std::span<std::uint8_t> record) {
  // A name of 25 bytes fills offsets 5 to 29; the 26th byte lands on offset 30, the length byte of
  // Detail.
  PutCounted(record, kUserDetailOffset, fields.detail);
  PutCounted(record, kUserNameOffset, fields.name);
  if (record.size() >= kUserJoinDateOffset + 2) {
    StoreU16LE(record.data() + kUserJoinDateOffset, fields.join_date);
  }
}

std::uint16_t ExpectedUserRecordLength(std::uint16_t extra_count) {
  // An extra count of 2 gives 878. The sum wraps at 65536, so 16384 extras give 870 again.
  return static_cast<std::uint16_t>(kUserRecBaseLength + 4u * extra_count);
}

bool UserRecordLengthMatches(bool length_known, std::int32_t length, std::uint16_t extra_count) {
  // As unsigned, a negative length has its upper bits set and is refused, as is 66406, whose lower
  // 16 bits alone would read 870.
  const auto bits = static_cast<std::uint32_t>(length);
  return length_known && (bits >> 16) == 0 &&
         static_cast<std::uint16_t>(bits & 0xFFFFu) == ExpectedUserRecordLength(extra_count);
}

}  // namespace joinbul3::isam
