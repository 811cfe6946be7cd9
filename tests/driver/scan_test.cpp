// The scan over index 1 against boards from the board writer: the first entry is visited first
// however the empty-key search lands, every entry once, and failures that must not stop the run.

#include "driver/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "bulletin/bulletin_writer.h"
#include "newcomer/work_file.h"
#include "isam/isam.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace joinbul3::driver {
namespace {

using joinbul3::testing::FaultyFileSystem;
using joinbul3::testing::ReadFileBytes;

// Each test fills db_ with users, sometimes plants a fault in files_, and then calls Scan(), which
// writes the board to a temporary directory and runs one complete isam session over it. The result
// is checked from independent sides: the returned count, the names shown in the progress texts and
// the names stored in the work file. Faults have to be added before Scan(), since the set is
// opened and closed inside it.
constexpr std::uint16_t kMarch1991 = 33296;  // 1 March 1991 as a board date
// Derived from the same date, so a user who joined on kMarch1991 sits exactly on the limit.
const DayNumber kCutoff = BoardDateToDayNumber(kMarch1991);

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() : cwd_(dir_.path()), posix_(env_), files_(posix_), isam_(files_, pause_) {}

  void AddUser(const std::string& name, std::uint16_t joined, const std::string& detail = "d") {
    boardwriter::User u;
    u.name = name;
    u.detail = detail;
    u.join_date = joined;
    db_.users.push_back(u);
  }

  std::int32_t Scan() {
    boardwriter::WriteDatabase(dir_.path(), db_);
    isam_.IsamInit(0, (1 << 30) + 200);
    isam_.IsamOpenSet(set_, "ALLUSERS", {});
    // An EXPECT, because gtest's ASSERT macros need a function that returns void; the scan
    // therefore still runs after a failed open.
    EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    newcomer::WorkFileWriter work(files_);
    const std::int32_t count = ScanNewcomers(isam_, set_, kCutoff, work, console_);
    // Closed before returning, since WorkFileNames() reads the file back from disk.
    work.Close();
    isam_.IsamCloseSet(set_);
    isam_.IsamExit();
    return count;
  }

  // The names the progress texts showed, in order.
  std::vector<std::string> Visited() const {
    std::vector<std::string> names;
    for (const std::string& s : console_.status_texts()) {
      // For "Mona" the text is 19 + 4 + 13 = 36 characters, so 4 are taken from position 19. An
      // empty name gives a length of 0 and stays in the list as "".
      names.push_back(s.substr(19, s.size() - 19 - 13));  // "Reading UserName = " ... 13 blanks
    }
    return names;
  }

  std::vector<std::string> WorkFileNames() const {
    const std::string bytes = ReadFileBytes(dir_.path() / "JOINBUL3.DAT");
    std::vector<std::string> names;
    // Steps over whole 78-byte records; a shorter tail would be ignored rather than decoded.
    for (std::size_t at = 0; at + 78 <= bytes.size(); at += 78) {
      newcomer::EntryRecord r;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 78, r.begin());
      names.push_back(newcomer::DecodeNewcomerEntry(r).name);
    }
    return names;
  }

  // Declaration order matters from here on: cwd_, posix_, files_ and isam_ are each constructed
  // from members declared above them, and destruction runs the other way.
  joinbul3::testing::ScopedTempDir dir_;
  joinbul3::testing::ScopedCurrentDir cwd_;
  joinbul3::testing::FakeEnvironment env_;
  platform::PosixFileSystem posix_;
  FaultyFileSystem files_;
  joinbul3::testing::FakePause pause_;
  isam::Isam isam_;
  isam::IsamFileSet* set_ = nullptr;
  joinbul3::testing::RecordingConsole console_;
  boardwriter::Database db_;
};

TEST_F(ScanTest, TheFirstEntryComesFirstWhateverTheSearchLandsOn) {
  static const struct {
    const char* label;
    bool duplicates;
    bool empty_name;
  } kCases[] = {
      {"plain index", false, false},
      {"an entry with the empty key", false, true},
      {"duplicates allowed", true, false},
      {"duplicates and empty keys", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    // All cases share one fixture, so the users of the previous case must go. The index settings
    // come after this because the reset wipes them too.
    db_ = {};
    db_.indexes[0].duplicates = c.duplicates;
    db_.indexes[0].items_per_page = 3;  // several levels even for a few users
    console_ = {};
    std::vector<std::string> expected;
    for (const char* n : {"Mona", "Abel", "Zed", "Kim", "Abel", "Bo", "Abel", "Yul", "Cy", "Dee"}) {
      // Without duplicates only the first of the three Abels is added, leaving 8 of the 10 names.
      if (!c.duplicates && std::string(n) == "Abel" &&
          std::count(expected.begin(), expected.end(), "Abel") > 0) {
        continue;
      }
      AddUser(n, kMarch1991);
      expected.push_back(n);
    }
    if (c.empty_name) {
      AddUser("", kMarch1991);
      expected.push_back("");
      if (c.duplicates) {
        AddUser("", kMarch1991);
        expected.push_back("");
      }
    }
    // Builds the expected index order: upper-cased names ascending, which moves the empty names to
    // the front.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const std::string& a, const std::string& b) {
                       return UpcaseText(a) < UpcaseText(b);
                     });
    EXPECT_EQ(Scan(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Visited(), expected);
    // Everyone joined on the cutoff day, so the work file must match the visited names exactly.
    EXPECT_EQ(WorkFileNames(), expected);
  }
}

