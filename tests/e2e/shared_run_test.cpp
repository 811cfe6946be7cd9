// Runs of the real binary on a board that other stations share: boardstation commands changing
// it in processes of their own while joinbul3 scans, an update cut short after each of its
// writes, a set held for a while and a lock byte held throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardstation/board_check.h"
#include "boardstation/cut_short_updates.h"
#include "boardstation/station.h"
#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "e2e/station_process.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "util/le_codec.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace bs = boardstation;
using bs::test::FilesOf;
using Clock = std::chrono::steady_clock;

const char kToday[] = "1991-03-15 10:00:00";
const std::uint16_t kMarch5 = BoardDate(1991, 3, 5);
const std::uint16_t kFebruary10 = BoardDate(1991, 2, 10);

std::string Numbered(const std::string& prefix, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06d", number);
  return prefix + digits;
}

bw::User UserNamed(const std::string& name, std::uint16_t joined) {
  bw::User user;
  user.name = name;
  user.detail = "Member since 1990";  // no name in it: the bulletin's words are counted
  user.join_date = joined;
  return user;
}

void WriteConfig(const std::filesystem::path& dir, std::uint8_t network_type,
                 std::uint8_t node) {
  bw::Config config;
  config.network_type = network_type;
  config.node_number = node;
  bw::WriteMakewild(dir, config);
}

std::string FileOrNone(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? ReadFileBytes(file) : std::string("<none>");
}

// The save file consistent (3 + d x 51 bytes, state word 2000, d = 1 for one index) or new.
bool SaveFileSettled(const std::filesystem::path& dir) {
  const std::string dia = ReadFileBytes(dir / "ALLUSERS.DIA");
  if (dia.size() == 1) return true;
  return dia.size() == 54 && static_cast<unsigned char>(dia[1]) == (2000 & 0xFF) &&
         static_cast<unsigned char>(dia[2]) == (2000 >> 8);
}

// Whether the set lock (lock byte and slot area) can be had at once.
bool SetLockFree(const std::filesystem::path& dir) {
  FakeEnvironment env;
  platform::PosixFileSystem files(env);
  platform::OpenResult dia = files.Open((dir / "ALLUSERS.DIA").string(),
                                        platform::Access::kReadWrite, platform::Sharing::kDenyNone);
  if (!dia.file) return false;
  return dia.file->LockRegion(0, 1) == platform::OsError::kNone &&
         dia.file->LockRegion(3, 51) == platform::OsError::kNone;
}

// ---- Four stations writing while joinbul3 scans

struct TimedRun {
  int network_type = 0;
  Clock::time_point started;
  Clock::time_point ended;
  RunResult result;
  std::string bbs;
  std::string error_log;
};

