#pragma once
// Calendar day numbers and date pictures. Day 0 is 1 January 1600 in the Gregorian calendar
// extended backwards; valid dates run to 31 December 3999 (day 876581).

#include <cstdint>
#include <string>
#include <string_view>

namespace joinbul3 {

using DayNumber = std::int32_t;
inline constexpr DayNumber kInvalidDayNumber = -1;
inline constexpr std::int16_t kCenturyPivotYear = 1900;
inline constexpr char kDateSeparatorChar = '/';
inline constexpr DayNumber kDayNumberOf1900 = 109573;

struct DateParts {
  std::int16_t day = 0;
  std::int16_t month = 0;
  std::int16_t year = 0;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};

// Today's month and four-digit year, read from the clock once at start-up: the defaults of the
// month and year fields when a date text is parsed.
struct DateDefaults {
  std::int16_t month = 1;
  std::int16_t year = 1600;
};

bool IsLeapYear(std::int16_t year);
std::int16_t CompleteYear(std::int16_t year);
std::int16_t DaysInMonth(std::int16_t month, std::int16_t year);
bool IsValidDate(std::int16_t day, std::int16_t month, std::int16_t year);
DayNumber DayNumberFromParts(std::int16_t day, std::int16_t month, std::int16_t year);
DateParts PartsFromDayNumber(DayNumber day_number);

std::string FormatDateParts(std::string_view picture, std::int16_t day, std::int16_t month,
                            std::int16_t year);
std::string FormatDate(std::string_view picture, DayNumber day_number);

// Reads day, month and year as written (the year is not completed); true when they form a
// valid date.
bool ParseDateParts(std::string_view picture, std::string_view text, const DateDefaults& defaults,
                    DateParts& parts);
DayNumber ParseDate(std::string_view picture, std::string_view text, const DateDefaults& defaults);

// The board stores dates as unsigned days since 1 January 1900.
inline DayNumber BoardDateToDayNumber(std::uint16_t board_date) {
  return static_cast<DayNumber>(board_date) + kDayNumberOf1900;
}

}  // namespace joinbul3
