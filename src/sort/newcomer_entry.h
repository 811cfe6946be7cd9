#pragma once
// One record of the work file JOINBUL3.DAT, 78 bytes, no header and no separators:
//
// Offset  Width  Field          Content
//      0     38  Name           counted string, capacity 37: the user's name
//     38     31  Detail         counted string, capacity 30: the first 30 characters of Detail
//     69      9  JoinDateText   counted string, capacity 8: the join date as "mm/dd/yy"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace joinbul3::sort {

inline constexpr std::size_t kNewcomerEntrySize = 38 + 31 + 9;
inline constexpr std::size_t kEntryNameOffset = 0;
inline constexpr std::size_t kEntryNameCapacity = 37;
inline constexpr std::size_t kEntryDetailOffset = 38;
inline constexpr std::size_t kEntryDetailCapacity = 30;
inline constexpr std::size_t kEntryDateOffset = 69;
inline constexpr std::size_t kEntryDateCapacity = 8;

inline constexpr const char* kWorkFileName = "JOINBUL3.DAT";
// The picture the join date is laid into, and read back through for the date order.
inline constexpr const char* kJoinDatePicture = "mm/dd/yy";

struct NewcomerEntry {
  std::string name;
  std::string detail;
  std::string join_date_text;
};

using NewcomerRecord = std::array<std::uint8_t, kNewcomerEntrySize>;

// Cuts each text to its field's capacity.
NewcomerRecord EncodeNewcomerEntry(const NewcomerEntry& entry);
// Length bytes are clamped to their capacities, so a damaged work file cannot push a read past
// its field.
NewcomerEntry DecodeNewcomerEntry(std::span<const std::uint8_t, kNewcomerEntrySize> record);

}  // namespace joinbul3::sort
