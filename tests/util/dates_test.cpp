/*
 * Checks the conversion between dates and day numbers, then the formatting and parsing of dates by
 * a picture such as mm/dd/yy. Valid numbers run from 0 to 876581, which is 31 December 3999, and
 * -1 stands for no date. Years 0 to 99 mean 1900 to 1999, a rule that shows up in the conversion,
 * parsing and formatting tests alike. The last test joins both halves by parsing back what was
 * formatted.
 */
#include "util/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace joinbul3 {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// std::chrono's civil calendar is the independent oracle: day numbers count from 1 January 1600.
const sys_days kEpoch = sys_days{year{1600} / 1 / 1};

// The range is 2400 years, six 400-year cycles of 146097 days, so 876582 numbers and 876581 as the
// last. ASSERT ends the test at the first wrong day; EXPECT would go on and could report hundreds
// of thousands.
TEST(DayNumbers, EveryValidDayRoundTripsAndAgreesWithTheCivilCalendar) {
  for (DayNumber n = 0; n <= 876581; ++n) {
    const year_month_day expected{kEpoch + std::chrono::days{n}};
    const DateParts p = PartsFromDayNumber(n);
    ASSERT_EQ(p.year, static_cast<int>(expected.year())) << n;
    ASSERT_EQ(p.month, static_cast<unsigned>(expected.month())) << n;
    ASSERT_EQ(p.day, static_cast<unsigned>(expected.day())) << n;
    ASSERT_EQ(DayNumberFromParts(p.day, p.month, p.year), n);
    ASSERT_TRUE(IsValidDate(p.day, p.month, p.year)) << n;
    ASSERT_EQ(IsLeapYear(p.year), expected.year().is_leap()) << n;
  }
}

TEST(DayNumbers, PartsOfTheInvalidNumberAreZero) {
  EXPECT_EQ(PartsFromDayNumber(kInvalidDayNumber), (DateParts{0, 0, 0}));
}

TEST(DayNumbers, NumbersFarOutsideTheCalendarStayDefined) {
  // Not dates, but no arithmetic may overflow on the way (the sanitizer build checks).
  for (const DayNumber n : {876582, 100000000, INT32_MAX, -5, INT32_MIN}) {
    SCOPED_TRACE(n);
    // Only the length is promised here: the result is as long as the picture, whatever stands in
    // its fields.
    EXPECT_EQ(FormatDate("mm/dd/yy", n).size(), 8u);
  }
}

// Short years are completed before the check, so year 0 gives the same number as 1900, and 29
// February of year 0 fails because 1900 is no leap year. 29 February 2000 is valid: 1 January is
// 146097, and 59 days later is 146156.
TEST(DayNumbers, DatesOutsideTheCalendarOrRangeAreInvalid) {
  static const struct {
    int day, month, year;
    DayNumber expected;
  } kCases[] = {
      {1, 1, 1600, 0},        {29, 2, 1600, 59},       {1, 3, 1600, 60},
      {1, 1, 1601, 366},      {1, 1, 1900, 109573},    {1, 1, 0, 109573},
      {31, 12, 1999, 146096}, {29, 2, 2000, 146156},   {31, 12, 3999, 876581},
      {5, 3, 1994, 143969},   {1, 5, 94, 144026},      {1, 3, 1991, 142869},
      {29, 2, 1900, -1},      {29, 2, 0, -1},          {31, 4, 1994, -1},
      {0, 5, 1994, -1},       {1, 13, 1994, -1},       {1, 0, 1994, -1},
      {1, 1, 1599, -1},       {1, 1, 4000, -1},        {-1, 1, 1994, -1},
      {1, 1, -5, -1},         {32, 1, 1994, -1},       {29, 2, 2100, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.month) + "/" +
                 std::to_string(c.year));
    // The functions are called with 16-bit parts. Each value in the table fits, so the casts
    // change none of them.
    const auto d = static_cast<std::int16_t>(c.day), m = static_cast<std::int16_t>(c.month),
               y = static_cast<std::int16_t>(c.year);
    EXPECT_EQ(DayNumberFromParts(d, m, y), c.expected);
    EXPECT_EQ(IsValidDate(d, m, y), c.expected != kInvalidDayNumber);
  }
}

// Only 0 to 99 are completed; 100 and -1 come back unchanged. A month outside 1 to 12 has 0 days.
TEST(DayNumbers, YearCompletionAndMonthLengths) {
  EXPECT_EQ(CompleteYear(0), 1900);
  EXPECT_EQ(CompleteYear(5), 1905);
  EXPECT_EQ(CompleteYear(94), 1994);
  EXPECT_EQ(CompleteYear(99), 1999);
  EXPECT_EQ(CompleteYear(100), 100);
  EXPECT_EQ(CompleteYear(-1), -1);
  EXPECT_EQ(DaysInMonth(2, 0), 28);   // 1900
  EXPECT_EQ(DaysInMonth(2, 96), 29);  // 1996
  EXPECT_EQ(DaysInMonth(13, 1994), 0);
  EXPECT_EQ(DaysInMonth(0, 1994), 0);
  // 4000 is divisible by 400, but it lies past the last year of the calendar.
  EXPECT_FALSE(IsLeapYear(4000));
}

