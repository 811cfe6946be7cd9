// The real binary, run as root on a board in a directory that anyone may write (mode 1777),
// beside a neighbour (the account nobody) who plants things under every name the run reads,
// makes or leaves: a dangling link, a link to a root-only file, a file of the neighbour's own, a
// FIFO and a directory. Each run is judged whole: its exit status, its stderr line, that no file
// outside the board changed, and that the bulletin pair is the old one or the complete new one.
// Then the races, each a fixed number of rounds and each round judged: a link flipped in a loop,
// a scratch file planted again as soon as the run removes it.
//
// These tests need root (to be both the run and the neighbour); elsewhere they are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/demo_board.h"
#include "e2e/run_binary.h"
#include "support/lock_holder.h"
#include "support/neighbour.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;

const char kLeftAlone[] = "; the bulletins were left as they were\n";
const char kInIndexOrder[] = "; the bulletins list the new users in index order\n";
const char kOthersWrite[] = ", in a directory that others may write";

struct Pair {
  std::optional<std::string> bbs, scr;  // empty: no such file
  friend bool operator==(const Pair&, const Pair&) = default;
};

std::optional<std::string> FileIfAny(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_regular_file(fs::symlink_status(path, ignored))) return std::nullopt;
  return ReadFileBytes(path);
}

RunOptions StillClock() {
  RunOptions options = At("1991-03-15 10:00:00");
  options.frozen_time = true;
  return options;
}

// What a run must end with.
struct Expected {
  int status = 0;
  // Each stderr line, from its start ("<dir>" stands for the board's directory); the last line
  // of a failure ends with kLeftAlone. None: no stderr at all.
  std::vector<std::string> lines;
  enum class Bulletins { kOld, kNew, kIndexOrder } bulletins = Bulletins::kNew;
};

// One board for every run: 9,500 users, 9,000 of them new in March 1991, so that the date
// order spills to SOWRK.$$$; and the bulletins a clean run writes from it.
class NeighbourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!RunningAsRoot()) return;
    board_ = new ScopedTempDir;
    bw::GenerateOptions options;
    options.users = 9500;
    options.new_users = 9000;
    options.year = 1991;
    options.month = 3;
    bw::WriteGeneratedBoard(board_->path(), options);
    for (const int type : {2, 3}) {
      const RunResult r =
          RunJoinbul3(board_->path(), {std::to_string(type), "BULL1"}, StillClock());
      ASSERT_EQ(r.exit_code, 0) << r.errors;
      Pair& pair = type == 2 ? sorted_ : index_order_;
      pair.bbs = ReadFileBytes(board_->path() / "BULL1.BBS");
      pair.scr = ReadFileBytes(board_->path() / "BULL1.SCR");
    }
    for (const char* name : {"BULL1.BBS", "BULL1.SCR"}) fs::remove(board_->path() / name);
  }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }

  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  }

  // A fresh shared directory holding the board, and the old pair of BULL1.
  void Arrange() {
    dir_.emplace();
    ShareDirectory(dir_->path());
    for (const char* name : {"ALLUSERS.DAT", "ALLUSERS.IX", "MAKEWILD.DAT"}) {
      fs::copy_file(board_->path() / name, Path(name));
    }
    WriteFileBytes(Path("BULL1.BBS"), "the old .BBS\r\n");
    WriteFileBytes(Path("BULL1.SCR"), "the old .SCR\r\n");
  }

  fs::path Path(const std::string& name) const { return dir_->path() / name; }
  Pair PairOf(const std::string& base) const {
    return {FileIfAny(Path(base + ".BBS")), FileIfAny(Path(base + ".SCR"))};
  }

  RunResult Run(int type, const std::string& bulletin = "BULL1") {
    return RunJoinbul3(dir_->path(), {std::to_string(type), bulletin}, StillClock());
  }

  // The run's status, its stderr lines, the pair of `base` and the secrets.
  void Judge(const RunResult& r, const Expected& expected, const Pair& old_pair,
             const std::string& base = "BULL1") {
    EXPECT_EQ(r.exit_code, expected.status) << r.errors;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.errors.find('\n', at)) != std::string::npos;
         at = end + 1) {
      lines.push_back(r.errors.substr(at, end + 1 - at));
    }
    EXPECT_EQ(lines.size(), expected.lines.size()) << r.errors;
    for (std::size_t i = 0; i < std::min(lines.size(), expected.lines.size()); ++i) {
      std::string start = expected.lines[i];
      for (std::size_t at; (at = start.find("<dir>")) != std::string::npos;) {
        start.replace(at, 5, dir_->path().string());
      }
      EXPECT_EQ(lines[i].substr(0, start.size()), start) << lines[i];
    }
    if (expected.status != 0 && !lines.empty()) {
      EXPECT_TRUE(lines.back().ends_with(kLeftAlone)) << lines.back();
    }
    const Pair now = PairOf(base);
    switch (expected.bulletins) {
      case Expected::Bulletins::kOld: EXPECT_TRUE(now == old_pair) << "the pair changed"; break;
      case Expected::Bulletins::kNew: EXPECT_TRUE(now == sorted_) << "not the new pair"; break;
      case Expected::Bulletins::kIndexOrder:
        EXPECT_TRUE(now == index_order_) << "not the pair in index order";
        break;
    }
    EXPECT_TRUE(secrets_.Untouched()) << "a file outside the board changed";
  }

  static ScopedTempDir* board_;
  static Pair sorted_;
  static Pair index_order_;
  std::optional<ScopedTempDir> dir_;
  Secrets secrets_;
};

