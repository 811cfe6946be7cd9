// `joinbul3 --help` and `--version` from the real binary: status 0, no file touched, and every
// other command line that holds them still the board's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

TEST(Information, HelpAndVersionAloneExitZeroAndTouchNoFile) {
  static const struct {
    const char* option;
    std::string first_line;
  } kCases[] = {
      {"--help", "Usage: joinbul3 TYPE NAME"},
      {"--version", std::string("joinbul3 ") + JOINBUL3_PROJECT_VERSION},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.option);
    ScopedTempDir dir;
    RunOptions options;
    options.env["TERM"] = "xterm";  // a pipe still: the text is the same on a terminal
    const RunResult r = RunJoinbul3(dir.path(), {c.option}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.first_line);
    EXPECT_EQ(r.output.find('\x1B'), std::string::npos);
    EXPECT_TRUE(ListFiles(dir.path()).empty());
  }
}

TEST(Information, WithMoreArgumentsTheyAreTheBoardsCommandLine) {
  static const struct {
    std::vector<std::string> args;
    const char* first_line;
  } kCases[] = {
      {{"--help", "x"}, "Invalid Screen Type"},
      {{"--version", "BULL1"}, "Invalid Screen Type"},
      {{"--HELP"}, "Command Line should read"},
      {{"-h"}, "Command Line should read"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.front() + " (" + std::to_string(c.args.size()) + " arguments)");
    ScopedTempDir dir;
    const RunResult r = RunJoinbul3(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, 4);  // they name no bulletin
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.first_line);
    EXPECT_TRUE(ListFiles(dir.path()).empty());
  }
}

}  // namespace
}  // namespace joinbul3::testing
