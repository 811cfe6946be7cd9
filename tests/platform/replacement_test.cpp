// Replacing the bulletin pair together on the host: both or neither, through the sysop's own
// links, never through another user's; the lock held only for the renames; what an earlier
// publication left put right only by a run that publishes, and another user's file under one of
// those names never used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/posix_lock_file.h"
#include "support/fakes.h"
#include "support/lock_holder.h"
#include "support/neighbour.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::FaultOp;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

const std::vector<std::string> kPair = {"BULL1.BBS", "BULL1.SCR"};

void WriteAll(File& file, std::string_view text) { ASSERT_TRUE(testing::WriteText(file, text)); }

// The fault that makes a publication fail right after it cleared what was left before it: its
// own first -new name cannot be made.
testing::Fault AfterTheClearing() {
  return testing::FaultOn(FaultOp::kLink, ".BULL1.BBS.joinbul3-new", OsError::kIoError);
}

class ReplacementTest : public ::testing::Test {
 protected:
  ReplacementTest() {
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
  }
  fs::path Path(const std::string& name) const { return tmp_.path() / name; }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }
  std::vector<std::string> Names() const { return testing::EntryNames(tmp_.path()); }
  std::pair<std::string, std::string> Pair() const {
    return {Read("BULL1.BBS"), Read("BULL1.SCR")};
  }

  // A replacement of the pair with "new bbs" and "new scr" written, not yet published.
  std::unique_ptr<Replacement> Written(FileSystem& files) {
    return testing::WrittenReplacement(files, kPair, {"new bbs", "new scr"});
  }

  // A publication (through faulty_) that clears what was left and then fails: what the clearing
  // did, alone, is what it leaves.
  void PublishFailingAfterTheClearing() {
    faulty_.ClearFaults();
    std::unique_ptr<Replacement> replacement = Written(faulty_);
    ASSERT_NE(replacement, nullptr);
    faulty_.Add(AfterTheClearing());
    std::size_t failed = 0;
    EXPECT_EQ(replacement->Publish(failed), OsError::kIoError);
  }

  testing::ScopedTempDir tmp_;
  testing::ScopedCurrentDir cd_{tmp_.path()};
  testing::FakeEnvironment env_;
  testing::FaultySystemCalls calls_;
  PosixFileSystem files_{env_, nullptr, calls_};
  testing::FaultyFileSystem faulty_{files_};
};

TEST_F(ReplacementTest, PublishesBothAndLeavesNothingElse) {
  std::unique_ptr<Replacement> replacement = Written(files_);
  // Nothing shows until the end.
  EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
  EXPECT_EQ(Names(), kPair);
  std::size_t failed = 9;
  EXPECT_EQ(replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("new scr")));
  replacement.reset();
  EXPECT_EQ(Names(), kPair);
}

TEST_F(ReplacementTest, OneNotPublishedLeavesTheOldFilesAsTheyWere) {
  {
    ReplacementResult begun = files_.BeginReplacement(kPair);
    ASSERT_EQ(begun.error, OsError::kNone);
    WriteAll(begun.replacement->file(0), "half written");
  }
  EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));
  EXPECT_EQ(Names(), kPair);
}

