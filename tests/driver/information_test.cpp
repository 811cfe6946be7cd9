/*
 * Checks the optional text that InformationRequested makes from an argument list: present for a
 * sole --help or --version, absent for the other command lines tried. WhatIsAsked reduces the
 * result to one of three cases for the table of command lines. The later tests read the texts
 * themselves, for the version, the promised mentions and the layout.
 */
#include "driver/information.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace joinbul3::driver {
namespace {

enum class Asked { kNothing, kHelp, kVersion };

Asked WhatIsAsked(const std::vector<std::string>& arguments) {
  // rfind from position 0 can match only at the very start, so a text with any other opening
  // counts as the version.
  const std::optional<std::string> text = InformationRequested(arguments);
  if (!text) return Asked::kNothing;
  return text->rfind("Usage:", 0) == 0 ? Asked::kHelp : Asked::kVersion;
}

std::string Help() { return InformationRequested(std::vector<std::string>{"--help"}).value(); }

TEST(Information, OnlyTheOneArgumentAsksForIt) {
  static const struct {
    std::vector<std::string> arguments;
    Asked asked;
  } kCases[] = {
      {{"--help"}, Asked::kHelp},
      {{"--version"}, Asked::kVersion},
      // Everything else is the board's command line, with its usage lines and screen types.
      {{}, Asked::kNothing},
      {{"--help", "x"}, Asked::kNothing},
      {{"--version", "BULL1"}, Asked::kNothing},
      {{"2", "--help"}, Asked::kNothing},
      {{"--help", "--version"}, Asked::kNothing},
      {{"--HELP"}, Asked::kNothing},
      {{"-h"}, Asked::kNothing},
      {{"-help"}, Asked::kNothing},
      {{"--help "}, Asked::kNothing},
      {{"--versio"}, Asked::kNothing},
      {{""}, Asked::kNothing},
  };
  for (const auto& c : kCases) {
    std::string shown;
    // Brackets make the trailing space in "[--help ]" visible and tell one empty argument, "[]",
    // from none.
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(WhatIsAsked(c.arguments), c.asked);
  }
}

TEST(Information, VersionIsTheProjectVersion) {
  const std::string text = InformationRequested(std::vector<std::string>{"--version"}).value();
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("joinbul3 ") + JOINBUL3_PROJECT_VERSION);
}

TEST(Information, HelpSaysWhatTheManualPagePromises) {
  const std::string help = Help();
  static const char* const kMentions[] = {
      "joinbul3 TYPE NAME", "MAKEWILD.DAT", ".BBS", ".SCR",
      "JOINBUL3_DRIVE_<letter>", "NO_COLOR", "TERM", "LC_ALL", "LC_CTYPE", "LANG", "TMPDIR",
      "ERROR.LOG in the current directory", "joinbul3(1)",
  };
  for (const char* mention : kMentions) {
    EXPECT_NE(help.find(mention), std::string::npos) << mention;
  }
  // Every exit status starts a line of the table.
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  128+N "}) {
    // The leading newline ties each status to the start of a line, so a digit within a sentence
    // cannot match.
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

TEST(Information, TextsFitAnEightyColumnTerminal) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const std::string text = InformationRequested(std::vector<std::string>{option}).value();
    // Must stop here on failure, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 79u) << line;
      for (const char ch : line) {
        // A byte from 0x80 up fails either way: negative where char is signed, too large where
        // unsigned. Tabs and carriage returns fail too.
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "not printable ASCII in: " << line;
      }
    }
  }
}

}  // namespace
}  // namespace joinbul3::driver
