// The scan of a shared board beside a station that updates it at moments the test chooses: the
// station runs in a process of its own (boardstation --serve) and each update is asked for at
// a cue of the scan (a read of a record, a lock let go, a line on the console) and waited for,
// so every run meets the same interleaving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "boardstation/board_check.h"
#include "boardstation/station.h"
#include "boardwriter/board_writer.h"
#include "e2e/station_process.h"
#include "isam/save_format.h"
#include "isam/shared_mode.h"
#include "newcomer/work_file.h"
#include "platform/host_services.h"
#include "platform/posix_file_system.h"
#include "scan/scan.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "userdb/user_database.h"

namespace joinbul3::scan {
namespace {

namespace bw = boardwriter;
namespace bs = boardstation;
using testing::FaultOp;
using testing::StationProcess;

using test::kMarch1991;
constexpr std::uint16_t kJoined = kMarch1991 + 4;  // new in March 1991
constexpr std::uint16_t kNode = 3;
// Own slot of the reader (node 3) in the save file of a board with one index.
constexpr std::uint64_t kOwnSlot = isam::kSlotAreaOffset + kNode;

using test::Numbered;

bw::User NewUser(const std::string& name) { return test::UserJoined(name, kJoined); }

// A console that runs an action once, after it has shown the listing line of `name`.
class CueConsole : public testing::RecordingConsole {
 public:
  void At(std::string name, std::function<void()> action) {
    name_ = std::move(name);
    action_ = std::move(action);
  }
  void LineEnd() override {
    RecordingConsole::LineEnd();
    if (action_ && lines().back().rfind(name_, 0) == 0) std::exchange(action_, nullptr)();
  }

 private:
  std::string name_;
  std::function<void()> action_;
};

struct Scanned {
  ScanOutcome outcome;
  std::vector<std::string> names;  // the work file's, in order
};

class SharedStationTest : public test::ScanFixture {
 protected:
  // The board of `users`, consistent save file and all.
  void WriteBoard(const std::vector<bw::User>& users) {
    bw::Database database;
    database.users = users;
    bw::WriteDatabase(dir_.path(), database);
    bw::WriteSaveFile(dir_.path(), bw::BuildConsistentSaveFile({}));
  }

  std::unique_ptr<StationProcess> Station(int node) {
    return std::make_unique<StationProcess>(
        std::vector<std::string>{dir_.path().string(), "--node", std::to_string(node),
                                 "--join-date", std::to_string(kJoined), "--serve"},
        dir_.path() / ("station" + std::to_string(node) + ".err"), /*takes_input=*/true);
  }

  // Scans the board as node 3 of network type 2, through faulty_ and with `console`.
  Scanned Scan(testing::RecordingConsole& console, bool read_only = false) {
    std::unique_ptr<userdb::UserDatabase> database = OpenShared(faulty_, pause_, read_only);
    Scanned scanned = ScanOpen(*database, console, pause_);
    userdb::CloseUserDatabase(*database);
    return scanned;
  }

  // One scan of a database opened already.
  Scanned ScanOpen(userdb::UserDatabase& database, screen::Console& console,
                   platform::Pause& pause) {
    Scanned scanned;
    scanned.outcome =
        ScanShared(database, console, pause, [&](const newcomer::NewcomerEntry& entry) {
          scanned.names.push_back(entry.name);
        });
    return scanned;
  }

