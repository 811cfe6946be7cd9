// Whole runs of the real binary on boards from the board writer: the bulletins byte for byte,
// the console lines, ERROR.LOG, and what the run leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace joinbul3::testing {
namespace {

struct Member {
  std::string name;
  std::string detail;
  int year;
  unsigned month, day;
};

// The year is cut to two digits and padded, so 2005 gives "05". The cutoff in the bulletin heading
// is written differently, without padding, which is why the tests spell it out as a literal.
std::string DateText(int year, unsigned month, unsigned day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02d", month, day, year % 100);
  return buf;
}

// Tests fill members_ with Add and may alter config_ or database_ first; nothing reaches the disk
// until WriteBoard, which Run calls before it starts the program. The expected side is worked out
// from the same members_, so the board and the expectation cannot drift apart.
class BoardRun : public ::testing::Test {
 protected:
  void Add(const std::string& name, const std::string& detail, int y, unsigned m, unsigned d) {
    members_.push_back({name, detail, y, m, d});
  }

  void WriteBoard() {
    // A copy, so that a second call in one test starts again from database_ and does not add the
    // members twice.
    boardwriter::Database db = database_;
    for (const Member& m : members_) {
      boardwriter::User u;
      u.name = m.name;
      u.detail = m.detail;
      u.join_date = BoardDate(m.year, m.month, m.day);
      db.users.push_back(u);
    }
    boardwriter::WriteMakewild(dir_.path(), config_);
    boardwriter::WriteDatabase(dir_.path(), db);
  }

  // The name is passed in lower case while ExpectBulletins reads BULL1.BBS and BULL1.SCR, so each
  // run through here also relies on the program upper-casing it.
  RunResult Run(int type, const std::string& when = "1991-03-15 10:00:00") {
    WriteBoard();
    return RunJoinbul3(dir_.path(), {std::to_string(type), "bull1"}, At(when));
  }

  // The new users in index order (the index is by upper-cased name) as the work file holds them.
  std::vector<Listed> NewInIndexOrder(int cutoff_year, unsigned cutoff_month) const {
    // Pointers are sorted so that members_ keeps the order of the Add calls. The sort is stable
    // and compares 25 characters, so names that agree that far stay in the order they were added.
    std::vector<const Member*> order;
    for (const Member& m : members_) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) {
      return UpcaseText(a->name).substr(0, 25) < UpcaseText(b->name).substr(0, 25);
    });
    std::vector<Listed> out;
    const auto cutoff = std::chrono::sys_days{std::chrono::year{cutoff_year} / cutoff_month / 1};
    for (const Member* m : order) {
      const auto joined = std::chrono::sys_days{std::chrono::year{m->year} / m->month / m->day};
      // There is a lower bound but no upper one: a join date after the run's clock still counts as
      // new.
      if (joined < cutoff) continue;
      out.push_back({m->name.substr(0, 37), m->detail.substr(0, 30),
                     DateText(m->year, m->month, m->day)});
    }
    return out;
  }

  std::string File(const std::string& name) const { return ReadFileBytes(dir_.path() / name); }

  // count is passed apart from listed because a user without a name is counted but not printed.
  // The two sizes differ in that case.
  void ExpectBulletins(int type, const std::string& cutoff_text, const std::vector<Listed>& listed,
                       int count) {
    EXPECT_EQ(File("BULL1.BBS"), ExpectedBbs(type, cutoff_text, listed, count));
    int masked = 0;
    EXPECT_EQ(MaskNameColours(File("BULL1.SCR"), &masked),
              ExpectedScrPattern(type, cutoff_text, listed, count));
    // The comparison above works on masked text, so the number of masked sequences is checked as
    // well: one colour for each printed name.
    const auto named = std::count_if(listed.begin(), listed.end(),
                                     [](const Listed& l) { return !l.name.empty(); });
    EXPECT_EQ(masked, count == 0 ? 0 : named);
  }

  ScopedTempDir dir_;
  boardwriter::Config config_;
  boardwriter::Database database_;
  std::vector<Member> members_;
};

