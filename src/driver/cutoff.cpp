/*
 * Builds the first day of today's month in two forms, a day number and a text of at most 10
 * characters.
 */
#include "driver/cutoff.h"

#include "util/counted_string.h"
#include "util/text.h"

namespace joinbul3::driver {

Cutoff WorkOutCutoff(const DateDefaults& today) {
  Cutoff c;
  c.cutoff_day = DayNumberFromParts(1, today.month, today.year);
  const CountedString<10> text(LongToText(today.month) + "/01/" + LongToText(today.year % 100));
  c.cutoff_text = text.str();
  return c;
}

}  // namespace joinbul3::driver