  // The record of user `name` as the board holds it now, for a cue on its read.
  std::uint64_t RecordOffset(const std::string& name) {
    const bs::test::BoardImage image = bs::test::ReadImage(dir_.path());
    for (const auto& [key, ref] : bs::test::IndexEntries(image, 1)) {
      if (key == name) return static_cast<std::uint64_t>(ref) * bs::test::RecordLength(image);
    }
    ADD_FAILURE() << name << " not on the board";
    return 0;
  }

};

std::vector<std::string> NamesOf(const std::vector<bw::User>& users) {
  std::vector<std::string> names;
  for (const bw::User& user : users) names.push_back(user.name);
  return names;
}

// Another station deletes the user the scan has just stepped to and gives the slot to a new
// user before the scan reads the record (the free chain is last in, first out): the record then
// holds the new user. The scan does not list the new user in the deleted one's place, nor twice.
TEST_F(SharedStationTest, ASlotTakenAgainBetweenTheStepAndTheReadIsNotTheEntrysUser) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 300; ++i) users.push_back(NewUser(Numbered(i * 10)));
  WriteBoard(users);
  const std::string deleted = Numbered(1500);
  const std::string added = Numbered(2995);  // after the deleted one in key order
  std::unique_ptr<StationProcess> station = Station(5);
  testing::Fault cue;  // the read of the deleted user's record, at its visit
  cue.op = FaultOp::kRead;
  cue.name = "ALLUSERS.DAT";
  cue.offset = RecordOffset(deleted);
  cue.action = [&] {
    EXPECT_EQ(station->Ask("delete " + deleted), "delete " + deleted);
    EXPECT_EQ(station->Ask("insert " + added), "insert " + added);
  };
  faulty_.Add(cue);
  testing::RecordingConsole console;  // shows every user: every record is read at its visit
  const Scanned scanned = Scan(console);
  EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
  std::vector<std::string> expected;
  for (const std::string& name : NamesOf(users)) {
    if (name != deleted) expected.push_back(name);
    if (name == Numbered(2990)) expected.push_back(added);
  }
  EXPECT_EQ(scanned.names, expected);
}

// The same change while the scan takes the records from its read ahead: the copy of the deleted
// user's record is the board as it was at the step (no refresh had shown a change yet), the
// next batch's refresh drops the copies, and the new user is read at its visit.
TEST_F(SharedStationTest, ARecordChangedDuringAReadAheadScanIsReadAtItsVisit) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 600; ++i) users.push_back(NewUser(Numbered(i * 10)));
  WriteBoard(users);
  const std::string deleted = Numbered(1500);
  const std::string added = Numbered(5995);  // in a later batch than the deleted one
  std::unique_ptr<StationProcess> station = Station(5);
  CueConsole console;
  console.SetShowsStatusText(false);  // nothing shows the users who are not new: read ahead
  console.At(deleted, [&] {
    EXPECT_EQ(station->Ask("delete " + deleted), "delete " + deleted);
    EXPECT_EQ(station->Ask("insert " + added), "insert " + added);
    EXPECT_EQ(station->Ask("update " + Numbered(5000) + " Moved to the coast"),
              "update " + Numbered(5000));
  });
  const Scanned scanned = Scan(console);
  EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
  std::vector<std::string> expected = NamesOf(users);
  expected.insert(expected.begin() + 599, added);  // before U006000
  EXPECT_EQ(scanned.names, expected);
  EXPECT_EQ(scanned.outcome.read_ahead_drops, 1);
  EXPECT_GT(scanned.outcome.reads_at_visit, 0);
  EXPECT_LT(scanned.outcome.reads_at_visit, 600);
  bool moved = false;
  for (const std::string& line : console.lines()) {
    moved = moved || (line.rfind(Numbered(5000), 0) == 0 &&
                      line.find("Moved to the coast") != std::string::npos);
  }
  EXPECT_TRUE(moved) << "the changed record was taken from a stale copy";
}

// A set open for reading only cannot clear its change bits, and so cannot tell one change from
// the next: it keeps its copies (each taken under its lock) and checks every one against its
// entry's key, so one change does not leave it reading at every visit for the rest of the run.
TEST_F(SharedStationTest, AReadOnlySetKeepsItsCopiesAcrossAChange) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 600; ++i) users.push_back(NewUser(Numbered(i * 10)));
  WriteBoard(users);
  const std::string deleted = Numbered(1500);
  const std::string added = Numbered(5995);
  std::unique_ptr<StationProcess> station = Station(5);
  CueConsole console;
  console.SetShowsStatusText(false);
  console.At(deleted, [&] {
    EXPECT_EQ(station->Ask("delete " + deleted), "delete " + deleted);
    EXPECT_EQ(station->Ask("insert " + added), "insert " + added);
  });
  const Scanned scanned = Scan(console, /*read_only=*/true);
  EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
  std::vector<std::string> expected = NamesOf(users);
  expected.insert(expected.begin() + 599, added);
  EXPECT_EQ(scanned.names, expected);
  EXPECT_EQ(scanned.outcome.read_ahead_drops, 0);
  // Only the added user, whose slot held the deleted one when the copies were taken, is read
  // at its visit: its copy's name is not its key's.
  EXPECT_EQ(scanned.outcome.reads_at_visit, 1);
}

