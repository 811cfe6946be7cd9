// The pages as a user sees them: joinbul3 writes the bulletins of a board from the board writer
// (callers' names with accents, box bytes, control bytes and markup among them), joinbul3-render
// turns them into pages, and Debian's Chromium, headless, loads each one; browser/check_pages.mjs
// checks them through the browser itself (see there). Skipped, with the reason, only where no
// Chromium (or no Node.js to drive it) is installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "render/html_page.h"
#include "support/shell_quote.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"

namespace joinbul3::render {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::At;
using joinbul3::testing::BoardDate;
using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::RunJoinbul3;
using joinbul3::testing::RunOptions;
using joinbul3::testing::RunResult;
using joinbul3::testing::ScopedTempDir;
using joinbul3::testing::ShellQuote;
using joinbul3::testing::WriteFileBytes;

const fs::path kChecker =
    fs::path(JOINBUL3_SOURCE_DIR) / "tests" / "render" / "browser" / "check_pages.mjs";

// The names callers gave (at most 25 bytes, a user record's field), in code page 437.
struct Caller {
  const char* name;
  const char* detail;
  unsigned day;  // of March 1991; 0: joined in February, so not new
};
constexpr Caller kCallers[] = {
    {"H\x82l\x8Ane Fran\x87" "ais", "Saint-Jean-sur-Richelieu, Queb", 1},
    {"J\x81rgen M\x81ller", "M\x81nchen, Germany", 2},
    {"<svg onload=alert(1)>", "<img src=x onerror=alert(3)>", 2},
    {"<script>alert(2)</script>", "\"quoted\" & 'single' &amp;", 3},
    {"\xC9\xCD Sysop \xCD\xBB", "\xB0\xB1\xB2\xDB shades", 4},
    {"Smiley \x01 House \x7F", "Z\x94\x89 \x9B\xE0\xE1 \xFF", 5},
    {"Bartholomew Fitzgerald-Mo", "Fort Lauderdale, FL", 6},
    {"Maximilian von Hohenzolle", "Berlin, Germany", 7},
    {"Nancy Gonz\xA0lez", "Springfield, IL", 8},
    {"Zo\x89 Ib\xA0\xA4" "ez", "Sevilla", 9},
    {"Anastasia Papadopoulou-Ki", "Thessaloniki", 10},
    {"Old Caller", "Anywhere", 0},
    {"Barbara Nu\xA4" "ez", "Duluth, MN", 11},
    {"Christopher Montgomery-Sm", "Burlington, VT", 12},
    {"Older Caller", "Nowhere", 0},
    {"Fran\x87ois Sch\x94n", "Qu\x82" "bec, QC", 13},
};

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  out += "\n(status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  return out;
}

std::string JsonString(const fs::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!joinbul3::testing::HaveLibFakeTime()) GTEST_SKIP() << "libfaketime is needed";
    if (Shell("command -v node").find("(status 0)") == std::string::npos) {
      GTEST_SKIP() << "Node.js is needed to drive the browser (scripts/install-deps.sh installs it)";
    }
  }

  void WriteBoard() {
    boardwriter::Database db;
    for (const Caller& c : kCallers) {
      boardwriter::User user;
      user.name = c.name;
      user.detail = c.detail;
      user.join_date = c.day == 0 ? BoardDate(1991, 2, 20) : BoardDate(1991, 3, c.day);
      db.users.push_back(user);
    }
    boardwriter::WriteMakewild(dir_.path(), boardwriter::Config{});
    boardwriter::WriteDatabase(dir_.path(), db);
  }

  // `arguments` of the program `program` in the board's directory; fails the test unless it
  // ends with status 0.
  void Expect0(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options = At("1991-03-15 10:00:00");
    options.program = program;
    const RunResult r = RunJoinbul3(dir_.path(), arguments, options);
    ASSERT_EQ(r.exit_code, 0) << program << ": " << r.errors;
  }

  fs::path File(const std::string& name) const { return dir_.path() / name; }

  ScopedTempDir dir_;
};