TEST_F(BoardRun, EveryScreenTypeWithSeveralCounts) {
  for (int type = 1; type <= 3; ++type) {
    // For the layout of three names a line, 1 leaves a line unfinished, 3 fills one exactly and 4
    // starts a second; 0 takes the branch with the "No NewUsers" line.
    for (int count : {0, 1, 3, 4, 40}) {
      SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(count) + " new");
      // The fixture object and its directory live through all the rounds, so the members of the
      // round before must go. The files of that round stay and are overwritten.
      members_.clear();
      for (int i = 0; i < 25; ++i) {  // older users interleave with the new ones in the index
        // The dates run from 1 to 25 February 1991, all before the cutoff of 1 March.
        Add("Old User " + std::string(1, static_cast<char>('A' + i)), "Somewhere", 1991, 2,
            static_cast<unsigned>(1 + i));
      }
      for (int i = 0; i < count; ++i) {
        // Distinct dates from the cutoff on (into April, after "today", still new).
        const unsigned day = static_cast<unsigned>(1 + (i * 7) % 40);
        // 7 and 40 share no factor, so up to 40 users get different days and the date order has no
        // ties. For i = 5 the day is 1 + 35 = 36, which becomes 5 April.
        const unsigned month = day > 31 ? 4 : 3;
        // Stepping by 37 modulo 100 gives names 100, 137, 174, 111 and so on: unique, and in
        // another order than both the records and the dates. A listing in the wrong order
        // therefore shows.
        Add("New User " + std::to_string(100 + (i * 37) % 100), "Town " + std::to_string(i), 1991,
            month, day > 31 ? day - 31 : day);
      }
      const RunResult r = Run(type);
      ASSERT_EQ(r.exit_code, 0) << r.output;
      std::vector<Listed> listed = NewInIndexOrder(1991, 3);
      // Type 2 alone is listed by date. The key puts the year first, as in "9103/08"; types 1 and
      // 3 keep the index order.
      if (type == 2) {
        std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
          return a.date.substr(6) + a.date.substr(0, 5) < b.date.substr(6) + b.date.substr(0, 5);
        });
      }
      ExpectBulletins(type, "3/01/91", listed, count);
      // The exact list also shows that neither an ERROR.LOG nor a work file is left.
      EXPECT_EQ(ListFiles(dir_.path()),
                (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "BULL1.BBS", "BULL1.SCR",
                                          "MAKEWILD.DAT"}));
    }
  }
}

TEST_F(BoardRun, ConsoleLinesInLineMode) {
  Add("Anna", "Here", 1991, 2, 28);                       // the day before the cutoff
  Add("Bert Twenty-Five Chars Xy", "Eleven Char", 1991, 3, 1);  // the cutoff day itself
  // The console prints this Detail whole. At 35 characters it overruns its column of 30, so the
  // date follows with no blank between, while the bulletin gets the shortened text.
  Add("Cleo", std::string(35, 'd'), 1991, 3, 5);
  Add("Dora", "", 1991, 3, 6);
  const RunResult r = Run(3);
  ASSERT_EQ(r.exit_code, 0);
  // Standard output is a pipe: the lines that end in a line end, no progress texts.
  const std::string expected =
      std::string(20, ' ') + "JOINBUL3 New User Bulletin Generator" + std::string(20, ' ') +
      "\n" + "Reading MAKEWILD.DAT...\n" + "Reading ALLUSERS.DAT...\n" +
      "Bert Twenty-Five Chars Xy" + std::string(5, ' ') + "Eleven Char" + std::string(19, ' ') +
      "03/01/91\n" + "Cleo" + std::string(26, ' ') + std::string(35, 'd') + "03/05/91\n" +
      "Dora" + std::string(26 + 30, ' ') + "03/06/91\n" +
      "Sorting New Users in Alphabetical Order\n" + "\n" +
      CentreText("There have been 3 Newusers added to the system since 3/01/91", 76) + "\n" + "\n";
  EXPECT_EQ(r.output, expected);
  // The work file kept only 30 characters of the long Detail.
  ExpectBulletins(3, "3/01/91",
                  {{"Bert Twenty-Five Chars Xy", "Eleven Char", "03/01/91"},
                   {"Cleo", std::string(30, 'd'), "03/05/91"},
                   {"Dora", "", "03/06/91"}},
                  3);
}

