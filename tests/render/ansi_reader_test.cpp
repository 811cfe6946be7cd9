/*
 * Feeds byte strings to ReadAnsi and checks what comes back: the glyph rows of the canvas, the
 * attribute of single cells, or the kind and offset of the fault when input is refused. The larger
 * tests are tables run in a loop, where the ok flag is tested before the canvas or fault is read.
 * Rows flattens a canvas to strings, so a whole screen compares in one expectation; Repeat and
 * Sauce build the long inputs.
 */
#include "render/ansi_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace joinbul3::render {
namespace {

using namespace std::string_literals;

// The glyph bytes of every row, trailing blanks cut.
std::vector<std::string> Rows(const TextCanvas& canvas) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < canvas.rows(); ++r) {
    std::string text;
    for (const Cell& cell : canvas.Row(r)) text += static_cast<char>(cell.glyph);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
    // empty. The cut hides a row's real length, which ErasesInTheCurrentBackground checks instead.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// A SAUCE record of 128 bytes, with `comments` comment lines announced.
std::string Sauce(unsigned char comments = 0) {
  // Seven characters and 121 NULs make 128 bytes. A NUL in the text itself is refused as kNulByte,
  // so the cases with a record also show that its bytes escape that check.
  std::string record = "SAUCE00" + std::string(128 - 7, '\0');
  // Byte 104 is where a SAUCE record counts its comment lines of 64 bytes each, so Sauce(2) goes
  // with the 128 bytes after COMNT in its case.
  record[104] = static_cast<char>(comments);
  return record;
}

// The wrap at column 80 waits for the next glyph: 80 x's and a CR LF take one row, and a CR alone
// goes back to the start of that same row, where y replaces the first x.
TEST(AnsiReaderTest, PlacesTextAsAnEightyColumnTerminalShowsIt) {
  static const struct {
    const char* name;
    // Some literals are split because a hex escape takes every hex digit that follows: \x1B and 7
    // written together would be one escape, not ESC and a 7.
    std::string input;
    // In the form Rows returns, so a skipped row is an empty string. For the three names, 37 + 37
    // leaves 6 columns: 6 c's end the first row and 31 wrap.
    std::vector<std::string> rows;
  } kCases[] = {
      {"CR LF lines", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF alone starts the next line at its start", "ab\ncd", {"ab", "cd"}},
      {"80 glyphs and their CR LF take one row", Repeat('x', 80) + "\r\ny", {Repeat('x', 80), "y"}},
      {"the 81st glyph wraps", Repeat('x', 81), {Repeat('x', 80), "x"}},
      {"three long names pass column 80",
       Repeat('a', 37) + Repeat('b', 37) + Repeat('c', 37),
       {Repeat('a', 37) + Repeat('b', 37) + Repeat('c', 6), Repeat('c', 31)}},
      {"a CR while the wrap waits", Repeat('x', 80) + "\ry", {"y" + Repeat('x', 79)}},
      {"cursor forward", "a\x1B[5Cb", {"a     b"}},
      {"cursor position from the first row", "\x1B[3;5Hx", {"", "", "    x"}},
      {"missing and zero positions are 1", "\x1B[Hx\x1B[0;0Hy", {"y"}},
      {"cursor up stops at the first row", "\r\n\r\nx\x1B[99Ay", {" y", "", "x"}},
      {"cursor back stops at the first column", "abc\x1B[99Dz", {"zbc"}},
      {"column and row absolute", "abc\x1B[2Gz\x1B[2dy", {"azc", "  y"}},
      {"next and previous line", "ab\x1B[2Ec\x1B[1Fd", {"ab", "d", "c"}},
      {"save and restore", "ab\x1B[s\r\ncd\x1B[ue", {"abe", "cd"}},
      {"ESC 7 and ESC 8",
       "ab\x1B"
       "7\r\ncd\x1B"
       "8e",
       {"abe", "cd"}},
      {"erase to the end of the row", "abcdef\x1B[3D\x1B[K", {"abc"}},
      {"erase from the start of the row", "abcdef\x1B[3D\x1B[1K", {"    ef"}},
      {"erase the whole row", "abc\r\ndef\x1B[2K", {"abc", ""}},
      {"erase the display empties it and goes home", "abc\r\ndef\x1B[2Jx", {"x"}},
      {"erase from the cursor drops the rows below", "abc\r\ndef\x1B[1;2H\x1B[J", {"a"}},
      {"erase up to the cursor", "abc\r\ndef\x1B[2D\x1B[1J", {"", "  f"}},
      {"modes, reports and character sets are dropped",
       "a\x1B[?25lb\x1B[6nc\x1B(Bd\x1B[1;2z"
       "e\x1B[=7hf",
       {"abcdef"}},
      {"BEL is nothing, TAB goes to the next multiple of 8",
       "a\x07"
       "b\tc",
       {"ab      c"}},
      {"TAB stops at the last column", Repeat('x', 78) + "\t\ty", {Repeat('x', 78) + " y"}},
      {"BS goes one column back",
       "ab\x08"
       "c",
       {"ac"}},
      {"control bytes from the board are glyphs", "\x01\x7F\x0C\x1C", {"\x01\x7F\x0C\x1C"}},
      {"an ESC before a control byte is dropped alone", "a\x1B\rb", {"b"}},
      {"a sequence broken off by a control byte", "a\x1B[1\rb", {"b"}},
      {"ESC D, E and M",
       "a\x1B"
       "Db\x1B"
       "Ec\x1B"
       "Md",
       {"a", " d", "c"}},
      {"ESC c resets",
       "abc\x1B"
       "cd",
       {"d"}},
      {"SUB ends the text", "ab\x1A", {"ab"}},
      {"SUB may repeat", "ab\x1A\x1A\x1A", {"ab"}},
      {"a SAUCE record after SUB is not shown", "ab\r\n\x1A" + Sauce(), {"ab"}},
      {"a SAUCE record without SUB is not shown", "ab" + Sauce(), {"ab"}},
      {"SAUCE comments are not shown",
       "ab\x1A"
       "COMNT" +
           Repeat('c', 128) + Sauce(2),
       {"ab"}},
      {"numbers are clamped", "\x1B[99999999999999999999Cx", {Repeat(' ', 79) + "x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnsiResult result = ReadAnsi(c.input);
    ASSERT_TRUE(result.ok) << FaultWords(result.fault);
    EXPECT_EQ(Rows(result.canvas), c.rows);
  }
}

TEST(AnsiReaderTest, TakesEachCellsAttributeFromTheSequencesBeforeIt) {
  // PC colours: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 light grey, +8 bright.
  static const struct {
    const char* name;
    std::string input;
    // In PC order, not that of the codes: 31;44 is red 4 on blue 1. Bright adds 8 after reverse
    // has swapped the colours, so 1;7 gives 0 + 8 on 7. Code 39 resets the colour but not bright,
    // hence 7 + 8 = 15.
    int foreground, background;
    bool blink;
  } kCases[] = {
      {"the default", "x", 7, 0, false},
      {"the bulletin's heading", "\x1B[1;36;40mx", 11, 0, false},
      {"a dim name colour", "\x1B[0;34;40mx", 1, 0, false},
      {"red on blue, blinking", "\x1B[0;31;44;5mx", 4, 1, true},
      {"reverse", "\x1B[7mx", 0, 7, false},
      {"bright and reverse", "\x1B[1;7mx", 8, 7, false},
      {"reverse off", "\x1B[7;27mx", 7, 0, false},
      {"bright foreground codes", "\x1B[93mx", 14, 0, false},
      {"bright background codes as their dim colour", "\x1B[103mx", 7, 6, false},
      {"bright off", "\x1B[1;32m\x1B[22mx", 2, 0, false},
      {"blink off", "\x1B[5;25mx", 7, 0, false},
      {"default colours", "\x1B[1;33;45m\x1B[39;49mx", 15, 0, false},
      {"no parameter is 0", "\x1B[1;33;45m\x1B[mx", 7, 0, false},
      {"an empty parameter is 0", "\x1B[1;33;45m\x1B[;31mx", 4, 0, false},
      {"indexed and direct colours are passed over", "\x1B[38;5;1;48;2;1;2;3mx", 7, 0, false},
      {"other parameters are ignored", "\x1B[32;4;3;9mx", 2, 0, false},
      {"the attribute reaches across lines", "\x1B[35m\r\nx", 5, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnsiResult result = ReadAnsi(c.input);
    ASSERT_TRUE(result.ok);
    // The last row, not row 0, because one case draws its x after a line end; in the others the
    // two are the same.
    const Cell cell = result.canvas.At(result.canvas.rows() - 1, 0);
    EXPECT_EQ(cell.glyph, 'x');
    EXPECT_EQ(cell.attribute.foreground(), c.foreground);
    EXPECT_EQ(cell.attribute.background(), c.background);
    EXPECT_EQ(cell.attribute.blink(), c.blink);
  }
}

TEST(AnsiReaderTest, ErasesInTheCurrentBackground) {
  // The erase starts at column 2 and has to fill columns 2 to 79 with blanks on blue, so the row
  // grows to 80 cells. The reset before c keeps the blue out of the second row.
  const AnsiResult result = ReadAnsi("ab\x1B[44m\x1B[K\r\n\x1B[0mc");
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.canvas.rows(), 2u);
  EXPECT_EQ(result.canvas.Row(0).size(), 80u);
  EXPECT_EQ(result.canvas.At(0, 0), (Cell{'a', Attribute{}}));
  EXPECT_EQ(result.canvas.At(0, 2), (Cell{' ', Attribute::Of(7, 1, false)}));
  EXPECT_EQ(result.canvas.At(0, 79), (Cell{' ', Attribute::Of(7, 1, false)}));
  // An erase in the default attribute makes no row longer.
  const AnsiResult plain = ReadAnsi("ab\x1B[K");
  EXPECT_EQ(plain.canvas.Row(0).size(), 2u);
}

TEST(AnsiReaderTest, RefusesInputThatIsNoTextOrIsCutShort) {
  using Kind = InputFault::Kind;
  static const struct {
    const char* name;
    // The s suffix keeps the bytes after a NUL, where a plain literal would end the string.
    std::string input;
    Kind kind;
    // Where the offending byte or sequence starts: a cut sequence points at its ESC, and bytes
    // after SUB point at the SUB itself, 6 in the PNG signature.
    std::size_t offset;
  } kCases[] = {
      {"empty", "", Kind::kEmpty, 0},
      {"a NUL byte", "ab\0cd"s, Kind::kNulByte, 2},
      {"a NUL byte before a SUB",
       "\x7F"
       "ELF\x02\x01\x01\0\x1A"s,
       Kind::kNulByte, 7},
      {"ends with ESC", "ab\x1B", Kind::kCutInSequence, 2},
      {"ends inside a control sequence", "ab\x1B[1;3", Kind::kCutInSequence, 2},
      {"ends inside a character-set choice", "ab\x1B(", Kind::kCutInSequence, 2},
      {"bytes after SUB",
       "ab\x1A"
       "cd",
       Kind::kBytesAfterEnd, 2},
      {"a PNG signature", "\x89PNG\r\n\x1A\n", Kind::kBytesAfterEnd, 6},
      {"more rows than a canvas holds", Repeat('\n', kMaxRows) + "x", Kind::kTooManyRows, kMaxRows},
      {"a cursor move beyond the last row",
       [] {
         // With 25 moves the cursor reaches row 249975, still under the limit of 250000 rows; the
         // 26th passes it. Each move is 7 bytes, and the fault lies at the x after them, since
         // moving alone draws nothing.
         std::string s;
         for (int i = 0; i < 26; ++i) s += "\x1B[9999B";
         return s + "x";
       }(),
       Kind::kTooManyRows, 26 * 7},
      {"an erase beyond the last row",
       [] {
         // The colour sequence takes 5 bytes and is accepted, so the fault lies at the erase
         // behind it. The blue background gives the erase cells to store.
         std::string s;
         for (int i = 0; i < 26; ++i) s += "\x1B[9999B";
         return s + "\x1B[44m\x1B[K";
       }(),
       Kind::kTooManyRows, 26 * 7 + 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnsiResult result = ReadAnsi(c.input);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.fault.kind, c.kind);
    EXPECT_EQ(result.fault.offset, c.offset);
    EXPECT_EQ(result.canvas.rows(), 0u);
  }
}

TEST(AnsiReaderTest, SaysWhyInWordsWithTheOffset) {
  EXPECT_EQ(FaultWords({InputFault::Kind::kNulByte, 7}),
            "a NUL byte at offset 7: a binary file, not a bulletin or ANSI art");
  EXPECT_EQ(FaultWords({InputFault::Kind::kCutInSequence, 12}),
            "it ends inside the escape sequence at offset 12: the file is cut short");
  EXPECT_EQ(FaultWords({InputFault::Kind::kTooManyRows, 3}),
            "it draws more than 250000 rows (at offset 3)");
}

}  // namespace
}  // namespace joinbul3::render