TEST_F(BrowserTest, PagesShowTheBulletinsAndRunNoCallersMarkup) {
  ASSERT_NO_FATAL_FAILURE(WriteBoard());
  std::string bulletins;
  for (const int type : {1, 2, 3}) {
    const std::string name = "BULL" + std::to_string(type);
    ASSERT_NO_FATAL_FAILURE(Expect0(JOINBUL3_BINARY, {std::to_string(type), name}));
    ASSERT_NO_FATAL_FAILURE(Expect0(JOINBUL3_RENDER, {"--html", name + ".SCR", "-o", name + ".html"}));
    bulletins += std::string(bulletins.empty() ? "" : ",\n") + "{\"name\": \"type " +
                 std::to_string(type) + " .SCR\", \"page\": " + JsonString(File(name + ".html")) +
                 ", \"bbs\": " + JsonString(File(name + ".BBS")) +
                 ", \"scr\": " + JsonString(File(name + ".SCR")) + "}";
  }
  // The plain bulletin shows in the default colours.
  ASSERT_NO_FATAL_FAILURE(Expect0(JOINBUL3_RENDER, {"--html", "BULL2.BBS", "-o", "BBS.html"}));
  bulletins += ",\n{\"name\": \"type 2 .BBS\", \"page\": " + JsonString(File("BBS.html")) +
               ", \"bbs\": " + JsonString(File("BULL2.BBS")) +
               ", \"scr\": " + JsonString(File("BULL2.BBS")) + "}";

  // A title given on the command line is text too; the fragment goes into a page of the
  // board's own, with no policy against scripts, so only its escaping stands between a name
  // and a script.
  const std::string hostile_title = "</title><script>alert(4)</script>";
  ASSERT_NO_FATAL_FAILURE(Expect0(
      JOINBUL3_RENDER, {"--html", "--title", hostile_title, "BULL2.SCR", "-o", "TITLED.html"}));
  ASSERT_NO_FATAL_FAILURE(Expect0(JOINBUL3_RENDER, {"--html", "--fragment", "BULL2.SCR", "-o", "FRAGMENT"}));
  WriteFileBytes(File("BOARD.html"), "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                     "<title>The board</title><style>\n" +
                                         Stylesheet() + "</style></head><body>\n" +
                                         ReadFileBytes(File("FRAGMENT")) + "</body></html>\n");
  const std::string texts =
      "[\"<svg onload=alert(1)>\", \"<script>alert(2)</script>\", "
      "\"<img src=x onerror=alert(3)>\", \"\\\"quoted\\\" & 'single' &amp;\"]";
  const std::string hostile =
      "{\"name\": \"a title and names of markup\", \"page\": " + JsonString(File("TITLED.html")) +
      ", \"title\": \"</title><script>alert(4)</script>\", \"texts\": " + texts + "},\n" +
      "{\"name\": \"the fragment in a page without a policy\", \"page\": " +
      JsonString(File("BOARD.html")) + ", \"title\": \"The board\", \"texts\": " + texts + "}";
  // The screenshots stay where JOINBUL3_SCREENSHOTS says, for a look.
  const char* keep = std::getenv("JOINBUL3_SCREENSHOTS");
  const fs::path screenshots = keep != nullptr && *keep != '\0' ? fs::path(keep) : dir_.path();
  WriteFileBytes(File("manifest.json"), "{\"bulletins\": [\n" + bulletins + "\n],\n\"hostile\": [\n" +
                                            hostile + "\n],\n\"screenshots\": " +
                                            JsonString(screenshots) + "}\n");

  const std::string out =
      Shell("node " + ShellQuote(kChecker.string()) + " " + ShellQuote(File("manifest.json").string()));
  if (out.find("(status 77)") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_NE(out.find("(status 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("check_pages: 6 pages, 0 failures"), std::string::npos) << out;
}

}  // namespace
}  // namespace joinbul3::render
