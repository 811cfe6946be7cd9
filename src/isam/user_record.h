#pragma once
// The board's user record: three fields by offset, nothing else.
//
// Offset  Width       Field      Meaning
//      0  4           -          first 4 bytes of every data slot; not read
//      4  1 + length  Name       counted string (capacity 25 as the board writes it; a longer
//                                name runs on into Detail)
//     30  1 + length  Detail     counted string, the user's second text
//    808  2           JoinDate   unsigned days since 1 January 1900
// A record is 870 + 4 x N bytes, N = UserRecExtraCount; the bytes N adds are opaque.

#include <cstdint>
#include <span>
#include <string_view>

namespace joinbul3::isam {

// The fields a record holds (views into the record they were decoded from).
struct UserFields {
  std::string_view name;
  std::string_view detail;
  std::uint16_t join_date = 0;
};

inline constexpr std::size_t kUserRecBufferSize = 870 + 4 * 1000;
inline constexpr std::size_t kUserNameOffset = 4;
inline constexpr std::size_t kUserDetailOffset = 30;
inline constexpr std::size_t kUserJoinDateOffset = 808;
inline constexpr std::uint16_t kUserRecBaseLength = 870;

// Name and Detail as stored: the length byte is honoured (up to 255) but never leads past the
// end of `record`.
std::string_view UserName(std::span<const std::uint8_t> record);
std::string_view UserDetail(std::span<const std::uint8_t> record);
// 0 when the record is too short to hold the field.
std::uint16_t UserJoinDate(std::span<const std::uint8_t> record);
UserFields DecodeUserRecord(std::span<const std::uint8_t> record);

// Lays the three fields into `record`, whose other bytes stay as they are: Detail first, then
// Name, so a name longer than 25 runs on into Detail as on the board. A length byte is the
// text's length up to 255; what lies past the record's end is dropped.
void EncodeUserRecord(const UserFields& fields, std::span<std::uint8_t> record);

// 870 + 4 x N in 16 bits, as the board computes it.
std::uint16_t ExpectedUserRecordLength(std::uint16_t extra_count);
// The record-length check: the call succeeded, the upper 16 bits of the length are 0 and the
// lower 16 bits equal the expected length.
bool UserRecordLengthMatches(bool length_known, std::int32_t length, std::uint16_t extra_count);

}  // namespace joinbul3::isam
