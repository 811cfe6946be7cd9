// The command line of the real binary: usage, screen types, exit codes, and that a rejected
// command line touches no file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

const std::string kUsage =
    "Command Line should read\n"
    "JOINBUL3 x filename\n"
    "Where x is the Screen Type (1, 2 or 3)\n"
    "Example :\n"
    "JOINBUL3 2 C:\\WC30\\BULL\\BULL1\n";

const std::string kInvalidScreenType =
    "Invalid Screen Type\n"
    "Screen Type should be 1, 2 or 3\n"
    "JOINBUL3 x filename\n"
    "Where x is the Screen Type (1, 2 or 3)\n";

// A command line that names no bulletin keeps its usage lines on standard output, and ends with
// status 4 and one line on standard error: a cron job that gets it wrong hears of it.
TEST(CommandLine, FewerThanTwoArgumentsGiveTheUsageAndStatus4) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"2"},
        std::vector<std::string>{"C:/WC30/BULL/BULL1"}}) {
    SCOPED_TRACE(args.size());
    ScopedTempDir dir;
    const RunResult r = RunJoinbul3(dir.path(), args);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(r.errors,
              "joinbul3: the command line names no bulletin: it needs the screen type and the "
              "bulletin name; nothing was read or written\n");
    EXPECT_TRUE(ListFiles(dir.path()).empty());
  }
}

TEST(CommandLine, InvalidScreenTypesGiveTheirLinesAndStatus4) {
  for (const char* type : {"0", "4", "-1", "2147483648", "abc", "2x", "", " ", "C:/BULL"}) {
    SCOPED_TRACE(std::string("'") + type + "'");
    ScopedTempDir dir;
    const RunResult r = RunJoinbul3(dir.path(), {type, "BULL1"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.output, kInvalidScreenType);
    EXPECT_EQ(r.errors, "joinbul3: the screen type \"" + std::string(type) +
                            "\" is not 1, 2 or 3, so the command line names no bulletin; "
                            "nothing was read or written\n");
    EXPECT_TRUE(ListFiles(dir.path()).empty());
  }
}

// A board without users, so a run completes.
void WriteEmptyBoard(const std::filesystem::path& dir) {
  boardwriter::WriteMakewild(dir, boardwriter::Config{});
  boardwriter::WriteDatabase(dir, boardwriter::Database{});
}

TEST(CommandLine, AcceptedScreenTypesRunToTheEnd) {
  for (const char* type : {"1", "+2", "003", "$3", " 2 "}) {
    SCOPED_TRACE(type);
    ScopedTempDir dir;
    WriteEmptyBoard(dir.path());
    const RunResult r = RunJoinbul3(dir.path(), {type, "bull1", "ignored", "also ignored"});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    // The banner is the first line of a run; the bulletin name is upper-cased; the work file
    // is gone at the end.
    EXPECT_EQ(r.output.substr(0, 77),
              std::string(20, ' ') + "JOINBUL3 New User Bulletin Generator" +
                  std::string(20, ' ') + "\n");
    EXPECT_EQ(ListFiles(dir.path()),
              (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "BULL1.BBS", "BULL1.SCR",
                                        "MAKEWILD.DAT"}));
  }
}

// A name that names no file would give hidden ".BBS" files: the run ends before anything.
TEST(CommandLine, ABulletinNameThatNamesNoFileIsRefused) {
  for (const char* name : {"", "C:\\BULL\\", "bull/", "C:"}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    ScopedTempDir dir;
    WriteEmptyBoard(dir.path());
    const RunResult r = RunJoinbul3(dir.path(), {"2", name});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "joinbul3: the bulletin name \"" + std::string(name) +
                            "\" names no file; the bulletins were left as they were\n");
    EXPECT_EQ(ListFiles(dir.path()),
              (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "MAKEWILD.DAT"}));
  }
}

TEST(CommandLine, TheBulletinNameIsADosPath) {
  ScopedTempDir dir;
  WriteEmptyBoard(dir.path());
  std::filesystem::create_directories(dir.path() / "board" / "wc30" / "Bull");
  RunOptions options;
  options.env["JOINBUL3_DRIVE_C"] = (dir.path() / "board").string();
  const RunResult r = RunJoinbul3(dir.path(), {"3", "c:\\wc30\\bull\\bull1"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "board" / "wc30" / "Bull" / "BULL1.BBS"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "board" / "wc30" / "Bull" / "BULL1.SCR"));
}

}  // namespace
}  // namespace joinbul3::testing
