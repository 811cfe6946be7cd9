/*
 * Checks which console MakeConsole picks for a device and an environment, and what that console
 * then sends. Each case describes a terminal through the fakes, makes the console, usually sets up
 * the windows, and looks at the captured bytes or at the window model. The device is declared
 * before the console, so it outlives whatever the console writes to it. The last test compares the
 * glyph table behind the UTF-8 output with iconv.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <memory>
#include <optional>
#include <string>

#include "screen/console.h"
#include "screen/window_console.h"
#include "support/fakes.h"
#include "util/cp437.h"

namespace joinbul3::screen {
namespace {

using joinbul3::testing::CapturingConsoleDevice;
using joinbul3::testing::FakeEnvironment;

// The size cases sit on both sides of the limit: 80 x 24 gets windows, while 79 columns or 23 rows
// fall back to lines even though the other dimension is large enough.
TEST(MakeConsoleTest, WindowModeOnlyOnALargeEnoughRealTerminal) {
  static const struct {
    const char* name;
    bool terminal;
    int columns, rows;
    std::optional<std::string> term;
    bool windows;
  } kCases[] = {
      {"80 x 24 xterm", true, 80, 24, "xterm", true},
      {"larger", true, 132, 50, "screen-256color", true},
      {"79 columns", true, 79, 25, "xterm", false},
      {"23 rows", true, 80, 23, "xterm", false},
      {"dumb", true, 80, 25, "dumb", false},
      {"TERM empty", true, 80, 25, "", false},
      {"TERM unset", true, 80, 25, std::nullopt, false},
      {"a pipe", false, 80, 25, "xterm", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    device.SetTerminal(c.terminal);
    device.SetSize(platform::TerminalSize{c.columns, c.rows});
    FakeEnvironment env{{"LANG", "C.UTF-8"}};
    if (c.term) env.Set("TERM", *c.term);
    std::unique_ptr<Console> console = MakeConsole(device, env);
    // A null result means line mode; the cast is the only way the test tells the two kinds of
    // console apart.
    auto* windows = dynamic_cast<WindowConsole*>(console.get());
    EXPECT_EQ(windows != nullptr, c.windows);
    // Line mode has no windows to build but must report success as well, so this holds for every
    // case.
    ASSERT_TRUE(console->SetUpWindows("B"));
    console->Flush();
    // Escape sequences only in window mode.
    EXPECT_EQ(device.bytes().find('\x1b') != std::string::npos, c.windows);
    // The model takes the terminal's full size, so 132 x 50 is not cut down to 80 x 24.
    if (windows != nullptr) {
      EXPECT_EQ(windows->model().columns(), c.columns);
      EXPECT_EQ(windows->model().rows(), c.rows);
    }
  }
}

// A bad command line ends the run before the windows: its lines are the same bytes in both
// modes and the screen is not touched (no clearing, no reset afterwards).
TEST(MakeConsoleTest, LinesBeforeTheWindowsAreLineModeOnEveryConsole) {
  // On the terminal a window console is made but SetUpWindows is never called, which is what keeps
  // it writing plain lines.
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    CapturingConsoleDevice device;
    device.SetTerminal(terminal);
    device.SetSize(platform::TerminalSize{80, 25});
    FakeEnvironment env{{"TERM", "xterm"}, {"LANG", "en_US.UTF-8"}};
    {
      // The inner scope destroys the console before the bytes are compared, so a reset sent by its
      // destructor would show up as a difference.
      std::unique_ptr<Console> console = MakeConsole(device, env);
      EXPECT_EQ(dynamic_cast<WindowConsole*>(console.get()) != nullptr, terminal);
      console->WriteLine("Invalid Screen Type");
      console->WriteLine("Screen Type should be 1, 2 or 3");
      console->Flush();
    }
    EXPECT_EQ(device.bytes(), "Invalid Screen Type\nScreen Type should be 1, 2 or 3\n");
    // Nothing may be left unflushed once the console is gone.
    EXPECT_EQ(device.flushed(), device.bytes());
  }
}

TEST(MakeConsoleTest, NoColorNotEmptyMeansMonochrome) {
  static const struct {
    std::optional<std::string> no_color;
    // 0x1D is bright magenta on blue, and 0x0F is intense without a colour. An empty NO_COLOR
    // counts as unset, so it keeps 0x1D.
    std::uint8_t frame_attr;
  } kCases[] = {{std::nullopt, 0x1D}, {"", 0x1D}, {"1", 0x0F}, {"yes", 0x0F}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.no_color.value_or("(unset)"));
    CapturingConsoleDevice device;
    device.SetTerminal(true);
    device.SetSize(platform::TerminalSize{80, 25});
    FakeEnvironment env{{"TERM", "xterm"}};
    if (c.no_color) env.Set("NO_COLOR", *c.no_color);
    std::unique_ptr<Console> console = MakeConsole(device, env);
    auto* windows = dynamic_cast<WindowConsole*>(console.get());
    ASSERT_NE(windows, nullptr);
    ASSERT_TRUE(console->SetUpWindows("B"));
    // Cell 1,1 is the frame's top left corner, so its attribute shows which palette was chosen.
    EXPECT_EQ(windows->model().At(1, 1).attr, c.frame_attr);
  }
}

// The frame's first cells and a board byte that is also a frame glyph (0xC4, a single line) as
// each locale's terminal gets them.
TEST(MakeConsoleTest, WindowBytesFollowTheLocalesCodeset) {
  static const struct {
    const char* lc_all;
    std::string frame;  // CheckWindow's top-left corner and the top edge's first cell
    std::string board_c4;
  } kCases[] = {
      {"en_US.UTF-8", "╒═", "─"},
      {"en_US.CP437", "\xD5\xCD", "\xC4"},
      {"C", "+=", "?"},
      {"en_US.ISO-8859-1", "+=", "?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lc_all);
    CapturingConsoleDevice device;
    device.SetTerminal(true);
    device.SetSize(platform::TerminalSize{80, 25});
    FakeEnvironment env{{"TERM", "xterm"}, {"LC_ALL", c.lc_all}};
    std::unique_ptr<Console> console = MakeConsole(device, env);
    ASSERT_NE(dynamic_cast<WindowConsole*>(console.get()), nullptr);
    ASSERT_TRUE(console->SetUpWindows("B"));
    console->Flush();
    // Screen cleared, cursor home, the frame's colours, then its characters.
    EXPECT_NE(device.bytes().find("\x1b[2J\x1b[H\x1b[0;95;44m" + c.frame), std::string::npos)
        << device.bytes();
    // Dropping the setup's bytes keeps the search below from matching anything sent for the
    // frames.
    device.Clear();
    // The brackets pin the byte's neighbours: the three cells share one attribute, so no sequence
    // comes between them.
    console->WriteBoardText("<\xC4>");
    console->Flush();
    EXPECT_NE(device.bytes().find("<" + c.board_c4 + ">"), std::string::npos) << device.bytes();
  }
}

// The glyph table against the C library's own code page 437 converter for the printable bytes
// and against the screen glyphs of the control bytes, which converters map to controls.
TEST(Cp437Test, EveryByteHasItsScreenGlyph) {
  const std::string controls = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  // Walks the literal by bytes while the loop counts glyphs, because the glyphs differ in length.
  std::size_t pos = 0;
  for (int byte = 0; byte < 0x20; ++byte) {
    SCOPED_TRACE(byte);
    const auto lead = static_cast<unsigned char>(controls[pos]);
    // The lead byte gives the length: the blank for byte 0 takes one, ¶ (lead 0xC2) two and ☺
    // (lead 0xE2) three.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(Cp437Glyph(static_cast<unsigned char>(byte)), controls.substr(pos, length));
    pos += length;
  }
  // Ending exactly at the end proves that the literal holds 32 glyphs, none skipped or left over.
  EXPECT_EQ(pos, controls.size());
  EXPECT_EQ(Cp437Glyph(0x7F), "⌂");

  iconv_t cd = iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x20; byte < 0x100; ++byte) {
    // The converter yields the DEL control here rather than a glyph, so 0x7F is checked by hand
    // above.
    if (byte == 0x7F) continue;
    SCOPED_TRACE(byte);
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv advances the pointers and lowers the counts, so they are set afresh for each byte.
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
    // The bytes written are the room used up: for 0xC4 out_left drops from 8 to 5, which leaves a
    // string of three.
    EXPECT_EQ(Cp437Glyph(static_cast<unsigned char>(byte)),
              std::string(out, sizeof out - out_left));
  }
  iconv_close(cd);

  std::string all;
  // One byte of each kind, printable, control and high, shows that the whole-string version uses
  // the screen glyphs too.
  AppendCp437AsUtf8(all, "A\x01\xB3");
  EXPECT_EQ(all, "A☺│");
}

}  // namespace
}  // namespace joinbul3::screen