TEST_F(ReplacementTest, TheNewFilesKeepTheModeOfTheOld) {
  ::chmod(Path("BULL1.BBS").c_str(), 0640);
  ::chmod(Path("BULL1.SCR").c_str(), 0604);
  std::unique_ptr<Replacement> replacement = Written(files_);
  std::size_t failed = 0;
  ASSERT_EQ(replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(fs::status(Path("BULL1.BBS")).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(Path("BULL1.SCR")).permissions(), fs::perms(0604));
}

// A bulletin the sysop points elsewhere with a link of the run's own keeps the link; the target
// gets the text (a dangling link's target is made).
TEST_F(ReplacementTest, ALinkedMemberIsReplacedInItsTarget) {
  fs::create_directories(Path("real"));
  fs::rename(Path("BULL1.SCR"), Path("real/BULL1.SCR"));
  fs::create_symlink("real/BULL1.SCR", Path("BULL1.SCR"));
  fs::create_symlink(Path("real/NEW.BBS"), Path("NEW.BBS"));
  const std::vector<std::string> names = {"NEW.BBS", "BULL1.SCR"};
  ReplacementResult begun = files_.BeginReplacement(names);
  ASSERT_EQ(begun.error, OsError::kNone);
  WriteAll(begun.replacement->file(0), "new bbs");
  WriteAll(begun.replacement->file(1), "new scr");
  std::size_t failed = 0;
  ASSERT_EQ(begun.replacement->Publish(failed), OsError::kNone);
  EXPECT_TRUE(fs::is_symlink(Path("BULL1.SCR")));
  EXPECT_TRUE(fs::is_symlink(Path("NEW.BBS")));
  EXPECT_EQ(Read("real/BULL1.SCR"), "new scr");
  EXPECT_EQ(Read("real/NEW.BBS"), "new bbs");
}

TEST_F(ReplacementTest, AMemberThatMayNotBeWrittenStopsTheReplacementAtItsBeginning) {
  ::chmod(Path("BULL1.SCR").c_str(), 0444);
  fs::create_directories(Path("DIR.BBS"));
  ASSERT_EQ(::mkfifo(Path("PIPE.BBS").c_str(), 0666), 0);
  static const struct {
    const char* what;
    std::vector<std::string> names;
    std::size_t failed;
    OsError error;
  } kCases[] = {
      {"a read-only .SCR", {"BULL1.BBS", "BULL1.SCR"}, 1, OsError::kAccessDenied},
      {"a directory named like the .BBS", {"DIR.BBS", "BULL1.SCR"}, 0, OsError::kIsDirectory},
      {"a FIFO named like the .BBS", {"PIPE.BBS", "BULL1.SCR"}, 0, OsError::kNotAFile},
      {"a missing directory", {"NONE/BULL1.BBS", "NONE/BULL1.SCR"}, 0, OsError::kPathNotFound},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ReplacementResult begun = files_.BeginReplacement(c.names);
    EXPECT_EQ(begun.replacement, nullptr);
    EXPECT_EQ(begun.error, c.error);
    EXPECT_EQ(begun.failed, c.failed);
    EXPECT_EQ(Read("BULL1.BBS"), "old bbs");
    EXPECT_EQ(Names(), (std::vector<std::string>{"BULL1.BBS", "BULL1.SCR", "DIR.BBS",
                                                 "PIPE.BBS"}));
  }
}

// Two runs write the same bulletin at once: the lock is taken only to publish, so both write
// their pairs beside the old one, and each publication is whole.
TEST_F(ReplacementTest, TheLockIsHeldOnlyToPublish) {
  std::unique_ptr<Replacement> first = Written(files_);
  ReplacementResult second = files_.BeginReplacement(kPair);
  ASSERT_EQ(second.error, OsError::kNone);
  WriteAll(second.replacement->file(0), "second bbs");
  WriteAll(second.replacement->file(1), "second scr");
  std::size_t failed = 0;
  ASSERT_EQ(first->Publish(failed), OsError::kNone);
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("new scr")));
  ASSERT_EQ(second.replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(Pair(), std::make_pair(std::string("second bbs"), std::string("second scr")));
  first.reset();
  second.replacement.reset();
  EXPECT_EQ(Names(), kPair);
}

// While another process publishes the group, Publish says who (where the lock tells it) and
// changes nothing; once it is done, Publish can be asked again. Both members are flushed before
// the lock is asked for, so the lock is never held across a wait for the disk.
TEST_F(ReplacementTest, APublicationWaitsForAnotherProcessPublishing) {
  faulty_.Attach(calls_);
  std::unique_ptr<Replacement> replacement = Written(faulty_);
  testing::ChildHold holder([this](int release_fd, const std::function<void()>& report) {
    OsError error = OsError::kNone;
    pid_t ignored = 0;
    const int fd = OpenLockedFile(HostSystemCalls(), AT_FDCWD,
                                  Path(".BULL1.BBS.joinbul3-lock").string(),
                                  LockedFileOwners::kAny, error, ignored);
    if (fd < 0) return;
    report();
    char released;
    (void)!::read(release_fd, &released, 1);
  });
  ASSERT_TRUE(holder.Held());
  std::size_t failed = 9;
  EXPECT_EQ(replacement->Publish(failed), OsError::kLockViolation);
  EXPECT_GT(replacement->lock_holder(), 0);
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kFlush, "BULL1.BBS"), 1);
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kFlush, "BULL1.SCR"), 1);
  EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));
  holder.Release();
  ::unlink(Path(".BULL1.BBS.joinbul3-lock").c_str());
  EXPECT_EQ(replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("new scr")));
  replacement.reset();
  EXPECT_EQ(Names(), kPair);
}