TEST_F(BoardRun, EmptyNamesAndLongNamesInTheThreePerLineLayout) {
  Add("", "nameless", 1991, 3, 2);
  // Names from 29 characters on fill or overrun the 29-wide column, so they get no padding and the
  // next name follows at once. The nine names make exactly three full lines.
  for (int len = 29; len <= 37; ++len) {
    Add(std::string(1, static_cast<char>('A' + len - 29)) + std::string(len - 1, 'x'), "", 1991,
        3, 3);
  }
  const RunResult r = Run(1);
  ASSERT_EQ(r.exit_code, 0);
  // Ten are counted for nine printed names, since the nameless user is new too but is left out of
  // the lines.
  ExpectBulletins(1, "3/01/91", NewInIndexOrder(1991, 3), 10);
}

TEST_F(BoardRun, DecemberOf2005) {
  Add("Early", "x", 2005, 11, 30);
  Add("Late", "y", 2005, 12, 14);
  Add("Later", "z", 2006, 1, 2);
  const RunResult r = Run(3, "2005-12-20 08:00:00");
  ASSERT_EQ(r.exit_code, 0);
  // The heading writes the year 2005 as a single "5" while the user lines have "05". Later joined
  // after the run's clock and is listed all the same.
  ExpectBulletins(3, "12/01/5", {{"Late", "y", "12/14/05"}, {"Later", "z", "01/02/06"}}, 2);
}

TEST_F(BoardRun, DateOrderReadsTwoDigitYearsAs19xxAndReversesEqualDates) {
  Add("Alpha", "a", 1999, 12, 5);
  Add("Bravo", "b", 2000, 1, 10);  // "01/10/00" sorts as 1900, before 12/05/99
  Add("Charlie", "c", 1999, 12, 20);
  Add("Delta", "d", 1999, 12, 20);  // same date as Charlie: the sort puts Delta first
  const RunResult r = Run(2, "1999-12-15 12:00:00");
  ASSERT_EQ(r.exit_code, 0);
  // Written out by hand because NewInIndexOrder gives neither the order by two-digit year nor the
  // reversed pair. The keys compare as 00/01/10, 99/12/05, then twice 99/12/20.
  ExpectBulletins(2, "12/01/99",
                  {{"Bravo", "b", "01/10/00"},
                   {"Alpha", "a", "12/05/99"},
                   {"Delta", "d", "12/20/99"},
                   {"Charlie", "c", "12/20/99"}},
                  4);
  EXPECT_NE(r.output.find("Sorting New Users in Date Order\n"), std::string::npos);
}

TEST_F(BoardRun, DateOrderOfMoreUsersThanTheMemoryPagesHold) {
  // 11 pages of 833 records hold 9163 entries, so 10000 new users need SOWRK.$$$ (the sort
  // tests show the spill itself; here the whole run must still come out in date order).
  for (int i = 0; i < 10000; ++i) {
    // 7919 and 3000 share no factor, so the dates are well scattered and each day occurs three or
    // four times. The last possible day falls in May 1999, so two-digit years still sort like full
    // ones.
    const auto day = std::chrono::sys_days{std::chrono::year{1991} / 3 / 1} +
                     std::chrono::days{(i * 7919) % 3000};
    const std::chrono::year_month_day ymd{day};
    Add("User " + std::to_string(i), "", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  }
  const RunResult r = Run(2);
  ASSERT_EQ(r.exit_code, 0);
  const std::string bbs = File("BULL1.BBS");
  std::vector<std::string> keys;
  // The first blank line ends the heading; the four bytes skipped are its two CR LF pairs, which
  // leaves pos at the first user line.
  std::size_t pos = bbs.find("\r\n\r\n") + 4;
  for (int i = 0; i < 10000; ++i) {
    const std::size_t end = bbs.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    // In the type 2 layout the date is the last 8 characters of the line, so it can be cut from
    // the end whatever the length of the name.
    const std::string date = bbs.substr(end - 8, 8);
    keys.push_back(date.substr(6) + date.substr(0, 2) + date.substr(3, 2));
    pos = end + 2;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::vector<Listed> expected = NewInIndexOrder(1991, 3);
  std::vector<std::string> want;
  for (const Listed& l : expected) {
    want.push_back(l.date.substr(6) + l.date.substr(0, 2) + l.date.substr(3, 2));
  }
  std::sort(want.begin(), want.end());
  // Sorted keys alone would not reveal a lost or doubled user; equality with the full list does.
  // Only dates are compared, so the order among equal dates is left open here.
  EXPECT_EQ(keys, want);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "SOWRK.$$$"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "JOINBUL3.DAT"));
}

