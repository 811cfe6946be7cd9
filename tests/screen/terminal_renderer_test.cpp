#include "screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "fake_terminal.h"
#include "screen/window_console.h"
#include "support/fakes.h"
#include "util/cp437.h"

namespace joinbul3::screen {
namespace {

using joinbul3::testing::CapturingConsoleDevice;
using testing::FakeTerminal;

TEST(TerminalRendererTest, SendsChangedCellsWithSgrOnlyWhereTheAttributeChanges) {
  ScreenModel model(4, 2);
  TerminalRenderer renderer(4, 2, Charset::kUtf8, false, 0x07);
  model.Clear(Cell{' ', 0x07});
  model.Set(1, 1, Cell{'A', 0x70});
  model.Set(2, 1, Cell{'B', 0x70});
  model.Set(3, 1, Cell{0xC4, 0x1D});
  model.Set(1, 2, Cell{'D', 0x1D});
  model.Set(4, 2, Cell{' ', 0x07});  // as the erase left it: not sent
  model.SetCursor(2, 2);
  std::string out;
  renderer.Render(model, out);
  EXPECT_EQ(out,
            "\x1b[?25l"
            "\x1b[0m\x1b[2J\x1b[H"
            "\x1b[0;30;47mAB"
            "\x1b[0;95;44m─"
            "\x1b[2;1HD"
            "\x1b[?25h");

  // One cell changes its character only, one is written again unchanged.
  model.Set(2, 1, Cell{'b', 0x70});
  model.Set(3, 1, Cell{0xC4, 0x1D});
  out.clear();
  renderer.Render(model, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[1;2H\x1b[0;30;47mb\x1b[2;2H\x1b[?25h");

  // Back to the start attribute: the terminal's default pen.
  model.Set(1, 2, Cell{'x', 0x07});
  out.clear();
  renderer.Render(model, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[2;1H\x1b[0mx\x1b[?25h");

  // Cells written with what they show already, cursor unmoved: nothing at all.
  model.Set(1, 1, Cell{'A', 0x70});
  out.clear();
  renderer.Render(model, out);
  EXPECT_EQ(out, "");

  // Only the cursor moves.
  model.SetCursor(4, 1);
  renderer.Render(model, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[1;4H\x1b[?25h");
}

// PC colour order: black, blue, green, cyan, red, magenta, brown, light grey, then bright.
// ANSI order: black, red, green, yellow, blue, magenta, cyan, white.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TEST(TerminalRendererTest, SgrForEveryColourAttribute) {
  const TerminalRenderer renderer(80, 25, Charset::kUtf8, false, 0x07);
  for (int attr = 0; attr < 256; ++attr) {
    SCOPED_TRACE(attr);
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    std::string want = "\x1b[0";
    if ((attr & 0x80) != 0) want += ";5";
    want += ";" + std::to_string((fg < 8 ? 30 : 90) + kAnsiOfPc[fg & 7]) + ";" +
            std::to_string(40 + kAnsiOfPc[bg]) + "m";
    if (attr == 0x07) want = "\x1b[0m";
    EXPECT_EQ(renderer.SgrFor(static_cast<std::uint8_t>(attr)), want);
  }
}

TEST(TerminalRendererTest, SgrForMonochromeAttributesUsesNoColours) {
  const TerminalRenderer renderer(80, 25, Charset::kUtf8, true, 0x07);
  static const struct {
    std::uint8_t attr;
    const char* sgr;
  } kCases[] = {
      {0x07, "\x1b[0m"},      // normal: the terminal's own pen
      {0x0F, "\x1b[0;1m"},    // intense
      {0x70, "\x1b[0;7m"},    // reverse video
      {0x78, "\x1b[0;1;7m"},  // intense reverse
      {0x01, "\x1b[0;4m"},    // underline
      {0x09, "\x1b[0;1;4m"},  // intense underline
      {0x87, "\x1b[0;5m"},    // blinking
      {0x1D, "\x1b[0;1m"},    // a colour attribute on a monochrome screen: only its intensity
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int{c.attr});
    EXPECT_EQ(renderer.SgrFor(c.attr), c.sgr);
  }
}

TEST(TerminalRendererTest, RawTerminalGetsCp437BytesAndNoActingBytes) {
  ScreenModel model(6, 1);
  TerminalRenderer renderer(6, 1, Charset::kCp437, false, 0x07);
  model.Clear(Cell{' ', 0x07});
  const std::uint8_t bytes[6] = {0xCD, 0x1B, 0x9B, 0x7F, 0x0D, 'x'};
  for (int i = 0; i < 6; ++i) model.Set(i + 1, 1, Cell{bytes[i], 0x07});
  std::string out;
  renderer.Render(model, out);
  // The last column leaves the terminal's cursor unknown, so the final move is explicit.
  EXPECT_EQ(out, "\x1b[?25l\x1b[0m\x1b[2J\x1b[H\xCD????x\x1b[1;1H\x1b[?25h");
}

TEST(TerminalRendererTest, AsciiTerminalGetsStandInsAndPrintableAsciiOnly) {
  ScreenModel model(9, 1);
  TerminalRenderer renderer(9, 1, Charset::kAscii, false, 0x07);
  model.Clear(Cell{' ', 0x07});
  const std::uint8_t bytes[9] = {0xCD, 0x1B, 0x9B, 0x7F, 0xC4, 'x', 0xDB, 0xB3, 0xC9};
  for (int i = 0; i < 9; ++i) model.Set(i + 1, 1, Cell{bytes[i], 0x07});
  std::string out;
  renderer.Render(model, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[0m\x1b[2J\x1b[H=??" "?-x |?\x1b[1;1H\x1b[?25h");
}

// Rows of what an 8-bit terminal shows, trailing blanks cut; a cell that is not printable ASCII
// shows as '#' and fails the test.
std::vector<std::string> AsciiRows(const FakeTerminal& terminal, int columns, int rows) {
  std::vector<std::string> out;
  for (int row = 1; row <= rows; ++row) {
    std::string text;
    for (int column = 1; column <= columns; ++column) {
      const std::uint32_t cp = terminal.At(column, row).code_point;
      EXPECT_TRUE(cp >= 0x20 && cp <= 0x7E) << column << "," << row << ": " << cp;
      text += cp >= 0x20 && cp <= 0x7E ? static_cast<char>(cp) : '#';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(text);
  }
  return out;
}

// The windows on a terminal of neither UTF-8 nor code page 437: the frames in stand-ins, a
// name's bytes above ASCII as '?' even where they equal a frame glyph, and no byte above 127
// or control byte in anything sent.
TEST(TerminalRendererTest, WindowsOnAnAsciiTerminal) {
  const std::string banner = "JOINBUL3 New User Bulletin Generator";
  const std::string interior_banner = std::string(20, ' ') + banner + std::string(20, ' ');
  static const struct {
    const char* name;
    int rows;
    bool windows;  // both windows set up (else MainWindow failed and CheckWindow is current)
    std::vector<std::string> screen;  // the first rows
  } kCases[] = {
      {"both windows", 25, true,
       {"+" + std::string(77, '=') + "+", "|" + interior_banner + " |",
        "|" + std::string(77, ' ') + "|", "|" + std::string(77, ' ') + "|",
        "+" + std::string(77, '=') + "+",
        "+" + std::string(77, '=') + "+",
        "|" + std::string("M?LLER ??? ?[31m!") + std::string(60, ' ') + "|"}},
      // CheckWindow stays current with its single-line frame and its shadow, in blanks.
      {"MainWindow failed", 23, false,
       {"+" + std::string(77, '-') + "+", "|" + interior_banner + "M|",
        "|ainWindow Setup Failed" + std::string(55, ' ') + "|",
        "|" + std::string(77, ' ') + "|", "+" + std::string(77, '-') + "+", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    WindowConsoleSetup setup;
    setup.columns = 80;
    setup.rows = c.rows;
    setup.charset = Charset::kAscii;
    WindowConsole console(device, setup);
    EXPECT_EQ(console.SetUpWindows(banner), c.windows);
    if (c.windows) {
      // 0x9A is U-umlaut, then a single line, a double line, a vertical, ESC and CSI.
      console.WriteBoardText("M\x9ALLER \xC4\xCD\xB3 \x1B[31m!");
    }
    console.Flush();
    for (std::size_t i = 0; i < device.bytes().size(); ++i) {
      const auto b = static_cast<unsigned char>(device.bytes()[i]);
      ASSERT_TRUE((b >= 0x20 && b <= 0x7E) || b == 0x1B) << "byte " << int{b} << " at " << i;
    }
    FakeTerminal terminal(80, c.rows);
    terminal.SetUtf8(false);
    terminal.Feed(device.bytes());
    std::vector<std::string> rows = AsciiRows(terminal, 80, c.rows);
    rows.resize(c.screen.size());
    EXPECT_EQ(rows, c.screen);
  }
}

// The screen a terminal shows after all the renderer's bytes must equal the model, whatever
// was written and whenever the refreshes came.
TEST(TerminalRendererTest, TerminalAlwaysEndsUpShowingTheModel) {
  static const std::array<const char*, 6> kTexts = {
      "Reading UserName = ",
      "ALICE",
      "\xB3\xC9\x01\x7F",
      "             ",
      "There have been 3 Newusers added to the system since 3/01/91",
      "x"};
  static const struct {
    const char* name;
    bool utf8;
    bool monochrome;
  } kCases[] = {{"utf8", true, false}, {"raw", false, false}, {"monochrome", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool utf8 = c.utf8;
    CapturingConsoleDevice device;
    WindowConsoleSetup setup;
    setup.columns = 81;
    setup.rows = 26;
    setup.charset = utf8 ? Charset::kUtf8 : Charset::kCp437;
    setup.monochrome = c.monochrome;
    auto now = std::chrono::steady_clock::time_point{};
    setup.clock = [&now] { return now; };
    WindowConsole console(device, setup);
    FakeTerminal terminal(81, 26);
    terminal.SetUtf8(utf8);
    ASSERT_TRUE(console.SetUpWindows("JOINBUL3 New User Bulletin Generator"));
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
      switch (random() % 6) {
        case 0:
        case 1: {
          const std::string text = kTexts[random() % kTexts.size()];
          if (random() % 2 == 0) {
            console.Write(text[0] == '\xB3' ? "x" : text);
          } else {
            console.WriteBoardText(text);
          }
          break;
        }
        case 2:
          console.LineEnd();
          break;
        case 3: {
          const CursorPosition where = console.WindowWhereXY();
          console.Write("Reading UserName = ");
          console.WriteBoardText(kTexts[random() % kTexts.size()]);
          console.WindowGotoXY(where.column, where.row);
          break;
        }
        case 4:
          now += std::chrono::milliseconds(random() % 40);
          break;
        default:
          if (random() % 8 == 0) console.Flush();
      }
    }
    console.ScreenGotoXY(1, 24);
    console.Flush();
    terminal.Feed(device.bytes());
    const ScreenModel& model = console.model();
    for (int row = 1; row <= 26; ++row) {
      for (int column = 1; column <= 81; ++column) {
        SCOPED_TRACE(std::to_string(column) + "," + std::to_string(row));
        const Cell cell = model.At(column, row);
        const testing::TerminalCell& shown = terminal.At(column, row);
        std::uint32_t want = cell.ch;
        if (utf8) {
          FakeTerminal decode(1, 1);
          decode.Feed(Cp437Glyph(cell.ch));
          want = decode.At(1, 1).code_point;
        } else if (cell.ch < 0x20 || (cell.ch >= 0x7F && cell.ch <= 0x9F)) {
          want = '?';
        }
        EXPECT_EQ(shown.code_point, want);
        testing::TerminalCell pen;  // 0x07 is the terminal's default pen
        if (c.monochrome) {
          // The model holds only 0x07 (interior, shadow, blank) and 0x0F (frame).
          pen.bold = cell.attr == 0x0F;
        } else if (cell.attr != 0x07) {
          pen.foreground = ((cell.attr & 0x08) != 0 ? 90 : 30) + kAnsiOfPc[cell.attr & 7];
          pen.background = 40 + kAnsiOfPc[(cell.attr >> 4) & 7];
        }
        EXPECT_EQ(shown.foreground, pen.foreground);
        EXPECT_EQ(shown.background, pen.background);
        EXPECT_EQ(shown.bold, pen.bold);
        EXPECT_EQ(shown.reverse, pen.reverse);
      }
    }
    EXPECT_EQ(terminal.column(), 1);
    EXPECT_EQ(terminal.row(), 24);
    EXPECT_TRUE(terminal.cursor_visible());
  }
}

}  // namespace
}  // namespace joinbul3::screen
