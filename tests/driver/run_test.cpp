// The run in this process on a fake platform: the console lines around the bulletins, and which
// screen type sorts by date.

#include "driver/run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/demo_board.h"
#include "isam/shared_mode.h"
#include "platform/posix_file_system.h"
#include "sort/paged_sort.h"
#include "support/fakes.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace joinbul3::driver {
namespace {

namespace bw = boardwriter;

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(output.substr(at, end - at));
  }
  return lines;
}

class RunTest : public ::testing::Test {
 protected:
  // Users joined on the given days of March 1991, named A, B, C... in index order.
  void WriteBoard(const std::vector<unsigned>& march_days, const bw::Config& config = {}) {
    bw::Database database;
    for (std::size_t n = 0; n < march_days.size(); ++n) {
      bw::User user;
      user.name = std::string(1, static_cast<char>('A' + n));
      user.join_date = static_cast<std::uint16_t>(33296 + march_days[n] - 1);  // 1 March 1991 on
      database.users.push_back(user);
    }
    bw::WriteMakewild(dir_.path(), config);
    bw::WriteDatabase(dir_.path(), database);
  }

  // The lock of node 3's own slot on a board with one index (byte 6 of the save file) refused
  // `times` times (0: always) from its `first` attempt on, as another node holding it would.
  void RefuseOwnSlot(int first, int times) {
    testing::Fault fault;
    fault.op = testing::FaultOp::kLock;
    fault.name = "ALLUSERS.DIA";
    fault.offset = 6;
    fault.first = first;
    fault.times = times;
    fault.error = platform::OsError::kLockViolation;
    faulty_.Add(fault);
  }

  int RunWith(int screen_type) {
    const std::vector<std::string> arguments = {std::to_string(screen_type), "BULL1"};
    platform::Platform platform{faulty_, clock_, pause_, random_, env_, device_, errors_};
    return driver::Run(arguments, platform);
  }

  // A run that the refused lock of its own slot ends: status 2, no bulletin, both lines in
  // ERROR.LOG, and the retry rule's last word on standard error.
  void ExpectEndedByTheRefusedLock() {
    EXPECT_EQ(RunWith(2), 2);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "BULL1.BBS"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "BULL1.SCR"));
    EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "ERROR.LOG"),
              "Unable to lock file   IsamError = 10399\r\n"
              "Unable to read user database  IsamError = 10399\r\n");
    EXPECT_NE(errors_.bytes().find("still after 51 attempts"), std::string::npos)
        << errors_.bytes();
  }

  // The console lines after the database line: the listing, then what the bulletin step shows.
  std::vector<std::string> LinesAfterTheDatabaseLine() const {
    const std::vector<std::string> all = Lines(device_.bytes());
    std::vector<std::string> after;
    bool seen = false;
    for (const std::string& line : all) {
      if (seen) after.push_back(line);
      seen = seen || line == "Reading ALLUSERS.DAT...";
    }
    return after;
  }

  std::string Bbs() const { return testing::ReadFileBytes(dir_.path() / "BULL1.BBS"); }

  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  testing::FaultySystemCalls calls_;
  platform::PosixFileSystem files_{env_, nullptr, calls_};
  testing::FaultyFileSystem faulty_{files_};
  testing::FakeClock clock_{platform::LocalDateTime{1991, 3, 15, 10, 0, 0, 0}};
  testing::FakePause pause_;
  testing::FakeRandom random_;
  testing::CapturingConsoleDevice device_;
  testing::CapturingConsoleDevice errors_;
};

const std::string kSummaryOf3 =
    CentreText("There have been 3 Newusers added to the system since 3/01/91", 76);

TEST_F(RunTest, NoNewUsersShowNoSortingMessageAndTheSummary) {
  WriteBoard({});
  ASSERT_EQ(RunWith(2), 0);
  EXPECT_EQ(LinesAfterTheDatabaseLine(),
            (std::vector<std::string>{
                "", CentreText("There have been 0 Newusers added to the system since 3/01/91", 76),
                ""}));
}