// Four writing stations, nodes 5 to 8, insert, delete and update users continuously; joinbul3
// (node 3) scans again and again while they do, with network type 2 and once with type 1. A
// user new this month and on the board for the whole of a run is listed by it exactly once; no
// name is listed twice, and none that was not on the board.
TEST(SharedRunTest, FourStationsWriteWhileTheScanRuns) {
  ScopedTempDir dir;
  constexpr int kStable = 20000;
  constexpr int kPerStation = 250;
  const int kNodes[] = {5, 6, 7, 8};
  std::map<std::string, bool> initial;  // name, new this month
  bw::Database database;
  for (int i = 1; i <= kStable; ++i) {
    database.users.push_back(UserNamed(Numbered("S", i), i % 2 ? kMarch5 : kFebruary10));
  }
  for (const int node : kNodes) {
    for (int i = 1; i <= kPerStation; ++i) {
      database.users.push_back(
          UserNamed(Numbered("P" + std::to_string(node) + "-", i), i % 3 ? kMarch5 : kFebruary10));
    }
  }
  for (const bw::User& user : database.users) initial[user.name] = user.join_date == kMarch5;
  bw::WriteDatabase(dir.path(), database);
  WriteConfig(dir.path(), 2, 3);

  // Stations 5 and 6 add users who joined this month, 7 and 8 users of last month. They go on
  // until the runs are done and the stop file tells them to end.
  const std::filesystem::path stop_file = dir.path() / "STOP";
  const Clock::time_point begun = Clock::now();
  std::vector<std::unique_ptr<StationProcess>> stations;
  for (const int node : kNodes) {
    const std::uint16_t joined = node <= 6 ? BoardDate(1991, 3, 20) : BoardDate(1991, 2, 20);
    stations.push_back(std::make_unique<StationProcess>(
        std::vector<std::string>{dir.path().string(), "--node", std::to_string(node), "--run",
                                 "120", "--stop-file", stop_file.string(), "--seed",
                                 std::to_string(node), "--prefix",
                                 "P" + std::to_string(node) + "-", "--join-date",
                                 std::to_string(joined), "--gap-ms", "10"},
        dir.path() / ("station" + std::to_string(node) + ".err")));
  }
  // Runs at different moments of the stations' work, the second one with network type 1: three,
  // and more within the first 6 seconds. Each writes its progress to a terminal, which the test
  // stops reading once the scan is under way: the run then waits in the middle of its scan (in
  // a console write, between two operations, holding no lock) until every station has done
  // another update, so each run overlaps station updates whatever the timing.
  const unsigned kDelays[] = {150, 0, 250, 40, 400, 90};
  std::vector<TimedRun> runs;
  for (std::size_t i = 0;
       i < std::size(kDelays) && (i < 3 || Clock::now() - begun < std::chrono::seconds(6)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelays[i]));
    TimedRun run;
    run.network_type = i == 1 ? 1 : 2;
    WriteConfig(dir.path(), static_cast<std::uint8_t>(run.network_type), 3);
    std::filesystem::remove(dir.path() / "ERROR.LOG");
    RunOptions options = At(kToday);
    options.terminal_columns = 80;
    run.started = Clock::now();
    {
      RunningJoinbul3 joinbul3(dir.path(), {"3", "BULL1"}, options);
      const bool scanning = joinbul3.ReadUntil("Reading UserName = ");
      std::size_t scanned_before = 0;
      if (scanning) {
        for (const auto& station : stations) {
          station->WaitForLineCount(station->lines().size() + 1);
        }
        scanned_before = joinbul3.output_so_far().size();
      }
      run.result = joinbul3.Wait();
      EXPECT_TRUE(scanning) << run.result.errors;
      // The scan went on after those updates: it still had users to show.
      EXPECT_NE(run.result.output.find("Reading UserName = ", scanned_before), std::string::npos);
    }
    run.ended = Clock::now();
    run.bbs = FileOrNone(dir.path() / "BULL1.BBS");
    run.error_log = FileOrNone(dir.path() / "ERROR.LOG");
    runs.push_back(std::move(run));
  }

  WriteFileBytes(stop_file, "");

  // Which users the stations added and took away, and when the test read each line.
  struct Change {
    Clock::time_point at;
    bool insert;
    bool joined_this_month;
  };
  std::map<std::string, std::vector<Change>> changes;
  int updates = 0;
  std::vector<Clock::time_point> moments;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    const int node = kNodes[s];
    EXPECT_EQ(stations[s]->Wait(), 0) << "station " << node;
    EXPECT_EQ(FileOrNone(dir.path() / ("station" + std::to_string(node) + ".err")), "");
    for (const StationProcess::Line& line : stations[s]->lines()) {
      // A reader that kept a station out of the slot area through all 41 attempts.
      EXPECT_EQ(line.text.find("slot area refused"), std::string::npos) << "station " << node;
      const std::size_t space = line.text.find(' ');
      const std::string verb = line.text.substr(0, space);
      const std::string name = line.text.substr(space + 1);
      ++updates;
      moments.push_back(line.read_at);
      if (verb == "insert" || verb == "delete") {
        changes[name].push_back({line.read_at, verb == "insert", node <= 6});
      }
    }
  }
  // A line is read moments after its update; a delete read up to this long after a run ended may
  // have been done while it ran.
  const auto kMargin = std::chrono::seconds(2);
  for (const TimedRun& run : runs) {
    SCOPED_TRACE("network type " + std::to_string(run.network_type) + " run of " +
                 std::to_string(std::chrono::duration<double>(run.ended - run.started).count()) +
                 " s");
    ASSERT_EQ(run.result.exit_code, 0) << run.result.errors;
    EXPECT_EQ(run.error_log, "<none>");
    const auto during = std::count_if(moments.begin(), moments.end(), [&](Clock::time_point at) {
      return at >= run.started && at <= run.ended;
    });
    EXPECT_GT(during, 0);

    std::map<std::string, int> listed;
    std::istringstream words(run.bbs);
    for (std::string word; words >> word;) {
      if (initial.count(word) != 0 || changes.count(word) != 0) ++listed[word];
    }
    std::set<std::string> must;
    std::set<std::string> may;
    // A user deleted before the run began (its line read by then) is no longer on the board.
    const auto note = [&](const std::string& name, const Change* deleted, bool there_at_start) {
      if (deleted != nullptr && deleted->at < run.started) return;
      may.insert(name);
      const bool gone = deleted != nullptr && deleted->at < run.ended + kMargin;
      if (there_at_start && !gone) must.insert(name);
    };
    for (const auto& [name, is_new] : initial) {
      if (!is_new) continue;
      const auto it = changes.find(name);
      note(name, it == changes.end() ? nullptr : &it->second.front(), true);
    }
    for (const auto& [name, history] : changes) {
      const Change& inserted = history.front();
      if (!inserted.insert || !inserted.joined_this_month) continue;  // one of the board's own
      if (inserted.at >= run.ended + kMargin) continue;  // added after the run
      note(name, history.size() > 1 ? &history[1] : nullptr, inserted.at < run.started);
    }
    for (const auto& [name, times] : listed) {
      EXPECT_EQ(times, 1) << name << " listed " << times << " times";
      EXPECT_EQ(may.count(name), 1u) << name << " listed but never on the board while it ran";
    }
    std::size_t missing = 0;
    for (const std::string& name : must) {
      if (listed.count(name) == 0 && ++missing <= 5) ADD_FAILURE() << name << " not listed";
    }
    EXPECT_EQ(missing, 0u);
    std::printf("[ shared   ] type %d: %.3f s, %zu listed, %ld station updates meanwhile\n",
                run.network_type, std::chrono::duration<double>(run.ended - run.started).count(),
                listed.size(), static_cast<long>(during));
  }
  std::printf("[ shared   ] %d station updates in all, %zu runs\n", updates, runs.size());
  EXPECT_TRUE(SetLockFree(dir.path()));
  EXPECT_TRUE(SaveFileSettled(dir.path()));
}

