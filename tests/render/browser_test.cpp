// The pages as a user sees them: joinbul3 writes the bulletins of a board from the board writer
// (callers' names with accents, box bytes, control bytes and markup among them), joinbul3-render
// turns them into pages, and Debian's Chromium, headless, loads each one; browser/check_pages.mjs
// checks them through the browser itself (see there). Skipped, with the reason, only where no
// Chromium (or no Node.js to drive it) is installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/caller_board.h"
#include "render/html_page.h"
#include "support/fake_time.h"
#include "support/shell.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

namespace joinbul3::render {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::ScopedTempDir;
using joinbul3::testing::Shell;
using joinbul3::testing::ShellQuote;
using joinbul3::testing::WriteFileBytes;

const fs::path kChecker =
    fs::path(JOINBUL3_SOURCE_DIR) / "tests" / "render" / "browser" / "check_pages.mjs";

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!joinbul3::testing::HaveLibFakeTime()) GTEST_SKIP() << "libfaketime is needed";
    if (!joinbul3::testing::Have("node")) {
      GTEST_SKIP()
          << "Node.js is needed to drive the browser (scripts/install-deps.sh installs it)";
    }
  }

  std::string File(const std::string& name) const { return (dir_.path() / name).string(); }

  ScopedTempDir dir_;
};

TEST_F(BrowserTest, PagesShowTheBulletinsAndRunNoCallersMarkup) {
  ASSERT_NO_FATAL_FAILURE(testing::WriteCallerBoard(dir_.path()));
  std::string bulletins;
  for (const int type : {1, 2, 3}) {
    const std::string name = "BULL" + std::to_string(type);
    ASSERT_NO_FATAL_FAILURE(
        testing::Run0(dir_.path(), JOINBUL3_BINARY, {std::to_string(type), name}));
    ASSERT_NO_FATAL_FAILURE(testing::Run0(dir_.path(), JOINBUL3_RENDER,
                                          {"--html", name + ".SCR", "-o", name + ".html"}));
    bulletins += std::string(bulletins.empty() ? "" : ",\n") + "{\"name\": \"type " +
                 std::to_string(type) + " .SCR\", \"page\": " + JsonString(File(name + ".html")) +
                 ", \"bbs\": " + JsonString(File(name + ".BBS")) +
                 ", \"scr\": " + JsonString(File(name + ".SCR")) + "}";
  }
  // The plain bulletin shows in the default colours.
  ASSERT_NO_FATAL_FAILURE(
      testing::Run0(dir_.path(), JOINBUL3_RENDER, {"--html", "BULL2.BBS", "-o", "BBS.html"}));
  bulletins += ",\n{\"name\": \"type 2 .BBS\", \"page\": " + JsonString(File("BBS.html")) +
               ", \"bbs\": " + JsonString(File("BULL2.BBS")) +
               ", \"scr\": " + JsonString(File("BULL2.BBS")) + "}";

  // A title given on the command line is text too; the fragment goes into a page of the
  // board's own, with no policy against scripts, so only its escaping stands between a name
  // and a script.
  const std::string hostile_title = "</title><script>alert(4)</script>";
  ASSERT_NO_FATAL_FAILURE(
      testing::Run0(dir_.path(), JOINBUL3_RENDER,
                    {"--html", "--title", hostile_title, "BULL2.SCR", "-o", "TITLED.html"}));
  ASSERT_NO_FATAL_FAILURE(testing::Run0(dir_.path(), JOINBUL3_RENDER,
                                        {"--html", "--fragment", "BULL2.SCR", "-o", "FRAGMENT"}));
  WriteFileBytes(File("BOARD.html"),
                 "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                 "<title>The board</title><style>\n" +
                     Stylesheet() + "</style></head><body>\n" + ReadFileBytes(File("FRAGMENT")) +
                     "</body></html>\n");
  std::string texts;
  for (const std::string& text : testing::MarkupTexts()) {
    texts += std::string(texts.empty() ? "[" : ", ") + JsonString(text);
  }
  texts += "]";
  const std::string hostile =
      "{\"name\": \"a title and names of markup\", \"page\": " + JsonString(File("TITLED.html")) +
      ", \"title\": " + JsonString(hostile_title) + ", \"texts\": " + texts + "},\n" +
      "{\"name\": \"the fragment in a page without a policy\", \"page\": " +
      JsonString(File("BOARD.html")) + ", \"title\": \"The board\", \"texts\": " + texts + "}";
  // The screenshots stay where JOINBUL3_SCREENSHOTS says, for a look.
  const char* keep = std::getenv("JOINBUL3_SCREENSHOTS");
  const fs::path screenshots = keep != nullptr && *keep != '\0' ? fs::path(keep) : dir_.path();
  WriteFileBytes(File("manifest.json"),
                 "{\"bulletins\": [\n" + bulletins + "\n],\n\"hostile\": [\n" + hostile +
                     "\n],\n\"screenshots\": " + JsonString(screenshots.string()) + "}\n");

  int status = 0;
  const std::string out = Shell(
      "node " + ShellQuote(kChecker.string()) + " " + ShellQuote(File("manifest.json")) + " 2>&1",
      &status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("check_pages: 6 pages, 0 failures"), std::string::npos) << out;
}

}  // namespace
}  // namespace joinbul3::render
