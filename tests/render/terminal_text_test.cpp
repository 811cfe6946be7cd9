/*
 * Checks the text made from played ANSI input in two ways: byte for byte, and by feeding it to a
 * fake terminal and reading a cell back. Played turns the input into a canvas, TerminalText turns
 * the canvas into lines, and Shown places those lines on the screen. The second way shows that the
 * sequences mean the right colours, not just that they match an expected string.
 */
#include "render/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/ansi_reader.h"
#include "render/sample_bulletins.h"
#include "screen/fake_terminal.h"

namespace joinbul3::render {
namespace {

using screen::testing::FakeTerminal;
using screen::testing::TerminalCell;

TextCanvas Played(const std::string& input) {
  AnsiResult result = ReadAnsi(input);
  EXPECT_TRUE(result.ok);
  return std::move(result.canvas);
}

// Splits at line feeds and requires the text to end with one, since start then equals its size.
// "a\nb" gives the single line "a" and fails the check: start is 2, the size 3.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the text does not end with a line feed";
  return lines;
}

// The lines shown on an 80-column terminal, one row each.
FakeTerminal Shown(const std::string& text, int rows) {
  FakeTerminal terminal(80, rows);
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Moves the cursor to column 1 of the line's row first, as Lines has removed the line feeds;
    // rows count from 1, the index from 0.
    terminal.Feed("\x1b[" + std::to_string(i + 1) + ";1H" + lines[i]);
  }
  return terminal;
}

TEST(TerminalTextTest, WritesEachRunInItsColoursAndEndsEachLineInTheDefaultPen) {
  // The two plain blanks after cd are dropped, but the two on blue stay because they can be seen.
  EXPECT_EQ(TerminalText(Played("ab\x1B[1;36mcd\x1B[0m  \r\n\x1B[44m  \x1B[0mx"), true),
            "ab\x1B[0;96;40mcd\x1B[0m\n"
            "\x1B[0;37;44m  \x1B[0mx\n");
  EXPECT_EQ(TerminalText(Played("\x1B[31mred to the end   "), true),
            "\x1B[0;31;40mred to the end\x1B[0m\n");
}

TEST(TerminalTextTest, ATerminalShowsTheCellsColours) {
  // SGR codes as a terminal keeps them: 30-37 and 90-97 foreground, 40-47 background; 39 and
  // 49 the terminal's own pen.
  static const struct {
    const char* name;
    std::string input;
    int foreground, background;
    bool blink;
  } kCases[] = {
      {"the default pen", "x", 39, 49, false},
      {"bright cyan on black", "\x1B[1;36;40mx", 96, 40, false},
      {"dim blue", "\x1B[0;34mx", 34, 40, false},
      {"red on blue, blinking", "\x1B[0;31;44;5mx", 31, 44, true},
      {"reverse", "\x1B[7mx", 30, 47, false},
      {"brown", "\x1B[33mx", 33, 40, false},
      {"yellow", "\x1B[1;33mx", 93, 40, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal = Shown(TerminalText(Played(c.input), true), 2);
    const TerminalCell& cell = terminal.At(1, 1);
    EXPECT_EQ(cell.code_point, static_cast<std::uint32_t>('x'));
    EXPECT_EQ(cell.foreground, c.foreground);
    EXPECT_EQ(cell.background, c.background);
    EXPECT_EQ(cell.blink, c.blink);
    // Brightness must come from the 90-97 codes and not from bold, which a terminal may show as a
    // heavier face.
    EXPECT_FALSE(cell.bold);
  }
}

TEST(TerminalTextTest, PlainTextHasNoEscapeSequencesAndNoTrailingBlanks) {
  const testing::Bulletin bulletin = testing::MakeBulletin(1, testing::SampleEntries());
  const std::string plain = TerminalText(Played(bulletin.scr), false);
  EXPECT_EQ(plain.find('\x1B'), std::string::npos);
  for (const std::string& line : Lines(plain)) EXPECT_FALSE(line.ends_with(" ")) << line;
  // The .SCR and the .BBS read the same.
  EXPECT_EQ(plain, TerminalText(Played(bulletin.bbs), false));
  EXPECT_EQ(Lines(plain).at(0),
            "      The Following NewUsers have been added to the system Since 3/01/91");
}

TEST(TerminalTextTest, LongRowsAreWrappedIntoLinesOfEightyColumns) {
  // 111 characters are played: the first line takes 37 + 37 + 6 = 80, which leaves 37 - 6 = 31 for
  // the second.
  const std::string text = TerminalText(
      Played(std::string(37, 'a') + std::string(37, 'b') + std::string(37, 'c')), true);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{
                             std::string(37, 'a') + std::string(37, 'b') + std::string(6, 'c'),
                             std::string(31, 'c')}));
}

}  // namespace
}  // namespace joinbul3::render
