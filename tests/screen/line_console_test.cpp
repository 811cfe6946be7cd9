#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "scan/scan_console.h"
#include "screen/console.h"
#include "support/fakes.h"

namespace joinbul3::screen {
namespace {

using testing::CapturingConsoleDevice;
using testing::FakeEnvironment;

constexpr const char* kBanner = "JOINBUL3 New User Bulletin Generator";


// A pipe or a file (a batch log) gets the lines that end in a line end and no progress texts; a
// terminal too small for the windows gets each progress text followed by a CR.
TEST(LineConsoleTest, RunTextsInOrderWithBannerCrAndLf) {
  const std::string progress = "Reading UserName = ANN" + std::string(13, ' ') + "\r";
  static const struct {
    const char* name;
    bool terminal;
    std::optional<platform::TerminalSize> size;
    bool progress_shown;
  } kCases[] = {
      {"pipe", false, std::nullopt, false},
      // A device that is not a terminal has no size; one that claims one is still a file.
      {"file with a size", false, platform::TerminalSize{40, 10}, false},
      {"small terminal", true, platform::TerminalSize{40, 10}, true},
      {"terminal of unknown size", true, std::nullopt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    device.SetTerminal(c.terminal);
    device.SetSize(c.size);
    FakeEnvironment env{{"LANG", "C"}, {"TERM", "xterm"}};
    std::unique_ptr<Console> console = MakeConsole(device, env);
    ASSERT_TRUE(console->SetUpWindows(kBanner));
    console->WriteLine("Reading MAKEWILD.DAT...");
    scan::WriteProgressText(*console, "ANN");
    console->WriteBoardText("ANN");
    console->LineEnd();
    scan::WriteProgressText(*console, "BOB");
    console->LineEnd();
    console->ScreenGotoXY(1, 24);
    console->Flush();
    const std::string bob = "Reading UserName = BOB" + std::string(13, ' ') + "\r";
    const std::string expected = std::string(20, ' ') + kBanner + std::string(20, ' ') + "\n" +
                                 "Reading MAKEWILD.DAT...\n" +
                                 (c.progress_shown ? progress : "") + "ANN\n" +
                                 (c.progress_shown ? bob : "") + "\n";
    EXPECT_EQ(device.flushed(), expected);
  }
}

// On a terminal the progress text ends before the last column of its row, so that the CR
// rewinds the whole of it: "Reading UserName = " (19), the name, 13 blanks. The cut counts
// characters: a code page 437 letter is one, though two bytes in UTF-8.
TEST(LineConsoleTest, ProgressTextIsCutBeforeTheTerminalsLastColumn) {
  const std::string name = "ANG\x90LIQUE LEF\x8AVRE";  // 17 characters: the text has 49
  const std::string lead = "Reading UserName = ";
  const std::string shown_name = "ANGÉLIQUE LEFèVRE";
  const std::string blanks(13, ' ');
  static const struct {
    const char* name;
    std::optional<int> columns;
    std::string before;  // written on the row first, without a line end
    std::string shown;   // the text written, before its CR
  } kCases[] = {
      {"unknown size: no cut", std::nullopt, "", lead + shown_name + blanks},
      {"wide enough", 79, "", lead + shown_name + blanks},
      {"just wide enough", 50, "", lead + shown_name + blanks},
      {"one column short", 49, "", lead + shown_name + std::string(12, ' ')},
      {"cut in the trail", 40, "", lead + shown_name + std::string(3, ' ')},
      {"cut in the name", 30, "", lead + "ANGÉLIQUE "},
      {"cut in the lead", 10, "", "Reading U"},
      {"one column", 1, "", ""},
      {"after text on the row", 40, "abcde", lead + "ANGÉLIQUE LEFèV"},
      {"row already full", 40, std::string(40, 'x'), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    device.SetTerminal(true);
    if (c.columns) device.SetSize(platform::TerminalSize{*c.columns, 10});
    FakeEnvironment env{{"LANG", "C.UTF-8"}};
    std::unique_ptr<Console> console = MakeConsole(device, env);
    console->Write(c.before);
    scan::WriteProgressText(*console, name);
    EXPECT_EQ(device.bytes(), c.before + c.shown + "\r");
    EXPECT_EQ(console->WindowWhereXY().column, 1);
  }
}

TEST(LineConsoleTest, WhereXYTracksTheCurrentLine) {
  CapturingConsoleDevice device;
  FakeEnvironment env;
  std::unique_ptr<Console> console = MakeConsole(device, env);
  EXPECT_EQ(console->WindowWhereXY().column, 1);
  console->Write("abc");
  EXPECT_EQ(console->WindowWhereXY().column, 4);
  const int row = console->WindowWhereXY().row;
  console->WriteBoardText("de\n");  // a board's LF is a character, not a line end: '?' here
  EXPECT_EQ(console->WindowWhereXY().column, 7);
  EXPECT_EQ(console->WindowWhereXY().row, row);
  console->LineEnd();
  EXPECT_EQ(console->WindowWhereXY().column, 1);
  EXPECT_EQ(console->WindowWhereXY().row, row + 1);
  console->Write("xy\rz");
  EXPECT_EQ(console->WindowWhereXY().column, 2);
  console->Write("w");
  EXPECT_EQ(console->WindowWhereXY().column, 3);
  console->WindowGotoXY(1, row);  // an earlier line cannot be reached
  EXPECT_EQ(console->WindowWhereXY().column, 3);
  EXPECT_EQ(device.bytes(), "abcde?\nxy\rzw");
}

// A move within the current row is a single CR for every column, so the progress text is always
// followed by exactly one CR, wherever it began.
TEST(LineConsoleTest, GotoOnTheCurrentRowIsOneCr) {
  static const struct {
    int column;
  } kCases[] = {{1}, {3}, {4}, {20}, {0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.column);
    CapturingConsoleDevice device;
    FakeEnvironment env;
    std::unique_ptr<Console> console = MakeConsole(device, env);
    console->Write("abc");
    const int row = console->WindowWhereXY().row;
    console->WindowGotoXY(c.column, row);
    EXPECT_EQ(console->WindowWhereXY().column, 1);
    console->WindowGotoXY(c.column, row + 1);  // a later row cannot be reached either
    EXPECT_EQ(device.bytes(), "abc\r");
  }
}

TEST(LineConsoleTest, BoardBytesByLocaleOnATerminalAndInAPipe) {
  // Every control byte, a printable byte and a high byte.
  std::string bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(static_cast<char>(b));
  bytes += "A\x7F\x80\x9B\x9F\xA0\xB3\xC9";
  const std::string glyphs =
      " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
      "A⌂Ç¢ƒá│╔";
  // The C1 range would act on an 8-bit terminal (0x9B is CSI there).
  std::string masked(0x20, '?');
  masked += "A????\xA0\xB3\xC9";
  // Any other codeset gets printable ASCII only.
  std::string ascii(0x20, '?');
  ascii += "A???????";

  static const struct {
    const char* name;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool terminal;
    std::string expected;
  } kCases[] = {
      {"utf8 pipe", "", "", "en_US.UTF-8", false, glyphs},
      {"utf8 terminal", "", "", "C.utf8", true, glyphs},
      {"utf8 with modifier", "de_DE.Utf-8@euro", "", "", true, glyphs},
      {"LC_ALL wins", "C", "en_US.UTF-8", "en_US.UTF-8", false, ascii},
      {"LC_ALL=C terminal", "C", "en_US.UTF-8", "en_US.UTF-8", true, ascii},
      {"LC_CTYPE before LANG", "", "en_US.ISO-8859-1", "en_US.UTF-8", true, ascii},
      {"codeset only after dot", "", "", "utf8", true, ascii},
      {"cp437 terminal", "", "", "en_US.CP437", true, masked},
      {"ibm437 terminal", "", "en_US.ibm437@euro", "", true, masked},
      // A pipe or a file (a batch log, cron's mail) follows the locale as a terminal does: no
      // raw code page 437, no control byte of the board's.
      {"cp437 pipe", "", "", "en_US.IBM437", false, masked},
      {"latin1 pipe", "", "", "en_US.ISO-8859-1", false, ascii},
      {"no locale terminal", "", "", "", true, ascii},
      {"no locale pipe", "", "", "", false, ascii},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    device.SetTerminal(c.terminal);
    // Line mode on a terminal: too small for the windows.
    device.SetSize(platform::TerminalSize{40, 10});
    FakeEnvironment env{
        {"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}, {"TERM", "xterm"}};
    std::unique_ptr<Console> console = MakeConsole(device, env);
    console->WriteBoardText(bytes);
    console->LineEnd();
    EXPECT_EQ(device.bytes(), c.expected + "\n");
  }
}

TEST(LineConsoleTest, OwnTextKeepsCrAndLfInEveryCharset) {
  static const struct {
    const char* lang;
    bool terminal;
  } kCases[] = {{"en_US.UTF-8", false}, {"C", true}, {"C", false}, {"en_US.CP437", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.lang) + (c.terminal ? " terminal" : " pipe"));
    CapturingConsoleDevice device;
    device.SetTerminal(c.terminal);
    FakeEnvironment env{{"LANG", c.lang}};
    std::unique_ptr<Console> console = MakeConsole(device, env);
    console->Write("a\rb");
    console->LineEnd();
    EXPECT_EQ(device.bytes(), "a\rb\n");
  }
}

}  // namespace
}  // namespace joinbul3::screen