// After the read ahead a station deletes a user who joined long ago and gives the slot to a
// user who joined now (the free chain hands the last freed slot out first). The copy of that
// slot says "not new"; the new user's entry must not be passed by on it, neither when it is
// stepped under the very refresh that first shows the change nor in a later batch. A read-only
// set keeps its copies across changes, a writable one drops them at the change.
TEST_F(SharedStationTest, AnOldUsersSlotTakenByANewUserAfterTheReadAheadIsListed) {
  std::vector<bw::User> users;
  const std::string deleted = Numbered(1500);
  for (int i = 1; i <= 600; ++i) {
    const std::string name = Numbered(i * 10);
    users.push_back(name == deleted ? test::UserJoined(name, kMarch1991 - 400) : NewUser(name));
  }
  // The change is made at the visit of U001490, in the first batch of 256 steps; U003005 is
  // stepped in the second, U005995 in the third.
  for (const std::string& added : {Numbered(3005), Numbered(5995)}) {
    std::vector<std::string> expected = {added};
    for (const bw::User& u : users) {
      if (u.name != deleted) expected.push_back(u.name);
    }
    std::sort(expected.begin(), expected.end());
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(added + (read_only ? " read-only" : " writable"));
      WriteBoard(users);
      std::unique_ptr<StationProcess> station = Station(5);
      CueConsole console;
      console.SetShowsStatusText(false);
      console.At(Numbered(1490), [&] {
        EXPECT_EQ(station->Ask("delete " + deleted), "delete " + deleted);
        EXPECT_EQ(station->Ask("insert " + added), "insert " + added);
      });
      const Scanned scanned = Scan(console, read_only);
      EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
      EXPECT_EQ(scanned.names, expected);
    }
  }
}

// A board whose index 1 holds keys its users' names do not give: beside other stations each new
// user's record then seems to hold another user than its entry's. The scan steps again from
// the entry visited before, and once eight such steps under one lock changed nothing it stops
// checking the names. The users who are not new are passed by as the walk steps, so the first
// step made again for a new user starts further back; the walk then visits every entry up to
// that user again, and its second starts right before it. Each of the eight is read at its
// visit twice, no more, and every new user is listed once, in key order.
TEST_F(SharedStationTest, ABoardWhoseKeysAreNotTheNamesIsListedOnceWithFewReads) {
  const struct {
    const char* what;
    bool (*is_new)(int i);
  } kBoards[] = {
      {"every tenth user new", [](int i) { return i % 10 == 0; }},
      // The first new user is the first entry of the second batch of 256 steps: the entries
      // passed by before it were passed by in the batch before.
      {"the first new user first in a batch",
       [](int i) { return i == 257 || (i > 300 && i % 10 == 0); }},
  };
  for (const auto& board : kBoards) {
    SCOPED_TRACE(board.what);
    std::vector<bw::User> users;
    std::vector<std::string> expected;
    for (int i = 1; i <= 600; ++i) {
      const std::string name = Numbered(i * 10);
      bw::User user = test::UserJoined(name, board.is_new(i) ? kJoined : kMarch1991 - 400);
      user.key = "K" + name;
      users.push_back(user);
      if (board.is_new(i)) expected.push_back(name);
    }
    WriteBoard(users);
    testing::RecordingConsole console;
    console.SetShowsStatusText(false);  // read ahead, the users who are not new passed by
    const Scanned scanned = Scan(console);
    EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
    EXPECT_EQ(scanned.names, expected);
    EXPECT_EQ(scanned.outcome.read_aheads, 1);
    EXPECT_EQ(scanned.outcome.reads_at_visit, 16);
  }
}