// Only type 2 sorts by join date; types 1 and 3 name the alphabetical order and keep the index
// order, which the board keeps by name.
TEST_F(RunTest, TheSortingMessageAndTheOrderFollowTheScreenType) {
  static const struct {
    int type;
    const char* message;
    const char* order;  // of the names in the .BBS
  } kCases[] = {
      {1, "Sorting New Users in Alphabetical Order", "ABC"},
      {2, "Sorting New Users in Date Order", "CAB"},
      {3, "Sorting New Users in Alphabetical Order", "ABC"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    device_.Clear();
    WriteBoard({5, 9, 2});  // A on the 5th, B on the 9th, C on the 2nd
    ASSERT_EQ(RunWith(c.type), 0);
    const std::vector<std::string> lines = LinesAfterTheDatabaseLine();
    ASSERT_EQ(lines.size(), 3u + 4u) << device_.bytes();  // three listing lines, then these
    EXPECT_EQ(lines[3], c.message);
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], kSummaryOf3);
    // The list begins on the third line of the .BBS; the names are one character each and
    // stand at the start of their fields.
    const std::string bbs = Bbs();
    const std::size_t list = bbs.find("\r\n\r\n") + 4;
    const std::string listed = bbs.substr(list, bbs.find("\r\n\r\n", list) - list);
    std::string names;
    for (const char ch : listed) {
      if (ch >= 'A' && ch <= 'C') names += ch;
    }
    EXPECT_EQ(names, c.order) << bbs;
  }
}

// A station that keeps the set from the scan's first batch of steps on: the batch is repeated
// 50 times, then the run ends without a bulletin, and ERROR.LOG says why. Own slot is locked by
// the read ahead's walk over the index (1) and its one window (2), the search (3), the batch (4).
TEST_F(RunTest, ALockThatStaysRefusedDuringTheScanEndsTheRunWithoutABulletin) {
  bw::Config config;
  config.network_type = 2;
  config.node_number = 3;
  WriteBoard({1, 2, 3, 4, 5, 6}, config);
  RefuseOwnSlot(/*first=*/4, /*times=*/0);
  ExpectEndedByTheRefusedLock();
  std::size_t retry_pauses = 0;
  for (unsigned pause : pause_.requests()) retry_pauses += pause >= 500 ? 1 : 0;
  EXPECT_EQ(retry_pauses, 50u);
}

// Own slot refused through every repeat the read ahead makes (of its walk over the index, then
// of its one window), and free again afterwards: the read ahead could carry on without it, but
// ERROR.LOG already holds the failure, so the run ends as if a step had met it.
TEST_F(RunTest, ALockThatOutlastsTheReadAheadsRepeatsEndsTheRunToo) {
  bw::Config config;
  config.network_type = 2;
  config.node_number = 3;
  WriteBoard({1, 2, 3, 4, 5, 6}, config);
  for (const int first : {1, 2}) {
    SCOPED_TRACE(first == 1 ? "the walk over the index" : "the window");
    std::filesystem::remove(dir_.path() / "ERROR.LOG");
    errors_.Clear();
    faulty_.ClearFaults();
    RefuseOwnSlot(first, 51 * isam::kOwnSlotAttempts * (1 + isam::kQuickTries));  // each repeat
    ExpectEndedByTheRefusedLock();
  }
}

// A run that waits for another says which process it waits for, and after two minutes (of
// pauses that cost nothing here) gives up naming it.
TEST_F(RunTest, TheWaitNamesTheProcessThatHoldsTheWorkFile) {
  WriteBoard({1, 2, 3});
  testing::ChildHold holder([this](int release_fd, const std::function<void()>& report) {
    const platform::OpenResult held = files_.CreateLockedScratch("JOINBUL3.DAT");
    if (!held.file) return;
    report();
    char released;
    (void)!::read(release_fd, &released, 1);
  });
  ASSERT_TRUE(holder.Held());
  EXPECT_EQ(RunWith(2), 3);
  const std::string output = device_.bytes();
  const std::string waiting = "Waiting for another JOINBUL3 run (process ";
  const std::size_t at = output.find(waiting);
  ASSERT_NE(at, std::string::npos) << output;
  const std::size_t digits = at + waiting.size();
  const std::string process = output.substr(digits, output.find(')', digits) - digits);
  EXPECT_NE(process, std::to_string(::getpid()));
  EXPECT_NE(output.find(") to finish with JOINBUL3.DAT...\n", at), std::string::npos) << output;
  EXPECT_NE(errors_.bytes().find(": another run (process " + process +
                                 ") has held it for two minutes; the bulletins were left as "
                                 "they were\n"),
            std::string::npos)
      << errors_.bytes();
}

