// Runs that do not complete, as a batch job meets them: each way out leaves the previous pair
// of bulletins byte for byte as it was and nothing of the run behind, ends with its documented
// exit status and one line on standard error, and leaves exactly the documented ERROR.LOG.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;

// Runs the real binary on boards prepared in temporary directories and compares what it leaves
// with what was there before. A row of the failure table gives a setup, the arguments and the
// expected results. WaysOut::Check writes old bulletins, lets the row arrange its board, lists the
// directory, runs the program and compares. The last test covers a run that succeeds. The text
// below is the tail that Check demands of standard error for a failure row, line break included.
const std::string kLeftAlone = "; the bulletins were left as they were\n";

// A board with `users` users, every third of them new in March 1991.
bw::Database Board(int users) {
  bw::Database database;
  for (int i = 0; i < users; ++i) {
    bw::User user;
    user.name = "User " + std::to_string(1000 + i);
    user.detail = "Town " + std::to_string(i);
    // Day 33296 is 1 March 1991, so i = 3 gives 33299, which is 4 March. The modulus keeps the day
    // within 1 to 28 for a board of any size, and 33000 falls in May 1990, before the month under
    // test.
    user.join_date = static_cast<std::uint16_t>(i % 3 == 0 ? 33296 + i % 28 : 33000);
    database.users.push_back(user);
  }
  return database;
}

struct FailureCase {
  const char* what;
  // Sets the board up in the directory (MAKEWILD.DAT, database, old bulletins already there).
  std::function<void(const fs::path& dir, RunOptions& options)> arrange;
  std::vector<std::string> args;
  int exit_status;
  std::string errors_start;  // the stderr line up to the reason
  std::string error_log;     // ERROR.LOG afterwards ("" : none)
};

// The two files are written independently and nothing here makes them agree. The record length row
// relies on that: it passes a configuration that asks for longer records than the database has.
void WriteBoard(const fs::path& dir, const bw::Config& config, const bw::Database& database) {
  bw::WriteMakewild(dir, config);
  bw::WriteDatabase(dir, database);
}

class WaysOut : public ::testing::Test {
 protected:
  // Takes one row through a directory of its own, so rows cannot affect each other. The checks are
  // EXPECTs: a row that fails one still reports the rest, and the trace names the row.
  void Check(const FailureCase& c) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string d = dir.path().string();
    WriteOldBulletins(dir.path());
    RunOptions options = At("1991-03-15 10:00:00");
    // Has to come after the old bulletins are written, because a row may change them (one takes
    // away write permission), and before the run, because a row may also change the options.
    c.arrange(dir.path(), options);
    // Listed after the setup and before the run, so whatever the run adds or removes shows up as a
    // difference at the end.
    std::vector<std::string> before = ListFiles(dir.path());
    const RunResult r = RunJoinbul3(dir.path(), c.args, options);
    EXPECT_EQ(r.exit_code, c.exit_status) << r.errors;
    // One line, naming what failed and where, and what it means for the bulletins.
    std::string expected_start = c.errors_start;
    // Goes on until no placeholder is left, as a line can name the directory twice. It ends
    // because the path put in does not itself contain the placeholder.
    for (std::size_t at; (at = expected_start.find("<dir>")) != std::string::npos;) {
      expected_start.replace(at, 5, d);
    }
    EXPECT_EQ(r.errors.substr(0, expected_start.size()), expected_start) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    // The size is compared first: on a shorter text the subtraction would wrap round and compare
    // would throw instead of reporting a failed check.
    EXPECT_TRUE(r.errors.size() >= kLeftAlone.size() &&
                r.errors.compare(r.errors.size() - kLeftAlone.size(), kLeftAlone.size(),
                                 kLeftAlone) == 0)
        << r.errors;
    EXPECT_EQ(ReadFileBytes(dir.path() / "BULL1.BBS"), kOldBbs);
    EXPECT_EQ(ReadFileBytes(dir.path() / "BULL1.SCR"), kOldScr);
    // Nothing of the run is left: no work file, sorted file, spill file or new bulletin.
    if (!c.error_log.empty()) {
      EXPECT_EQ(ReadFileBytes(dir.path() / "ERROR.LOG"), c.error_log);
      before.push_back("ERROR.LOG");
      std::sort(before.begin(), before.end());
    }
    // Compares names in order, which is why the list is sorted again after ERROR.LOG is added. For
    // a row that expects no log, an ERROR.LOG would fail here as a surplus file.
    EXPECT_EQ(ListFiles(dir.path()), before);
  }
};

