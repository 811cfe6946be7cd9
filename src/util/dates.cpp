/*
 * Turns dates into day numbers and back, and writes or reads them as text by a picture whose
 * letters m, n, d, y and w, in either case, mark the fields. Formatting splits a day number into
 * parts and lays each field over a copy of the picture. Parsing takes the characters at the
 * positions of the picture's fields, so text and picture must have equal length; a weekday is
 * written but not read back. Short years are completed before a date is checked or numbered.
 * Nothing is kept between calls.
 */
#include "util/dates.h"

#include <array>
#include <cstdint>

#include "util/text.h"

namespace joinbul3 {

namespace {

// Pictures and texts are cut to this length; LayNumber also pads its digits to it, so even the
// longest field finds a character for each position.
constexpr std::size_t kMaxPicture = 40;

constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Day 0, 1 January 1600, was a Saturday.
constexpr std::array<const char*, 7> kWeekdayNames = {"Saturday", "Sunday",   "Monday", "Tuesday",
                                                      "Wednesday", "Thursday", "Friday"};

bool SameLetter(char a, char b) {
  return UpcaseChar(static_cast<unsigned char>(a)) == UpcaseChar(static_cast<unsigned char>(b));
}

struct Field {
  std::size_t begin = 0;
  std::size_t length = 0;  // stays 0 where the letter does not occur
};

// The run of `letter` (either case) that starts at `start`.
Field FieldAt(std::string_view picture, std::size_t start, char letter) {
  Field f{start, 0};
  while (start + f.length < picture.size() && SameLetter(picture[start + f.length], letter)) {
    ++f.length;
  }
  return f;
}

// Formatting takes the first lower-case occurrence, and the upper-case one only when there is
// no lower-case one.
Field FormatField(std::string_view picture, char lower) {
  std::size_t at = picture.find(lower);
  if (at == std::string_view::npos) {
    at = picture.find(static_cast<char>(UpcaseChar(static_cast<unsigned char>(lower))));
  }
  if (at == std::string_view::npos) return {};
  return FieldAt(picture, at, lower);
}

// Parsing takes whichever case comes first.
Field ParseField(std::string_view picture, char lower) {
  for (std::size_t i = 0; i < picture.size(); ++i) {
    if (SameLetter(picture[i], lower)) return FieldAt(picture, i, lower);
  }
  return {};
}

// Used to blank a picture when there is no date: "dd/mm/yy" keeps just its two separators.
bool IsFieldLetter(char c) {
  switch (UpcaseChar(static_cast<unsigned char>(c))) {
    case 'M': case 'N': case 'D': case 'Y': case 'W':
      return true;
    default:
      return false;
  }
}

// Lays the last digits of `value` into the field; blanks become zeros under lower-case letters.
void LayNumber(std::string_view picture, std::string& out, char letter, std::int32_t value) {
  const Field f = FormatField(picture, letter);
  if (f.length == 0) return;
  const std::string digits = LongToText(value);
  std::string text(kMaxPicture > digits.size() ? kMaxPicture - digits.size() : 0, ' ');
  text += digits;
  // Filled from the right, so a short field keeps the last digits: 1995 under "yy" gives "95". Day
  // 5 gives "05" under "dd" and " 5" under "DD".
  for (std::size_t k = 0; k < f.length; ++k) {
    const std::size_t pos = f.begin + f.length - 1 - k;
    char c = k < text.size() ? text[text.size() - 1 - k] : ' ';
    if (c == ' ' && picture[pos] >= 'a' && picture[pos] <= 'z') c = '0';
    out[pos] = c;
  }
}

// Lays a name cut or padded to the field, upper-cased where the picture letter is upper case.
void LayName(std::string_view picture, std::string& out, char letter, std::string_view name) {
  const Field f = FormatField(picture, letter);
  for (std::size_t k = 0; k < f.length; ++k) {
    const std::size_t pos = f.begin + k;
    char c = k < name.size() ? name[k] : ' ';
    if (picture[pos] >= 'A' && picture[pos] <= 'Z') {
      c = static_cast<char>(UpcaseChar(static_cast<unsigned char>(c)));
    }
    out[pos] = c;
  }
}

void ReplaceSeparators(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = kDateSeparatorChar;
  }
}

// A decimal integer with an optional sign; anything else (or a value outside 16 bits) is -1.
std::int16_t DecimalOrInvalid(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return -1;
  std::int32_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
    // Stops before v can overflow 32 bits. 32768 itself passes here because a minus sign may still
    // make it -32768; without one the range test below refuses it.
    if (v > 32768) return -1;
  }
  if (negative) v = -v;
  if (v < INT16_MIN || v > INT16_MAX) return -1;
  return static_cast<std::int16_t>(v);
}

