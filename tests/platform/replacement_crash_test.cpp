// A publication of the bulletin pair ended at every one of its system calls, in a process of its
// own: before the call k, for every k, the process dies. Whatever it left, a reader sees one
// whole pair (the one before or the one after, never one file of each), and so does every run
// after it: one that clears the leftovers and then fails, and one that publishes.
//
// The publications tried: a plain one; one whose second rename fails, so the first member goes
// back; and ones that first clear what an earlier killed process left, so that the clearing
// itself is cut short at each step.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

const std::vector<std::string> kPair = {"BULL1.BBS", "BULL1.SCR"};
constexpr int kDied = 77;       // the child's status when it died before a call
constexpr int kFinished = 0;    // the publication ran to its end

using Pair = std::pair<std::string, std::string>;

// The system calls of a process that dies before call number `die_at` (counted from 1), and
// whose rename of the .SCR into place fails with EIO where `fail_second_rename` says so.
class DyingCalls : public SystemCalls {
 public:
  DyingCalls(int die_at, bool fail_second_rename)
      : die_at_(die_at), fail_second_rename_(fail_second_rename) {}
  int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
    Step();
    return SystemCalls::OpenAt(dir, name, flags, mode);
  }
  int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
    Step();
    return SystemCalls::LinkAt(from_dir, from, to_dir, to, flags);
  }
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    Step();
    if (fail_second_rename_ && std::string(to) == "BULL1.SCR" &&
        std::string(from) == ".BULL1.SCR.joinbul3-new") {
      errno = EIO;
      return -1;
    }
    return SystemCalls::RenameAt(from_dir, from, to_dir, to);
  }
  int UnlinkAt(int dir, const char* name, int flags) override {
    Step();
    return SystemCalls::UnlinkAt(dir, name, flags);
  }
  int SyncData(int fd, const char* name) override {
    Step();
    return SystemCalls::SyncData(fd, name);
  }
  int SyncDirectory(int fd, const char* name) override {
    Step();
    return SystemCalls::SyncDirectory(fd, name);
  }

 private:
  void Step() {
    if (++calls_ == die_at_) ::_exit(kDied);
  }
  int die_at_;
  bool fail_second_rename_;
  int calls_ = 0;
};

struct Scenario {
  const char* what;
  // The bulletins and leftovers before the publication: name, contents.
  std::vector<std::pair<const char*, const char*>> files;
  bool fail_second_rename = false;
  // The pairs a reader may see once a later run has cleared what the process left.
  std::set<Pair> whole;
  // And before that, as the process left it: the same, or a pair half put in place where the
  // process died between two renames (or began from such a pair), which the next publication
  // completes.
  std::set<Pair> left;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.what; }

const Pair kOld{"old bbs", "old scr"};
const Pair kNew{"new bbs", "new scr"};
const Pair kKilled{"killed bbs", "killed scr"};
const Pair kHalfNew{"new bbs", "old scr"};

const Scenario kScenarios[] = {
    {"a plain publication",
     {{"BULL1.BBS", "old bbs"}, {"BULL1.SCR", "old scr"}},
     false,
     {kOld, kNew},
     {kOld, kHalfNew, kNew}},
    {"a second rename that fails, so the first member goes back",
     {{"BULL1.BBS", "old bbs"}, {"BULL1.SCR", "old scr"}},
     true,
     {kOld, kNew},
     {kOld, kHalfNew}},
    {"a publication after a process killed with both -new names made",
     {{"BULL1.BBS", "old bbs"},
      {"BULL1.SCR", "old scr"},
      {".BULL1.BBS.joinbul3-new", "killed bbs"},
      {".BULL1.SCR.joinbul3-new", "killed scr"},
      {".BULL1.BBS.joinbul3-old", "old bbs"}},
     false,
     {kOld, kNew},
     {kOld, kHalfNew, kNew}},
    {"a publication after a process killed between its renames",
     {{"BULL1.BBS", "killed bbs"},
      {"BULL1.SCR", "old scr"},
      {".BULL1.SCR.joinbul3-new", "killed scr"},
      {".BULL1.BBS.joinbul3-old", "old bbs"}},
     false,
     {kKilled, kNew},
     {{"killed bbs", "old scr"}, kKilled, {"new bbs", "killed scr"}, kNew}},
};