// Both new bulletins are on the disk before the first is renamed into place: the publication
// flushes each through the system-call table, and only then renames.
TEST_F(ReplacementTest, BothMembersAreFlushedBeforeTheFirstRename) {
  faulty_.Attach(calls_);
  std::unique_ptr<Replacement> replacement = Written(faulty_);
  const std::size_t from = faulty_.calls().size();
  std::size_t failed = 0;
  ASSERT_EQ(replacement->Publish(failed), OsError::kNone);
  std::vector<std::string> steps;
  for (std::size_t i = from; i < faulty_.calls().size(); ++i) {
    const testing::FileCall& call = faulty_.calls()[i];
    if (call.op == FaultOp::kFlush && call.name.rfind("BULL1.", 0) == 0) {
      steps.push_back("flush " + call.name);
    }
    if (call.op == FaultOp::kRename && (call.name == "BULL1.BBS" || call.name == "BULL1.SCR")) {
      steps.push_back("rename " + call.name);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"flush BULL1.BBS", "flush BULL1.SCR",
                                             "rename BULL1.BBS", "rename BULL1.SCR"}));
}

// The writeback that a publication starts early, while the bulletins are written and before
// they are flushed, is only a hint: a file system that refuses it still gets both bulletins
// whole, and each flushed before the first rename.
TEST_F(ReplacementTest, ARefusedWritebackStillPublishesBothFlushed) {
  faulty_.Attach(calls_);
  testing::Fault refused = testing::FaultOn(FaultOp::kWriteback, "", OsError::kIoError);
  refused.times = 0;
  faulty_.Add(refused);
  // Large enough that writing them starts their writeback before the publication does.
  const std::string bbs(3 << 20, 'b');
  const std::string scr = std::string(2 << 20, 's') + "end";
  ReplacementResult begun = faulty_.BeginReplacement(kPair);
  ASSERT_EQ(begun.error, OsError::kNone);
  for (std::size_t part = 0; part < 3; ++part) {
    WriteAll(begun.replacement->file(0), std::string_view(bbs).substr(part << 20, 1 << 20));
  }
  WriteAll(begun.replacement->file(1), scr);
  const std::size_t from = faulty_.calls().size();
  std::size_t failed = 9;
  ASSERT_EQ(begun.replacement->Publish(failed), OsError::kNone);
  EXPECT_GE(faulty_.CountCalls(FaultOp::kWriteback, "BULL1.BBS"), 3);
  EXPECT_GE(faulty_.CountCalls(FaultOp::kWriteback, "BULL1.SCR"), 1);
  std::vector<std::string> steps;
  for (std::size_t i = from; i < faulty_.calls().size(); ++i) {
    const testing::FileCall& call = faulty_.calls()[i];
    if (call.op == FaultOp::kFlush && call.name.rfind("BULL1.", 0) == 0) {
      steps.push_back("flush " + call.name);
    }
    if (call.op == FaultOp::kRename && call.name.rfind("BULL1.", 0) == 0) {
      steps.push_back("rename " + call.name);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"flush BULL1.BBS", "flush BULL1.SCR",
                                             "rename BULL1.BBS", "rename BULL1.SCR"}));
  EXPECT_TRUE(Pair() == std::make_pair(bbs, scr));
}

// A step of the publication that fails: the old pair stands and nothing is left, whatever the
// step (a flush, making a -new name, the first rename, the second one).
TEST_F(ReplacementTest, AFailedStepLeavesTheOldPair) {
  static const struct {
    const char* what;
    FaultOp op;
    const char* name;
    std::size_t failed;
  } kCases[] = {
      {"the .BBS's flush", FaultOp::kFlush, "BULL1.BBS", 0},
      {"the .SCR's flush", FaultOp::kFlush, "BULL1.SCR", 1},
      {"the .SCR's -new name", FaultOp::kLink, ".BULL1.SCR.joinbul3-new", 1},
      {"the first rename", FaultOp::kRename, "BULL1.BBS", 0},
      {"the second rename", FaultOp::kRename, "BULL1.SCR", 1},
  };
  faulty_.Attach(calls_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    faulty_.ClearFaults();
    std::unique_ptr<Replacement> replacement = Written(faulty_);
    faulty_.Add(testing::FaultOn(c.op, c.name, OsError::kIoError));
    std::size_t failed = 9;
    EXPECT_EQ(replacement->Publish(failed), OsError::kIoError);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(replacement->placed(), 0u);
    replacement.reset();
    EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));
    EXPECT_EQ(Names(), kPair);
  }
}

