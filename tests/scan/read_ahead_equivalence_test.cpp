// The scan reads each record at its visit where the console shows every user, and reads the
// referenced records ahead where it does not: on the same board both give the same listing, work
// file and outcome, also when the data file is cut short or grows under the scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "boardwriter/board_writer.h"
#include "boardwriter/demo_board.h"
#include "newcomer/work_file.h"
#include "platform/posix_file_system.h"
#include "scan/scan.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace joinbul3::scan {
namespace {

namespace bw = boardwriter;

struct Scanned {
  ScanOutcome outcome;
  std::vector<std::string> lines;  // the listing, as the console got it
  std::vector<std::string> entries;  // the work file, field by field
};

class ReadAheadOrAtVisit : public test::ScanFixture {
 protected:
  Scanned Scan(bool shows_status, std::size_t store_bytes = 0) {
    userdb::UserDatabase database(faulty_, pause_);
    isam::Layer& isam = database.isam;
    isam.IsamInit(0, (1 << 30) + 200);
    isam::IsamFileSet*& set = database.users;
    isam.IsamOpenSet(set, "ALLUSERS", {.read_only = read_only_});
    EXPECT_TRUE(isam.IsamOK()) << isam.IsamError();
    testing::RecordingConsole console;
    console.SetShowsStatusText(shows_status);
    Scanned scanned;
    {
      newcomer::WorkFile work(files_, files_.CreateLockedScratch(newcomer::kWorkFileName).file);
      userdb::LockRetry retry(database, log_, pause_, random_);
      scanned.outcome = ScanNewcomers({.database = isam,
                                       .users = set,
                                       .temporary_files = &faulty_,
                                       .cutoff_day = BoardDateToDayNumber(33296),
                                       .store_bytes = store_bytes,
                                       .work_file = work,
                                       .console = console,
                                       .retry = retry});
      EXPECT_TRUE(work.Finish());
      work.ForEach([&](const newcomer::NewcomerEntry& e) {
        scanned.entries.push_back(e.name + "|" + e.detail + "|" + e.join_date_text);
        return true;
      });
    }
    scanned.lines = console.lines();
    userdb::CloseUserDatabase(database);
    return scanned;
  }

  // Both ways on the board in dir_, each after `before_each` (which may set faults).
  // Returns the scan that read ahead.
  Scanned ExpectTheSame(const std::function<void(bool shows_status)>& before_each = {},
                        std::size_t store_bytes = 0) {
    const auto scan = [&](bool shows_status) {
      faulty_.ClearFaults();
      if (before_each) before_each(shows_status);
      return Scan(shows_status, store_bytes);
    };
    const Scanned at_visit = scan(true);
    const Scanned ahead = scan(false);
    EXPECT_EQ(ahead.lines, at_visit.lines);
    EXPECT_EQ(ahead.entries, at_visit.entries);
    EXPECT_EQ(ahead.outcome.newcomer_count, at_visit.outcome.newcomer_count);
    EXPECT_EQ(ahead.outcome.unreadable, at_visit.outcome.unreadable);
    EXPECT_EQ(ahead.outcome.first_unreadable_code, at_visit.outcome.first_unreadable_code);
    EXPECT_EQ(ahead.outcome.failure, at_visit.outcome.failure);
    EXPECT_GT(at_visit.outcome.newcomer_count + at_visit.outcome.unreadable, 0);  // read at all
    return ahead;
  }

  // A generated board in dir_ whose new users joined in March 1991.
  void GenerateBoard(std::int64_t users, std::int64_t new_users, int deleted_per_ten = 0) {
    bw::GenerateOptions options;
    options.users = users;
    options.new_users = new_users;
    options.year = 1991;
    options.month = 3;
    options.deleted_per_ten = deleted_per_ten;
    bw::WriteGeneratedBoard(dir_.path(), options);
  }