class CutShortPublication : public ::testing::TestWithParam<Scenario> {
 protected:
  fs::path Path(const std::string& name) const { return tmp_.path() / name; }
  Pair Read() const { return {ReadFileBytes(Path("BULL1.BBS")), ReadFileBytes(Path("BULL1.SCR"))}; }
  std::vector<std::string> Names() const { return testing::EntryNames(tmp_.path()); }

  void Arrange() {
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    for (const auto& [name, text] : GetParam().files) WriteFileBytes(Path(name), text);
  }

  // Publishes "new bbs" and "new scr" in a child whose calls are `calls`; its exit status.
  int PublishInChild(SystemCalls& calls) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      PosixFileSystem files(env_, nullptr, calls);
      ReplacementResult begun = files.BeginReplacement(kPair);
      if (!begun.replacement) ::_exit(2);
      testing::WriteText(begun.replacement->file(0), "new bbs");
      testing::WriteText(begun.replacement->file(1), "new scr");
      std::size_t failed = 0;
      begun.replacement->Publish(failed);
      ::_exit(kFinished);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A later run that clears what was left and then fails (its own first -new name cannot be
  // made), then one that publishes "next": each must leave a whole pair.
  void JudgeTheRunsAfter() {
    testing::FaultySystemCalls calls;
    PosixFileSystem posix(env_, nullptr, calls);
    testing::FaultyFileSystem faulty(posix);
    faulty.Attach(calls);
    faulty.Add(testing::FaultOn(testing::FaultOp::kLink, ".BULL1.BBS.joinbul3-new",
                                OsError::kIoError));
    std::size_t failed = 0;
    {
      std::unique_ptr<Replacement> failing =
          testing::WrittenReplacement(faulty, kPair, {"failed bbs", "failed scr"});
      ASSERT_NE(failing, nullptr);
      EXPECT_EQ(failing->Publish(failed), OsError::kIoError);
    }
    EXPECT_EQ(GetParam().whole.count(Read()), 1u)
        << "after the clearing: " << Read().first << " / " << Read().second;
    EXPECT_EQ(Names(), kPair);

    std::unique_ptr<Replacement> next =
        testing::WrittenReplacement(posix, kPair, {"next bbs", "next scr"});
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->Publish(failed), OsError::kNone);
    next.reset();
    EXPECT_EQ(Read(), Pair("next bbs", "next scr"));
    EXPECT_EQ(Names(), kPair);
  }

  testing::ScopedTempDir tmp_;
  testing::ScopedCurrentDir cd_{tmp_.path()};
  testing::FakeEnvironment env_;
};

TEST_P(CutShortPublication, LeavesAWholePairAtEveryStep) {
  const Scenario& scenario = GetParam();
  int steps = 0;
  for (int die_at = 1;; ++die_at) {
    SCOPED_TRACE("died before system call " + std::to_string(die_at));
    Arrange();
    DyingCalls calls(die_at, scenario.fail_second_rename);
    const int status = PublishInChild(calls);
    ASSERT_TRUE(status == kDied || status == kFinished) << status;
    EXPECT_EQ(scenario.left.count(Read()), 1u)
        << "as the process left it: " << Read().first << " / " << Read().second;
    JudgeTheRunsAfter();
    if (HasFatalFailure()) return;
    if (status == kFinished) break;  // every step has been cut short once
    ++steps;
  }
  EXPECT_GT(steps, 8);
  std::printf("[ crashes  ] %s: cut short at each of %d system calls\n", scenario.what, steps);
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  static const char* const kNames[] = {"Plain", "SecondRenameFails", "AfterBothNewNames",
                                       "AfterTheFirstRename"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Publications, CutShortPublication, ::testing::ValuesIn(kScenarios),
                         ScenarioName);

}  // namespace
}  // namespace joinbul3::platform
