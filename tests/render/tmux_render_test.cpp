// joinbul3-render --utf8 on a real terminal: the bulletins of the callers' board shown in a tmux
// pane of 80 columns read as the .BBS (decoded by iconv), each glyph in the colour the .SCR
// gives it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "render/caller_board.h"
#include "screen/fake_terminal.h"
#include "support/fake_time.h"
#include "support/shell.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tmux.h"

namespace joinbul3::render {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::Have;
using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::RightTrim;
using joinbul3::testing::ScopedTempDir;
using joinbul3::testing::ShellQuote;
using joinbul3::testing::SplitLines;
using joinbul3::testing::Tmux;
using joinbul3::testing::Utf8Characters;
using screen::testing::FakeTerminal;

constexpr int kPaneRows = 40;
constexpr const char* kEndMark = "[the render ended with status ";

// The .BBS as an 80-column terminal shows it: each line in rows of 80 characters, trailing
// blanks cut (as the pane's capture cuts them).
std::vector<std::string> ExpectedRows(const fs::path& bbs) {
  const std::vector<std::string> lines = SplitLines(testing::Cp437FileAsUtf8(bbs), "\r\n");
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    const std::vector<std::string> glyphs = Utf8Characters(line);
    for (std::size_t at = 0; at == 0 || at < glyphs.size(); at += 80) {
      std::string row;
      for (std::size_t i = at; i < glyphs.size() && i < at + 80; ++i) row += glyphs[i];
      rows.push_back(RightTrim(row));
    }
  }
  return rows;
}

struct Pen {
  int foreground;  // SGR code as a terminal keeps it: 30-37, 90-97 bright, 39 its own
  int background;  // 40-47, 49 its own
};

// The pen of every glyph of the .SCR, in rows of 80: its SGR sequences read with 1 as bright.
std::vector<std::vector<Pen>> ExpectedPens(const fs::path& scr) {
  const std::string bytes = ReadFileBytes(scr);
  std::vector<std::vector<Pen>> lines(1);
  int colour = 7, background = 0;
  bool bright = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1B') {
      const std::size_t end = bytes.find('m', i);
      for (const std::string& p : SplitLines(bytes.substr(i + 2, end - i - 2), ";")) {
        const int n = p.empty() ? 0 : std::stoi(p);
        if (n == 0) colour = 7, background = 0, bright = false;
        if (n == 1) bright = true;
        if (n >= 30 && n <= 37) colour = n - 30;
        if (n >= 40 && n <= 47) background = n - 40;
      }
      i = end;
    } else if (bytes.compare(i, 2, "\r\n") == 0) {
      lines.emplace_back();
      ++i;
    } else {
      // Light grey on black, the PC's default, is shown in the terminal's own pen.
      const bool pc_default = colour == 7 && !bright && background == 0;
      lines.back().push_back(pc_default ? Pen{39, 49}
                                        : Pen{(bright ? 90 : 30) + colour, 40 + background});
    }
  }
  if (lines.back().empty()) lines.pop_back();  // after the last line end: the reset alone
  std::vector<std::vector<Pen>> rows;
  for (const std::vector<Pen>& line : lines) {
    for (std::size_t at = 0; at == 0 || at < line.size(); at += 80) {
      rows.emplace_back(line.begin() + static_cast<std::ptrdiff_t>(std::min(at, line.size())),
                        line.begin() + static_cast<std::ptrdiff_t>(std::min(at + 80, line.size())));
    }
  }
  return rows;
}

class TmuxRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("tmux") || !joinbul3::testing::HaveLibFakeTime()) {
      GTEST_SKIP() << "tmux and libfaketime are needed";
    }
    ASSERT_NO_FATAL_FAILURE(testing::WriteCallerBoard(dir_.path()));
  }

  // Shows `file` with joinbul3-render --utf8 in a pane and returns the pane's screen, with its
  // colours or not, once the shell has said the render ended (and with what status).
  std::string ShowInPane(Tmux& tmux, const std::string& file, bool colours) {
    const std::string command = "cd " + ShellQuote(dir_.path().string()) + " && LANG=C.UTF-8 " +
                                ShellQuote(JOINBUL3_RENDER) + " --utf8 " + file + "; echo \"" +
                                kEndMark + "$?]\"; sleep 600";
    if (!tmux.Start(command, 80, kPaneRows)) {
      ADD_FAILURE() << "tmux did not start";
      return "";
    }
    std::string shown;
    for (int i = 0; i < 3000; ++i) {
      shown = tmux.Capture(colours);
      const std::size_t mark = shown.find(kEndMark);
      if (mark != std::string::npos && shown.find(']', mark) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown;
  }

  ScopedTempDir dir_;
};

TEST_F(TmuxRenderTest, Utf8ReadsAsTheBbsInTheScrsColours) {
  for (const int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    const std::string name = "BULL" + std::to_string(type);
    ASSERT_NO_FATAL_FAILURE(
        testing::Run0(dir_.path(), JOINBUL3_BINARY, {std::to_string(type), name}));
    const std::vector<std::string> expected = ExpectedRows(dir_.path() / (name + ".BBS"));
    ASSERT_LT(expected.size() + 1, static_cast<std::size_t>(kPaneRows));

    Tmux plain(dir_.path());
    std::vector<std::string> rows = SplitLines(ShowInPane(plain, name + ".SCR", false));
    ASSERT_GT(rows.size(), expected.size());
    EXPECT_EQ(rows[expected.size()], std::string(kEndMark) + "0]");
    rows.resize(expected.size());
    for (std::string& row : rows) row = RightTrim(row);
    EXPECT_EQ(rows, expected);
    plain.Kill();

    Tmux coloured(dir_.path());
    const std::vector<std::string> captured = SplitLines(ShowInPane(coloured, name + ".SCR", true));
    FakeTerminal terminal(80, kPaneRows);
    for (std::size_t i = 0; i < captured.size() && i < static_cast<std::size_t>(kPaneRows); ++i) {
      terminal.Feed("\x1b[" + std::to_string(i + 1) + ";1H" + captured[i]);
    }
    const std::vector<std::vector<Pen>> pens = ExpectedPens(dir_.path() / (name + ".SCR"));
    ASSERT_EQ(pens.size(), expected.size());
    int checked = 0;
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const std::vector<std::string> glyphs = Utf8Characters(expected[r]);
      for (std::size_t c = 0; c < glyphs.size(); ++c) {
        if (glyphs[c] == " ") continue;
        const auto& cell = terminal.At(static_cast<int>(c) + 1, static_cast<int>(r) + 1);
        EXPECT_EQ(cell.foreground, pens[r][c].foreground) << "row " << r + 1 << " column " << c + 1;
        EXPECT_EQ(cell.background, pens[r][c].background) << "row " << r + 1 << " column " << c + 1;
        ++checked;
      }
    }
    EXPECT_GT(checked, 300);  // the glyphs of the heading, the names, the count and the banner
  }
}

}  // namespace
}  // namespace joinbul3::render
