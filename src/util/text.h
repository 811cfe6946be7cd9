#pragma once
// src/util owns small helpers with no state and no other dependency: texts and numbers (text),
// dates (dates), code page 437 (cp437), counted strings (counted_string) and little-endian loads
// and stores (le_codec). A helper goes here only when it knows nothing of the board and more
// than one folder needs it.
//
// The string operations every text layout of the program uses. Texts are code page 437 bytes in
// a std::string of at most 255 characters; no operation changes its argument.

#include <array>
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

namespace text_detail {
// Upper case of code page 437 characters 0x80 to 0xA5; every character from 0xA6 up is its own.
inline constexpr std::array<std::uint8_t, 0xA6 - 0x80> kUpperCp437 = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 0x80-0x87: Ç ü é â ä à å ç
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 0x88-0x8F: ê ë è ï î ì Ä Å
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,  // 0x90-0x97: É æ Æ ô ö ò û ù
    0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 0x98-0x9F: ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,              // 0xA0-0xA5: á í ó ú ñ Ñ
};
}  // namespace text_detail

// Upper case under the built-in code page 437 table (there is no country map on this host).
// Inline: date pictures compare letters with it in the sort's inner loop.
inline unsigned char UpcaseChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  if (c >= 0x80 && c < 0xA6) return text_detail::kUpperCp437[c - 0x80];
  return c;
}
std::string UpcaseText(std::string_view text);

// Removes leading and trailing blanks (character 32 only).
std::string TrimBlanks(std::string_view text);

// The text with every control byte (0x00 to 0x1F, 0x7F) written as an escape, so that a name
// from a board's files or a command line cannot break a line of a log or send sequences to a
// terminal: "\n", "\r" and "\t" for those three, "\x1b" (two lower-case hex digits) for
// the rest. Every other byte stays as it is.
std::string EscapeControlBytes(std::string_view text);
// "joinbul3: " + the text with its control bytes escaped + a line end: every line the program
// writes on standard error, so that each stays one line whatever names it holds.
std::string StderrLine(std::string_view text);

}  // namespace joinbul3
