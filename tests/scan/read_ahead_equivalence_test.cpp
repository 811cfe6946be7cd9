// The scan reads each record at its visit where the console shows every user, and reads the
// data file ahead where it does not: on the same board both give the same listing, work file and
// outcome.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class ReadAheadOrAtVisit : public ::testing::Test {
 protected:
  Scanned Scan(bool shows_status) {
    userdb::UserDatabase database(files_, pause_);
    isam::Layer& isam = database.isam;
    isam.IsamInit(0, (1 << 30) + 200);
    isam::IsamFileSet*& set = database.users;
    isam.IsamOpenSet(set, "ALLUSERS", {});
    EXPECT_TRUE(isam.IsamOK()) << isam.IsamError();
    testing::RecordingConsole console;
    console.SetShowsStatusText(shows_status);
    Scanned scanned;
    {
      newcomer::WorkFile work(files_, files_.CreateLockedScratch(newcomer::kWorkFileName).file);
      userdb::LockRetry retry(database, log_, pause_, random_);
      scanned.outcome = ScanNewcomers({.database = isam,
                                       .users = set,
                                       .temporary_files = &files_,
                                       .cutoff_day = BoardDateToDayNumber(33296),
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

  void ExpectTheSame() {
    const Scanned at_visit = Scan(true);
    const Scanned ahead = Scan(false);
    EXPECT_EQ(ahead.lines, at_visit.lines);
    EXPECT_EQ(ahead.entries, at_visit.entries);
    EXPECT_EQ(ahead.outcome.newcomer_count, at_visit.outcome.newcomer_count);
    EXPECT_EQ(ahead.outcome.unreadable, at_visit.outcome.unreadable);
    EXPECT_EQ(ahead.outcome.first_unreadable_code, at_visit.outcome.first_unreadable_code);
    EXPECT_EQ(ahead.outcome.failure, at_visit.outcome.failure);
    EXPECT_GT(at_visit.outcome.newcomer_count, 0);
  }

  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  testing::FakePause pause_;
  testing::FakeRandom random_;
  testing::CapturingConsoleDevice errors_;
  userdb::ErrorLog log_{files_, errors_};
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

}  // namespace
}  // namespace joinbul3::scan