// ---- An update cut short after each of its writes

// Users in index order, as the bulletin of screen type 3 lists them (all joined on 5 March).
std::vector<Listed> Listing(const std::vector<bw::User>& users) {
  std::vector<Listed> listed;
  for (const bw::User& user : bs::test::InKeyOrder(users)) {
    listed.push_back({user.name, user.detail.substr(0, 30), "03/05/91"});
  }
  return listed;
}

// A station crashed after write k of an update, for every k: the run that opens the set next
// replays the log (or finds the update announced) and lists the board as it was before the
// update or after it, never a mix; the files hold one of the two boards.
TEST(SharedRunTest, AnUpdateCutShortAfterAnyWriteIsReplayedByTheOpen) {
  // 3968 users fill a tree of depth 2 to the last place: an insert splits a leaf and the root.
  std::vector<bw::User> users;
  for (int i = 1; i <= 3968; ++i) users.push_back(UserNamed(Numbered("U", i * 2), kMarch5));
  bw::Database database;
  database.users = users;
  const bw::User added = UserNamed(Numbered("U", 3001), kMarch5);
  const std::vector<bs::test::CutShortUpdate> updates =
      bs::test::CutShortUpdates(users, added, 2499);  // U005000, record 2500
  ScopedTempDir dir;
  bw::WriteDatabase(dir.path(), database);
  const bs::test::BoardImage before = FilesOf(dir.path());
  const std::string kCutoff = "3/01/91";
  const std::string before_bbs = ExpectedBbs(3, kCutoff, Listing(users), 3968);
  for (const auto& c : updates) {
    SCOPED_TRACE(c.what);
    bs::test::WriteImage(dir.path(), before);
    std::filesystem::remove(dir.path() / "ALLUSERS.DIA");
    int writes = 0;
    {
      bs::Station station(dir.path(), 5);
      const bs::OperationResult done = c.update(station);
      ASSERT_EQ(done.outcome, bs::Outcome::kDone) << done.message;
      writes = done.writes;
    }
    const bs::test::BoardImage after = FilesOf(dir.path());
    const std::string after_bbs =
        ExpectedBbs(3, kCutoff, Listing(c.after), static_cast<int>(c.after.size()));
    ASSERT_GT(writes, 1);
    int replayed_before = 0;
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("stopped after write " + std::to_string(k) + " of " + std::to_string(writes));
      bs::test::WriteImage(dir.path(), before);
      std::filesystem::remove(dir.path() / "ALLUSERS.DIA");
      bool committed = false;
      {
        bs::Station station(dir.path(), 5);
        station.StopAfterWrite(k);
        const bs::OperationResult stopped = c.update(station);
        ASSERT_EQ(stopped.outcome, bs::Outcome::kStopped) << stopped.message;
        committed = stopped.committed;
      }
      WriteConfig(dir.path(), 2, 3);
      const RunResult run = RunJoinbul3(dir.path(), {"3", "BULL1"}, At(kToday));
      ASSERT_EQ(run.exit_code, 0) << run.errors;
      EXPECT_EQ(ReadFileBytes(dir.path() / "BULL1.BBS"), committed ? after_bbs : before_bbs);
      const bs::test::BoardImage now = FilesOf(dir.path());
      if (committed) {
        EXPECT_TRUE(bs::test::SameMeaningfulBytes(after, now, c.deleted_record));
      } else {
        EXPECT_TRUE(bs::test::SameMeaningfulBytes(before, now));
        ++replayed_before;
      }
      EXPECT_TRUE(SaveFileSettled(dir.path()));
    }
    EXPECT_GT(replayed_before, 0);
    std::printf("[ shared   ] %s: %d writes, %d stops replayed to the board before\n", c.what,
                writes, replayed_before);
  }
}