// A database that was not read is no board without new users: nothing is published.
TEST_F(BoardRun, MissingDatabaseIsLoggedAndNoBulletinIsWritten) {
  // Run is not used because it would write the database as well.
  boardwriter::WriteMakewild(dir_.path(), config_);
  const RunResult r = RunJoinbul3(dir_.path(), {"2", "BULL1"}, At("1991-03-15 10:00:00"));
  ASSERT_EQ(r.exit_code, 2);
  EXPECT_EQ(File("ERROR.LOG"), "Unable to open user database  IsamError = 9903\r\n");
  EXPECT_EQ(ListFiles(dir_.path()), (std::vector<std::string>{"ERROR.LOG", "MAKEWILD.DAT"}));
}

TEST_F(BoardRun, TheDatabaseLineShowsTheDirectoryAsStored) {
  // WriteBoard still puts the database into the test directory, but the program looks for it under
  // the stored path and so does not find it.
  config_.database_dir = " c:\\My Board\\";  // blanks and case kept; drive C is not mapped
  Add("Anna", "x", 1991, 3, 2);
  const RunResult r = Run(3);
  ASSERT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("\nReading  c:\\My Board\\ALLUSERS.DAT...\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(File("ERROR.LOG"), "Unable to open user database  IsamError = 9903\r\n");
}

TEST_F(BoardRun, RecordLengthMismatchIsLoggedAndAppendedToAnExistingLog) {
  WriteFileBytes(dir_.path() / "ERROR.LOG", "earlier line\r\n");
  // Only the configuration changes. database_ keeps its own extra count, so the records stay at
  // 870 bytes against the 870 + 4 x 25 expected.
  config_.user_rec_extra_count = 25;  // expects 970-byte records; the board has 870
  Add("Anna", "x", 1991, 3, 2);
  const RunResult r = Run(3);
  ASSERT_EQ(r.exit_code, 2);
  EXPECT_EQ(File("ERROR.LOG"), "earlier line\r\nUser record size mismatch  IsamError = 888\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "BULL1.BBS"));
}

TEST_F(BoardRun, NodeNumberAboveTheLimitEndsTheRunAndLeavesNothing) {
  config_.node_number = 251;
  Add("Anna", "x", 1991, 3, 2);
  const RunResult r = Run(3);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.output.find("Invalid NodeId Number.  Node number out of range\n"),
            std::string::npos);
  // The listing has no ERROR.LOG either: this refusal is reported on the console and by the exit
  // code.
  EXPECT_EQ(ListFiles(dir_.path()),
            (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "MAKEWILD.DAT"}));
}

TEST_F(BoardRun, DatabaseFilesChangeOnlyInHeaderBytes16To20) {
  database_.header_bytes_17_to_19 = {0xAA, 0xBB, 0xCC};
  for (int i = 0; i < 300; ++i) Add("User " + std::to_string(i), "d", 1991, 3, 2);
  // The board is written apart from the run so that the bytes can be read in between.
  WriteBoard();
  const std::string dat_before = File("ALLUSERS.DAT"), ix_before = File("ALLUSERS.IX");
  const RunResult r = RunJoinbul3(dir_.path(), {"1", "BULL1"}, At("1991-03-15 10:00:00"));
  ASSERT_EQ(r.exit_code, 0);
  std::string dat_expected = dat_before;
  // The explicit length of 5 is needed because the literal holds zero bytes, at the first of which
  // a plain C string would end. The junk in bytes 17 to 19 has to come out as zeros.
  dat_expected.replace(16, 5, std::string("\x01\x00\x00\x00\x00", 5));  // K = 1, save flag 0
  EXPECT_EQ(File("ALLUSERS.DAT"), dat_expected);
  EXPECT_EQ(File("ALLUSERS.IX"), ix_before);
}

}  // namespace
}  // namespace joinbul3::testing
