// The scan of a shared board meeting another station's update that stopped after any one of its
// writes, as a crash would leave it, in the middle of the walk: the next refresh replays the log
// (or applies the announced bits), and the scan lists the board as it was before the update or
// after it, never a mix.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "boardstation/board_check.h"
#include "boardstation/cut_short_updates.h"
#include "boardstation/station.h"
#include "boardwriter/board_writer.h"
#include "newcomer/work_file.h"
#include "platform/posix_file_system.h"
#include "scan/scan.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace joinbul3::scan {
namespace {

namespace bw = boardwriter;
namespace bs = boardstation;
using bs::test::FilesOf;

using test::kMarch1991;
constexpr int kTriggerAt = 100;  // users shown before the other station's update

// Calls `at_user` once the scan has shown `trigger_at` users.
class TriggeringConsole : public testing::RecordingConsole {
 public:
  TriggeringConsole(int trigger_at, std::function<void()> at_user)
      : trigger_at_(trigger_at), at_user_(std::move(at_user)) {}
  void WindowGotoXY(int column, int row) override {
    RecordingConsole::WindowGotoXY(column, row);
    if (++shown_ == trigger_at_) at_user_();
  }

 private:
  int trigger_at_;
  std::function<void()> at_user_;
  int shown_ = 0;
};

using test::Numbered;

bw::User UserNamed(const std::string& name) { return test::UserJoined(name, kMarch1991); }

// Name and Detail of every user, in the order of index 1.
using Listing = std::vector<std::pair<std::string, std::string>>;

Listing ListingOf(const std::vector<bw::User>& users) {
  Listing listing;
  for (const bw::User& user : bs::test::InKeyOrder(users)) {
    listing.emplace_back(user.name, user.detail);
  }
  return listing;
}

class SharedScanTest : public test::ScanFixture {
 protected:
  // Scans the board in dir_ as node 3 of network type 2; `at_user` runs after the 100th user.
  Listing Scan(const std::function<void()>& at_user, ScanOutcome& outcome) {
    std::unique_ptr<userdb::UserDatabase> database = OpenShared(files_, pause_);
    TriggeringConsole console(kTriggerAt, at_user);
    Listing listing;
    outcome = ScanShared(*database, console, pause_, [&](const newcomer::NewcomerEntry& entry) {
      listing.emplace_back(entry.name, entry.detail);
    });
    userdb::CloseUserDatabase(*database);
    return listing;
  }

};

TEST_F(SharedScanTest, AnUpdateCutShortDuringTheScanIsReplayedByItsRefresh) {
  // 3968 users fill a tree of depth 2 to the last place: an insert splits a leaf and the root.
  std::vector<bw::User> users;
  for (int i = 1; i <= 3968; ++i) users.push_back(UserNamed(Numbered(i * 2)));
  const bw::User added = UserNamed(Numbered(3001));  // after the 100th user, U000200
  const std::vector<bs::test::CutShortUpdate> updates =
      bs::test::CutShortUpdates(users, added, 2499);  // U005000, record 2500
  bw::Database database;
  database.users = users;
  bw::WriteDatabase(dir_.path(), database);
  const bs::test::BoardImage before = FilesOf(dir_.path());
  const Listing before_listing = ListingOf(users);
  testing::FakePause station_pause;
  bs::StationOptions options;
  options.pause = &station_pause;
  for (const auto& c : updates) {
    SCOPED_TRACE(c.what);
    bs::test::WriteImage(dir_.path(), before);
    std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
    int writes = 0;
    {
      bs::Station station(dir_.path(), 5, options);
      const bs::OperationResult done = c.update(station);
      ASSERT_EQ(done.outcome, bs::Outcome::kDone) << done.message;
      writes = done.writes;
    }
    const bs::test::BoardImage after = FilesOf(dir_.path());
    const Listing after_listing = ListingOf(c.after);
    int replayed_before = 0;
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("stopped after write " + std::to_string(k) + " of " + std::to_string(writes));
      bs::test::WriteImage(dir_.path(), before);
      std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
      bool stopped = false;
      bool committed = false;
      ScanOutcome outcome;
      const Listing listing = Scan(
          [&] {
            bs::Station station(dir_.path(), 5, options);
            station.StopAfterWrite(k);
            const bs::OperationResult result = c.update(station);
            stopped = result.outcome == bs::Outcome::kStopped;
            committed = result.committed;
          },
          outcome);
      ASSERT_TRUE(stopped);
      EXPECT_TRUE(outcome.read_whole()) << outcome.failure;
      EXPECT_EQ(listing, committed ? after_listing : before_listing);
      if (committed) {
        EXPECT_TRUE(bs::test::SameMeaningfulBytes(after, FilesOf(dir_.path()), c.deleted_record));
      } else {
        EXPECT_TRUE(bs::test::SameMeaningfulBytes(before, FilesOf(dir_.path())));
        ++replayed_before;
      }
      // The stations' area is sound. A station stopped between its announce and cutting its log
      // off leaves the log's tail behind it, which the refresh has no need to look at (the next
      // open replays the empty log before it and cuts the file).
      std::vector<std::uint8_t> dia = bs::test::ReadImage(dir_.path()).dia;
      if (dia.size() > 54) dia.resize(54);
      EXPECT_TRUE(bs::test::SaveFileConsistent(dia, 1));
    }
    EXPECT_GT(replayed_before, 0);
  }
}

}  // namespace
}  // namespace joinbul3::scan
