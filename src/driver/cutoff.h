#pragma once
// The first day of the current month: users who joined on or after it are new.

#include <string>

#include "util/dates.h"

namespace joinbul3::driver {

struct Cutoff {
  DayNumber cutoff_day = kInvalidDayNumber;
  std::string cutoff_text;  // e.g. "3/01/91", "12/01/5": no leading zeros
};

// From today's month and four-digit year.
Cutoff WorkOutCutoff(const DateDefaults& today);

}  // namespace joinbul3::driver
