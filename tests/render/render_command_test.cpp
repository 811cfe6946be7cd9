// The command as its user meets it: in-process with host files that can fail (every failure
// gives its status and one line on standard error), and the real joinbul3-render on real files:
// a page is published whole or not at all.

#include "render/render_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "render/sample_bulletins.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/neighbour.h"
#include "support/temp_dir.h"

namespace joinbul3::render {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::CapturingConsoleDevice;
using joinbul3::testing::FakeEnvironment;
using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::RunJoinbul3;
using joinbul3::testing::RunOptions;
using joinbul3::testing::RunResult;
using joinbul3::testing::ScopedTempDir;
using joinbul3::testing::WriteFileBytes;
using platform::OsError;

// A replacement whose new contents land in `published` only when Publish succeeds.
class FakeReplacement final : public platform::Replacement {
 public:
  // The string is held by reference, so the host files must outlive the replacement; the error is
  // copied, so later changes to the host's field do not reach it.
  FakeReplacement(std::string& published, OsError publish_error)
      : published_(published), publish_error_(publish_error) {
    file_ = memory_.CreateNew("NEW").file;
  }
  std::size_t size() const override { return 1; }
  platform::File& file(std::size_t) override { return *file_; }
  // Sets failed to 0, the index of the single file, then on an error returns before the copy, so
  // the published string keeps what it held and placed() stays 0.
  OsError Publish(std::size_t& failed) override {
    failed = 0;
    if (publish_error_ != OsError::kNone) return publish_error_;
    published_ = memory_.Contents("NEW");
    placed_ = 1;
    return OsError::kNone;
  }
  std::size_t placed() const override { return placed_; }
  // Only a lock violation names a holder; the lock case below expects this number back as "process
  // 4242 is writing it".
  long lock_holder() const override { return publish_error_ == OsError::kLockViolation ? 4242 : 0; }
  platform::Culprit culprit() const override { return {}; }

 private:
  // Declared before file_ and so destroyed after it: the open file never outlives the file system
  // that handed it out.
  joinbul3::testing::MemoryFileSystem memory_;
  std::unique_ptr<platform::File> file_;
  std::string& published_;
  OsError publish_error_;
  std::size_t placed_ = 0;
};

// Stands in for the disk and standard output. Inputs come from the files map, results stay in
// public fields for the tests to read, and the errors start as kNone, so a test sets just the one
// it wants.
class FakeHostFiles final : public platform::HostFiles {
 public:
  // The limit is recorded but not applied: an input counts as too large when its map entry says
  // so. A path missing from the map gives kFileNotFound.
  platform::WholeFile ReadWhole(std::string_view path, std::size_t limit) override {
    read_limit = limit;
    const auto it = files.find(std::string(path));
    if (it == files.end()) return platform::WholeFile{"", OsError::kFileNotFound};
    return it->second;
  }
  // Records the path even when it then fails. With begin_error set the result carries no
  // replacement; otherwise the replacement takes publish_error as it stands now and may fail
  // later, in Publish.
  platform::ReplacementResult BeginReplacement(std::string_view path) override {
    replaced_path = path;
    if (begin_error != OsError::kNone) return {nullptr, begin_error, 0, {}};
    return {std::make_unique<FakeReplacement>(published, publish_error), OsError::kNone, 0, {}};
  }
  // Appends, so output from an earlier run stays until a test clears it. On an error nothing is
  // kept.
  OsError WriteStandardOutput(std::string_view bytes) override {
    if (stdout_error != OsError::kNone) return stdout_error;
    standard_output.append(bytes);
    return OsError::kNone;
  }

  std::map<std::string, platform::WholeFile> files;
  std::size_t read_limit = 0;
  std::string standard_output;
  OsError stdout_error = OsError::kNone;
  std::string replaced_path;
  OsError begin_error = OsError::kNone;
  OsError publish_error = OsError::kNone;
  std::string published;
};

class RenderCommandTest : public ::testing::Test {
 protected:
  // The same bulletin is offered in both forms: the .SCR by name, the .BBS as "-", the name for
  // standard input. Any other name fails as not found until a test adds it.
  RenderCommandTest() {
    const testing::Bulletin bulletin = testing::MakeBulletin(2, testing::SampleEntries());
    files_.files["BULL2.SCR"] = platform::WholeFile{bulletin.scr};
    files_.files["-"] = platform::WholeFile{bulletin.bbs};
  }

  // The host argument is built anew for every call, so a test may change terminal_, env_ or the
  // fake's errors between runs.
  int Run(const std::vector<std::string>& arguments) {
    return RunRender(arguments, {files_, env_, errors_, terminal_});
  }