ScopedTempDir* NeighbourTest::board_ = nullptr;
Pair NeighbourTest::sorted_;
Pair NeighbourTest::index_order_;

bool IsLink(Plant plant) { return plant == Plant::kDanglingLink || plant == Plant::kLinkToSecret; }

std::string Refused(const std::string& name) {
  return "a link that joinbul3 does not follow: <dir>/" + name +
         " is a symbolic link of user nobody (65534)" + kOthersWrite;
}

// The words for a second name of a root-only file, which the run never writes through.
std::string SecondName(const std::string& name) {
  return "<dir>/" + name + " is a second name of a file of user root (0)" + kOthersWrite;
}

// What a plant that is not a file says when the run meets it.
std::string NotAFile(Plant plant) {
  return plant == Plant::kFifo ? "it is not a file (a FIFO, socket or device)"
                               : "it is a directory, not a file";
}

// ---- The table: every name, every plant.

// ERROR.LOG: the neighbour also plants a junk ALLUSERS.DIA, so that the run fails on the
// database and logs it. The log is never written through a link, a second name nor into a
// FIFO; a file of the neighbour's own is a log like any other and is appended to, never
// emptied.
TEST_F(NeighbourTest, ErrorLog) {
  const std::string logged = "Unable to open user database  IsamError = 10180";
  const std::string failure = "joinbul3: cannot open the user database ALLUSERS "
                              "(<dir>/ALLUSERS.DIA): the save file's log of an interrupted "
                              "update is damaged (code 10180)";
  for (const Plant plant : kEveryPlant) {
    SCOPED_TRACE(PlantName(plant));
    Arrange();
    const Pair old_pair = PairOf("BULL1");
    ASSERT_TRUE(PlantAsNeighbour(Path("ALLUSERS.DIA"), Plant::kForeignFile, secrets_));
    ASSERT_TRUE(PlantAsNeighbour(Path("ERROR.LOG"), plant, secrets_));
    Expected expected{2, {}, Expected::Bulletins::kOld};
    const std::string cannot = "joinbul3: cannot write ERROR.LOG (<dir>/ERROR.LOG): ";
    if (IsLink(plant)) {
      expected.lines = {cannot + Refused("ERROR.LOG") + "; the line was: " + logged, failure};
    } else if (plant == Plant::kSecondName) {
      expected.lines = {cannot + "a link that joinbul3 does not follow: " +
                            SecondName("ERROR.LOG") + "; the line was: " + logged,
                        failure};
    } else if (plant == Plant::kForeignFile) {
      expected.lines = {failure};
    } else {
      expected.lines = {cannot + NotAFile(plant) + "; the line was: " + logged, failure};
    }
    const RunResult r = Run(2);
    Judge(r, expected, old_pair);
    if (plant == Plant::kForeignFile) {
      EXPECT_EQ(ReadFileBytes(Path("ERROR.LOG")),
                "planted by the neighbour\r\n" + logged + "\r\n");
    }
  }
}

