// The scan over index 1 against boards from the board writer: the first entry is visited first
// however the empty-key search lands, every entry once, and failures that must not stop the run.

#include "scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/isam.h"
#include "newcomer/work_file.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "util/text.h"

#include <filesystem>

namespace joinbul3::scan {
namespace {

using joinbul3::testing::FaultyFileSystem;
using joinbul3::testing::ReadFileBytes;

constexpr std::uint16_t kMarch1991 = 33296;  // 1 March 1991 as a board date
const DayNumber kCutoff = BoardDateToDayNumber(kMarch1991);

// Station 3's own slot (byte 6 of the save file of one index) refused from its `first` lock
// request on, `times` times (0: for good).
joinbul3::testing::Fault OwnSlotRefused(int first, int times) {
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kLock;
  fault.name = "ALLUSERS.DIA";
  fault.offset = 6;
  fault.first = first;
  fault.times = times;
  fault.error = platform::OsError::kLockViolation;
  return fault;
}

// Reads of record `record` while the drive does not answer, `times` times (0: for good).
joinbul3::testing::Fault RecordDriveNotReady(int record, int times) {
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.offset = static_cast<std::uint64_t>(record) * 870;
  fault.times = times;
  fault.error = platform::OsError::kDriveNotReady;
  return fault;
}

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() : cwd_(dir_.path()), posix_(env_), files_(posix_), database_(files_, pause_) {}

  void AddUser(const std::string& name, std::uint16_t joined, const std::string& detail = "d") {
    boardwriter::User u;
    u.name = name;
    u.detail = detail;
    u.join_date = joined;
    db_.users.push_back(u);
  }

  // The scan over the board written so far; the work file's entries land in work_names_.
  // Shared: network type 2, node 3.
  ScanOutcome Scan(bool shared = false) {
    boardwriter::WriteDatabase(dir_.path(), db_);
    isam_.SetNodeNumber(3);
    isam_.IsamInit(shared ? 2 : 0, (1 << 30) + 200);
    isam_.IsamOpenSet(set_, "ALLUSERS", {.shared = shared});
    EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    newcomer::WorkFile work(files_, files_.CreateLockedScratch(newcomer::kWorkFileName).file);
    userdb::LockRetry retry(database_, log_, pause_, random_);
    const ScanOutcome outcome = ScanNewcomers({.database = isam_,
                                               .users = set_,
                                               .shared = shared,
                                               .temporary_files = &files_,
                                               .cutoff_day = kCutoff,
                                               .work_file = work,
                                               .console = console_,
                                               .retry = retry});
    work_finished_ = work.Finish();
    work_names_.clear();
    work.ForEach([this](const newcomer::NewcomerEntry& entry) {
      work_names_.push_back(entry.name);
      return true;
    });
    isam_.IsamCloseSet(set_);
    isam_.IsamExit();
    return outcome;
  }

  // The names the progress texts showed, in order.
  std::vector<std::string> Visited() const {
    std::vector<std::string> names;
    for (const std::string& s : console_.status_texts()) {
      names.push_back(s.substr(19, s.size() - 19 - 13));  // "Reading UserName = " ... 13 blanks
    }
    return names;
  }

  const std::vector<std::string>& WorkFileNames() const { return work_names_; }

