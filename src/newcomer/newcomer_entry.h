#pragma once
// src/newcomer owns the new users on their way from the scan to the bulletins: the entry
// (newcomer_entry), the work file that holds the entries (work_file), the listing layout the
// console and the bulletins share (listing) and the date order (date_order). Code about that
// list goes here; how the users are found is src/scan's, how they are printed src/bulletin's.
//
// One new user as the run carries them from the scan to the bulletins: the entry of the work file
// JOINBUL3.DAT. A record is 78 bytes, no header and no separators:
//
// Offset  Width  Field          Content
//      0     38  Name           counted string, capacity 37: the user's name
//     38     31  Detail         counted string, capacity 30: the first 30 characters of Detail
//     69      9  JoinDateText   counted string, capacity 8: the join date as "mm/dd/yy"
//
// The bytes behind each field's count are written as zeros and never read.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/dates.h"

namespace joinbul3::newcomer {

inline constexpr std::size_t kEntrySize = 38 + 31 + 9;
inline constexpr std::size_t kEntryNameOffset = 0;
inline constexpr std::size_t kEntryNameCapacity = 37;
inline constexpr std::size_t kEntryDetailOffset = 38;
inline constexpr std::size_t kEntryDetailCapacity = 30;
inline constexpr std::size_t kEntryDateOffset = 69;
inline constexpr std::size_t kEntryDateCapacity = 8;

// The picture the join date is laid into, and read back through for the date order.
inline constexpr std::string_view kJoinDatePicture = "mm/dd/yy";

using EntryRecord = std::array<std::uint8_t, kEntrySize>;

struct NewcomerEntry {
  std::string name;
  std::string detail;
  std::string join_date_text;
};

// The JoinDateText of a user the scan found new, made once from the join day.
std::string JoinDateText(DayNumber join_day);

// Cuts each text to its field's capacity.
EntryRecord EncodeNewcomerEntry(std::string_view name, std::string_view detail,
                                std::string_view join_date_text);
inline EntryRecord EncodeNewcomerEntry(const NewcomerEntry& entry) {
  return EncodeNewcomerEntry(entry.name, entry.detail, entry.join_date_text);
}
// Length bytes are clamped to their capacities, so a damaged work file cannot push a read past
// its field.
NewcomerEntry DecodeNewcomerEntry(std::span<const std::uint8_t, kEntrySize> record);
// The same into `entry`, whose strings keep their storage: a walk over many entries that decodes
// each into one entry allocates for the first few only.
void DecodeNewcomerEntry(std::span<const std::uint8_t, kEntrySize> record, NewcomerEntry& entry);
// The JoinDateText of a record alone, as DecodeNewcomerEntry reads it.
std::string_view EntryJoinDateText(std::span<const std::uint8_t, kEntrySize> record);

// The day the date order sorts an entry by: its date text read back through the picture, so a
// two-digit year means 19yy (01/10/00 sorts before 12/05/99) and a text that names no date gives
// kInvalidDayNumber, which sorts first. A text of other than 8 characters reads as day 1 of
// today's month and year.
DayNumber DateOrderDay(std::string_view join_date_text, const DateDefaults& today);

}  // namespace joinbul3::newcomer