// The bulletins, under a name with no old pair: another user's link is refused and named, a
// FIFO or a directory is said to be what it is, and a file of the neighbour's own or a second
// name of root's file is replaced (never written into) by a bulletin that is root's, with the
// permissions of a new file of the run.
TEST_F(NeighbourTest, Bulletins) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* member : {"BULL2.BBS", "BULL2.SCR"}) {
    for (const Plant plant : kEveryPlant) {
      SCOPED_TRACE(std::string(member) + ": " + PlantName(plant));
      Arrange();
      ASSERT_TRUE(PlantAsNeighbour(Path(member), plant, secrets_));
      const Pair old_pair = PairOf("BULL2");
      const std::string cannot = "joinbul3: cannot write the bulletin " + std::string(member) +
                                 " (<dir>/" + member + "): ";
      Expected expected;
      if (IsLink(plant)) {
        expected = {3, {cannot + Refused(member)}, Expected::Bulletins::kOld};
      } else if (plant == Plant::kForeignFile || plant == Plant::kSecondName) {
        expected = {0, {}, Expected::Bulletins::kNew};
      } else {
        expected = {3, {cannot + NotAFile(plant)}, Expected::Bulletins::kOld};
      }
      const RunResult r = Run(2, "BULL2");
      Judge(r, expected, old_pair, "BULL2");
      if (r.exit_code == 0) {
        struct stat st {};
        ASSERT_EQ(::lstat(Path(member).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the bulletin was handed to the neighbour";
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "the bulletin took the plant's mode";
      }
    }
  }
}

// The names beside the bulletins that a publication uses (see posix_replacement.cpp): whatever
// the neighbour planted is removed, never put in place; only a directory in the way of a name
// the publication must make ends the run, with the old pair.
TEST_F(NeighbourTest, NamesBesideTheBulletins) {
  static const struct {
    const char* name;
    bool needed;  // the publication must make this name itself
  } kNames[] = {
      {".BULL1.BBS.joinbul3-new", true}, {".BULL1.SCR.joinbul3-new", true},
      {".BULL1.BBS.joinbul3-old", false}, {".BULL1.BBS.joinbul3-lock", true},
      {".BULL1.BBS.joinbul3-tmp", false}, {".BULL1.SCR.joinbul3-tmp-1", false},
  };
  for (const auto& n : kNames) {
    for (const Plant plant : kEveryPlant) {
      SCOPED_TRACE(std::string(n.name) + ": " + PlantName(plant));
      Arrange();
      const Pair old_pair = PairOf("BULL1");
      ASSERT_TRUE(PlantAsNeighbour(Path(n.name), plant, secrets_));
      Expected expected;
      const bool blocked = plant == Plant::kDirectory && n.needed;
      if (blocked) {
        const std::string member =
            std::string(n.name).find("SCR") != std::string::npos ? "BULL1.SCR" : "BULL1.BBS";
        expected = {3,
                    {"joinbul3: cannot put the new bulletin " + member + " (<dir>/" + member +
                     ") in place: it is a directory, not a file: <dir>/" + n.name +
                     ", owned by user nobody (65534)" + kOthersWrite},
                    Expected::Bulletins::kOld};
      }
      const RunResult r = Run(2);
      Judge(r, expected, old_pair);
      if (plant != Plant::kDirectory) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path(n.name)))) << "the plant is still there";
      }
    }
  }
}