  joinbul3::testing::ScopedTempDir dir_;
  joinbul3::testing::ScopedCurrentDir cwd_;
  joinbul3::testing::FakeEnvironment env_;
  platform::PosixFileSystem posix_;
  FaultyFileSystem files_;
  joinbul3::testing::FakePause pause_;
  userdb::UserDatabase database_;
  isam::Layer& isam_ = database_.isam;
  joinbul3::testing::FakeRandom random_{std::vector<std::uint32_t>{0, 499, 250}};
  joinbul3::testing::CapturingConsoleDevice errors_;
  userdb::ErrorLog log_{files_, errors_};
  isam::IsamFileSet* set_ = nullptr;
  joinbul3::testing::RecordingConsole console_;
  boardwriter::Database db_;
  std::vector<std::string> work_names_;
  bool work_finished_ = false;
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
    db_ = {};
    db_.indexes[0].duplicates = c.duplicates;
    db_.indexes[0].items_per_page = 3;  // several levels even for a few users
    console_ = {};
    std::vector<std::string> expected;
    for (const char* n : {"Mona", "Abel", "Zed", "Kim", "Abel", "Bo", "Abel", "Yul", "Cy", "Dee"}) {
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
    std::stable_sort(expected.begin(), expected.end(),
                     [](const std::string& a, const std::string& b) {
                       return UpcaseText(a) < UpcaseText(b);
                     });
    const ScanOutcome outcome = Scan();
    EXPECT_EQ(outcome.newcomer_count, static_cast<std::int32_t>(expected.size()));
    EXPECT_TRUE(outcome.read_whole());
    EXPECT_EQ(Visited(), expected);
    EXPECT_EQ(WorkFileNames(), expected);
  }
}

TEST_F(ScanTest, OnlyUsersFromTheCutoffOnAreCopied) {
  AddUser("Before", kMarch1991 - 1);
  AddUser("On", kMarch1991);
  AddUser("Later", kMarch1991 + 400);
  EXPECT_EQ(Scan().newcomer_count, 2);
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Before", "Later", "On"}));
  EXPECT_EQ(WorkFileNames(), (std::vector<std::string>{"Later", "On"}));
  ASSERT_EQ(console_.lines().size(), 2u);
  EXPECT_EQ(console_.lines()[0], "Later" + std::string(25, ' ') + "d" + std::string(29, ' ') +
                                     "04/04/92");
}

// The run then ends without publishing; the scan itself goes on, so the count it gives is of
// every record that could not be read.
TEST_F(ScanTest, ARecordThatCannotBeReadIsSkippedCountedAndTheScanGoesOn) {
  for (const char* n : {"Ann", "Ben", "Cat", "Dan"}) AddUser(n, kMarch1991);
  // Ben is record 2: its slot starts at 2 x 870.
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.offset = 2 * 870;
  fault.error = platform::OsError::kOther;
  files_.Add(fault);
  const ScanOutcome outcome = Scan();
  EXPECT_EQ(outcome.newcomer_count, 3);
  EXPECT_EQ(outcome.unreadable, 1);
  EXPECT_EQ(outcome.first_unreadable_code, 10140);
  EXPECT_EQ(outcome.failure, 0);
  EXPECT_FALSE(outcome.read_whole());
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Ann", "Cat", "Dan"}));
  EXPECT_EQ(WorkFileNames(), (std::vector<std::string>{"Ann", "Cat", "Dan"}));
}

TEST_F(ScanTest, AShortRecordIsSkippedToo) {
  for (const char* n : {"Ann", "Ben"}) AddUser(n, kMarch1991);
  joinbul3::testing::Fault fault;  // Ann, record 1, delivers 100 of its 870 bytes
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.offset = 870;
  fault.error = platform::OsError::kNone;
  fault.max_count = 100;
  files_.Add(fault);
  const ScanOutcome outcome = Scan();
  EXPECT_EQ(outcome.newcomer_count, 1);
  EXPECT_EQ(outcome.unreadable, 1);
  EXPECT_EQ(outcome.first_unreadable_code, 10070);
  EXPECT_EQ(Visited(), (std::vector<std::string>{"Ben"}));
}

TEST_F(ScanTest, ASearchThatFailsForAReadEndsTheScan) {
  // Going on, the walk would start after (empty key, 0) as if that entry had been visited, and
  // pass over the user whose name is empty.
  for (const char* name : {"", "Abel", "Bo"}) AddUser(name, kMarch1991);
  const boardwriter::DatabaseImage image = boardwriter::BuildDatabase(db_);
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.IX";
  fault.offset = static_cast<std::uint64_t>(image.indexes[0].root) *
                 static_cast<std::uint64_t>(image.page_record_size);
  files_.Add(fault);  // the search's read of the root, once
  const ScanOutcome outcome = Scan();
  EXPECT_EQ(outcome.failure, 10140);
  EXPECT_EQ(outcome.failure_os_error, platform::OsError::kOther);
  EXPECT_EQ(outcome.newcomer_count, 0);
}

TEST_F(ScanTest, AnIndexReadFailureEndsTheScanAndSaysSo) {
  db_.indexes[0].items_per_page = 2;
  for (int i = 0; i < 40; ++i) AddUser("User " + std::to_string(100 + i), kMarch1991);
  // Let the open and the first pages through, then fail every later page read.
  joinbul3::testing::Fault fault;
  fault.op = joinbul3::testing::FaultOp::kRead;
  fault.name = "ALLUSERS.IX";
  fault.first = 12;
  fault.times = 0;
  files_.Add(fault);
  const ScanOutcome outcome = Scan();
  EXPECT_EQ(outcome.failure, 10140);
  EXPECT_EQ(outcome.failure_os_error, platform::OsError::kOther);
  const std::int32_t count = outcome.newcomer_count;
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 40);
  const std::vector<std::string> names = WorkFileNames();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(names[i], "User " + std::to_string(100 + i));
}

