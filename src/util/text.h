#pragma once
// The string operations every text layout of the program uses. Texts are code page 437 bytes in
// a std::string of at most 255 characters; no operation changes its argument.

#include <cstdint>
#include <string>
#include <string_view>

namespace joinbul3 {

// `text` centred in `width` characters of `fill`; the extra fill of an odd difference goes behind.
// A text at least as long as the width comes back unchanged (never cut).
std::string PadCentreText(std::string_view text, char fill, std::uint8_t width);
std::string CentreText(std::string_view text, std::uint8_t width);

// Shortest decimal text: a minus sign for negative values, no leading zeros.
std::string LongToText(std::int32_t value);

// Decimal or "$" hexadecimal with optional sign. On failure returns false and sets `value` to the
// 1-based position of the offending character (counted after trailing blanks are removed).
bool TextToLong(std::string_view text, std::int32_t& value);

// Upper case under the built-in code page 437 table (there is no country map on this host).
unsigned char UpcaseChar(unsigned char c);
std::string UpcaseText(std::string_view text);

// Removes leading and trailing blanks (character 32 only).
std::string TrimBlanks(std::string_view text);

}  // namespace joinbul3
