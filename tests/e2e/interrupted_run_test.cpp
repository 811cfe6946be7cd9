// Runs that are cut short or meet each other: a signal at any moment leaves the old pair of
// bulletins or the complete new one, never a mix; runs started together in one directory all
// complete; a database the run may only read is read and left as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/demo_board.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;

const std::vector<std::string> kArgs = {"2", "BULL1"};

// The clock stands still, so every complete run writes the same two files (the colours of the
// .SCR come from the time of day).
RunOptions StillClock() {
  RunOptions options = At("1991-03-15 10:00:00");
  options.frozen_time = true;
  return options;
}

std::vector<std::string> Plus(std::vector<std::string> files, const std::vector<std::string>& more) {
  files.insert(files.end(), more.begin(), more.end());
  std::sort(files.begin(), files.end());
  return files;
}

struct Pair {
  std::string bbs, scr;
  friend bool operator==(const Pair&, const Pair&) = default;
};

Pair ReadPair(const fs::path& dir) {
  return {ReadFileBytes(dir / "BULL1.BBS"), ReadFileBytes(dir / "BULL1.SCR")};
}

// A board large enough that a run takes a while and its date order spills to SOWRK.$$$.
class BigBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    bw::GenerateOptions options;
    options.users = 60000;
    options.new_users = 12000;
    options.year = 1991;
    options.month = 3;
    bw::WriteGeneratedBoard(dir_.path(), options);
    board_files_ = ListFiles(dir_.path());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunJoinbul3(dir_.path(), kArgs, StillClock());
    run_time_ = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    reference_ = ReadPair(dir_.path());
    ASSERT_NE(reference_.bbs.find("There have been 12000 New Users"), std::string::npos);
  }

  ScopedTempDir dir_;
  std::vector<std::string> board_files_;
  std::chrono::steady_clock::duration run_time_{};
  Pair reference_;
};

TEST_F(BigBoard, ASignalAtAnyMomentLeavesTheOldPairOrTheNewOne) {
  const Pair old{kOldBbs, kOldScr};
  constexpr int kMoments = 24;
  for (int moment = 0; moment <= kMoments; ++moment) {
    const int signal_number = moment % 2 == 0 ? SIGTERM : SIGKILL;
    // From the start to a little beyond the end of a whole run.
    const auto delay = run_time_ * moment / (kMoments - 2);
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay)
                                    .count()) +
                 " us");
    WriteOldBulletins(dir_.path());
    RunResult r;
    {
      RunningJoinbul3 run(dir_.path(), kArgs, StillClock());
      std::this_thread::sleep_for(delay);
      run.Signal(signal_number);
      r = run.Wait();
    }
    const Pair now = ReadPair(dir_.path());
    EXPECT_TRUE(now == old || now == reference_) << "a mix of old and new";
    if (r.exit_code == 0) {
      EXPECT_TRUE(now == reference_);
    }
    if (r.exit_code == 128 + SIGTERM) {
      // Its own files went with it.
      EXPECT_EQ(ListFiles(dir_.path()), Plus(board_files_, {"BULL1.BBS", "BULL1.SCR"}));
      if (!r.errors.empty()) {
        EXPECT_EQ(r.errors.rfind("joinbul3: ended by signal 15; the ", 0), 0u) << r.errors;
      }
    }
    if (signal_number == SIGKILL) {
      // Whatever a killed run left, the next run clears it and completes; the next moment
      // then starts from a clean directory again.
      const RunResult next = RunJoinbul3(dir_.path(), kArgs, StillClock());
      ASSERT_EQ(next.exit_code, 0) << next.errors;
      EXPECT_TRUE(ReadPair(dir_.path()) == reference_);
      EXPECT_EQ(ListFiles(dir_.path()), Plus(board_files_, {"BULL1.BBS", "BULL1.SCR"}));
    }
  }
}

// Two nodes' batch jobs in one directory: the second waits for the first's work file.
TEST_F(BigBoard, RunsStartedTogetherInOneDirectoryAllComplete) {
  for (const int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    WriteOldBulletins(dir_.path());
    std::vector<std::unique_ptr<RunningJoinbul3>> started;
    for (int i = 0; i < runs; ++i) {
      started.push_back(std::make_unique<RunningJoinbul3>(dir_.path(), kArgs, StillClock()));
    }
    // Each run's output is read as it comes: a run that held the work file must never stall
    // on a full pipe while the test waits for another one.
    std::vector<RunResult> results(started.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < started.size(); ++i) {
      readers.emplace_back([&, i] { results[i] = started[i]->Wait(); });
    }
    for (std::thread& reader : readers) reader.join();
    for (const RunResult& r : results) {
      EXPECT_EQ(r.exit_code, 0) << r.errors;
      EXPECT_EQ(r.errors, "");
    }
    EXPECT_TRUE(ReadPair(dir_.path()) == reference_);
    EXPECT_EQ(ListFiles(dir_.path()), Plus(board_files_, {"BULL1.BBS", "BULL1.SCR"}));
  }
}

// A board of another account or on a read-only mount: the run may read the database but not
// write it. Tests run as root are given the part of such a user.
class ReadOnlyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    bw::WriteDemoBoard(dir_.path(), 1991, 3);
    for (const char* name : {"ALLUSERS.DAT", "ALLUSERS.IX"}) {
      ASSERT_EQ(::chmod((dir_.path() / name).c_str(), 0444), 0);
    }
    if (::geteuid() == 0) {
      ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);  // the bulletins and the work file
      options_.user = std::make_pair(uid_t{65534}, gid_t{65534});
    }
  }

  ScopedTempDir dir_;
  RunOptions options_ = At("1991-03-15 10:00:00");
};

TEST_F(ReadOnlyDatabase, IsReadAndLeftAsItWas) {
  const std::string dat = ReadFileBytes(dir_.path() / "ALLUSERS.DAT");
  const std::string ix = ReadFileBytes(dir_.path() / "ALLUSERS.IX");
  const RunResult r = RunJoinbul3(dir_.path(), kArgs, options_);
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_NE(ReadFileBytes(dir_.path() / "BULL1.BBS").find("New Users added to this System"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "ALLUSERS.DAT"), dat);  // not even the header's tail
  EXPECT_EQ(ReadFileBytes(dir_.path() / "ALLUSERS.IX"), ix);
  EXPECT_FALSE(fs::exists(dir_.path() / "ERROR.LOG"));
}

// An interrupted update left in the save file must be replayed before the board can be read,
// and a database that may not be written cannot replay it.
TEST_F(ReadOnlyDatabase, OneThatNeedsAReplayIsNotRead) {
  bw::WriteSaveFile(dir_.path(), bw::SaveLogBuilder().Word(0x1234).bytes());
  const RunResult r = RunJoinbul3(dir_.path(), kArgs, options_);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.errors.rfind("joinbul3: cannot open the user database ALLUSERS (", 0), 0u)
      << r.errors;
  EXPECT_NE(r.errors.find(": its save file is missing, new or holds an interrupted update, and "
                          "the database may not be written to put it right (code 10440); the "
                          "bulletins were left as they were\n"),
            std::string::npos)
      << r.errors;
  EXPECT_FALSE(fs::exists(dir_.path() / "BULL1.BBS"));
}

}  // namespace
}  // namespace joinbul3::testing
