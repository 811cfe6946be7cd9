#pragma once
// What the new-user scan shows on the console: a progress text for every user read, which the
// next text covers, and a listing line for every new user.

#include <string_view>

#include "screen/console.h"

namespace joinbul3::scan {

// "Reading UserName = ", the name and 13 blanks, as a status text.
void WriteProgressText(screen::Console& console, std::string_view name);

// Name, Detail (whole: the console shows what the record holds) and the date text in the listing
// layout, then a line end.
void WriteListingLine(screen::Console& console, std::string_view name, std::string_view detail,
                      std::string_view join_date_text);

}  // namespace joinbul3::scan