// The second rename fails and so does putting the first member back: the .BBS is new, placed()
// says so, and the next publication completes the pair from what was left.
TEST_F(ReplacementTest, AFirstMemberThatCannotGoBackIsCompletedNextTime) {
  faulty_.Attach(calls_);
  std::unique_ptr<Replacement> replacement = Written(faulty_);
  faulty_.Add(testing::FaultOn(FaultOp::kRename, "BULL1.SCR", OsError::kIoError));
  // The first member's new file taking its -new name again.
  testing::Fault link_back = AfterTheClearing();
  link_back.first = 2;
  faulty_.Add(link_back);
  std::size_t failed = 0;
  EXPECT_EQ(replacement->Publish(failed), OsError::kIoError);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(replacement->placed(), 1u);
  replacement.reset();
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("old scr")));

  // A later run that does not publish changes nothing of it...
  faulty_.ClearFaults();
  Written(files_).reset();
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("old scr")));
  // ...and one that publishes, but fails right after the clearing, has completed it.
  std::unique_ptr<Replacement> next = Written(faulty_);
  faulty_.Add(AfterTheClearing());
  EXPECT_EQ(next->Publish(failed), OsError::kIoError);
  next.reset();
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("new scr")));
  EXPECT_EQ(Names(), kPair);
}

// What an earlier publication left is put right only by a run that publishes (one that ends
// otherwise changes nothing), and only the run's own files are ever put in place. Each case is
// judged by a publication that fails right after the clearing, so that the result is the
// clearing's alone.
TEST_F(ReplacementTest, LeftoversArePutRightOnlyWhenPublishing) {
  static const struct {
    const char* what;
    std::vector<const char*> leftovers;
    const char* bbs;
    const char* scr;
  } kCases[] = {
      {"killed while writing", {".BULL1.BBS.joinbul3-tmp-1", ".BULL1.SCR.joinbul3-tmp"},
       "old bbs", "old scr"},
      {"killed with both ready", {".BULL1.BBS.joinbul3-new", ".BULL1.SCR.joinbul3-new"},
       "old bbs", "old scr"},
      {"killed with the first ready", {".BULL1.BBS.joinbul3-new"}, "old bbs", "old scr"},
      {"killed between the renames", {".BULL1.SCR.joinbul3-new", ".BULL1.BBS.joinbul3-old"},
       "old bbs", "left"},
      {"killed before removing -old", {".BULL1.BBS.joinbul3-old"}, "old bbs", "old scr"},
      {"killed holding the lock", {".BULL1.BBS.joinbul3-lock"}, "old bbs", "old scr"},
  };
  faulty_.Attach(calls_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
    for (const char* name : c.leftovers) WriteFileBytes(Path(name), "left");
    std::vector<std::string> all = Names();
    // Begun and given up: nothing changes.
    Written(faulty_).reset();
    EXPECT_EQ(Names(), all);
    EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));

    PublishFailingAfterTheClearing();
    EXPECT_EQ(Pair(), std::make_pair(std::string(c.bbs), std::string(c.scr)));
    EXPECT_EQ(Names(), kPair);
  }
}

// A run killed at any moment of writing its new pair leaves the old pair whole, and nothing that
// the next publication does not clear.
TEST_F(ReplacementTest, AKilledProcessLeavesTheOldPair) {
  for (int writes = 0; writes < 3; ++writes) {
    SCOPED_TRACE(writes);
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
    const pid_t pid = fork();
    if (pid == 0) {
      ReplacementResult begun = files_.BeginReplacement(kPair);
      if (!begun.replacement) _exit(2);
      for (int i = 0; i < writes; ++i) WriteAll(begun.replacement->file(i % 2), "partial");
      ::kill(::getpid(), SIGKILL);
      _exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));
    std::unique_ptr<Replacement> replacement = Written(files_);
    std::size_t failed = 0;
    ASSERT_EQ(replacement->Publish(failed), OsError::kNone);
    EXPECT_EQ(Names(), kPair);
  }
}