// Gives the default when the picture lacks the field or the lengths differ. A field that is
// present but blank or malformed gives -1, which IsValidDate refuses as day, month or year.
std::int16_t ReadNumberField(std::string_view picture, std::string_view text, char letter,
                             std::int16_t default_value) {
  const Field f = ParseField(picture, letter);
  if (f.length == 0 || text.size() != picture.size()) return default_value;
  std::string collected;
  for (std::size_t k = 0; k < f.length; ++k) {
    // Blanks are dropped wherever they stand, so " 5", as an upper-case picture writes it, reads
    // as 5.
    if (text[f.begin + k] != ' ') collected.push_back(text[f.begin + k]);
  }
  if (collected.empty()) return -1;
  return DecimalOrInvalid(collected);
}

// A month name field: the month whose name begins with the field's text, case ignored; 0 when
// the picture has no such field or no name matches.
std::int16_t ReadMonthNameField(std::string_view picture, std::string_view text) {
  const Field f = ParseField(picture, 'n');
  if (f.length == 0 || text.size() != picture.size()) return 0;
  const std::string word = UpcaseText(TrimBlanks(text.substr(f.begin, f.length)));
  if (word.empty()) return 0;
  for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
    // The earliest month wins when several match: "J" is January and "MA" is March.
    if (UpcaseText(kMonthNames[m]).starts_with(word)) return static_cast<std::int16_t>(m + 1);
  }
  return 0;
}

}  // namespace

bool IsLeapYear(std::int16_t year) {
  // Multiples of 4000 lie beyond the last valid year, 3999, so this exception needs no counterpart
  // in the day-number formulas. 1900 is not a leap year, 2000 is.
  if (year % 4000 == 0) return false;
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// With the pivot at 1900, years 0 to 99 become 1900 to 1999, so 95 gives 1995. A completed year
// passes through unchanged, which lets callers complete it again without harm.
std::int16_t CompleteYear(std::int16_t year) {
  // Tested as unsigned so negative years are left alone.
  if (static_cast<std::uint16_t>(year) <= 99) {
    std::int16_t full = static_cast<std::int16_t>(1900 + year);
    if (full < kCenturyPivotYear) full = static_cast<std::int16_t>(full + 100);
    return full;
  }
  return year;
}

// An unknown month has 0 days, so no day can be valid in it.
std::int16_t DaysInMonth(std::int16_t month, std::int16_t year) {
  year = CompleteYear(year);
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 0;
  }
}

bool IsValidDate(std::int16_t day, std::int16_t month, std::int16_t year) {
  year = CompleteYear(year);
  // The range applies to the completed year: 95 passes as 1995, while 100 to 1599 are refused. The
  // month is tested before its length is asked for.
  return day >= 1 && year >= 1600 && year <= 3999 && month >= 1 && month <= 12 &&
         day <= DaysInMonth(month, year);
}

