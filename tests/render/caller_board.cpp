/*
 * Builds the board that the page tests work on and runs the programs against it. WriteCallerBoard
 * turns a fixed list of callers into a user database and a configuration, and has to come first;
 * Run0 then runs a program in that directory at a fixed time in March 1991, so the callers with
 * March dates count as new. MarkupTexts and Cp437FileAsUtf8 give the expected text to compare with
 * the output.
 */
#include "render/caller_board.h"

#include <gtest/gtest.h>

#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "support/shell.h"
#include "support/shell_quote.h"

namespace joinbul3::render::testing {

namespace {

struct Caller {
  const char* name;
  const char* detail;
  unsigned day;  // of March 1991; 0: joined in February, so not new
};

// The names and second texts as the board holds them: at most 25 and 30 bytes.
constexpr Caller kCallers[] = {
    {"H\x82l\x8Ane Fran\x87"
     "ais",
     "Saint-Jean-sur-Richelieu, Queb", 1},
    {"J\x81rgen M\x81ller", "M\x81nchen, Germany", 2},
    {"<svg onload=alert(1)>", "<img src=x onerror=alert(3)>", 2},
    {"<script>alert(2)</script>", "\"quoted\" & 'single' &amp;", 3},
    {"\xC9\xCD Sysop \xCD\xBB", "\xB0\xB1\xB2\xDB shades", 4},
    {"Smiley \x01 House \x7F", "Z\x94\x89 \x9B\xE0\xE1 \xFF", 5},
    {"Bartholomew Fitzgerald-Mo", "Fort Lauderdale, FL", 6},
    {"Maximilian von Hohenzolle", "Berlin, Germany", 7},
    {"Nancy Gonz\xA0lez", "Springfield, IL", 8},
    {"Zo\x89 Ib\xA0\xA4"
     "ez",
     "Sevilla", 9},
    {"Anastasia Papadopoulou-Ki", "Thessaloniki", 10},
    {"Old Caller", "Anywhere", 0},
    {"Barbara Nu\xA4"
     "ez",
     "Duluth, MN", 11},
    {"Christopher Montgomery-Sm", "Burlington, VT", 12},
    {"Older Caller", "Nowhere", 0},
    {"Fran\x87ois Sch\x94n",
     "Qu\x82"
     "bec, QC",
     13},
};

// The glyphs of code page 437's control bytes 0x00 to 0x1F, which iconv gives as controls.
constexpr const char* kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

}  // namespace

void WriteCallerBoard(const std::filesystem::path& dir) {
  boardwriter::Database db;
  for (const Caller& c : kCallers) {
    boardwriter::User user;
    user.name = c.name;
    user.detail = c.detail;
    user.join_date = c.day == 0 ? joinbul3::testing::BoardDate(1991, 2, 20)
                                : joinbul3::testing::BoardDate(1991, 3, c.day);
    db.users.push_back(user);
  }
  boardwriter::WriteMakewild(dir, boardwriter::Config{});
  boardwriter::WriteDatabase(dir, db);
}

void Run0(const std::filesystem::path& dir, const std::string& program,
          const std::vector<std::string>& arguments) {
  joinbul3::testing::RunOptions options = joinbul3::testing::At("1991-03-15 10:00:00");
  options.program = program;
  const joinbul3::testing::RunResult r = joinbul3::testing::RunJoinbul3(dir, arguments, options);
  // ASSERT_EQ returns from Run0 only, so a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_EQ(r.exit_code, 0) << program << ": " << r.errors;
}

std::vector<std::string> MarkupTexts() {
  // Copies of texts in kCallers; a change to one there has to be made here too, or the pages are
  // searched for a text no caller has.
  return {"<svg onload=alert(1)>", "<script>alert(2)</script>", "<img src=x onerror=alert(3)>",
          "\"quoted\" & 'single' &amp;"};
}

std::string Cp437FileAsUtf8(const std::filesystem::path& file) {
  int status = 0;
  const std::string decoded = joinbul3::testing::Shell(
      "iconv -f CP437 -t UTF-8 " + joinbul3::testing::ShellQuote(file.string()), &status);
  EXPECT_EQ(status, 0) << "iconv " << file;
  std::string out;
  for (const char c : decoded) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 could be negative, pass
    // the test below 0x20 and index before the table.
    const auto byte = static_cast<unsigned char>(c);
    // The bytes of multi-byte UTF-8 characters are all 0x80 or more, so going byte by byte leaves
    // them whole. CR and LF stay as line ends; 0x01, for example, becomes ☺.
    if (byte < 0x20 && c != '\r' && c != '\n') {
      out += kControlGlyphs[byte];
    } else if (byte == 0x7F) {
      out += "⌂";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace joinbul3::render::testing
