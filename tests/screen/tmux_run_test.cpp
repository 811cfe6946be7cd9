// The real program on a real terminal: joinbul3 in a tmux pane of 80 x 25 on boards from the
// board writer, the pane's screen captured with and without its colours. What MainWindow shows
// is checked against the same run in line mode, played onto a 77 x 17 grid by the window rules.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fake_time.h"
#include "support/shell_quote.h"
#include "support/text_lines.h"
#include "support/tmux.h"
#include "fake_terminal.h"
#include "support/temp_dir.h"

namespace joinbul3::screen {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::Have;
using joinbul3::testing::Shell;
using joinbul3::testing::ShellQuote;
using joinbul3::testing::Tmux;
using joinbul3::testing::ScopedTempDir;
using testing::FakeTerminal;

// The shell words that put the program under a fake clock (see support/fake_time.h).
std::string FakeTimePrefix() {
  std::string out;
  for (const auto& [name, value] : joinbul3::testing::FakeTimeVariables("1991-03-15 10:00:00")) {
    out += name + "=" + ShellQuote(value) + " ";
  }
  return out;
}


std::vector<std::string> Characters(const std::string& text) {
  return joinbul3::testing::Utf8Characters(text);
}
std::vector<std::string> Lines(const std::string& text) { return joinbul3::testing::SplitLines(text); }
using joinbul3::testing::RightTrim;

// Line-mode output (UTF-8, the banner line first) as MainWindow shows it: 77 columns, 17 rows,
// a line end is CR LF, a character in the last column moves on at once, LF on the last row
// scrolls. Rows come back with trailing blanks cut.
std::vector<std::string> PlayIntoMainWindow(const std::string& line_mode) {
  constexpr int kColumns = 77;
  constexpr int kRows = 17;
  std::vector<std::vector<std::string>> grid(kRows, std::vector<std::string>(kColumns, " "));
  int column = 0;
  int row = 0;
  const auto line_feed = [&] {
    if (row < kRows - 1) {
      ++row;
    } else {
      grid.erase(grid.begin());
      grid.emplace_back(kColumns, " ");
    }
  };
  const std::string body = line_mode.substr(line_mode.find('\n') + 1);
  for (const std::string& c : Characters(body)) {
    if (c == "\r") {
      column = 0;
    } else if (c == "\n") {
      column = 0;
      line_feed();
    } else {
      grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = c;
      if (++column == kColumns) {
        column = 0;
        line_feed();
      }
    }
  }
  std::vector<std::string> rows;
  for (const auto& cells : grid) {
    std::string text;
    for (const std::string& cell : cells) text += cell;
    rows.push_back(RightTrim(text));
  }
  return rows;
}

// Cells 2 to 78 of a captured row: the interior between the frame characters.
std::string Interior(const std::string& captured_row) {
  const std::vector<std::string> cells = Characters(captured_row);
  std::string text;
  for (std::size_t i = 1; i < 78 && i < cells.size(); ++i) text += cells[i];
  return RightTrim(text);
}

std::string Repeat(const std::string& glyph, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

bool WaitFor(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(file);
}

std::string Program() { return ShellQuote(JOINBUL3_BINARY); }

class TmuxRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("tmux") || !joinbul3::testing::HaveLibFakeTime()) {
      GTEST_SKIP() << "tmux and libfaketime are needed";
    }
  }

  // A board of the writer in `dir` for March 1991: the demo, or a generated one (`options`
  // then say how large).
  static void WriteBoard(const fs::path& dir, const std::string& kind,
                         const std::string& options = "") {
    int status = 0;
    Shell(ShellQuote(JOINBUL3_BOARDWRITER) + " " + kind + " " + ShellQuote(dir.string()) + " " + options +
              " --year 1991 --month 3 >/dev/null",
          &status);
    ASSERT_EQ(status, 0);
  }

  // A demo board in each of the new directories `first` and `second`: a piped run on one and the
  // same run in a pane on the other leave their bulletins apart.
  static void WriteTwoDemoBoards(const fs::path& first, const fs::path& second) {
    fs::create_directories(first);
    fs::create_directories(second);
    ASSERT_NO_FATAL_FAILURE(WriteBoard(first, "demo"));
    ASSERT_NO_FATAL_FAILURE(WriteBoard(second, "demo"));
  }

  // The shell words that run joinbul3 `type` BULL1 with `env` under the fake clock.
  static std::string Joinbul3Command(const std::string& env, int type) {
    return env + " " + FakeTimePrefix() + Program() + " " + std::to_string(type) + " BULL1";
  }

  // Runs joinbul3 `type` BULL1 with `env` in `dir`, its output to a pipe; returns that output.
  static std::string RunPiped(const fs::path& dir, const std::string& env, int type) {
    return Shell("cd " + ShellQuote(dir.string()) + " && " + Joinbul3Command(env, type));
  }

  // Runs joinbul3 2 BULL1 on a demo board in window mode and waits for its end; the pane stays.
  void RunInPane(Tmux& tmux, const fs::path& dir, const std::string& env) {
    ASSERT_TRUE(tmux.Start("cd " + ShellQuote(dir.string()) + " && " +
                           Joinbul3Command("LANG=C.UTF-8 TERM=xterm " + env, 2) +
                           "; echo $? > STATUS; sleep 600"));
    ASSERT_TRUE(WaitFor(dir / "STATUS"));
    // The shell writes the file after the program's last byte went to the pane; give tmux a
    // moment to take them in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Shell("cat " + ShellQuote((dir / "STATUS").string())), "0\n");
  }

  // Runs joinbul3 `type` BULL1 with `env` in a pane `columns` wide, recording every byte it sends
  // to the pane (the program waits until the recording runs), and waits until the recording ends
  // with `tail`. The pane stays.
  std::string RunRecorded(Tmux& tmux, const fs::path& dir, const std::string& env, int type,
                          int columns, std::string_view tail) {
    const fs::path go = dir / "GO";
    const fs::path record = dir / "PANE.OUT";
    const std::string command = "cd " + ShellQuote(dir.string()) +
                                " && while [ ! -e GO ]; do sleep 0.01; done; " +
                                Joinbul3Command("LANG=C.UTF-8 TERM=xterm " + env, type) +
                                "; echo $? > STATUS; sleep 600";
    if (!tmux.Start(command, columns)) {
      ADD_FAILURE() << "tmux did not start";
      return "";
    }
    if (!tmux.RecordOutput(record)) {
      ADD_FAILURE() << "tmux did not record";
      return "";
    }
    std::ofstream(go).put('\n');
    EXPECT_TRUE(WaitFor(dir / "STATUS"));
    EXPECT_EQ(Shell("cat " + ShellQuote((dir / "STATUS").string())), "0\n");
    std::string bytes;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(record, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (bytes.ends_with(tail)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(bytes.ends_with(tail)) << bytes;
    // The pane's screen may take in the last bytes a moment after the recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return bytes;
  }
};

TEST_F(TmuxRunTest, WindowsShowTheRunAsLineModeWritesIt) {
  ScopedTempDir temp;
  const fs::path line_dir = temp.path() / "line";
  const fs::path window_dir = temp.path() / "window";
  ASSERT_NO_FATAL_FAILURE(WriteTwoDemoBoards(line_dir, window_dir));
  const std::string line_mode = RunPiped(line_dir, "LANG=C.UTF-8", 2);
  ASSERT_NE(line_mode.find("There have been "), std::string::npos) << line_mode;

  Tmux tmux(temp.path());
  ASSERT_NO_FATAL_FAILURE(RunInPane(tmux, window_dir, ""));
  const std::vector<std::string> rows = Lines(tmux.Capture(false));
  ASSERT_GE(rows.size(), 24u);
  const std::string rule = Repeat("═", 77);
  EXPECT_EQ(RightTrim(rows[0]), "╒" + rule + "╕");
  EXPECT_EQ(RightTrim(rows[1]), "│" + std::string(20, ' ') +
                                    "JOINBUL3 New User Bulletin Generator" + std::string(21, ' ') +
                                    "│");
  EXPECT_EQ(RightTrim(rows[2]), "│" + std::string(77, ' ') + "│");
  EXPECT_EQ(RightTrim(rows[3]), "│" + std::string(77, ' ') + "│");
  EXPECT_EQ(RightTrim(rows[4]), "╘" + rule + "╛");
  EXPECT_EQ(RightTrim(rows[5]), "╒" + rule + "╕");
  EXPECT_EQ(RightTrim(rows[23]), "╘" + rule + "╛");
  // MainWindow holds what line mode wrote, as the window rules place it.
  const std::vector<std::string> expected = PlayIntoMainWindow(line_mode);
  for (int row = 7; row <= 23; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Interior(rows[static_cast<std::size_t>(row - 1)]),
              expected[static_cast<std::size_t>(row - 7)]);
  }
  // The listing, the sorting message and the summary are among them.
  const std::string summary = "There have been ";
  bool found_summary = false;
  for (const std::string& row : expected) found_summary |= row.find(summary) != std::string::npos;
  EXPECT_TRUE(found_summary);
  // The cursor stands in column 1 of row 24 (tmux counts from 0).
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y}"), "0,23");
}