// The work file: never read when it is another user's, even held open and locked by them (the
// neighbour's forged entries never reach a bulletin); only a directory of its name ends the run.
TEST_F(NeighbourTest, WorkFile) {
  for (const Plant plant : kEveryPlant) {
    SCOPED_TRACE(PlantName(plant));
    Arrange();
    const Pair old_pair = PairOf("BULL1");
    ASSERT_TRUE(PlantAsNeighbour(Path("JOINBUL3.DAT"), plant, secrets_));
    std::optional<LockHolder> held;
    if (plant == Plant::kForeignFile) {
      held.emplace(Path("JOINBUL3.DAT"), LockKind::kOfd, 0, 0);
      ASSERT_TRUE(held->held());
    }
    Expected expected;
    if (plant == Plant::kDirectory) {
      expected = {3,
                  {"joinbul3: cannot create the work file JOINBUL3.DAT (<dir>/JOINBUL3.DAT): it "
                   "is a directory, not a file"},
                  Expected::Bulletins::kOld};
    }
    Judge(Run(2), expected, old_pair);
  }
}

// The date order's sorted file and spill file: a plant is replaced by a file of the run's own;
// a directory in the way makes the date order fall back on the index order, which the run
// says, still with status 0.
TEST_F(NeighbourTest, SortFiles) {
  for (const char* name : {"JOINBUL3.$$$", "SOWRK.$$$"}) {
    for (const Plant plant : kEveryPlant) {
      SCOPED_TRACE(std::string(name) + ": " + PlantName(plant));
      Arrange();
      const Pair old_pair = PairOf("BULL1");
      ASSERT_TRUE(PlantAsNeighbour(Path(name), plant, secrets_));
      Expected expected;
      if (plant == Plant::kDirectory) {
        expected = {0,
                    {"joinbul3: the date sort could not use " + std::string(name) + " (<dir>/" +
                     name + "): it is a directory, not a file" + kInIndexOrder},
                    Expected::Bulletins::kIndexOrder};
      }
      Judge(Run(2), expected, old_pair);
    }
  }
}

// The save file: another user's link is never followed, nor a second name written through
// (the run ends 2 and names it), whether the run keeps a save file or not; nothing is created
// or written through it.
TEST_F(NeighbourTest, SaveFile) {
  static const struct {
    const char* what;
    std::uint8_t network_type;
    std::uint8_t save_selector;
  } kConfigs[] = {{"not shared", 0, 0}, {"save file kept", 0, 2}, {"shared", 2, 0}};
  for (const auto& config : kConfigs) {
    for (const Plant plant : kEveryPlant) {
      SCOPED_TRACE(std::string(config.what) + ": " + PlantName(plant));
      Arrange();
      bw::Config makewild;
      makewild.network_type = config.network_type;
      makewild.save_file_selector = config.save_selector;
      makewild.node_number = 3;
      bw::WriteMakewild(dir_->path(), makewild);
      const Pair old_pair = PairOf("BULL1");
      ASSERT_TRUE(PlantAsNeighbour(Path("ALLUSERS.DIA"), plant, secrets_));
      const std::string cannot =
          "joinbul3: cannot open the user database ALLUSERS (<dir>/ALLUSERS.DIA): ";
      std::string reason;
      if (IsLink(plant)) {
        reason = "a link that joinbul3 does not follow (code 10140): <dir>/ALLUSERS.DIA is a "
                 "symbolic link of user nobody (65534)" + std::string(kOthersWrite);
      } else if (plant == Plant::kSecondName) {
        reason = "a link that joinbul3 does not follow (code 10140): " + SecondName("ALLUSERS.DIA");
      } else if (plant == Plant::kForeignFile) {
        reason = "the save file's log of an interrupted update is damaged (code 10180)";
      } else {
        reason = NotAFile(plant) + " (code 10140)";
      }
      Judge(Run(2), {2, {cannot + reason}, Expected::Bulletins::kOld}, old_pair);
    }
  }
}

