/*
 * Drives a WindowConsole against a capturing device and checks two results: the screen model, read
 * back as glyph and attribute pictures, and the terminal bytes that reach the device. Each test
 * builds the console from ModelSetup and calls SetUpWindows before it writes, because the text has
 * to land in the interior of MainWindow. The layout, wrap, scroll and failure tests read the model
 * and so need no refresh. The timing tests replace the fixed clock with one they move or count,
 * then compare the length of the captured bytes before and after a step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "scan/scan_console.h"
#include "screen/window_console.h"
#include "screen_picture.h"
#include "support/fakes.h"

namespace joinbul3::screen {
namespace {

using joinbul3::testing::CapturingConsoleDevice;
using testing::AttributePicture;
using testing::GlyphPicture;
using testing::GlyphRow;

// These 36 characters centre in the 77 interior columns as 20 blanks, the text and 21 blanks,
// which is the second row of kTwoWindows. A banner of another length would change that picture and
// the place where the failure message starts in WindowFailures.
constexpr const char* kBanner = "JOINBUL3 New User Bulletin Generator";

// The memory budget keeps its default here; WindowFailures sets it afterwards. Tests about refresh
// timing must replace the clock, since with this one no time ever passes and no refresh falls due.
WindowConsoleSetup ModelSetup(int columns, int rows, bool monochrome = false) {
  WindowConsoleSetup setup;
  setup.columns = columns;
  setup.rows = rows;
  setup.monochrome = monochrome;
  setup.charset = Charset::kUtf8;
  // A clock that never moves: only Flush reaches the device.
  setup.clock = [] { return std::chrono::steady_clock::time_point{}; };
  return setup;
}

// There are 25 rows of 80 cells, each closed by a line feed. The frames fill columns 1 to 79 and
// leave column 80 blank, the upper window takes rows 1 to 5, MainWindow rows 6 to 24, and row 25
// stays empty. The interior of MainWindow is therefore 77 columns by 17 rows, screen rows 7 to 23.
const char* const kTwoWindows =
    "╒═════════════════════════════════════════════════════════════════════════════╕ \n"
    "│                    JOINBUL3 New User Bulletin Generator                     │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "╘═════════════════════════════════════════════════════════════════════════════╛ \n"
    "╒═════════════════════════════════════════════════════════════════════════════╕ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "│                                                                             │ \n"
    "╘═════════════════════════════════════════════════════════════════════════════╛ \n"
    "                                                                                \n";

// F frame, i interior, s start attribute (ClearScreen's and the shadow's 0x07).
const char* const kTwoWindowsAttributes =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFs\n"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiFs\n"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFs\n"
    "ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss\n";

// The glyphs must be the same in both modes, so one glyph picture serves both cases and the
// attributes alone differ.
TEST(WindowConsoleTest, TwoWindowsOn80x25InColourAndMonochrome) {
  static const struct {
    const char* name;
    bool monochrome;
    // Maps an attribute byte to its letter in the picture. A map holds one letter for each key, so
    // the monochrome legend can't tell 'i' from 's', both 0x07, and the expected picture is
    // rewritten to match.
    std::map<std::uint8_t, char> legend;
  } kCases[] = {
      {"colour", false, {{0x1D, 'F'}, {0x70, 'i'}, {0x07, 's'}}},
      {"monochrome", true, {{0x0F, 'F'}, {0x07, 'i'}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    WindowConsole console(device, ModelSetup(80, 25, c.monochrome));
    ASSERT_TRUE(console.SetUpWindows(kBanner));
    EXPECT_EQ(GlyphPicture(console.model()), kTwoWindows);
    std::string attributes = kTwoWindowsAttributes;
    if (c.monochrome) {
      // Interior, shadow and start attribute are all 0x07 on a monochrome screen.
      for (char& ch : attributes) {
        if (ch == 's') ch = 'i';
      }
    }
    EXPECT_EQ(AttributePicture(console.model(), c.legend), attributes);
    // MainWindow is current, its cursor at the top left of the interior.
    EXPECT_EQ(console.WindowWhereXY().column, 1);
    EXPECT_EQ(console.WindowWhereXY().row, 1);
    // The model counts in screen cells and WindowWhereXY in cells of the interior. The frame's
    // corner is at column 1, row 6, so window position 1,1 is screen position 2,7.
    EXPECT_EQ(console.model().cursor_column(), 2);
    EXPECT_EQ(console.model().cursor_row(), 7);
  }
}

// ScreenGotoXY takes screen coordinates, so it can put the cursor on row 24, the bottom frame row
// of MainWindow, which no window position reaches.
TEST(WindowConsoleTest, CursorEndsOnRow24) {
  CapturingConsoleDevice device;
  WindowConsole console(device, ModelSetup(80, 25));
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  console.WriteLine("Reading MAKEWILD.DAT...");
  console.LineEnd();
  console.ScreenGotoXY(1, 24);
  EXPECT_EQ(console.model().cursor_column(), 1);
  EXPECT_EQ(console.model().cursor_row(), 24);
  // The clock stands still, so the bytes have to be asked for. The cursor move to row 24 takes 7
  // bytes and the sequence that shows the cursor 6, hence the 13 compared below.
  console.Flush();
  const std::string& bytes = device.bytes();
  // The last refresh leaves the visible cursor there.
  EXPECT_EQ(bytes.substr(bytes.size() - 13), "\x1b[24;1H\x1b[?25h");
  // The bottom frame row is not touched by the move.
  EXPECT_EQ(GlyphRow(console.model(), 24), "╘" + [] {
    std::string s;
    for (int i = 0; i < 77; ++i) s += "═";
    return s;
  }() + "╛");
}

// Returns the 17 interior rows of MainWindow without frame and trailing blanks; index 0 is screen
// row 7. Both windows must be up, because the frame is cut off by byte count and not looked for.
// The cut also relies on GlyphRow dropping the blank column 80: with that blank kept, the last
// three bytes would not be the frame character.
std::vector<std::string> MainRows(const ScreenModel& model) {
  std::vector<std::string> rows;
  for (int row = 7; row <= 23; ++row) {
    std::string line = GlyphRow(model, row);
    // Strip the frame: "│" is three bytes in UTF-8.
    line = line.substr(3, line.size() - 6);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

// After 76 characters the cursor still stands in column 77, so the line end leads to row 2. After
// 77 it is already on row 2, and the line end leaves that row empty and goes to row 3. With 82
// characters, five go over to row 2 and the line end again leads to row 3.
TEST(WindowConsoleTest, LongLinesWrapAtTheLastColumn) {
  static const struct {
    const char* name;
    int length;
    std::vector<std::string> rows;  // first rows of MainWindow
    int cursor_row;
  } kCases[] = {
      {"76 characters", 76, {std::string(76, 'x')}, 2},
      // The 77th character moves the cursor on at once; the line end adds one more row.
      {"77 characters", 77, {std::string(77, 'x'), ""}, 3},
      {"82 characters", 82, {std::string(77, 'x'), "xxxxx"}, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    WindowConsole console(device, ModelSetup(80, 25));
    ASSERT_TRUE(console.SetUpWindows(kBanner));
    console.WriteLine(std::string(static_cast<std::size_t>(c.length), 'x'));
    std::vector<std::string> rows = MainRows(console.model());
    // Cuts the 17 rows down to those the case lists; the rows below them are not compared.
    rows.resize(c.rows.size());
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(console.WindowWhereXY().row, c.cursor_row);
    EXPECT_EQ(console.WindowWhereXY().column, 1);
  }
}

TEST(WindowConsoleTest, MoreThan17LinesScrollMainWindowOnly) {
  static const struct {
    int lines;
    int first_shown;  // the line on the interior's first row
  } kCases[] = {{16, 1}, {17, 2}, {20, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    CapturingConsoleDevice device;
    WindowConsole console(device, ModelSetup(80, 25));
    ASSERT_TRUE(console.SetUpWindows(kBanner));
    for (int i = 1; i <= c.lines; ++i) console.WriteLine("Line " + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = c.first_shown; i <= c.lines; ++i) expected.push_back("Line " + std::to_string(i));
    // Each case leaves 16 lines in view, for example 5 to 20, and resize adds the empty string for
    // the blank row where the cursor waits.
    expected.resize(17);
    EXPECT_EQ(MainRows(console.model()), expected);
    // Every row outside MainWindow's interior is as the set-up left it.
    const std::string picture = GlyphPicture(console.model());
    std::string expected_picture = kTwoWindows;
    // One byte offset serves both pictures. The frame characters take three bytes, but the written
    // lines replace blanks with ASCII characters one for one, so every row must end at the same
    // offset in both; the ASSERT guards this before the offset is used again.
    std::size_t pos = 0;
    for (int row = 1; row <= 25; ++row) {
      const std::size_t end_actual = picture.find('\n', pos);
      const std::size_t end_expected = expected_picture.find('\n', pos);
      ASSERT_EQ(end_actual, end_expected) << "row " << row;
      if (row < 7 || row > 23) {
        EXPECT_EQ(picture.substr(pos, end_actual - pos),
                  expected_picture.substr(pos, end_expected - pos))
            << "row " << row;
      }
      pos = end_actual + 1;
    }
  }
}


// The lead "Reading UserName = " takes 19 columns, so the 26 letters fill columns 20 to 45. The
// second text writes AL and 13 blanks over columns 20 to 34, which covers A to O and leaves P to Z
// standing. Each progress text puts the cursor back where it began, so the next output starts on
// the same row.
TEST(WindowConsoleTest, StatusLineIsCoveredByTheNextText) {
  CapturingConsoleDevice device;
  WindowConsole console(device, ModelSetup(80, 25));
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  console.WriteLine("Reading MAKEWILD.DAT...");
  scan::WriteProgressText(console, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  scan::WriteProgressText(console, "AL");
  // The longer earlier text shows beyond the new one's end.
  EXPECT_EQ(MainRows(console.model())[1],
            "Reading UserName = AL" + std::string(13, ' ') + "PQRSTUVWXYZ");
  EXPECT_EQ(console.WindowWhereXY().column, 1);
  EXPECT_EQ(console.WindowWhereXY().row, 2);
  // A listing line covers it from the first column.
  console.WriteBoardText("AL");
  // The parts add up to 2 + 28 + 9 + 21 + 8 = 68 columns, more than the 58 the longest progress
  // text used with its blanks, so nothing of it is left on the row.
  console.Write(std::string(28, ' '));
  console.WriteBoardText("Somewhere");
  console.Write(std::string(21, ' '));
  console.WriteLine("03/02/91");
  scan::WriteProgressText(console, "BO");
  const std::vector<std::string> rows = MainRows(console.model());
  EXPECT_EQ(rows[1], "AL" + std::string(28, ' ') + "Somewhere" + std::string(21, ' ') + "03/02/91");
  EXPECT_EQ(rows[2], "Reading UserName = BO");
  EXPECT_EQ(console.WindowWhereXY().row, 3);
}

// Control bytes in board text must not act as controls: CR, LF and ESC each take one cell and show
// their code page 437 glyph. Five bytes thus leave the cursor in column 6 of the same row.
TEST(WindowConsoleTest, BoardBytesAreCharactersOnTheScreen) {
  CapturingConsoleDevice device;
  WindowConsole console(device, ModelSetup(80, 25));
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  console.WriteBoardText("A\r\nB\x1b");
  EXPECT_EQ(MainRows(console.model())[0], "A♪◙B←");
  EXPECT_EQ(console.WindowWhereXY().column, 6);
}

// The first three cases fail on the first window and the last on the second. A frame needs 79
// columns, so 78 are too few; 4 rows can't hold the 5 of CheckWindow; 23 rows hold CheckWindow but
// not MainWindow, which reaches row 24. The empty string that closes each list checks that the row
// after the output is blank.
TEST(WindowConsoleTest, WindowFailures) {
  static const struct {
    const char* name;
    int columns;
    int rows;
    // The size cases run with unlimited memory, and the memory case on a full 80 x 25 screen, so
    // each failure has one cause.
    std::size_t memory;
    std::vector<std::string> screen_rows;  // the first rows of the screen, trailing blanks cut
  } kCases[] = {
      {"78 x 25", 78, 25, WindowFacility::kUnlimited,
       {"Failure Status = 8100", "CheckWindow Setup Failed", ""}},
      {"80 x 4", 80, 4, WindowFacility::kUnlimited,
       {"Failure Status = 8100", "CheckWindow Setup Failed", ""}},
      {"no memory", 80, 25, 100, {"Failure Status = 8", "CheckWindow Setup Failed", ""}},
      // The banner leaves CheckWindow's cursor in its last column: the message starts there
      // and wraps to the next row.
      {"80 x 23", 80, 23, WindowFacility::kUnlimited,
       {"┌─────────────────────────────────────────────────────────────────────────────┐",
        "│                    JOINBUL3 New User Bulletin Generator                    M│█",
        "│ainWindow Setup Failed                                                       │█",
        "│                                                                             │█",
        "└─────────────────────────────────────────────────────────────────────────────┘█",
        " ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
        ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturingConsoleDevice device;
    WindowConsoleSetup setup = ModelSetup(c.columns, c.rows);
    setup.memory_budget = c.memory;
    WindowConsole console(device, setup);
    EXPECT_FALSE(console.SetUpWindows(kBanner));
    for (std::size_t i = 0; i < c.screen_rows.size(); ++i) {
      EXPECT_EQ(GlyphRow(console.model(), static_cast<int>(i) + 1), c.screen_rows[i]) << i;
    }
  }
}

// Output collects in the model and goes to the device when enough time has passed since the last
// refresh: 20 ms are too few here, 40 ms are enough. Flush sends what is pending without regard to
// the clock.
TEST(WindowConsoleTest, RefreshesAreCoalescedUntilDueOrFlushed) {
  CapturingConsoleDevice device;
  WindowConsoleSetup setup = ModelSetup(80, 25);
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads the test's variable by reference, so adding to now moves the console's time.
  // Both now and the device are declared before the console and outlive it, which matters because
  // its destructor still renders.
  setup.clock = [&now] { return now; };
  WindowConsole console(device, setup);
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  console.WriteLine("one");
  EXPECT_EQ(device.bytes(), "");
  now += std::chrono::milliseconds(20);
  console.WriteLine("two");
  EXPECT_EQ(device.bytes(), "");
  now += std::chrono::milliseconds(20);
  console.WriteLine("three");  // 40 ms after the start: due
  EXPECT_NE(device.bytes().find("three"), std::string::npos);
  // Equal contents show that the refresh also flushed the device and left no bytes waiting there.
  EXPECT_EQ(device.flushed(), device.bytes());
  const std::size_t after_first = device.bytes().size();
  console.WriteLine("four");
  EXPECT_EQ(device.bytes().size(), after_first);
  console.Flush();
  // The search starts behind the first refresh, so a match must come from this flush.
  EXPECT_NE(device.bytes().find("four", after_first), std::string::npos);
  EXPECT_EQ(device.flushed(), device.bytes());
  // Nothing new: a flush sends nothing.
  const std::size_t after_flush = device.bytes().size();
  console.Flush();
  EXPECT_EQ(device.bytes().size(), after_flush);
}

// A progress text is several calls, made for each user of a scan, so the clock must not be read in
// every one of them. Three rounds of four writing and moving calls may cost three reads, and a
// WriteLine costs one more.
TEST(WindowConsoleTest, TheClockIsReadOncePerProgressText) {
  CapturingConsoleDevice device;
  WindowConsoleSetup setup = ModelSetup(80, 25);
  int reads = 0;
  setup.clock = [&reads] {
    ++reads;
    return std::chrono::steady_clock::time_point{};
  };
  WindowConsole console(device, setup);
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  // Construction and set-up may read the clock as well; counting from here keeps the test
  // independent of how often they do.
  const int before = reads;
  for (int i = 0; i < 3; ++i) {
    const CursorPosition at = console.WindowWhereXY();
    console.Write("Reading UserName = ");
    console.WriteBoardText("ALICE SMITH");
    console.Write("             ");
    console.WindowGotoXY(at.column, at.row);
  }
  EXPECT_EQ(reads - before, 3);
  console.WriteLine("done");
  EXPECT_EQ(reads - before, 4);
}

// On the test's clock, "half" is rendered at 40 ms and the empty render comes at 80 ms. The write
// at 90 ms is then 10 ms after the restart and has to wait; counted from 40 ms it would be 50 ms
// late and go out at once. At 120 ms the refresh is due again.
TEST(WindowConsoleTest, TextsGoOutWhenCompleteAndAnEmptyRenderRestartsTheTimer) {
  CapturingConsoleDevice device;
  WindowConsoleSetup setup = ModelSetup(80, 25);
  auto now = std::chrono::steady_clock::time_point{};
  setup.clock = [&now] { return now; };
  WindowConsole console(device, setup);
  ASSERT_TRUE(console.SetUpWindows(kBanner));
  now += std::chrono::milliseconds(40);
  console.Write("half");  // due, but the text is not complete yet
  EXPECT_EQ(device.bytes(), "");
  const CursorPosition at = console.WindowWhereXY();
  EXPECT_EQ(device.bytes(), "");
  // This goes to the position the cursor already has, so nothing moves, but the call marks the
  // text as complete and lets the due refresh out. Write and WindowWhereXY don't, which keeps
  // half-written progress texts off the terminal.
  console.WindowGotoXY(at.column, at.row);
  EXPECT_NE(device.bytes().find("half"), std::string::npos);
  const std::size_t after_first = device.bytes().size();

  now += std::chrono::milliseconds(40);
  console.WindowGotoXY(at.column, at.row);  // due, nothing new: the timer restarts here
  EXPECT_EQ(device.bytes().size(), after_first);
  now += std::chrono::milliseconds(10);
  console.WriteLine("soon");
  EXPECT_EQ(device.bytes().size(), after_first);
  now += std::chrono::milliseconds(30);
  console.ScreenGotoXY(1, 24);  // 40 ms after the empty render: due
  EXPECT_NE(device.bytes().find("soon", after_first), std::string::npos);
  EXPECT_EQ(device.flushed(), device.bytes());
}

TEST(WindowConsoleTest, DestructionRendersAndResetsTheTerminal) {
  CapturingConsoleDevice device;
  {
    // The inner block ends the console's life before the checks. Since its clock never moves and
    // Flush is not called, the text can reach the device through the destructor alone.
    WindowConsole console(device, ModelSetup(80, 25));
    ASSERT_TRUE(console.SetUpWindows(kBanner));
    console.WriteLine("last words");
  }
  const std::string& bytes = device.bytes();
  EXPECT_NE(bytes.find("last words"), std::string::npos);
  // The last 10 bytes are the attribute reset, 4 bytes, and the sequence that shows the cursor, 6
  // bytes. They must come after the final render, or the shell would go on in the window's
  // colours.
  EXPECT_EQ(bytes.substr(bytes.size() - 10), "\x1b[0m\x1b[?25h");
  EXPECT_EQ(device.flushed(), bytes);
}

}  // namespace
}  // namespace joinbul3::screen