TEST_F(WaysOut, EveryFailureKeepsThePreviousBulletins) {
  const bw::Config plain;
  // Makes a setup step for a default configuration and the given number of users. Both are
  // captured by value, since the step is called later from Check, after this lambda has returned.
  const auto board = [plain](int users) {
    return [plain, users](const fs::path& dir, RunOptions&) {
      WriteBoard(dir, plain, Board(users));
    };
  };
  const std::vector<std::string> run = {"2", "BULL1"};
  // The rows go by exit status: 2 when the user database cannot be opened or read in full, 3 when
  // a bulletin cannot be written, 4 when the configuration cannot be used. Only the rows with
  // status 2 expect an ERROR.LOG.
  const FailureCase kCases[] = {
      {"missing database",
       [](const fs::path& dir, RunOptions&) { bw::WriteMakewild(dir, bw::Config{}); }, run, 2,
       "joinbul3: cannot open the user database ALLUSERS (<dir>/ALLUSERS.DAT): no such file "
       "(code 9903)",
       "Unable to open user database  IsamError = 9903\r\n"},
      {"no MAKEWILD.DAT: the run was started in another directory",
       [](const fs::path&, RunOptions&) {}, run, 2,
       "joinbul3: cannot open the user database ALLUSERS (<dir>/ALLUSERS.DAT): no such file "
       "(code 9903); no MAKEWILD.DAT in <dir>: the database was looked for there",
       "Unable to open user database  IsamError = 9903\r\n"},
      {"unmapped drive",
       [](const fs::path& dir, RunOptions&) {
         bw::Config config;
         // The row sets no JOINBUL3_DRIVE_C, so the path cannot be turned into a directory and the
         // message names the drive instead of a file.
         config.database_dir = "C:\\WC30\\";
         bw::WriteMakewild(dir, config);
       },
       run, 2,
       "joinbul3: cannot open the user database C:\\WC30\\ALLUSERS (drive C: is not mapped; "
       "set JOINBUL3_DRIVE_C): no such directory (code 9903)",
       "Unable to open user database  IsamError = 9903\r\n"},
      {"record length mismatch",
       [](const fs::path& dir, RunOptions&) {
         bw::Config config;
         config.user_rec_extra_count = 25;  // 970-byte records; the board has 870
         WriteBoard(dir, config, Board(5));
       },
       run, 2,
       "joinbul3: the user database ALLUSERS (<dir>/ALLUSERS.DAT) holds records of 870 bytes, "
       "not the 970 (870 + 4 x 25) that MAKEWILD.DAT gives (code 888)",
       "User record size mismatch  IsamError = 888\r\n"},
      {"damaged index in the middle of the scan",
       [](const fs::path& dir, RunOptions&) {
         bw::Database database = Board(40);
         // Two items a page spread the 40 keys over many pages, so the scan has already read sound
         // entries when it meets the damage in the last leaf.
         database.indexes[0].items_per_page = 2;
         bw::DatabaseImage image = bw::BuildDatabase(database);
         // The last leaf's first item names a child far beyond the file.
         const bw::IndexLayout& layout = image.indexes[0];
         std::int32_t last_leaf = 0;
         for (const bw::TreePage& page : layout.pages) {
           if (page.level == layout.depth) last_leaf = std::max(last_leaf, page.number);
         }
         // A page starts with 6 bytes, a 2-byte item count and a 4-byte leftmost child, and an
         // item starts with its 4-byte record number, so 6 + 4 is the child field of the first
         // item. The value is positive as a signed number, which makes it a page too far away and
         // not a negative one.
         bw::SetI32(image.ix, bw::IndexPageOffset(image, 1, last_leaf) + 6 + 4, 0x7FFF0000);
         bw::WriteMakewild(dir, bw::Config{});
         bw::WriteDatabaseImage(dir, image);
       },
       run, 2,
       "joinbul3: cannot read the user database ALLUSERS (<dir>/ALLUSERS.IX) to its end: the "
       "index is damaged (code 10190)",
       "Unable to read user database  IsamError = 10190\r\n"},
      {"unreadable record",
       [](const fs::path& dir, RunOptions&) {
         WriteBoard(dir, bw::Config{}, Board(8));
         // Takes 100 of the last record's 870 bytes. The other seven users stay readable, yet one
         // lost record is enough for the run to keep the old bulletins.
         fs::resize_file(dir / "ALLUSERS.DAT", fs::file_size(dir / "ALLUSERS.DAT") - 100);
       },
       run, 2,
       "joinbul3: 1 user records of ALLUSERS (<dir>/ALLUSERS.DAT) could not be read: a file is "
       "shorter than its contents say (damaged or cut off) (code 10070)",
       "Unreadable user records skipped: 1  IsamError = 10070\r\n"},
      {"bulletin directory missing", board(5), {"2", "NOWHERE\\BULL1"}, 3,
       "joinbul3: cannot write the bulletin NOWHERE\\BULL1.BBS (<dir>/NOWHERE): no such "
       "directory",
       ""},
      {"read-only .BBS",
       [plain](const fs::path& dir, RunOptions&) {
         WriteBoard(dir, plain, Board(5));
         ::chmod((dir / "BULL1.BBS").c_str(), 0444);
       },
       run, 3, "joinbul3: cannot write the bulletin BULL1.BBS (<dir>/BULL1.BBS): permission denied",
       ""},
      {"disk full on the .SCR",
       [plain](const fs::path& dir, RunOptions& options) {
         WriteBoard(dir, plain, Board(120));  // 40 new: the .BBS fits in 3500 bytes, the .SCR not
         // The first file of the pair can be written in full and the second cannot. Check still
         // expects both old files, so a finished .BBS must not be published without its .SCR.
         options.file_size_limit = 3500;
       },
       {"3", "BULL1"}, 3,
       "joinbul3: cannot write the bulletin BULL1.SCR (<dir>/BULL1.SCR): no space left on the "
       "device",
       ""},
      {"node number 251",
       [](const fs::path& dir, RunOptions&) {
         bw::Config config;
         // One above the highest number accepted, 250.
         config.node_number = 251;
         WriteBoard(dir, config, Board(5));
       },
       run, 4, "joinbul3: the node number 251 in MAKEWILD.DAT is above 250", ""},
      {"network type 2 without a node number",
       [](const fs::path& dir, RunOptions&) {
         bw::Config config;
         // The node number keeps its default, 0, which this network type does not accept.
         config.network_type = 2;
         WriteBoard(dir, config, Board(5));
       },
       run, 4,
       "joinbul3: the database layer cannot start with network type 2 and node number 0 from "
       "MAKEWILD.DAT: the network type or node number cannot be used (code 10310)",
       ""},
  };
  for (const FailureCase& c : kCases) Check(c);
}