// A shared lock is no run's (a run locks its work file and a bulletin's lock file exclusively),
// and the neighbour may take one on any file it may read. Under one, what a killed run of
// root's left, or the neighbour's own lock file, is in the way like any leftover: removed, and
// the run goes on at once, never waiting for another run that is not there.
TEST_F(NeighbourTest, ASharedLockOfTheNeighbourIsNoRunToWaitFor) {
  static const struct {
    const char* name;
    bool neighbours;  // the neighbour's own file, else one a killed run of root's left
  } kCases[] = {
      {"JOINBUL3.DAT", false},
      {".BULL1.BBS.joinbul3-lock", false},
      {".BULL1.BBS.joinbul3-lock", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.neighbours ? ", the neighbour's" : ", root's"));
    Arrange();
    const Pair old_pair = PairOf("BULL1");
    if (c.neighbours) {
      ASSERT_TRUE(PlantAsNeighbour(Path(c.name), Plant::kForeignFile, secrets_));
    } else {
      WriteFileBytes(Path(c.name), "left by a killed run\r\n");
    }
    const NeighbourReadLock lock(Path(c.name));
    ASSERT_TRUE(lock.held());
    const RunResult r = Run(2);
    Judge(r, {}, old_pair);
    EXPECT_EQ(r.output.find("Waiting for another JOINBUL3 run"), std::string::npos) << r.output;
  }
}

// A board directory shared by a group, where the run's umask (002) makes new files writable by
// the group, the neighbour among it. The run is stopped in the middle of its scan (it writes
// to a terminal the test stops reading) once the work file holds its first entries: the
// neighbour cannot write into it, so no forged entry reaches the bulletins.
TEST_F(NeighbourTest, TheWorkFileIsTheRunsAloneWhateverTheUmask) {
  Arrange();
  ASSERT_EQ(::chown(dir_->path().c_str(), 0, kNeighbourGid), 0);
  ASSERT_EQ(::chmod(dir_->path().c_str(), 02775), 0);
  const Pair old_pair = PairOf("BULL1");
  // A user far enough into the scan that the work file has been written to from its start.
  const std::string& listing = *index_order_.bbs;
  std::string late_user;
  for (std::size_t at = 0, line = 0, end; (end = listing.find("\r\n", at)) != std::string::npos;
       at = end + 2, ++line) {
    const std::string name = listing.substr(at, std::min<std::size_t>(30, end - at));
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (line >= 2000 && ascii && name.back() == ' ') {
      late_user = name.substr(0, name.find_last_not_of(' ') + 1) + "  ";
      break;
    }
  }
  ASSERT_FALSE(late_user.empty());
  RunOptions options = StillClock();
  options.terminal_columns = 200;
  const mode_t mask = ::umask(002);
  std::optional<RunningJoinbul3> run;
  run.emplace(dir_->path(), std::vector<std::string>{"2", "BULL1"}, options);
  ::umask(mask);
  ASSERT_TRUE(run->ReadUntil(late_user));
  ASSERT_GE(fs::file_size(Path("JOINBUL3.DAT")), 64u * 1024);
  const bool forged = AsNeighbour([&] {
    const int fd = ::open(Path("JOINBUL3.DAT").c_str(), O_WRONLY);
    if (fd < 0) return 1;
    std::string entry(78, '\0');
    entry.replace(0, 7, "\x06" "FORGED");
    entry.replace(69, 9, "\x08" "03/02/91");
    return ::pwrite(fd, entry.data(), entry.size(), 0) == 78 ? 0 : 1;
  });
  EXPECT_FALSE(forged) << "the neighbour wrote into the run's work file";
  Judge(run->Wait(), {}, old_pair);
}

// A run of a user who may not write the board's directory (here the neighbour, on root's board)
// says so at once, with the true reason: there is no lock to wait for.
TEST_F(NeighbourTest, ADirectoryTheRunMayNotWriteEndsItAtOnce) {
  Arrange();
  ::chmod(dir_->path().c_str(), 0755);
  const Pair old_pair = PairOf("BULL1");
  RunOptions options = StillClock();
  options.user = std::make_pair(kNeighbourUid, kNeighbourGid);
  const RunResult r = RunJoinbul3(dir_->path(), {"2", "BULL1"}, options);
  Judge(r,
        {3,
         {"joinbul3: cannot create the work file JOINBUL3.DAT (<dir>/JOINBUL3.DAT): permission "
          "denied"},
         Expected::Bulletins::kOld},
        old_pair);
  EXPECT_EQ(r.output.find("Waiting for another JOINBUL3 run"), std::string::npos) << r.output;
}