  FakeHostFiles files_;
  FakeEnvironment env_;
  CapturingConsoleDevice errors_;
  bool terminal_ = false;
};

TEST_F(RenderCommandTest, WritesTheFormAskedFor) {
  // The three --utf8 cases cover a named file, an explicit "-" and no input at all; the last two
  // must both read the "-" entry.
  static const struct {
    std::vector<std::string> arguments;
    const char* starts_with;
  } kCases[] = {
      {{"--html", "BULL2.SCR"}, "<!DOCTYPE html>\n"},
      {{"--html", "--fragment", "BULL2.SCR"}, "<pre class=\"joinbul3-screen\">\n"},
      {{"--fragment", "--html", "--", "BULL2.SCR"}, "<pre class=\"joinbul3-screen\">\n"},
      {{"--utf8", "BULL2.SCR"}, "      The Following NewUsers"},
      {{"--utf8", "-"}, "      The Following NewUsers"},
      {{"--utf8"}, "      The Following NewUsers"},
      {{"--stylesheet"}, ".joinbul3-screen {\n"},
      {{"--help"}, "Usage: joinbul3-render --html"},
      {{"--version"}, "joinbul3-render " JOINBUL3_PROJECT_VERSION "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments.front());
    // The fake appends, so without this the prefix check would look at the first case's output
    // again.
    files_.standard_output.clear();
    EXPECT_EQ(Run(c.arguments), kRenderDone);
    EXPECT_TRUE(files_.standard_output.starts_with(c.starts_with)) << files_.standard_output;
    EXPECT_EQ(errors_.bytes(), "");
  }
  // The fake holds the limit of the latest read, which shows that the command bounds its input by
  // kMaxInputBytes.
  EXPECT_EQ(files_.read_limit, kMaxInputBytes);
}

TEST_F(RenderCommandTest, Utf8IsColouredOnlyOnATerminalWithoutNoColor) {
  // Colour needs three things together: a terminal, NO_COLOR unset or empty, and text that goes to
  // standard output. The empty value has its own case because a check for mere presence would turn
  // colour off there.
  static const struct {
    bool terminal;
    const char* no_color;
    bool to_file;
    bool coloured;
  } kCases[] = {
      {true, nullptr, false, true},   {true, "", false, true},      {true, "1", false, false},
      {false, nullptr, false, false}, {true, nullptr, true, false},
  };
  for (const auto& c : kCases) {
    // A label such as "1-0" for a terminal, NO_COLOR unset and standard output; with NO_COLOR=1 it
    // reads "110".
    SCOPED_TRACE(std::to_string(c.terminal) + (c.no_color ? c.no_color : "-") +
                 std::to_string(c.to_file));
    terminal_ = c.terminal;
    // Replaces the whole environment, so the NO_COLOR of the case before does not linger; null
    // means unset, unlike an empty value.
    env_ = c.no_color ? FakeEnvironment{{"NO_COLOR", c.no_color}} : FakeEnvironment{};
    files_.standard_output.clear();
    files_.published.clear();
    std::vector<std::string> arguments{"--utf8", "BULL2.SCR"};
    if (c.to_file) arguments.insert(arguments.end(), {"-o", "page.txt"});
    ASSERT_EQ(Run(arguments), kRenderDone);
    const std::string& out = c.to_file ? files_.published : files_.standard_output;
    EXPECT_EQ(out.find('\x1B') != std::string::npos, c.coloured);
    // The sample holds this name in code page 437 (0x82, 0x8A and 0x87 for é, è and ç), so finding
    // it in UTF-8 shows that the bytes were decoded, coloured or not.
    EXPECT_NE(out.find("Hélène Français"), std::string::npos);
  }
}

TEST_F(RenderCommandTest, OutputGoesToTheFileAskedForOnlyWhenPublished) {
  ASSERT_EQ(Run({"--html", "BULL2.SCR", "-o", "/srv/www/new.html"}), kRenderDone);
  EXPECT_EQ(files_.replaced_path, "/srv/www/new.html");
  EXPECT_TRUE(files_.published.starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(files_.standard_output, "");
  files_.published.clear();
  ASSERT_EQ(Run({"--html", "BULL2.SCR", "--output=other.html"}), kRenderDone);
  EXPECT_EQ(files_.replaced_path, "other.html");
}

TEST_F(RenderCommandTest, EveryFailureEndsWithItsStatusAndOneLine) {
  // The third field marks a directory and has to win over the error beside it: the same
  // kAccessDenied without the mark, in SECRET, must read "permission denied".
  files_.files["DIR"] = platform::WholeFile{"", OsError::kAccessDenied, true};
  files_.files["SECRET"] = platform::WholeFile{"", OsError::kAccessDenied};
  // The fourth field marks an input over the limit. 100 bytes are enough, because the fake does
  // not count them.
  files_.files["HUGE"] = platform::WholeFile{std::string(100, 'x'), OsError::kNone, false, true};
  // The length 8 keeps the final NUL in the string, where a plain literal would stop at it. The
  // bytes sit at offsets 0 to 7, hence "offset 7" in the message. The literal is split after \x7F
  // because the E of ELF would be read as another hex digit.
  files_.files["BINARY"] =
      platform::WholeFile{std::string("\x7F"
                                      "ELF\x02\x01\x01\0",
                                      8)};
  files_.files["CUT.SCR"] = platform::WholeFile{files_.files["BULL2.SCR"].bytes.substr(0, 300)};
  files_.files["EMPTY"] = platform::WholeFile{""};
  // The name carries a sequence that would clear a terminal if printed raw; the message must spell
  // the byte out as \x1b.
  files_.files["NAME\x1B[2J"] = platform::WholeFile{"", OsError::kFileNotFound};
  static const struct {
    const char* name;
    std::vector<std::string> arguments;
    // An empty {} gives the zero value, used here for a step that does not fail. Each case sets at
    // most one of the three.
    OsError stdout_error, begin_error, publish_error;
    int status;
    std::string line;
  } kCases[] = {
      {"a missing input",
       {"--html", "GONE"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot read GONE: no such file"},
      {"a directory",
       {"--html", "DIR"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot read DIR: it is a directory"},
      {"no permission",
       {"--utf8", "SECRET"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot read SECRET: permission denied"},
      {"too large",
       {"--html", "HUGE"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot render HUGE: it holds more than 32 MiB, more than any bulletin or ANSI art"},
      {"binary",
       {"--html", "BINARY"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot render BINARY: a NUL byte at offset 7: a binary file, not a bulletin or ANSI "
       "art; nothing was written"},
      {"cut short",
       {"--html", "CUT.SCR", "-o", "page.html"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot render CUT.SCR: a bulletin cut short: it ends at offset 300, before its closing "
       "banner line; nothing was written"},
      {"empty, from standard input",
       {"--utf8", "EMPTY"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot render EMPTY: the file is empty; nothing was written"},
      {"a name with an escape sequence",
       {"--html", "NAME\x1B[2J"},
       {},
       {},
       {},
       kInputUnusable,
       "cannot read NAME\\x1b[2J: no such file"},
      {"standard output",
       {"--html", "BULL2.SCR"},
       OsError::kDiskFull,
       {},
       {},
       kOutputUnwritten,
       "cannot write to standard output: no space left on the device"},
      {"another process publishing the output",
       {"--html", "BULL2.SCR", "-o", "page.html"},
       {},
       {},
       OsError::kLockViolation,
       kOutputUnwritten,
       "cannot write page.html: process 4242 is writing it; it was left as it was"},
      {"the output's directory",
       {"--html", "BULL2.SCR", "-o", "page.html"},
       {},
       OsError::kAccessDenied,
       {},
       kOutputUnwritten,
       "cannot write page.html: permission denied; it was left as it was"},
      {"the publish",
       {"--html", "BULL2.SCR", "-o", "page.html"},
       {},
       {},
       OsError::kDiskFull,
       kOutputUnwritten,
       "cannot write page.html: no space left on the device; it was left as it was"},
      {"no form",
       {"BULL2.SCR"},
       {},
       {},
       {},
       kCommandLineWrong,
       "say what to write: --html, --utf8 or --stylesheet; see joinbul3-render --help"},
      {"two forms",
       {"--html", "--utf8", "BULL2.SCR"},
       {},
       {},
       {},
       kCommandLineWrong,
       "choose one of --html, --utf8 and --stylesheet; see joinbul3-render --help"},
      {"a fragment of text",
       {"--utf8", "--fragment", "BULL2.SCR"},
       {},
       {},
       {},
       kCommandLineWrong,
       "--fragment and --title go with --html; see joinbul3-render --help"},
      {"two inputs",
       {"--html", "A", "B"},
       {},
       {},
       {},
       kCommandLineWrong,
       "give one input file, not several; see joinbul3-render --help"},
      {"an unknown option",
       {"--html", "--colour", "A"},
       {},
       {},
       {},
       kCommandLineWrong,
       "unknown option \"--colour\"; see joinbul3-render --help"},
      {"-o without a name",
       {"--html", "A", "-o"},
       {},
       {},
       {},
       kCommandLineWrong,
       "-o needs a value; see joinbul3-render --help"},
      {"-o with an empty name",
       {"--html", "A", "-o", ""},
       {},
       {},
       {},
       kCommandLineWrong,
       "-o needs a file name; see joinbul3-render --help"},
      {"a stylesheet of an input",
       {"--stylesheet", "A"},
       {},
       {},
       {},
       kCommandLineWrong,
       "--stylesheet reads no input; see joinbul3-render --help"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fakes keep their state from case to case, so all that the checks read is reset and all
    // three errors are overwritten before the run.
    errors_.Clear();
    files_.standard_output.clear();
    files_.published.clear();
    files_.stdout_error = c.stdout_error;
    files_.begin_error = c.begin_error;
    files_.publish_error = c.publish_error;
    EXPECT_EQ(Run(c.arguments), c.status);
    // Compares everything on standard error, so an extra line or a missing line feed fails as much
    // as a wrong text.
    EXPECT_EQ(errors_.bytes(), "joinbul3-render: " + c.line + "\n");
    EXPECT_EQ(files_.published, "");
    if (c.stdout_error == OsError::kNone) {
      // A page that could not be put in its file must not turn up here instead.
      EXPECT_EQ(files_.standard_output, "");
    }
  }
}

// The real command on real files.
class RenderBinaryTest : public ::testing::Test {
 protected:
  RenderBinaryTest() {
    const testing::Bulletin bulletin = testing::MakeBulletin(1, testing::SampleEntries());
    WriteFileBytes(dir_.path() / "BULL1.SCR", bulletin.scr);
  }

  // options is a copy, so setting the program leaves the caller's untouched, while limits a test
  // put in it still apply.
  RunResult Render(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.program = JOINBUL3_RENDER;
    return RunJoinbul3(dir_.path(), arguments, options);
  }

  ScopedTempDir dir_;
};

TEST_F(RenderBinaryTest, PublishesThePageWholeAndLeavesNothingElse) {
  // The existing page, given mode 0640 next, lets the test see both that its text is replaced and
  // that its permissions carry over to the new one.
  WriteFileBytes(dir_.path() / "page.html", "the old page\n");
  ::chmod((dir_.path() / "page.html").c_str(), 0640);
  const RunResult r = Render({"--html", "BULL1.SCR", "-o", "page.html"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "");
  // The same page on standard output is the reference: the file must hold exactly those bytes,
  // with nothing of the old page left.
  const RunResult to_stdout = Render({"--html", "BULL1.SCR"});
  EXPECT_EQ(ReadFileBytes(dir_.path() / "page.html"), to_stdout.output);
  EXPECT_EQ(fs::status(dir_.path() / "page.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The listing would show a temporary or lock file left beside the page.
  EXPECT_EQ(joinbul3::testing::ListFiles(dir_.path()),
            (std::vector<std::string>{"BULL1.SCR", "page.html"}));
}

TEST_F(RenderBinaryTest, APageThatCannotBeWrittenWholeLeavesTheOldOne) {
  WriteFileBytes(dir_.path() / "page.html", "the old page\n");
  RunOptions options;
  options.file_size_limit = 1000;  // the page is larger
  const RunResult r = Render({"--html", "BULL1.SCR", "-o", "page.html"}, options);
  EXPECT_EQ(r.exit_code, kOutputUnwritten);
  // Running into the size limit is reported in the same words as a full disk.
  EXPECT_EQ(r.errors,
            "joinbul3-render: cannot write page.html: no space left on the device; it was left "
            "as it was\n");
  EXPECT_EQ(ReadFileBytes(dir_.path() / "page.html"), "the old page\n");
  EXPECT_EQ(joinbul3::testing::ListFiles(dir_.path()),
            (std::vector<std::string>{"BULL1.SCR", "page.html"}));
}

TEST_F(RenderBinaryTest, ReadsStandardInputAndSaysWhereItCannotWrite) {
  // The parent directories do not exist, and the message has to say "no such directory", not the
  // "no such file" of a missing input.
  const RunResult missing_dir = Render({"--html", "BULL1.SCR", "-o", "no/such/dir/page.html"});
  EXPECT_EQ(missing_dir.exit_code, kOutputUnwritten);
  EXPECT_EQ(missing_dir.errors,
            "joinbul3-render: cannot write no/such/dir/page.html: no such directory; it was left as "
            "it "
            "was\n");
  // Standard input is the run's own here: the shell feeds the file.
  RunOptions options;
  options.program = "/bin/sh";
  // Bypasses Render, which would set the program back. No input is named, so --utf8 falls back to
  // standard input, which the shell has opened on BULL1.SCR.
  const RunResult piped = RunJoinbul3(
      dir_.path(), {"-c", std::string(JOINBUL3_RENDER) + " --utf8 < BULL1.SCR"}, options);
  EXPECT_EQ(piped.exit_code, 0) << piped.errors;
  EXPECT_TRUE(piped.output.starts_with("      The Following NewUsers have been added"));
}

// -o in a directory others may write, as a root run meets it: a link or a file planted under the
// page's name by another user is never written through, and nothing outside the directory
// changes.
TEST_F(RenderBinaryTest, APageIsNeverWrittenThroughAnotherUsersLink) {
  if (!joinbul3::testing::RunningAsRoot()) GTEST_SKIP() << joinbul3::testing::kNeedsRoot;
  for (const joinbul3::testing::Plant plant : joinbul3::testing::kEveryPlant) {
    SCOPED_TRACE(joinbul3::testing::PlantName(plant));
    // A new directory for every kind of plant, apart from dir_, so one plant cannot affect the
    // next.
    ScopedTempDir shared;
    joinbul3::testing::ShareDirectory(shared.path());
    WriteFileBytes(shared.path() / "BULL1.SCR", ReadFileBytes(dir_.path() / "BULL1.SCR"));
    joinbul3::testing::Secrets secrets;
    ASSERT_TRUE(joinbul3::testing::PlantAsNeighbour(shared.path() / "page.html", plant, secrets));
    RunOptions options;
    options.program = JOINBUL3_RENDER;
    const RunResult r =
        RunJoinbul3(shared.path(), {"--html", "BULL1.SCR", "-o", "page.html"}, options);
    // Checked whatever the exit status: a run that succeeds must not have changed the secrets
    // either.
    EXPECT_TRUE(secrets.Untouched());
    // These two have to fail and name the symbolic link; the other plants may end either way, but
    // a failure must then be one line about the page.
    if (plant == joinbul3::testing::Plant::kDanglingLink ||
        plant == joinbul3::testing::Plant::kLinkToSecret) {
      EXPECT_EQ(r.exit_code, kOutputUnwritten);
      EXPECT_NE(r.errors.find("symbolic link"), std::string::npos) << r.errors;
    }
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, kOutputUnwritten);
      EXPECT_TRUE(r.errors.starts_with("joinbul3-render: cannot write page.html: ")) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
    }
  }
}

// The input in a directory others may write, as a root run rendering a board's bulletin meets it:
// what another user's link or second name leads to is never read into a page, and a FIFO with
// no writer ends the run instead of holding it.
TEST_F(RenderBinaryTest, AnInputIsNeverReadThroughAnotherUsersLink) {
  if (!joinbul3::testing::RunningAsRoot()) GTEST_SKIP() << joinbul3::testing::kNeedsRoot;
  using joinbul3::testing::Plant;
  for (const Plant plant : joinbul3::testing::kEveryPlant) {
    SCOPED_TRACE(joinbul3::testing::PlantName(plant));
    ScopedTempDir shared;
    joinbul3::testing::ShareDirectory(shared.path());
    joinbul3::testing::Secrets secrets;
    ASSERT_TRUE(joinbul3::testing::PlantAsNeighbour(shared.path() / "BULL1.SCR", plant, secrets));
    RunOptions options;
    options.program = JOINBUL3_RENDER;
    const RunResult r = RunJoinbul3(shared.path(), {"--utf8", "BULL1.SCR"}, options);
    EXPECT_TRUE(secrets.Untouched());
    // Checked before the branch on the kind of plant, so it binds the run that exits with 0 too.
    EXPECT_EQ(r.output.find("root's own"), std::string::npos) << r.output;
    if (plant == Plant::kForeignFile) {
      // The neighbour's own text is what the neighbour could show anyway.
      EXPECT_EQ(r.exit_code, 0) << r.errors;
      continue;
    }
    EXPECT_EQ(r.exit_code, kInputUnusable) << r.output;
    // The prefix fits both "cannot read" and "cannot render", so the check does not depend on the
    // stage at which the input was refused.
    EXPECT_TRUE(r.errors.starts_with("joinbul3-render: cannot ")) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    // A symbolic link and a second name must be refused for the same stated reason; the other
    // plants need only the status and a single line.
    if (plant == Plant::kLinkToSecret || plant == Plant::kSecondName) {
      EXPECT_NE(r.errors.find("a link that joinbul3 does not follow"), std::string::npos)
          << r.errors;
    }
  }
}

}  // namespace
}  // namespace joinbul3::render