// ---- Locks held by another station

TEST(SharedRunTest, ASetHeldForThreeSecondsIsWaitedFor) {
  ScopedTempDir dir;
  bw::Database database;
  for (int i = 1; i <= 30; ++i) database.users.push_back(UserNamed(Numbered("U", i), kMarch5));
  bw::WriteDatabase(dir.path(), database);
  WriteConfig(dir.path(), 2, 3);
  StationProcess holder({dir.path().string(), "--node", "5", "--hold", "set", "3000"},
                        dir.path() / "holder.err");
  ASSERT_TRUE(holder.WaitForLine("held set"));
  const RunResult run = RunJoinbul3(dir.path(), {"3", "BULL1"}, At(kToday));
  const Clock::time_point ended = Clock::now();
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(ReadFileBytes(dir.path() / "BULL1.BBS"),
            ExpectedBbs(3, "3/01/91", Listing(database.users), 30));
  EXPECT_EQ(FileOrNone(dir.path() / "ERROR.LOG"), "<none>");
  ASSERT_EQ(holder.Wait(), 0);
  // The run could not have opened the set before the station let go of it.
  const std::vector<StationProcess::Line> lines = holder.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "released set");
  EXPECT_LT(lines[1].read_at, ended);
}

// The lock byte held by another process for good: 51 attempts with real pauses (about 42 s),
// then the lines of a lock that stays refused and no bulletin.
TEST(SharedRunTest, ALockByteHeldThroughoutEndsTheRunAfter51Attempts) {
  ScopedTempDir dir;
  bw::Database database;
  database.users.push_back(UserNamed("ANN", kMarch5));
  bw::WriteDatabase(dir.path(), database);
  bw::WriteSaveFile(dir.path(), bw::BuildNewSaveFile());
  WriteConfig(dir.path(), 2, 3);
  LockHolder holder(dir.path() / "ALLUSERS.DIA", LockKind::kOfd, 0, 1);
  ASSERT_TRUE(holder.held());
  const RunResult run = RunJoinbul3(dir.path(), {"3", "BULL1"}, At(kToday));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.errors.find("still after 51 attempts"), std::string::npos) << run.errors;
  EXPECT_EQ(ReadFileBytes(dir.path() / "ERROR.LOG"),
            "Unable to lock file   IsamError = 10355\r\n"
            "Unable to open user database  IsamError = 10355\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "BULL1.BBS"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "BULL1.SCR"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "ALLUSERS.DIA"), std::string(1, '\0'));
}

// What a run leaves in a save file it found missing: the stations' area, announced.
TEST(SharedRunTest, ARunCreatesAndAnnouncesTheSaveFile) {
  ScopedTempDir dir;
  bw::Database database;
  database.users.push_back(UserNamed("ANN", kMarch5));
  bw::WriteDatabase(dir.path(), database);
  WriteConfig(dir.path(), 2, 3);
  const RunResult run = RunJoinbul3(dir.path(), {"3", "BULL1"}, At(kToday));
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  std::string expected(54, '\xFF');
  expected[0] = '\0';
  expected[1] = static_cast<char>(2000 & 0xFF);
  expected[2] = static_cast<char>(2000 >> 8);
  expected[6] = '\0';  // node 3's slot
  EXPECT_EQ(ReadFileBytes(dir.path() / "ALLUSERS.DIA"), expected);
}

}  // namespace
}  // namespace joinbul3::testing