// Own slot refused through every repeat while the read ahead walks the index or reads its
// windows, then free again: the scan fails with the code that outlasted the repeats, never
// reports a whole read of what it did not read.
TEST_F(SharedStationTest, RepeatsUsedUpInTheReadAheadEndTheScan) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 2000; ++i) users.push_back(NewUser(Numbered(i)));
  WriteBoard(users);
  for (const std::uint64_t first : {6u, 9u, 12u}) {
    SCOPED_TRACE(first);
    faulty_.ClearFaults();
    testing::Fault refused;
    refused.op = FaultOp::kLock;
    refused.name = "ALLUSERS.DIA";
    refused.offset = kOwnSlot;
    refused.first = first;
    refused.times = 51 * isam::kOwnSlotAttempts * (1 + isam::kQuickTries);
    refused.error = platform::OsError::kLockViolation;
    faulty_.Add(refused);
    testing::RecordingConsole console;
    console.SetShowsStatusText(false);
    const Scanned scanned = Scan(console);
    EXPECT_FALSE(scanned.outcome.read_whole());
    EXPECT_EQ(scanned.outcome.failure, 10399);
    EXPECT_TRUE(scanned.outcome.lock_retries_used_up);
  }
}

// Another station's update is cut short in the middle of the scan; the scan's next refresh
// replays it under the set lock. Between letting go of the set and locking its own slot again,
// a second station inserts a user and splits the root. The scan reads its own slot again, so it
// learns of the split and goes on in the tree as it now is, to its end.
TEST_F(SharedStationTest, ARootSplitAfterAReplayInMidScanIsSeen) {
  // 3968 users fill a tree of depth 2 to the last place: an insert splits a leaf and the root.
  std::vector<bw::User> users;
  for (int i = 1; i <= 3968; ++i) users.push_back(NewUser(Numbered(i * 2)));
  WriteBoard(users);
  std::unique_ptr<StationProcess> crashing = Station(5);
  std::unique_ptr<StationProcess> splitting = Station(6);
  bool replayed = false;
  testing::RecordingConsole console;  // every record at its visit: the walk is the point
  testing::Fault cue;  // the reader lets go of the lock byte after its replay
  cue.op = FaultOp::kUnlock;
  cue.name = "ALLUSERS.DIA";
  cue.offset = 0;
  cue.times = 0;
  cue.after = true;
  cue.action = [&] {
    if (!replayed || splitting == nullptr) return;
    EXPECT_EQ(splitting->Ask("insert " + Numbered(7001)), "insert " + Numbered(7001));
    splitting.reset();  // waits for it: the split is on the board
  };
  faulty_.Add(cue);
  // In mid-scan, before the eighth batch (own slot is locked by the search, then once a batch):
  // its steps, users 1793 to 2048, cross the end of what the old root keeps after the split
  // (its left half, users 1 to 2015). Read under a root that is one no longer, the batch would
  // end at the end of that half, and the scan with it.
  testing::Fault crash;
  crash.op = FaultOp::kLock;
  crash.name = "ALLUSERS.DIA";
  crash.offset = kOwnSlot;
  crash.first = 9;
  crash.action = [&] {
    const std::string line = crashing->Ask("crash-after 3 insert " + Numbered(3001));
    EXPECT_EQ(line.rfind("stopped after write 3: insert", 0), 0u) << line;
    replayed = true;
  };
  faulty_.Add(crash);
  const Scanned scanned = Scan(console);
  EXPECT_TRUE(scanned.outcome.read_whole()) << scanned.outcome.failure;
  EXPECT_TRUE(replayed);
  EXPECT_EQ(splitting, nullptr) << "the scan never let go of the set after a replay";
  // Every user on the board for the whole scan, once and in order; the user added by the split
  // lies after the eighth batch's users, so the scan meets it too.
  std::vector<std::string> expected = NamesOf(users);
  expected.insert(expected.begin() + 3500, Numbered(7001));
  EXPECT_EQ(scanned.names, expected);
}

// ---- How long the scan holds its own slot, and what it does meanwhile

// Follows the locks of the reader's own slot in the calls the fake file system saw, and what
// the scan shows between two of them.
class SlotWatch {
 public:
  explicit SlotWatch(const testing::FaultyFileSystem& files) : files_(files) {}
  bool Held() {
    const std::vector<testing::FileCall>& calls = files_.calls();
    for (; seen_ < calls.size(); ++seen_) {
      const testing::FileCall& call = calls[seen_];
      if (call.offset != kOwnSlot || call.result != platform::OsError::kNone ||
          !testing::DosNameMatches(call.name, "ALLUSERS.DIA")) {
        continue;
      }
      if (call.op == FaultOp::kLock) {
        held_ = true;
        most_shown_between_locks_ = std::max(most_shown_between_locks_, shown_);
        shown_ = 0;
        ++locks_;
      } else if (call.op == FaultOp::kUnlock) {
        held_ = false;
      }
    }
    return held_;
  }
  void Shown() { ++shown_; }
  int most_shown_between_locks() const { return most_shown_between_locks_; }
  int locks() const { return locks_; }