// The run that completes replaces the pair, keeps each file's permissions, and writes through a
// link into its target.
TEST(CompleteRun, ReplacesTheOldPairThroughLinksAndKeepsTheModes) {
  ScopedTempDir dir;
  WriteBoard(dir.path(), bw::Config{}, Board(9));
  fs::create_directories(dir.path() / "shown");
  WriteFileBytes(dir.path() / "shown" / "BULL1.SCR", kOldScr);
  // The link's target is relative, so it is resolved from the directory that holds the link.
  fs::create_symlink("shown/BULL1.SCR", dir.path() / "BULL1.SCR");
  WriteFileBytes(dir.path() / "BULL1.BBS", kOldBbs);
  ::chmod((dir.path() / "BULL1.BBS").c_str(), 0640);
  const RunResult r = RunJoinbul3(dir.path(), {"3", "BULL1"}, At("1991-03-15 10:00:00"));
  // Stops here on failure, because comparing bulletins that were never written would only add
  // noise.
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  std::vector<Listed> listed;
  // Gives users 1000, 1003 and 1006 with 03/01/91, 03/04/91 and 03/07/91. The fixed zero before
  // the day works because the days stay below 10. Names and dates rise together, so sorting by
  // either gives this list.
  for (int i = 0; i < 9; i += 3) {
    listed.push_back({"User " + std::to_string(1000 + i), "Town " + std::to_string(i),
                      "03/0" + std::to_string(1 + i % 28) + "/91"});
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / "BULL1.BBS"), ExpectedBbs(3, "3/01/91", listed, 3));
  // Read from the target and not through the link, so the new bytes must really have arrived
  // there. The name colours are masked, so they do not decide the comparison.
  EXPECT_EQ(MaskNameColours(ReadFileBytes(dir.path() / "shown" / "BULL1.SCR")),
            ExpectedScrPattern(3, "3/01/91", listed, 3));
  // A run that put a new file in the link's place would pass the checks on content elsewhere but
  // lose the link.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "BULL1.SCR"));
  EXPECT_EQ(fs::status(dir.path() / "BULL1.BBS").permissions(), fs::perms(0640));
  EXPECT_EQ(ListFiles(dir.path()),
            (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "BULL1.BBS", "BULL1.SCR",
                                      "MAKEWILD.DAT", "shown/BULL1.SCR"}));
}

}  // namespace
}  // namespace joinbul3::testing