// A date sort that cannot work (its sorted file planted again each time the run removes it, or
// a removal that fails) still lists every new user, in index order, and says why in one line.
TEST_F(RunTest, ADateSortThatCannotWorkSaysSoAndListsTheIndexOrder) {
  struct Replanting : testing::FaultySystemCalls {
    std::filesystem::path planted;  // empty: nothing is planted again
    int UnlinkAt(int dir, const char* name, int flags) override {
      const int removed = FaultySystemCalls::UnlinkAt(dir, name, flags);
      if (!planted.empty() && std::string(name) == "JOINBUL3.$$$") {
        testing::WriteFileBytes(planted, "planted");
      }
      return removed;
    }
  };
  static const struct {
    const char* what;
    bool replant;
    const char* reason;
  } kCases[] = {
      {"re-planted after each removal", true, "a file of that name is in the way: "},
      {"an I/O error removing a leftover", false, "input/output error;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    errors_.Clear();
    faulty_.ClearFaults();
    WriteBoard({5, 9, 2});  // A on the 5th, B on the 9th, C on the 2nd
    const std::filesystem::path sorted = dir_.path() / "JOINBUL3.$$$";
    testing::WriteFileBytes(sorted, "a leftover");
    Replanting replanting;
    if (c.replant) replanting.planted = sorted;
    platform::PosixFileSystem files(env_, nullptr, replanting);
    testing::FaultyFileSystem faulty(files);
    faulty.Attach(replanting);
    if (!c.replant) {
      faulty.Add(testing::FaultOn(testing::FaultOp::kUnlink, "JOINBUL3.$$$",
                                  platform::OsError::kIoError));
    }
    const std::vector<std::string> arguments = {"2", "BULL1"};
    platform::Platform platform{faulty, clock_, pause_, random_, env_, device_, errors_};
    EXPECT_EQ(driver::Run(arguments, platform), 0);
    const std::string line = errors_.bytes();
    EXPECT_EQ(line.rfind("joinbul3: the date sort could not use JOINBUL3.$$$ (" + sorted.string() +
                             "): " + c.reason,
                         0),
              0u)
        << line;
    EXPECT_TRUE(line.ends_with("; the bulletins list the new users in index order\n")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::string bbs = Bbs();
    EXPECT_LT(bbs.find("\r\nA "), bbs.find("\r\nB ")) << bbs;  // index order, not C A B
    EXPECT_LT(bbs.find("\r\nB "), bbs.find("\r\nC ")) << bbs;
    std::filesystem::remove(sorted);
  }
}

// More new users than the date sort can hold: the sort is not begun (nothing spills to disk),
// the line says why, and the bulletins list every new user in index order.
TEST_F(RunTest, MoreNewUsersThanTheDateSortHoldsAreListedInIndexOrder) {
  bw::Database database;
  const std::int32_t count = sort::kMaxSortRecords + 1;
  for (std::int32_t n = 0; n < count; ++n) {
    bw::User user;
    user.name = "U" + std::to_string(100000 + n);
    user.join_date = static_cast<std::uint16_t>(33296 + 10 - n % 9);  // not in index order
    database.users.push_back(user);
  }
  bw::WriteMakewild(dir_.path(), {});
  bw::WriteDatabase(dir_.path(), database);
  EXPECT_EQ(RunWith(2), 0);
  EXPECT_EQ(errors_.bytes(),
            "joinbul3: the date sort cannot hold so many new users; the bulletins list the new "
            "users in index order\n");
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kCreate, sort::kSpillFileName), 0);
  const std::string bbs = Bbs();
  std::size_t at = 0;
  for (std::int32_t n = 0; n < count; ++n) {
    const std::size_t found = bbs.find("\r\nU" + std::to_string(100000 + n) + " ", at);
    ASSERT_NE(found, std::string::npos) << "user " << n << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(bbs.find("There have been 32768 New Users added"), std::string::npos);
}

// A full disk met first by the date sort's spill file, then by the bulletin: the failure line
// names both, so the bulletin is not the only file blamed.
TEST_F(RunTest, ADiskFilledByTheSpillFileIsNamedBesideTheBulletin) {
  bw::GenerateOptions board;
  board.users = 9500;
  board.new_users = 9000;  // more than the date sort holds in memory: it spills
  board.year = 1991;
  board.month = 3;
  bw::WriteGeneratedBoard(dir_.path(), board);
  testing::Fault spill = testing::FaultOn(testing::FaultOp::kWrite, "SOWRK.$$$",
                                          platform::OsError::kDiskFull);
  testing::Fault bulletin = testing::FaultOn(testing::FaultOp::kWrite, "BULL1.BBS",
                                             platform::OsError::kDiskFull);
  bulletin.times = 0;
  faulty_.Add(spill);
  faulty_.Add(bulletin);
  EXPECT_EQ(RunWith(2), 3);
  EXPECT_EQ(errors_.bytes(),
            "joinbul3: cannot write the bulletin BULL1.BBS (" +
                (dir_.path() / "BULL1.BBS").string() +
                "): no space left on the device; before that, the date sort could not use "
                "SOWRK.$$$ (" + (dir_.path() / "SOWRK.$$$").string() +
                "): no space left on the device; the bulletins were left as they were\n");
}

// The .BBS went in place but the .SCR could not (something took its name meanwhile): the .BBS
// goes back, so the old pair stands, and the line says which bulletin could not be put in place.
TEST_F(RunTest, ASecondBulletinThatCannotBePutInPlaceTakesTheFirstBack) {
  WriteBoard({1, 2, 3});
  testing::WriteFileBytes(dir_.path() / "BULL1.BBS", "old bbs");
  testing::WriteFileBytes(dir_.path() / "BULL1.SCR", "old scr");
  const std::filesystem::path scr = dir_.path() / "BULL1.SCR";
  faulty_.BeforePublish([&scr] {
    std::filesystem::remove(scr);
    std::filesystem::create_directories(scr / "in the way");
  });
  EXPECT_EQ(RunWith(3), 3);
  EXPECT_EQ(Bbs(), "old bbs");
  EXPECT_EQ(errors_.bytes(),
            "joinbul3: cannot put the new bulletin BULL1.SCR (" + scr.string() +
                ") in place: it is a directory, not a file; the bulletins were left as they "
                "were\n");
  EXPECT_EQ(testing::EntryNames(dir_.path()),
            (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "BULL1.BBS", "BULL1.SCR",
                                      "MAKEWILD.DAT"}));
}