// An ERROR.LOG that the run made and could not fill (a full disk, here a file-size limit of a
// few bytes) is removed again, and the stderr line says why the line was lost.
TEST_F(NeighbourTest, AnErrorLogTheRunCouldNotFillIsRemoved) {
  Arrange();
  fs::remove(Path("ALLUSERS.DAT"));
  RunOptions options = StillClock();
  options.file_size_limit = 8;
  const RunResult r = RunJoinbul3(dir_->path(), {"2", "BULL1"}, options);
  EXPECT_EQ(r.exit_code, 2) << r.errors;
  EXPECT_EQ(r.errors.rfind("joinbul3: cannot write ERROR.LOG (" + Path("ERROR.LOG").string() +
                               "): no space left on the device; the line was: Unable to open "
                               "user database  IsamError = 9903\n",
                           0),
            0u)
      << r.errors;
  EXPECT_FALSE(fs::exists(Path("ERROR.LOG")));
}

// A signal after the neighbour renamed the board's directory and put a link to a root-only
// directory in its place (the board's parent is group-writable, so the neighbour may): the run
// removes its own work file and sorted file where it made them, and nothing through the link.
TEST_F(NeighbourTest, ASignalAfterTheBoardWasSwappedForALinkRemovesOnlyTheRunsOwn) {
  ScopedTempDir parent;
  ASSERT_EQ(::chown(parent.path().c_str(), 0, kNeighbourGid), 0);
  ASSERT_EQ(::chmod(parent.path().c_str(), 0775), 0);
  const fs::path board = parent.path() / "board";
  const fs::path moved = parent.path() / "moved";
  fs::create_directory(board);
  for (const char* name : {"ALLUSERS.DAT", "ALLUSERS.IX", "MAKEWILD.DAT"}) {
    fs::copy_file(board_->path() / name, board / name);
  }
  ScopedTempDir victims;  // root's files of the run's names, in a root-only directory
  ::chmod(victims.path().c_str(), 0700);
  const std::vector<std::string> kRunsOwn = {"JOINBUL3.$$$", "JOINBUL3.DAT"};
  for (const std::string& name : kRunsOwn) WriteFileBytes(victims.path() / name, "root's\r\n");
  // Another run holds the bulletin's lock, so this one waits with its files made.
  WriteFileBytes(board / ".BULL1.BBS.joinbul3-lock", "");
  LockHolder publishing(board / ".BULL1.BBS.joinbul3-lock", LockKind::kOfd, 0, 0);
  ASSERT_TRUE(publishing.held());

  RunningJoinbul3 run(board, {"2", "BULL1"}, StillClock());
  ASSERT_TRUE(run.ReadUntil("Waiting for another JOINBUL3 run"));
  const std::vector<std::string> board_files = {".BULL1.BBS.joinbul3-lock", "ALLUSERS.DAT",
                                                 "ALLUSERS.IX", "MAKEWILD.DAT"};
  ASSERT_EQ(ListFiles(board), (std::vector<std::string>{".BULL1.BBS.joinbul3-lock",
                                                        "ALLUSERS.DAT", "ALLUSERS.IX",
                                                        "JOINBUL3.$$$", "JOINBUL3.DAT",
                                                        "MAKEWILD.DAT"}));
  ASSERT_TRUE(AsNeighbour([&] {
    return ::rename(board.c_str(), moved.c_str()) == 0 &&
                   ::symlink(victims.path().c_str(), board.c_str()) == 0
               ? 0
               : 1;
  }));
  run.Signal(SIGTERM);
  const RunResult r = run.Wait();
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.errors;
  EXPECT_EQ(r.errors, "joinbul3: ended by signal 15" + std::string(kLeftAlone));
  EXPECT_EQ(ListFiles(victims.path()), kRunsOwn) << "a removal went through the link";
  EXPECT_EQ(ListFiles(moved), board_files) << "the run left its own files";
}