TEST_F(ScanTest, OnlyUsersFromTheCutoffOnAreCopied) {
  AddUser("Before", kMarch1991 - 1);
  AddUser("On", kMarch1991);
  AddUser("Later", kMarch1991 + 400);
  EXPECT_EQ(Scan(), 2);
  // The progress text appears for users before the cutoff too, and in name order rather than the
  // order added.
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Before", "Later", "On"}));
  EXPECT_EQ(WorkFileNames(), (std::vector<std::string>{"Later", "On"}));
  ASSERT_EQ(console_.lines().size(), 2u);
  // Name and detail are each padded to 30 characters. 1 March 1991 plus 400 days is 4 April 1992:
  // 366 days to 1 March 1992, then 34 more.
  EXPECT_EQ(console_.lines()[0], "Later" + std::string(25, ' ') + "d" + std::string(29, ' ') +
                                     "04/04/92");
}

TEST_F(ScanTest, ARecordThatCannotBeReadIsSkippedAndTheScanGoesOn) {
  for (const char* n : {"Ann", "Ben", "Cat", "Dan"}) AddUser(n, kMarch1991);
  // Ben is record 2: its slot starts at 2 x 870.
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.offset = 2 * 870;
  fault.error = platform::OsError::kOther;
  files_.Add(fault);
  EXPECT_EQ(Scan(), 3);
  // Ben is missing here as well, so a record that fails to read gets no progress text.
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Ann", "Cat", "Dan"}));
  EXPECT_EQ(WorkFileNames(), (std::vector<std::string>{"Ann", "Cat", "Dan"}));
}

TEST_F(ScanTest, AShortRecordIsSkippedToo) {
  for (const char* n : {"Ann", "Ben"}) AddUser(n, kMarch1991);
  joinbul3::testing::Fault fault;  // Ann, record 1, delivers 100 of its 870 bytes
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.offset = 870;
  // No error is reported, so the short byte count alone has to cause the skip.
  fault.error = platform::OsError::kNone;
  fault.max_count = 100;
  files_.Add(fault);
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Ben"}));
}

TEST_F(ScanTest, AnIndexReadFailureEndsTheScanWithTheUsersFoundSoFar) {
  // Tiny pages spread the 40 users over many index pages, so reads are still due when the fault
  // sets in.
  db_.indexes[0].items_per_page = 2;
  for (int i = 0; i < 40; ++i) AddUser("User " + std::to_string(100 + i), kMarch1991);
  // Let the open and the first pages through, then fail every later page read.
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.IX";
  fault.first = 12;
  // Zero means the fault never wears off.
  fault.times = 0;
  files_.Add(fault);
  const std::int32_t count = Scan();
  // Only bounds are checked, as the exact count depends on how many page reads came before the
  // fault.
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 40);
  const std::vector<std::string> names = WorkFileNames();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  // The numbers 100 to 139 all have three digits, so text order equals the order added, and the
  // names found must be an unbroken run from the start.
  for (int i = 0; i < count; ++i) EXPECT_EQ(names[i], "User " + std::to_string(100 + i));
}

TEST_F(ScanTest, AWorkFileThatCannotBeCreatedStopsNothing) {
  for (const char* n : {"Ann", "Ben"}) AddUser(n, kMarch1991);
  files_.FailCreate("JOINBUL3.DAT", platform::OsError::kAccessDenied);
  EXPECT_EQ(Scan(), 2);  // the users are still listed and counted
  EXPECT_EQ(console_.lines().size(), 2u);
  // The bulletin then finds no work file and ends normally with the count line.
  joinbul3::testing::FakeClock clock;
  {
    platform::BufferedWriter bbs(files_.Create("BULL1.BBS").file);
    platform::BufferedWriter scr(files_.Create("BULL1.SCR").file);
    bulletin::WriteBulletins(
        bulletin::BulletinLayout{2, 2, "3/01/91"},
        [this](const auto& visit) {
          return newcomer::ForEachNewcomer(files_, newcomer::kWorkFileName, visit);
        },
        clock, bbs, scr);
  }
  // No entries can be visited, so the 2 comes from the layout and not from counting records.
  EXPECT_NE(ReadFileBytes(dir_.path() / "BULL1.BBS").find("There have been 2 New Users"),
            std::string::npos);
}

TEST_F(ScanTest, NoDatabaseMeansNobody) {
  isam_.IsamInit(0, (1 << 30) + 200);
  newcomer::WorkFileWriter work(files_);
  // Called directly because Scan() would write and open a board; the null set stands for a
  // database that is not open.
  EXPECT_EQ(ScanNewcomers(isam_, nullptr, kCutoff, work, console_), 0);
  work.Close();
  EXPECT_EQ(ReadFileBytes(dir_.path() / "JOINBUL3.DAT"), "");
  EXPECT_TRUE(console_.status_texts().empty());
  isam_.IsamExit();
}

}  // namespace
}  // namespace joinbul3::driver