// Where the .BBS cannot go back either, the line says it is new, and the next run completes the
// pair before it publishes its own.
TEST_F(RunTest, AFirstBulletinThatCannotGoBackIsSaidAndCompletedByTheNextRun) {
  WriteBoard({1, 2, 3});
  testing::WriteFileBytes(dir_.path() / "BULL1.BBS", "old bbs");
  testing::WriteFileBytes(dir_.path() / "BULL1.SCR", "old scr");
  faulty_.Attach(calls_);
  faulty_.Add(testing::FaultOn(testing::FaultOp::kRename, "BULL1.SCR",
                               platform::OsError::kIoError));
  // The second link of the .BBS's -new name: the way back.
  testing::Fault link_back = testing::FaultOn(testing::FaultOp::kLink, ".BULL1.BBS.joinbul3-new",
                                              platform::OsError::kIoError);
  link_back.first = 2;
  faulty_.Add(link_back);
  EXPECT_EQ(RunWith(3), 3);
  const std::string new_bbs = Bbs();
  EXPECT_NE(new_bbs, "old bbs");
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "BULL1.SCR"), "old scr");
  EXPECT_NE(errors_.bytes().find("cannot put the new bulletin BULL1.SCR"), std::string::npos)
      << errors_.bytes();
  EXPECT_NE(errors_.bytes().find(
                "; the new BULL1.BBS is already in place, and the next run completes the pair\n"),
            std::string::npos)
      << errors_.bytes();
  EXPECT_EQ(errors_.bytes().find("left as they were"), std::string::npos) << errors_.bytes();

  faulty_.ClearFaults();
  EXPECT_EQ(RunWith(3), 0);
  EXPECT_EQ(Bbs(), new_bbs);
  EXPECT_NE(testing::ReadFileBytes(dir_.path() / "BULL1.SCR").find("A"), std::string::npos);
  EXPECT_EQ(testing::EntryNames(dir_.path()),
            (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "BULL1.BBS", "BULL1.SCR",
                                      "MAKEWILD.DAT"}));
}

}  // namespace
}  // namespace joinbul3::driver
