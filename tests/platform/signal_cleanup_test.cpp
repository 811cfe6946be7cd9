#include "platform/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

// CAN breaks off an escape sequence that was half sent, then the colours are reset and the cursor
// is shown.
constexpr std::string_view kRestore = "\x18\x1b[0m\x1b[?25h";

struct ChildResult {
  // Both streams mixed, in the order written.
  std::string output;
  // The raw waitpid status: test it with WIFSIGNALED or WIFEXITED before taking a signal number or
  // exit code from it.
  int status = 0;
};

// Runs `body` in a child process whose standard output and error are one pipe; returns what it
// wrote and how it ended.
template <typename Body>
ChildResult RunChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // SIGQUIT would leave a core file behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Objects local to the body are destroyed before it returns, so a signal held there is
    // delivered inside this call. Exit code 0 below means that the body outlived its signals.
    body();
    // Unlike exit, this does not flush stdio buffers copied from the parent, which would put the
    // runner's text on the pipe.
    _exit(0);
  }
  // While the parent keeps a write end open, the read loop below gets no end of file and would
  // hang.
  close(fds[1]);
  ChildResult result;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Waiting comes after the pipe is drained: a child blocked on a full pipe could not end.
  waitpid(pid, &result.status, 0);
  return result;
}

void Touch(const std::filesystem::path& path) { testing::WriteFileBytes(path, "x"); }

// Tracks `path` by the descriptor of its directory, as the host file system does.
bool TrackFile(SignalCleanup& cleanup, const std::filesystem::path& path) {
  const int dir = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool tracked = cleanup.Track(dir, path.filename().string(), path.string());
  if (dir >= 0) close(dir);
  return tracked;
}

TEST(SignalCleanupTest, FatalSignalsRestoreRemoveTrackedFilesAndStillEndBySignal) {
  testing::ScopedTempDir dir;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    const auto tracked = dir.path() / "TRACKED";
    const auto untracked = dir.path() / "UNTRACKED";
    const auto kept = dir.path() / "KEPT";
    for (const auto& p : {tracked, untracked, kept}) Touch(p);
    const ChildResult result = RunChild([&] {
      SignalCleanup cleanup;
      cleanup.SetTerminalRestore(kRestore);
      TrackFile(cleanup, tracked);
      TrackFile(cleanup, untracked);
      cleanup.Untrack(untracked.string());
      raise(signal_number);
    });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), signal_number);
    EXPECT_EQ(result.output, kRestore);
    EXPECT_FALSE(std::filesystem::exists(tracked));
    EXPECT_TRUE(std::filesystem::exists(untracked));
    EXPECT_TRUE(std::filesystem::exists(kept));
  }
}

// The removal goes to the directory the file was made in, through its descriptor: a directory
// on the way renamed and replaced by a link since (as another user who may write the parent
// could) sends it nowhere else, and the tracked file still goes.
TEST(SignalCleanupTest, RemovesInTheDirectoryItTrackedNotThroughANameSwappedSince) {
  testing::ScopedTempDir dir;
  const auto board = dir.path() / "board";
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directory(board);
  std::filesystem::create_directory(elsewhere);
  Touch(board / "JOINBUL3.DAT");
  Touch(elsewhere / "JOINBUL3.DAT");
  const ChildResult result = RunChild([&] {
    SignalCleanup cleanup;
    if (!TrackFile(cleanup, board / "JOINBUL3.DAT")) _exit(3);
    std::filesystem::rename(board, dir.path() / "moved");
    std::filesystem::create_directory_symlink(elsewhere, board);
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "JOINBUL3.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moved" / "JOINBUL3.DAT"));
}

TEST(SignalCleanupTest, WithoutTerminalBytesNothingIsWritten) {
  const ChildResult result = RunChild([] {
    SignalCleanup cleanup;
    cleanup.SetTerminalRestore("restore");
    // The empty value replaces the earlier one, so the handler has nothing to write.
    cleanup.SetTerminalRestore({});
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(result.output, "");
}

TEST(SignalCleanupTest, GoneMeansHandlersAsBefore) {
  testing::ScopedTempDir dir;
  const auto tracked = dir.path() / "TRACKED";
  Touch(tracked);
  const ChildResult result = RunChild([&] {
    {
      SignalCleanup cleanup;
      cleanup.SetTerminalRestore("restore");
      TrackFile(cleanup, tracked);
    }
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(std::filesystem::exists(tracked));
}

TEST(SignalCleanupTest, IgnoredSignalStaysIgnored) {
  const ChildResult result = RunChild([] {
    // Must come before the constructor, which has to find the signal ignored and leave it so. The
    // raise then does nothing and the child reaches exit code 0.
    signal(SIGINT, SIG_IGN);
    SignalCleanup cleanup;
    cleanup.SetTerminalRestore("restore");
    raise(SIGINT);
  });
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.output, "");
}

// A signal that arrives while held takes effect when the hold ends, not before.
TEST(SignalCleanupTest, AHeldSignalTakesEffectWhenTheHoldEnds) {
  const ChildResult result = RunChild([] {
    SignalCleanup cleanup;
    {
      SignalHold hold;
      raise(SIGTERM);
      if (write(STDOUT_FILENO, "held", 4) != 4) _exit(3);
    }
    // Not reached when the hold works, as the signal ends the child at the brace above. A failed
    // write exits with 3, which the parent tells from a death by signal.
    if (write(STDOUT_FILENO, "after", 5) != 5) _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
  EXPECT_EQ(result.output, "held");
}

// A signal held while the run commits its result takes effect after it, and says so.
TEST(SignalCleanupTest, TheMessageSaysWhetherTheRunHadCommitted) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed);
    const ChildResult result = RunChild([committed] {
      SignalCleanup cleanup;
      cleanup.SetMessage("joinbul3: ended by signal", "; before", "; after");
      // Declared after the cleanup object and so destroyed before it: the signal is delivered once
      // the commit mark is set, while the handlers are still in place.
      SignalHold hold;
      raise(SIGTERM);
      if (committed) cleanup.MarkCommitted();
    });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(result.output, std::string("joinbul3: ended by signal 15; ") +
                                 (committed ? "after" : "before") + "\n");
  }
}

TEST(SignalCleanupTest, TheTableRefusesWhatItCannotHold) {
  const ChildResult result = RunChild([] {
    SignalCleanup own;
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int taken = 0;
    for (std::size_t i = 0; i < SignalCleanup::kMaxPaths + 2; ++i) {
      taken += own.Track(root, std::to_string(i), "/nonexistent/" + std::to_string(i)) ? 1 : 0;
    }
    own.Untrack("/nonexistent/0");
    const bool too_long =
        own.Track(root, "x", std::string(SignalCleanup::kMaxPathLength + 1, 'x')) ||
        own.Track(root, std::string(SignalCleanup::kMaxNameLength + 1, 'x'), "/x") ||
        own.Track(-1, "x", "/x");
    _exit(taken == static_cast<int>(SignalCleanup::kMaxPaths) && !too_long ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
}

// The handlers and the handlers they replaced are kept once: a second instance would lose the
// first one's saved handlers.
TEST(SignalCleanupDeathTest, SecondLiveInstanceIsRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion";
#else
  EXPECT_DEATH(
      {
        SignalCleanup first;
        SignalCleanup second;
      },
      "only one SignalCleanup");
#endif
}

}  // namespace
}  // namespace joinbul3::platform