// A board date is a day number less 109573: 33296 + 109573 = 142869. The largest 16-bit value
// therefore reaches 6 June 2079 and no further.
TEST(DayNumbers, BoardDatesCountFrom1900) {
  EXPECT_EQ(BoardDateToDayNumber(0), 109573);
  EXPECT_EQ(BoardDateToDayNumber(33296), 142869);  // 1 March 1991
  EXPECT_EQ(BoardDateToDayNumber(65535), 175108);
  EXPECT_EQ(PartsFromDayNumber(175108), (DateParts{6, 6, 2079}));
}

// The length of a run of letters sets the width of its field: yyyy gives 1994, y gives 4, nnn
// gives Mar. Small letters pad numbers with zeros, capitals with blanks, and NNNNNNNNN gives the
// month in capitals, filled to nine places. An invalid number blanks the fields but keeps the
// other characters, so nw/x becomes two blanks and /x.
TEST(DatePictures, Formatting) {
  static const struct {
    const char* picture;
    DayNumber day_number;
    const char* expected;
  } kCases[] = {
      {"mm/dd/yy", 143969, "03/05/94"},
      {"mm/dd/yy", 0, "01/01/00"},
      {"mm/dd/yy", DayNumberFromParts(14, 12, 2005), "12/14/05"},
      {"mm/dd/yy", kInvalidDayNumber, "  /  /  "},
      {"MM/DD/YY", 143969, " 3/ 5/94"},
      {"mm/dd/yyyy", 143969, "03/05/1994"},
      {"yyyy-mm-dd", 143969, "1994-03-05"},
      {"dd.mm.y", 143969, "05.03.4"},
      {"nnn dd, yyyy", 143969, "Mar 05, 1994"},
      {"NNNNNNNNN", 143969, "MARCH    "},
      {"www mm/dd", 0, "Sat 01/01"},
      {"nw/x", kInvalidDayNumber, "  /x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.picture) + " " + std::to_string(c.day_number));
    EXPECT_EQ(FormatDate(c.picture, c.day_number), c.expected);
  }
}

TEST(DatePictures, FormatDatePartsCompletesTheYear) {
  EXPECT_EQ(FormatDateParts("mm/dd/yyyy", 17, 5, 94), "05/17/1994");
}

TEST(DatePictures, Parsing) {
  // Month and year come from here when a field has to default, and the day defaults to 1. That
  // happens when the text is not as long as the picture: 3/5/94 has 6 characters against 8 and
  // gives 1 July 2026. A blank field in a text of the right length is invalid instead.
  const DateDefaults defaults{7, 2026};
  static const struct {
    const char* text;
    DayNumber expected;
  } kCases[] = {
      {"03/05/94", 143969},
      {" 3/05/94", 143969},
      {"3 /05/94", 143969},
      {"03/ 5/94", 143969},
      {"03-05-94", 143969},  // literal positions are not looked at
      {"01/15/03", 110682},  // two-digit years are 19xx
      {"12/31/99", 146096},
      {"02/30/94", kInvalidDayNumber},
      {"ab/01/94", kInvalidDayNumber},
      {"  /  /  ", kInvalidDayNumber},
      {"03/05/  ", kInvalidDayNumber},
      {"+3/05/94", 143969},
      {"-3/05/94", kInvalidDayNumber},
      {"3/5/94", DayNumberFromParts(1, 7, 2026)},  // wrong length: every field defaults
      {"", DayNumberFromParts(1, 7, 2026)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(ParseDate("mm/dd/yy", c.text, defaults), c.expected);
  }
}

TEST(DatePictures, ParsedPartsAreReturnedAsWritten) {
  DateParts parts;
  EXPECT_TRUE(ParseDateParts("mm/dd/yy", "05/17/94", DateDefaults{1, 2000}, parts));
  EXPECT_EQ(parts, (DateParts{17, 5, 94}));
  EXPECT_FALSE(ParseDateParts("mm/dd/yy", "05/xx/94", DateDefaults{1, 2000}, parts));
  // A failed parse still writes to parts: the day is -1, no longer the 17 of the call before.
  EXPECT_EQ(parts.day, -1);
}

TEST(DatePictures, FormattedDatesParseBack) {
  // 109573 is 1 January 1900 and 146097 is 1 January 2000; outside these a two-digit year would be
  // read back in the wrong century. A step of 37 is longer than a month, so both day and month
  // vary.
  for (DayNumber n = 109573; n < 146097; n += 37) {  // the years a two-digit picture holds
    ASSERT_EQ(ParseDate("mm/dd/yy", FormatDate("mm/dd/yy", n), DateDefaults{}), n);
  }
}

}  // namespace
}  // namespace joinbul3
