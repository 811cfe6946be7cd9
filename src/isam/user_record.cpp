/*
 * Reads fields of a raw user record at fixed offsets, giving an empty text or 0 where the record
 * is too short, and checks a reported record length against the computed one.
 */
#include "isam/user_record.h"

#include "util/counted_string.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

namespace {

std::string_view CountedAt(std::span<const std::uint8_t> record, std::size_t offset) {
  // An offset equal to the size is turned away too, since not even the length byte is there.
  if (offset >= record.size()) return {};
  return CountedView(record.subspan(offset), 255);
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

std::uint16_t ExpectedUserRecordLength(std::uint16_t extra_count) {
  // The sum is cut to 16 bits, so it wraps: 16384 extras give 870 + 65536 = 66406, stored as 870.
  return static_cast<std::uint16_t>(kUserRecBaseLength + 4u * extra_count);
}

bool UserRecordLengthMatches(bool length_known, std::int32_t length, std::uint16_t extra_count) {
  // As unsigned, a negative length has upper bits set and fails the check: -1 becomes 0xFFFFFFFF.
  const auto bits = static_cast<std::uint32_t>(length);
  return length_known && (bits >> 16) == 0 &&
         static_cast<std::uint16_t>(bits & 0xFFFFu) == ExpectedUserRecordLength(extra_count);
}

}  // namespace joinbul3::isam