  bool read_only_ = false;
};

TEST_F(ReadAheadOrAtVisit, TheDemoBoard) {
  bw::WriteDatabase(dir_.path(), bw::MakeDemoDatabase(1991, 3));
  ExpectTheSame();
}

// An index whose references are not one a record: the header slot, a record twice, records the
// data file does not hold, and the last record cut short.
TEST_F(ReadAheadOrAtVisit, ReferencesTheFileDoesNotHoldWhole) {
  bw::Database database = bw::MakeDemoDatabase(1991, 3);
  bw::Index& index = database.indexes[0];
  index.use_user_keys = false;
  const std::int32_t users = static_cast<std::int32_t>(database.users.size());
  for (std::int32_t r = 1; r <= users; ++r) {
    index.entries.push_back({"K" + std::to_string(100000 + r), r});
  }
  index.entries.push_back({"A header", 0});
  index.entries.push_back({"B twice", 7});
  index.entries.push_back({"C beyond", users + 5});
  index.entries.push_back({"D negative", -3});
  bw::DatabaseImage image = bw::BuildDatabase(database);
  bw::Truncate(image.dat, image.dat.size() - 100);
  bw::WriteDatabaseImage(dir_.path(), image);
  ExpectTheSame();
}


// The data file cut short before any record was looked at, with its records mapped already
// where they are read ahead (the pages the file lost read as zeros, no SIGBUS ends the run):
// the users it no longer holds are unreadable either way, and the rest are listed alike.
TEST_F(ReadAheadOrAtVisit, ADataFileCutShortUnderTheScan) {
  const bw::Database database = bw::MakeDemoDatabase(1991, 3);
  bw::WriteDatabase(dir_.path(), database);
  const std::uintmax_t size = std::filesystem::file_size(dir_.path() / "ALLUSERS.DAT");
  for (const std::uintmax_t cut : {size / 2, size / 2 + 300, std::uintmax_t{870}}) {
    SCOPED_TRACE(cut);
    ExpectTheSame([&](bool shows_status) {
      bw::WriteDatabase(dir_.path(), database);  // whole again for each way
      testing::Fault fault;  // the first read of a record or more: the window, or record 1
      fault.op = testing::FaultOp::kRead;
      fault.name = "ALLUSERS.DAT";
      fault.least_length = 870;
      fault.after = !shows_status;  // a map is cut after it is made, a read before it is made
      fault.action = [this, cut] {
        std::filesystem::resize_file(dir_.path() / "ALLUSERS.DAT", cut);
      };
      faulty_.Add(fault);
    });
  }
}

// The data file grows while the scan runs (the board appended users no index entry names yet):
// nothing changes for the users the index names.
TEST_F(ReadAheadOrAtVisit, ADataFileThatGrowsUnderTheScan) {
  const bw::Database database = bw::MakeDemoDatabase(1991, 3);
  ExpectTheSame([&](bool) {
    bw::WriteDatabase(dir_.path(), database);
    testing::Fault fault;
    fault.op = testing::FaultOp::kRead;
    fault.name = "ALLUSERS.DAT";
    fault.least_length = 870;
    fault.action = [this] {
      const auto path = dir_.path() / "ALLUSERS.DAT";
      std::filesystem::resize_file(path, std::filesystem::file_size(path) + 100 * 870);
    };
    faulty_.Add(fault);
  });
}

// New users beyond the store's memory come back from the temporary file as the walk reaches
// them: the generated board's records lie in another order than its names.
TEST_F(ReadAheadOrAtVisit, NewUsersKeptInTheTemporaryFile) {
  GenerateBoard(6000, 3000);
  const auto temporary = std::string(testing::FaultyFileSystem::kAnonymousScratch);
  for (const std::size_t store_bytes : {std::size_t{48} << 10, std::size_t{100} << 10}) {
    SCOPED_TRACE(store_bytes);
    const int made = faulty_.CountCalls(testing::FaultOp::kCreate, temporary);
    const int read = faulty_.CountCalls(testing::FaultOp::kRead, temporary);
    const Scanned ahead = ExpectTheSame({}, store_bytes);
    EXPECT_EQ(ahead.outcome.reads_at_visit, 0);
    EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kCreate, temporary), made + 1);
    // Many users a read: the file is read as the walk goes, not once a user.
    const int reads = faulty_.CountCalls(testing::FaultOp::kRead, temporary) - read;
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads * 8, ahead.outcome.newcomer_count);
  }
}

// Boards the read ahead reads only in part: a data file with a hole of 2 GiB after its users,
// and one whose slots are nine in ten deleted (on the free chain, in no index).
TEST_F(ReadAheadOrAtVisit, BoardsWhoseDataFileIsMostlyUnreferenced) {
  {
    SCOPED_TRACE("a hole of 2 GiB");
    bw::WriteDatabase(dir_.path(), bw::MakeDemoDatabase(1991, 3));
    const auto path = dir_.path() / "ALLUSERS.DAT";
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + (2ull << 30));
    ExpectTheSame();
  }
  {
    SCOPED_TRACE("nine slots in ten deleted");
    GenerateBoard(5000, 1000, /*deleted_per_ten=*/9);
    ExpectTheSame();
  }
}

// The read ahead reads the last record of each window apart. A failure of that read that the
// retry rule repeats (a drive that does not answer; on a read-only set any failure of the
// operating system) makes the read ahead visit the window again: nothing of it was handed
// before, so no new user is kept twice and every later one is found where it lies.
TEST_F(ReadAheadOrAtVisit, ARepeatedReadOfAWindowsLastRecordHandsNothingTwice) {
  GenerateBoard(6000, 3000);
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only, an I/O error" : "a drive that does not answer");
    read_only_ = read_only;
    const Scanned ahead = ExpectTheSame([&](bool shows_status) {
      if (shows_status) return;
      testing::Fault fault;  // the last record of the first window: 2410 x 870 < 2 MiB
      fault.op = testing::FaultOp::kRead;
      fault.name = "ALLUSERS.DAT";
      fault.offset = 2410u * 870u;
      fault.error = read_only ? platform::OsError::kOther : platform::OsError::kDriveNotReady;
      faulty_.Add(fault);
    });
    EXPECT_EQ(ahead.outcome.reads_at_visit, 0);
    std::vector<std::string> distinct = ahead.entries;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), ahead.entries.size()) << "users listed twice";
  }
}

}  // namespace
}  // namespace joinbul3::scan
