/*
 * Counts the blanks that bring a field to its column, as an owned string or a view into a constant
 * run.
 */
#include "newcomer/listing.h"

#include <algorithm>

namespace joinbul3::newcomer {

std::string PadToWidth(std::int16_t length, std::int16_t width) {
  // Length 12 in width 30 gives 18 blanks; length 37 gives -7, so none.
  const int blanks = width - length;
  return blanks > 0 ? std::string(static_cast<std::size_t>(blanks), ' ') : std::string();
}

std::string_view BlanksToWidth(std::int16_t length, std::int16_t width) {
  static constexpr std::string_view kBlanks = "                                   ";
  static_assert(kBlanks.size() == kWidestField);
  // The width is capped at the size of kBlanks, so the view never comes out shorter than the count
  // asks.
  const int blanks = std::min<int>(width, kWidestField) - length;
  return blanks > 0 ? kBlanks.substr(0, static_cast<std::size_t>(blanks)) : std::string_view();
}

}  // namespace joinbul3::newcomer
