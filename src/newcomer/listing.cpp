/*
 * Computes the blanks that follow a field: length 12 in width 30 gives 18, length 30 or more gives
 * none.
 */
#include "newcomer/listing.h"

namespace joinbul3::newcomer {

std::string PadToWidth(std::int16_t length, std::int16_t width) {
  const int blanks = width - length;
  return blanks > 0 ? std::string(static_cast<std::size_t>(blanks), ' ') : std::string();
}

}  // namespace joinbul3::newcomer
