/*
 * Provides the program's basic text work: centring, converting numbers to text and back,
 * upper-casing, trimming and escaping. Each function depends on its arguments alone and returns a
 * new string, except TextToLong, which returns success and uses its reference for either the
 * number or the error position.
 */
#include "util/text.h"

#include <cstdint>

namespace joinbul3 {

std::string PadCentreText(std::string_view text, char fill, std::uint8_t width) {
  if (text.size() >= width) return std::string(text);
  // The test above keeps this subtraction from wrapping. For "abc" in width 8 the total is 5, with
  // 2 in front and 3 behind.
  const std::size_t total = width - text.size();
  const std::size_t front = total / 2;
  std::string out(front, fill);
  out.append(text);
  out.append(total - front, fill);
  return out;
}

std::string CentreText(std::string_view text, std::uint8_t width) {
  return PadCentreText(text, ' ', width);
}

std::string LongToText(std::int32_t value) {
  // Work in the unsigned magnitude so the most negative value needs no special case.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  // Ten digits are the most a 32-bit magnitude needs. They are produced last digit first and
  // copied out in reverse; the loop runs at least once, so zero gives "0".
  char digits[12];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string out;
  if (value < 0) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Returns false so that a caller can set the position and leave in one statement.
bool Fail(std::int32_t& value, std::size_t zero_based_position) {
  value = static_cast<std::int32_t>(zero_based_position + 1);
  return false;
}

}  // namespace

bool TextToLong(std::string_view text, std::int32_t& value) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text = text.substr(0, end);

  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // An empty or all-blank text reports position 1. Leading blanks otherwise count, so "  x"
  // reports 3.
  if (i >= text.size()) return Fail(value, 0);

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
    // A lone sign reports the position just past it: "-" gives 2.
    if (i >= text.size()) return Fail(value, i);
  }

  std::uint32_t number = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return Fail(value, i);
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) break;
      if (number & 0xF0000000u) return Fail(value, i);  // a set bit would be shifted out
      number = (number << 4) | static_cast<std::uint32_t>(digit);
    }
    if (i == first) return Fail(value, i);
  } else {
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') break;
      // Below 2^28, ten times the number plus 9 still fits in 32 bits, so the test after the step
      // sees a true value. That limit applies before the sign: "-2147483648" is refused at
      // position 11.
      if (number >= (1u << 28)) return Fail(value, i);
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
      if (number >= (1u << 31)) return Fail(value, i);
    }
    if (i == first) return Fail(value, i);
  }
  // Whatever stopped the digit loop is an error, a blank included: "1 2" reports 2.
  if (i < text.size()) return Fail(value, i);

  // Hexadecimal values of 2^31 and above come out negative, as two's complement.
  const std::uint32_t result = negative ? 0u - number : number;
  value = static_cast<std::int32_t>(result);
  return true;
}

std::string UpcaseText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(UpcaseChar(static_cast<unsigned char>(c)));
  return out;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && text[begin] == ' ') ++begin;
  return std::string(text.substr(begin, end - begin));
}

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and bytes from 0x80 up would then compare below 0x20 and be
    // escaped.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) {
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string StderrLine(std::string_view text) {
  // The line end is added after escaping, so it remains a real one.
  return "joinbul3: " + EscapeControlBytes(text) + "\n";
}

}  // namespace joinbul3