 private:
  const testing::FaultyFileSystem& files_;
  std::size_t seen_ = 0;
  bool held_ = false;
  int shown_ = 0;
  int most_shown_between_locks_ = 0;
  int locks_ = 0;
};

// A console and a pause that fail the test whenever they are used while own slot is locked.
class WatchedConsole : public testing::RecordingConsole {
 public:
  explicit WatchedConsole(SlotWatch& watch) : watch_(watch) {}
  void Write(std::string_view text) override {
    Check();
    RecordingConsole::Write(text);
  }
  void WriteBoardText(std::string_view bytes) override {
    Check();
    RecordingConsole::WriteBoardText(bytes);
  }
  void LineEnd() override {
    Check();
    RecordingConsole::LineEnd();
  }
  void WindowGotoXY(int column, int row) override {
    Check();
    watch_.Shown();  // a progress text: one entry visited
    RecordingConsole::WindowGotoXY(column, row);
  }

 private:
  void Check() { EXPECT_FALSE(watch_.Held()) << "a console write with own slot locked"; }
  SlotWatch& watch_;
};

class WatchedPause : public testing::FakePause {
 public:
  explicit WatchedPause(SlotWatch& watch) : watch_(watch) {}
  void Milliseconds(unsigned milliseconds) override {
    EXPECT_FALSE(watch_.Held()) << "a pause of " << milliseconds << " ms with own slot locked";
    FakePause::Milliseconds(milliseconds);
  }

 private:
  SlotWatch& watch_;
};

// Every record at its visit (a console that shows every user) and read ahead (one that shows
// only the new): the station's own slot is locked for one batch of steps at a time, never across
// a pause (refused locks and the retry rule pause) or a console write.
TEST_F(SharedStationTest, OwnSlotIsNeverHeldAcrossAPauseOrAConsoleWriteNorBeyondABatch) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 2000; ++i) users.push_back(NewUser(Numbered(i)));
  WriteBoard(users);
  for (const bool shows_every_user : {true, false}) {
    SCOPED_TRACE(shows_every_user ? "at every visit" : "read ahead");
    faulty_.ClearFaults();
    testing::Fault refused;  // a few refusals of own slot in mid-scan: quick tries, a retry
    refused.op = FaultOp::kLock;
    refused.name = "ALLUSERS.DIA";
    refused.offset = kOwnSlot;
    refused.first = 6;
    refused.times = 2 * (1 + isam::kQuickTries) + 3;
    refused.error = platform::OsError::kLockViolation;
    faulty_.Add(refused);
    SlotWatch watch(faulty_);
    WatchedConsole console(watch);
    console.SetShowsStatusText(shows_every_user);
    WatchedPause pause(watch);
    std::unique_ptr<userdb::UserDatabase> database = OpenShared(faulty_, pause);
    const ScanOutcome outcome = ScanOpen(*database, console, pause).outcome;
    userdb::CloseUserDatabase(*database);
    EXPECT_TRUE(outcome.read_whole()) << outcome.failure;
    EXPECT_EQ(console.lines().size(), 2000u);
    EXPECT_FALSE(watch.Held());
    EXPECT_GT(std::count_if(pause.requests().begin(), pause.requests().end(),
                            [](unsigned p) { return p >= 500; }),
              0);
    if (shows_every_user) {
      EXPECT_EQ(console.status_texts().size(), 2000u);
      EXPECT_LE(watch.most_shown_between_locks(), kStepsPerRefresh);
      EXPECT_GE(watch.locks(), 2000 / kStepsPerRefresh);
    }
  }
}

// ---- Beside a station that writes without a pause

// The station's lines, as a StationProcess reads them, counted as updates.
std::size_t Updates(const StationProcess& station) { return station.lines().size(); }