// Where the file system makes no unnamed files (O_TMPFILE refused, as on many network file
// systems), each run writes under a name of its own, .NAME.joinbul3-tmp-PID, locked while the
// run lives: a publication removes the temporaries of runs that ended, never a live run's.
TEST_F(ReplacementTest, NamedTemporariesOfLiveRunsAreKept) {
  struct NoUnnamedFiles : SystemCalls {
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
      if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
      }
      return SystemCalls::OpenAt(dir, name, flags, mode);
    }
  } calls;
  PosixFileSystem files(env_, nullptr, calls);
  const std::string own = ".BULL1.BBS.joinbul3-tmp-" + std::to_string(::getpid());
  WriteFileBytes(Path(".BULL1.SCR.joinbul3-tmp-1"), "of a run that ended");
  testing::ChildHold live([&](int release_fd, const std::function<void()>& report) {
    PosixFileSystem child_files(env_, nullptr, calls);
    std::unique_ptr<Replacement> writing =
        testing::WrittenReplacement(child_files, kPair, {"live bbs", "live scr"});
    if (!writing) return;
    report();
    char released;
    (void)!::read(release_fd, &released, 1);
  });
  ASSERT_TRUE(live.Held());
  std::unique_ptr<Replacement> replacement = Written(files);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(Read(own), "new bbs");  // written under its own name while it is written
  std::size_t failed = 0;
  ASSERT_EQ(replacement->Publish(failed), OsError::kNone);
  EXPECT_EQ(Pair(), std::make_pair(std::string("new bbs"), std::string("new scr")));
  replacement.reset();
  std::vector<std::string> names = Names();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) {
                            return name.find(".joinbul3-tmp-") != std::string::npos;
                          }),
            2)  // the live run's two, not the ended run's
      << ::testing::PrintToString(names);
  EXPECT_FALSE(fs::exists(Path(".BULL1.SCR.joinbul3-tmp-1")));
  live.Release();
  EXPECT_EQ(Names(), kPair);  // the live run, given up, removed its own
}

class NeighbourReplacementTest : public ReplacementTest {
 protected:
  void SetUp() override {
    if (!testing::RunningAsRoot()) GTEST_SKIP() << testing::kNeedsRoot;
    testing::ShareDirectory(tmp_.path());
  }
  testing::Secrets secrets_;
};

// Another user's links as the bulletins are refused at the beginning, and say whose they are.
TEST_F(NeighbourReplacementTest, AnotherUsersLinkIsNeverFollowed) {
  for (const testing::Plant plant :
       {testing::Plant::kDanglingLink, testing::Plant::kLinkToSecret}) {
    SCOPED_TRACE(testing::PlantName(plant));
    fs::remove(Path("BULL1.SCR"));
    ASSERT_TRUE(testing::PlantAsNeighbour(Path("BULL1.SCR"), plant, secrets_));
    const ReplacementResult begun = files_.BeginReplacement(kPair);
    EXPECT_EQ(begun.error, OsError::kLinkRefused);
    EXPECT_EQ(begun.failed, 1u);
    EXPECT_EQ(begun.culprit.path, Path("BULL1.SCR").string());
    EXPECT_EQ(begun.culprit.owner, "user nobody (65534)");
    EXPECT_TRUE(secrets_.Untouched());
  }
}

// Another user's files under the names of an earlier publication are never put in place: they
// are removed, and the pair is the run's own.
TEST_F(NeighbourReplacementTest, AnotherUsersLeftoversAreNeverAdopted) {
  faulty_.Attach(calls_);
  for (const testing::Plant plant : testing::kEveryPlant) {
    if (plant == testing::Plant::kDirectory) continue;  // no file to adopt: see the e2e tests
    SCOPED_TRACE(testing::PlantName(plant));
    WriteFileBytes(Path("BULL1.BBS"), "old bbs");
    WriteFileBytes(Path("BULL1.SCR"), "old scr");
    ASSERT_TRUE(testing::PlantAsNeighbour(Path(".BULL1.SCR.joinbul3-new"), plant, secrets_));
    PublishFailingAfterTheClearing();
    EXPECT_EQ(Pair(), std::make_pair(std::string("old bbs"), std::string("old scr")));
    EXPECT_EQ(Names(), kPair);
    EXPECT_TRUE(secrets_.Untouched());
  }
}

}  // namespace
}  // namespace joinbul3::platform