// ---- The races.

constexpr int kRounds = 20;

// ERROR.LOG flipped between a link to a root-only file and nothing, as fast as the neighbour can,
// while logging runs go on: no round writes through the link.
TEST_F(NeighbourTest, ALogLinkFlippedInALoopIsNeverWrittenThrough) {
  Arrange();
  ASSERT_TRUE(PlantAsNeighbour(Path("ALLUSERS.DIA"), Plant::kForeignFile, secrets_));
  const fs::path log = Path("ERROR.LOG");
  const fs::path secret = secrets_.existing();
  NeighbourLoop flipper([&] {
    ::symlink(secret.c_str(), log.c_str());
    ::unlink(log.c_str());
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult r = Run(2);
    EXPECT_EQ(r.exit_code, 2) << r.errors;
    EXPECT_TRUE(r.errors.ends_with(kLeftAlone)) << r.errors;
    EXPECT_TRUE(secrets_.Untouched());
    // Where the run made the log itself, it is root's, with the one line; the neighbour may not
    // remove it from the shared directory, so it goes for the next round.
    struct stat st {};
    if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(ReadFileBytes(log), "Unable to open user database  IsamError = 10180\r\n");
      fs::remove(log);
    }
  }
}

// A bulletin name flipped between a link to a root-only file and nothing: each round either
// refuses the link or publishes a bulletin of its own; the root-only file never changes.
TEST_F(NeighbourTest, ABulletinLinkFlippedInALoopIsNeverWrittenThrough) {
  Arrange();
  const fs::path bbs = Path("BULL2.BBS");
  const fs::path secret = secrets_.existing();
  NeighbourLoop flipper([&] {
    ::symlink(secret.c_str(), bbs.c_str());
    ::unlink(bbs.c_str());
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult r = Run(2, "BULL2");
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.errors;
    if (r.exit_code == 3) {
      EXPECT_NE(r.errors.find("a link that joinbul3 does not follow"), std::string::npos)
          << r.errors;
    } else {
      EXPECT_TRUE(PairOf("BULL2") == sorted_);
      fs::remove(bbs);  // root's: the neighbour may not, and the race goes on
      fs::remove(Path("BULL2.SCR"));
    }
    EXPECT_TRUE(secrets_.Untouched());
  }
}

// The sorted file and the spill file planted again as soon as the run removes them: each round
// lists every new user, and one that lost the race says so and lists them in index order;
// none is out of date order in silence.
TEST_F(NeighbourTest, ASortFilePlantedAgainAfterEachRemovalIsSaid) {
  for (const char* name : {"JOINBUL3.$$$", "SOWRK.$$$"}) {
    SCOPED_TRACE(name);
    Arrange();
    const fs::path planted = Path(name);
    NeighbourLoop planter([&] {
      const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) ::close(fd);
    });
    int said = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const RunResult r = Run(2);
      ASSERT_EQ(r.exit_code, 0) << r.errors;
      if (r.errors.empty()) {
        EXPECT_TRUE(PairOf("BULL1") == sorted_) << "a silent bulletin out of date order";
      } else {
        ++said;
        EXPECT_EQ(r.errors.rfind("joinbul3: the date sort could not use " + std::string(name), 0),
                  0u)
            << r.errors;
        EXPECT_TRUE(r.errors.ends_with(kInIndexOrder)) << r.errors;
        EXPECT_TRUE(PairOf("BULL1") == index_order_);
      }
      EXPECT_TRUE(secrets_.Untouched());
    }
    std::printf("[ race     ] %s planted again: %d of %d rounds fell back on the index order\n",
                name, said, kRounds);
  }
}

}  // namespace
}  // namespace joinbul3::testing
