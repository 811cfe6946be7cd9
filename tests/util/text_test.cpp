/*
 * Checks the small text and byte helpers: centring, numbers to and from text, upcasing, trimming,
 * counted fields, little-endian access and the escaping of control bytes. Most tests are tables of
 * inputs with exact results, with many cases at the limits of a range or a buffer. The tests share
 * no state, so their order does not matter.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/counted_string.h"
#include "util/le_codec.h"

namespace joinbul3 {
namespace {

// Half of the spare width, rounded down, goes in front: 67 characters in 78 leave 11, so 5 blanks
// before and 6 behind. A text as wide as the field or wider comes back whole and is not cut.
TEST(CentreText, PadsWithTheExtraBlankBehind) {
  static const struct {
    std::string text;
    int width;
    std::string expected;
  } kCases[] = {
      {"", 5, "     "},
      {"abc", 4, "abc "},
      {"abc", 6, " abc  "},
      {"ab", 6, "  ab  "},
      {std::string(78, 'x'), 78, std::string(78, 'x')},
      {std::string(80, 'x'), 78, std::string(80, 'x')},
      {std::string(67, 'x'), 78, std::string(5, ' ') + std::string(67, 'x') + std::string(6, ' ')},
      {"abc", 0, "abc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.width));
    EXPECT_EQ(CentreText(c.text, static_cast<std::uint8_t>(c.width)), c.expected);
  }
  EXPECT_EQ(PadCentreText("ab", '*', 5), "*ab**");
}

TEST(LongToText, ShortestDecimal) {
  static const struct {
    std::int32_t value;
    const char* expected;
  } kCases[] = {{0, "0"}, {-5, "-5"}, {42, "42"}, {2147483647, "2147483647"},
                {INT32_MIN, "-2147483648"}, {100, "100"}};
  for (const auto& c : kCases) EXPECT_EQ(LongToText(c.value), c.expected);
}

// On failure the value is the 1-based position where reading stopped: 12ab fails at 3, and a lone
// sign at 2, just past its end. Overflow is reported at the digit that causes it, so 2147483648
// fails at 10. The decimal -2147483648 is refused too, at 11, while $80000000 gives that same
// number because hex digits fill the 32 bits directly.
TEST(TextToLong, ValuesAndFailurePositions) {
  static const struct {
    const char* text;
    bool ok;
    std::int32_t value;  // the number, or the failure position
  } kCases[] = {
      {" 42 ", true, 42},
      {"", false, 1},
      {"   ", false, 1},
      {"12ab", false, 3},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"-$10", true, -16},
      {"$", false, 2},
      {"$G", false, 2},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$100000000", false, 10},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 10},
      {"-2147483648", false, 11},
      {"-2147483647", true, -2147483647},
      {"99999999999", false, 10},
      {"-", false, 2},
      {"+", false, 2},
      {"1 2", false, 2},
      {"+2", true, 2},
      {"003", true, 3},
      {"$3", true, 3},
      {"2x", false, 2},
      {"abc", false, 1},
      {"--1", false, 2},
      {"  7", true, 7},
      {"0", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // No case expects 12345, so a call that left the value untouched would be noticed.
    std::int32_t value = 12345;
    EXPECT_EQ(TextToLong(c.text, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

// The table and the two loops together cover all 256 byte values. Some accented letters become
// plain capitals, as 0x82 gives 0x45, the letter E; others keep their accent, as 0x84 gives 0x8E.
TEST(UpcaseChar, AsciiAndTheCodePage437Table) {
  // The table as published for characters 0x80 to 0xA5; everything from 0xA6 up maps to itself.
  static const struct {
    std::uint8_t from, to;
  } kTable[] = {
      {0x80, 0x80}, {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49},
      {0x8C, 0x49}, {0x8D, 0x49}, {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x91, 0x92},
      {0x92, 0x92}, {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55},
      {0x98, 0x59}, {0x99, 0x99}, {0x9A, 0x9A}, {0x9B, 0x9B}, {0x9C, 0x9C}, {0x9D, 0x9D},
      {0x9E, 0x9E}, {0x9F, 0x9F}, {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55},
      {0xA4, 0xA5}, {0xA5, 0xA5},
  };
  for (const auto& e : kTable) {
    EXPECT_EQ(UpcaseChar(e.from), e.to) << std::hex << int(e.from);
  }
  for (int c = 0xA6; c <= 0xFF; ++c) EXPECT_EQ(UpcaseChar(static_cast<unsigned char>(c)), c);
  for (int c = 0; c < 0x80; ++c) {
    const int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(UpcaseChar(static_cast<unsigned char>(c)), expected) << c;
  }
}

TEST(UpcaseText, KeepsLengthAndNonLetters) {
  EXPECT_EQ(UpcaseText("c:\\wc30\\bull\\bull1"), "C:\\WC30\\BULL\\BULL1");
  // The expected literal is split because a hex escape takes in all hex digits that follow, and
  // the E would become part of it.
  EXPECT_EQ(UpcaseText("\x84\x82 ab-1!Z"), "\x8E" "E AB-1!Z");
  // The explicit length carries the text past its NUL byte; b behind it must still be upcased.
  EXPECT_EQ(UpcaseText(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TrimBlanks, OnlyBlanksAtTheEnds) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("    "), "");
  // Tabs are not blanks: this text begins and ends with one, so even the blank after the first tab
  // stays.
  EXPECT_EQ(TrimBlanks("\t a\t"), "\t a\t");
  EXPECT_EQ(TrimBlanks(""), "");
}

// The first byte is the count. The view is as long as the smallest of count, capacity and bytes
// present: 200, 25 and 3 give 3 characters. An empty field has no count byte and gives an empty
// text.
TEST(CountedFields, LengthBytesNeverLeaveTheField) {
  const std::uint8_t field[] = {200, 'a', 'b', 'c'};
  EXPECT_EQ(CountedView(field, 25), "abc");  // count beyond the bytes present
  const std::uint8_t short_count[] = {2, 'a', 'b', 'c'};
  EXPECT_EQ(CountedView(short_count, 25), "ab");
  EXPECT_EQ(CountedView(field, 1), "a");  // count beyond the capacity
  EXPECT_EQ(CountedView({}, 5), "");

  std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  // Six bytes hold the count and five characters, so the text is cut to abcde and the count says
  // 5, not 8.
  StoreCounted(out, "abcdefgh");
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 5), "abcde");
  StoreCounted(out, "xy");
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 0);  // nothing stale behind the count
}

TEST(LittleEndian, LoadsStoresAndBoundedReads) {
  std::uint8_t b[8] = {};
  StoreU32LE(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(LoadI32LE(b), 0x11223344);
  StoreI32LE(b, -2);
  EXPECT_EQ(LoadU32LE(b), 0xFFFFFFFEu);
  StoreU16LE(b + 4, 0x8001);
  EXPECT_EQ(LoadU16LE(b + 4), 0x8001);
  // The lowest byte of -2 is 0xFE, which is -2 again when read as a signed byte.
  EXPECT_EQ(LoadI8(b), -2);

  // The reader sees 6 of the 8 bytes. After the first 4, a 32-bit read fails and leaves the
  // position at 4, so the 16-bit read that follows still gets the last two.
  ByteReader r(std::span<const std::uint8_t>(b, 6));
  EXPECT_EQ(r.GetI32(), -2);
  EXPECT_FALSE(r.GetI32().has_value());  // only 2 bytes left
  EXPECT_EQ(r.position(), 4u);
  EXPECT_EQ(r.GetU16(), 0x8001);
  EXPECT_FALSE(r.GetU8().has_value());
}

// A name from a board's files or the command line cannot break a stderr line or reach the
// terminal as a sequence: every control byte is shown as an escape, everything else as it is.
TEST(EscapeControlBytes, ShowsEveryControlByteAsAnEscape) {
  // Newline, carriage return and tab get their letter escapes; other control bytes, 0x7F among
  // them, become \x and two small hex digits. A backslash is not doubled, so DOS paths stay
  // readable but the result cannot be turned back with certainty.
  static const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {"C:\\WC30\\BULL1", "C:\\WC30\\BULL1"},
      {"line\nbreak", "line\\nbreak"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x7f \x1f \x20", "\\x7f \\x1f  "},
      {"\x80\x9b\xff", "\x80\x9b\xff"},  // code page 437 letters stay
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeControlBytes(c.text), c.shown);
  }
}

}  // namespace
}  // namespace joinbul3
