/*
 * Checks that a month and year become the day number of that month's first day and a matching
 * short date text.
 */
#include "driver/cutoff.h"

#include <gtest/gtest.h>

namespace joinbul3::driver {
namespace {

TEST(Cutoff, FirstOfTheMonthAndItsText) {
  static const struct {
    std::int16_t month, year;
    DayNumber day;
    // Month and year carry no leading zero, and the year is modulo 100: 2005 ends in 5, 2000 in 0.
    const char* text;
  } kCases[] = {
      {3, 1991, 142869, "3/01/91"},
      {12, 1994, DayNumberFromParts(1, 12, 1994), "12/01/94"},
      {1, 2005, DayNumberFromParts(1, 1, 2005), "1/01/5"},
      {12, 2005, DayNumberFromParts(1, 12, 2005), "12/01/5"},
      {12, 2026, DayNumberFromParts(1, 12, 2026), "12/01/26"},
      {2, 2000, 146128, "2/01/0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const Cutoff cutoff = WorkOutCutoff(DateDefaults{c.month, c.year});
    EXPECT_EQ(cutoff.cutoff_day, c.day);
    EXPECT_EQ(cutoff.cutoff_text, c.text);
  }
}

}  // namespace
}  // namespace joinbul3::driver