TEST_F(TmuxRunTest, FrameAndInteriorColoursInColourAndMonochrome) {
  static const struct {
    const char* name;
    const char* env;
    int frame_fg, frame_bg, interior_fg, interior_bg;
    bool frame_bold;
  } kCases[] = {
      {"colour", "", 95, 44, 30, 47, false},  // light magenta on blue, black on light grey
      // 0x0F intense and 0x07 normal, in the terminal's own colours.
      {"monochrome", "NO_COLOR=1", 39, 49, 39, 49, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    ASSERT_NO_FATAL_FAILURE(WriteBoard(temp.path(), "demo"));
    Tmux tmux(temp.path());
    ASSERT_NO_FATAL_FAILURE(RunInPane(tmux, temp.path(), c.env));
    FakeTerminal terminal(80, 25);
    const std::vector<std::string> rows = Lines(tmux.Capture(true));
    for (std::size_t i = 0; i < rows.size() && i < 25; ++i) {
      terminal.Feed("\x1b[" + std::to_string(i + 1) + ";1H" + rows[i]);
    }
    static const struct {
      int column, row;
      bool frame;
    } kCells[] = {{1, 1, true},   {40, 1, true}, {79, 5, true},   {1, 6, true},
                  {79, 24, true}, {1, 15, true}, {79, 15, true},  {2, 2, false},
                  {78, 4, false}, {2, 7, false}, {40, 20, false}, {78, 23, false}};
    for (const auto& cell : kCells) {
      SCOPED_TRACE(std::to_string(cell.column) + "," + std::to_string(cell.row));
      const testing::TerminalCell& shown = terminal.At(cell.column, cell.row);
      EXPECT_EQ(shown.foreground, cell.frame ? c.frame_fg : c.interior_fg);
      EXPECT_EQ(shown.background, cell.frame ? c.frame_bg : c.interior_bg);
      EXPECT_EQ(shown.bold, cell.frame && c.frame_bold);
    }
  }
}

TEST_F(TmuxRunTest, CtrlCRestoresTheTerminalAndEndsByTheSignal) {
  ScopedTempDir temp;
  ASSERT_NO_FATAL_FAILURE(WriteBoard(temp.path(), "generate", "--users 100000 --new 10"));
  Tmux tmux(temp.path());
  const fs::path status_file = temp.path() / "STATUS";
  std::string status;
  // A run that ended before the interrupt came (status 0) is too quick to tell anything: try
  // again, a few times.
  for (int attempt = 0; attempt < 3 && (attempt == 0 || status == "0\n"); ++attempt) {
    std::error_code ignored;
    fs::remove(status_file, ignored);
    tmux.Kill();
    // The shell survives the interrupt and prints a mark after the program; the mark must come
    // out in the terminal's default colours. No faketime here: its wrapper process would die of
    // the same ^C and let the shell print the mark before the program has reset the terminal.
    ASSERT_TRUE(tmux.Start("trap : INT; cd " + ShellQuote(temp.path().string()) +
                           " && LANG=C.UTF-8 TERM=xterm " + Program() +
                           " 1 BULL1; echo $? > STATUS; printf AFTER; sleep 600"));
    bool scanning = false;
    for (int i = 0; i < 3000 && !scanning; ++i) {
      scanning = tmux.Capture(false).find("Reading UserName = ") != std::string::npos;
      if (!scanning) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(scanning);
    tmux.SendKeys("C-c");
    ASSERT_TRUE(WaitFor(status_file));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = Shell("cat " + ShellQuote(status_file.string()));
  }
  EXPECT_EQ(status, "130\n");  // 128 + SIGINT
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1");
  FakeTerminal terminal(80, 25);
  const std::vector<std::string> rows = Lines(tmux.Capture(true));
  bool found = false;
  for (std::size_t i = 0; i < rows.size() && i < 25; ++i) {
    terminal.Feed("\x1b[" + std::to_string(i + 1) + ";1H" + rows[i]);
    const std::size_t at = rows[i].find("AFTER");
    if (at == std::string::npos) continue;
    found = true;
    // The pen in force where the mark is: take it from the fake terminal's cell.
    const std::vector<std::string> cells = Characters(Lines(tmux.Capture(false))[i]);
    for (std::size_t column = 0; column + 5 <= cells.size(); ++column) {
      if (cells[column] != "A" || cells[column + 1] != "F") continue;
      const testing::TerminalCell& shown =
          terminal.At(static_cast<int>(column) + 1, static_cast<int>(i) + 1);
      EXPECT_EQ(shown.foreground, 39);
      EXPECT_EQ(shown.background, 49);
    }
  }
  EXPECT_TRUE(found);
}

// The lines of a text, trailing blanks cut, without the empty lines at its end.
std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines) line = RightTrim(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Line mode on a terminal narrower than the progress texts (most demo names make them longer
// than 40): each is cut to 39 characters, so its CR rewinds all of it and whatever comes next
// covers it. Screen type 3 ends the scan with "Sorting New Users in Alphabetical Order", 39
// characters, which covers the last one whole. The pane then holds exactly the lines a pipe
// gets: no row left behind by a wrapped progress text, every listing line whole.
TEST_F(TmuxRunTest, ProgressTextRewritesItselfOnANarrowTerminal) {
  ScopedTempDir temp;
  const fs::path pipe_dir = temp.path() / "pipe";
  const fs::path pane_dir = temp.path() / "pane";
  ASSERT_NO_FATAL_FAILURE(WriteTwoDemoBoards(pipe_dir, pane_dir));
  const std::string piped = RunPiped(pipe_dir, "LANG=C.UTF-8", 3);
  const std::vector<std::string> lines = TrimmedLines(piped);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(piped.find('\r'), std::string::npos);  // no progress texts in a pipe

  Tmux tmux(temp.path());
  // The terminal turns each LF into CR LF.
  const std::string sent = RunRecorded(tmux, pane_dir, "", 3, 40,
                                       Lines(piped).back() + "\r\n\r\n");
  EXPECT_EQ(TrimmedLines(tmux.CaptureJoinedLines()), lines);
  // Every user's progress text reached the terminal, none longer than 39 characters.
  const std::string lead = "Reading UserName = ";
  int texts = 0;
  int cut = 0;
  for (std::size_t at = sent.find(lead); at != std::string::npos; at = sent.find(lead, at + 1)) {
    const std::size_t end = sent.find('\r', at);
    ASSERT_NE(end, std::string::npos);
    const std::size_t length = Characters(sent.substr(at, end - at)).size();
    EXPECT_LE(length, 39u) << sent.substr(at, end - at);
    ++texts;
    cut += length == 39 ? 1 : 0;
  }
  EXPECT_EQ(texts, 300);  // the demo board's users
  EXPECT_GT(cut, 0);
}

// A terminal of neither UTF-8 nor code page 437 (LC_ALL=C in a UTF-8 pane): the frames in ASCII
// stand-ins, the board's bytes outside printable ASCII as '?', and no byte above 127 sent.
TEST_F(TmuxRunTest, AsciiFramesUnderTheCLocale) {
  ScopedTempDir temp;
  const fs::path pipe_dir = temp.path() / "pipe";
  const fs::path pane_dir = temp.path() / "pane";
  ASSERT_NO_FATAL_FAILURE(WriteTwoDemoBoards(pipe_dir, pane_dir));
  // A pipe gets the same text as the pane: the locale decides, not the device.
  std::string piped = RunPiped(pipe_dir, "LC_ALL=C", 2);
  ASSERT_NE(piped.find("There have been "), std::string::npos) << piped;

  Tmux tmux(temp.path());
  const std::string sent = RunRecorded(tmux, pane_dir, "LC_ALL=C", 2, 80, "\x1b[0m\x1b[?25h");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(sent[i]), 0x80) << "byte " << i;
  }
  const std::vector<std::string> rows = Lines(tmux.Capture(false));
  ASSERT_GE(rows.size(), 24u);
  const std::string rule = "+" + std::string(77, '=') + "+";
  for (const int row : {1, 5, 6, 24}) {
    EXPECT_EQ(RightTrim(rows[static_cast<std::size_t>(row - 1)]), rule) << "row " << row;
  }
  for (int row = 2; row <= 23; ++row) {
    if (row == 5 || row == 6) continue;
    const std::string& text = rows[static_cast<std::size_t>(row - 1)];
    ASSERT_GE(text.size(), 79u) << "row " << row;
    EXPECT_EQ(text[0], '|') << "row " << row;
    EXPECT_EQ(text[78], '|') << "row " << row;
  }
  EXPECT_EQ(RightTrim(rows[1]), "|" + std::string(20, ' ') +
                                    "JOINBUL3 New User Bulletin Generator" + std::string(21, ' ') +
                                    "|");
  // The pipe got printable ASCII only, and MainWindow holds what it got.
  for (std::size_t i = 0; i < piped.size(); ++i) {
    const auto b = static_cast<unsigned char>(piped[i]);
    ASSERT_TRUE(piped[i] == '\n' || (b >= 0x20 && b <= 0x7E)) << "byte " << i << " of the pipe";
  }
  const std::vector<std::string> expected = PlayIntoMainWindow(piped);
  bool masked_name = false;
  for (int row = 7; row <= 23; ++row) {
    SCOPED_TRACE(row);
    const std::string interior = Interior(rows[static_cast<std::size_t>(row - 1)]);
    EXPECT_EQ(interior, expected[static_cast<std::size_t>(row - 7)]);
    masked_name |= interior.find('?') != std::string::npos;
  }
  EXPECT_TRUE(masked_name);  // the demo's names with code page 437 letters are among them
}

}  // namespace
}  // namespace joinbul3::screen