DayNumber DayNumberFromParts(std::int16_t day, std::int16_t month, std::int16_t year) {
  year = CompleteYear(year);
  if (!IsValidDate(day, month, year)) return kInvalidDayNumber;
  // These two months would count as part of the year before 1600 below, making y negative, so they
  // are numbered directly: days 0 to 30 and 31 to 59.
  if (year == 1600 && month == 1) return day - 1;
  if (year == 1600 && month == 2) return day + 30;
  std::int32_t m = month;
  std::int32_t y = year;
  // Years are counted from March, which puts the leap day at the very end of the year and keeps
  // the month lengths before it regular. January and February become months 10 and 11 of the
  // previous year.
  if (m >= 3) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  y -= 1600;
  // There are 146097 days in 400 years, 1461 in four years and 153 in five months from March; each
  // division drops the fraction. For 1 January 1900, y is 299 and m is 10: 36159 + 73048 + 306 + 1
  // + 59 = 109573, the value of kDayNumberOf1900.
  return ((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4 + (153 * m + 2) / 5 + day + 59;
}

// Undoes DayNumberFromParts; the invalid number gives all-zero parts.
DateParts PartsFromDayNumber(DayNumber number) {
  if (number == kInvalidDayNumber) return {};
  if (number <= 59) {
    if (number <= 30) return {static_cast<std::int16_t>(number + 1), 1, 1600};
    return {static_cast<std::int16_t>(number - 30), 2, 1600};
  }
  // 64-bit: 4 x number overflows 32 bits for day numbers far beyond the calendar's range.
  const std::int64_t t = 4 * (static_cast<std::int64_t>(number) - 59) - 1;
  // Working in quarter days, this leaves the position within the century; the remainder by 1461
  // then leaves the day within a year from March. For day 109573, t is 438055 and r is 145863, so
  // year is 299, k is 1532, month is 10 and day is 1, which the shift below turns into 1 January
  // 1900.
  const std::int64_t r = ((t % 146097) / 4) * 4 + 3;
  std::int64_t year = 100 * (t / 146097) + r / 1461;
  const std::int64_t k = (((r % 1461) + 4) / 4) * 5 - 3;
  std::int64_t month = k / 153;
  const std::int64_t day = ((k % 153) + 5) / 5;
  if (month < 10) {
    month += 3;
  } else {
    month -= 9;
    year += 1;
  }
  year += 1600;
  return {static_cast<std::int16_t>(day), static_cast<std::int16_t>(month),
          static_cast<std::int16_t>(year)};
}

// Numbers are laid in even when the date is invalid, but a month name needs a month from 1 to 12
// and a weekday needs a valid date; otherwise those picture letters stay in the result.
std::string FormatDateParts(std::string_view picture, std::int16_t day, std::int16_t month,
                            std::int16_t year) {
  picture = picture.substr(0, kMaxPicture);
  std::string out(picture);
  year = CompleteYear(year);
  // Fields are found in the picture itself, so a name laid in never looks like a field.
  LayNumber(picture, out, 'm', month);
  LayNumber(picture, out, 'd', day);
  LayNumber(picture, out, 'y', year);
  if (month >= 1 && month <= 12) LayName(picture, out, 'n', kMonthNames[month - 1]);
  const DayNumber number = DayNumberFromParts(day, month, year);
  // Day 109573 leaves 2 when divided by 7, so 1 January 1900 is a Monday.
  if (number != kInvalidDayNumber) LayName(picture, out, 'w', kWeekdayNames[number % 7]);
  ReplaceSeparators(out);
  return out;
}

std::string FormatDate(std::string_view picture, DayNumber day_number) {
  if (day_number == kInvalidDayNumber) {
    std::string out(picture.substr(0, kMaxPicture));
    for (char& c : out) {
      if (IsFieldLetter(c)) c = ' ';
    }
    ReplaceSeparators(out);
    return out;
  }
  const DateParts p = PartsFromDayNumber(day_number);
  return FormatDateParts(picture, p.day, p.month, p.year);
}

// Fills parts even when it returns false. A month name takes precedence over a month number, which
// is read when no name is found. The year stays as read: "95" is stored as 95, though it is
// checked as 1995.
bool ParseDateParts(std::string_view picture, std::string_view text, const DateDefaults& defaults,
                    DateParts& parts) {
  picture = picture.substr(0, kMaxPicture);
  text = text.substr(0, kMaxPicture);
  std::int16_t month = ReadMonthNameField(picture, text);
  if (month == 0) month = ReadNumberField(picture, text, 'm', defaults.month);
  parts.month = month;
  parts.day = ReadNumberField(picture, text, 'd', 1);
  parts.year = ReadNumberField(picture, text, 'y', defaults.year);
  return IsValidDate(parts.day, parts.month, parts.year);
}

DayNumber ParseDate(std::string_view picture, std::string_view text, const DateDefaults& defaults) {
  DateParts parts;
  if (!ParseDateParts(picture, text, defaults, parts)) return kInvalidDayNumber;
  return DayNumberFromParts(parts.day, parts.month, parts.year);
}

}  // namespace joinbul3