TEST_F(ScanTest, AWorkFileThatCannotBeWrittenIsToldAtItsFinish) {
  for (const char* n : {"Ann", "Ben"}) AddUser(n, kMarch1991);
  files_.FailWrite("JOINBUL3.DAT", 1, platform::OsError::kDiskFull);
  const ScanOutcome outcome = Scan();
  EXPECT_EQ(outcome.newcomer_count, 2);  // the scan itself read everyone
  EXPECT_TRUE(outcome.read_whole());
  EXPECT_FALSE(work_finished_);
  EXPECT_TRUE(WorkFileNames().empty());
}

TEST_F(ScanTest, NoDatabaseIsAFailureNotAnEmptyBoard) {
  isam_.IsamInit(0, (1 << 30) + 200);
  newcomer::WorkFile work(files_, files_.CreateLockedScratch(newcomer::kWorkFileName).file);
  userdb::LockRetry retry(database_, log_, pause_, random_);
  const ScanOutcome outcome = ScanNewcomers({.database = isam_,
                                             .users = nullptr,
                                             .temporary_files = &files_,
                                             .cutoff_day = kCutoff,
                                             .work_file = work,
                                             .console = console_,
                                             .retry = retry});
  EXPECT_EQ(outcome.newcomer_count, 0);
  EXPECT_EQ(outcome.failure, 10445);
  EXPECT_TRUE(console_.status_texts().empty());
  isam_.IsamExit();
}

// Another station holding the set for a moment must not cut the list short: the failed step is
// repeated under the open's retry rule and the scan goes on from where it was.
TEST_F(ScanTest, AStepRefusedForAMomentIsRepeatedAndTheScanGoesOn) {
  const struct {
    const char* what;
    joinbul3::testing::Fault fault;
    std::size_t repeats;
  } kCases[] = {
      {"the search", OwnSlotRefused(1, 2), 1},  // both attempts of one refresh refused: 10399
      {"the tenth step", OwnSlotRefused(11, 6), 3},
      {"a record read", RecordDriveNotReady(5, 3), 3},  // 10110 three times
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    db_ = {};
    db_.indexes[0].items_per_page = 3;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
      names.push_back("User " + std::to_string(100 + i));
      AddUser(names.back(), kMarch1991);
    }
    console_ = {};
    pause_ = {};
    std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
    files_.ClearFaults();
    files_.Add(c.fault);
    const ScanOutcome outcome = Scan(true);
    EXPECT_TRUE(outcome.read_whole()) << outcome.failure;
    EXPECT_EQ(Visited(), names);
    EXPECT_EQ(WorkFileNames(), names);
    std::size_t retry_pauses = 0;
    for (unsigned pause : pause_.requests()) {
      if (pause == 50) continue;  // between the two attempts at own slot
      EXPECT_GE(pause, 500u);
      EXPECT_LE(pause, 999u);
      ++retry_pauses;
    }
    EXPECT_EQ(retry_pauses, c.repeats);
    EXPECT_EQ(database_.retry_counter, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ERROR.LOG"));
  }
}

TEST_F(ScanTest, ALockThatStaysRefusedEndsTheScanAfterFiftyRepeats) {
  const struct {
    const char* what;
    joinbul3::testing::Fault fault;
    std::uint16_t code;
    std::vector<std::string> visited;
  } kCases[] = {
      {"a step", OwnSlotRefused(5, 0), 10399, {"Ann", "Ben", "Cat"}},  // the fourth step on
      {"a record read", RecordDriveNotReady(4, 0), 10110, {"Ann", "Ben", "Cat"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    db_ = {};
    for (const char* n : {"Ann", "Ben", "Cat", "Dan", "Eve"}) AddUser(n, kMarch1991);
    console_ = {};
    pause_ = {};
    std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
    std::filesystem::remove(dir_.path() / "ERROR.LOG");
    files_.ClearFaults();
    files_.Add(c.fault);
    const ScanOutcome outcome = Scan(true);
    EXPECT_EQ(outcome.failure, c.code);
    EXPECT_TRUE(outcome.lock_retries_used_up);
    EXPECT_EQ(outcome.unreadable, 0);  // not skipped: the scan ended on it
    EXPECT_EQ(Visited(), c.visited);
    EXPECT_EQ(ReadFileBytes(dir_.path() / "ERROR.LOG"),
              "Unable to lock file   IsamError = " + std::to_string(c.code) + "\r\n");
    std::size_t retry_pauses = 0;
    for (unsigned pause : pause_.requests()) retry_pauses += pause >= 500 ? 1 : 0;
    EXPECT_EQ(retry_pauses, 50u);
  }
}

}  // namespace
}  // namespace joinbul3::scan