// A pause that waits for real and counts the retry rule's pauses.
class CountingPause : public platform::Pause {
 public:
  void Milliseconds(unsigned milliseconds) override {
    if (milliseconds >= userdb::kRetryPauseBase) ++retries_;
    host_.Milliseconds(milliseconds);
  }
  int retries() const { return retries_; }

 private:
  platform::HostPause host_;
  int retries_ = 0;
};

// A station updates the board one update after the other with no pause between them: the open
// still gets in between two of them within a few of its retries (each a second at most), where
// one try at the lock byte a retry would nearly always meet the station in an update.
TEST_F(SharedStationTest, AnOpenBesideAStationWritingWithoutAPauseGetsIn) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 2000; ++i) users.push_back(NewUser(Numbered(i)));
  WriteBoard(users);
  const std::filesystem::path stop = dir_.path() / "STOP";
  StationProcess station({dir_.path().string(), "--node", "5", "--run", "120", "--gap-ms", "0",
                          "--stop-file", stop.string(), "--prefix", "W-", "--join-date",
                          std::to_string(kJoined)},
                         dir_.path() / "writer.err");
  ASSERT_TRUE(station.WaitForLineCount(20)) << "the station is not writing";
  userdb::ConfigRec config;
  config.database_dir = dir_.path().string() + "/";
  config.network_type = 2;
  config.node_number = kNode;
  CountingPause pause;
  userdb::UserDatabase database(files_, pause);
  database.isam.SetNodeNumber(kNode);
  ASSERT_EQ(database.isam.IsamInit(2, (1 << 30) + 200), 8);
  const std::size_t before = Updates(station);
  const userdb::DatabaseOpening opening =
      userdb::OpenUserDatabase(database, log_, pause, random_, config);
  const std::size_t during = Updates(station) - before;
  userdb::CloseUserDatabase(database);
  testing::WriteFileBytes(stop, "");
  EXPECT_EQ(station.Wait(), 0);
  EXPECT_TRUE(opening.opened) << opening.code;
  EXPECT_LE(pause.retries(), 5) << "retries of the open";
  std::printf("[ shared   ] the open took %d retries, %zu station updates meanwhile\n",
              pause.retries(), during);
}

// A station that needs the slot area, asked to update while the reader scans a large board
// again and again: the reader's batches leave it room, and its update completes within the 41
// attempts it makes at the slot area.
TEST_F(SharedStationTest, AStationThatNeedsTheSlotAreaGetsItBesideTheScan) {
  std::vector<bw::User> users;
  for (int i = 1; i <= 30000; ++i) users.push_back(NewUser(Numbered(i)));
  WriteBoard(users);
  std::unique_ptr<StationProcess> station = Station(5);
  const std::string added = Numbered(40001);
  for (const bool shows_every_user : {true, false}) {
    SCOPED_TRACE(shows_every_user ? "at every visit" : "read ahead");
    const std::size_t asked = station->lines().size();
    CueConsole console;
    console.SetShowsStatusText(shows_every_user);
    console.At(Numbered(1), [&] { ASSERT_TRUE(station->Send("insert " + added)); });
    // One open (the station keeps the lock byte while it waits for the slot area, as it
    // should), scans until the station has answered.
    // Real pauses: the retry rule must not spend its repeats while the station holds the set.
    CountingPause pause;
    std::unique_ptr<userdb::UserDatabase> database = OpenShared(faulty_, pause);
    int scans = 1;
    EXPECT_TRUE(ScanOpen(*database, console, pause).outcome.read_whole());
    for (; station->lines().size() == asked && scans < 1000; ++scans) {
      testing::RecordingConsole quiet;
      quiet.SetShowsStatusText(shows_every_user);
      EXPECT_TRUE(ScanOpen(*database, quiet, pause).outcome.read_whole());
    }
    userdb::CloseUserDatabase(*database);
    ASSERT_TRUE(station->WaitForLineCount(asked + 1));
    EXPECT_EQ(station->lines()[asked].text, "insert " + added) << "after " << scans << " scans";
    std::printf("[ shared   ] the station's update came in during scan %d\n", scans);
    EXPECT_EQ(station->Ask("delete " + added), "delete " + added);
  }
}

}  // namespace
}  // namespace joinbul3::scan
