/*
 * Checks what a TerminalRestoreGuard does when a signal arrives by raising real signals in a
 * forked child. RunChild hands back the bytes the child wrote and its raw wait status, and the
 * tests judge both: the text shows whether a handler wrote, the status whether the signal still
 * ended the process. The refusal of a second live guard goes through a death test instead, in
 * builds with assertions.
 */
#include "platform/terminal_restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "screen/window_console.h"

namespace joinbul3 {
namespace {

struct ChildResult {
  std::string output;
  int status = 0;
};

// Runs `body` in a child process whose standard output is a pipe; returns what it wrote and how
// it ended.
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
    close(fds[0]);
    close(fds[1]);
    body();
    // Leaves without flushing stdio or running exit handlers, so buffered text copied by fork
    // cannot reach the pipe and spoil the output comparison.
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(fds[1]);
  ChildResult result;
  char buffer[256];
  ssize_t n;
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

TEST(TerminalRestoreTest, FatalSignalsRestoreAndStillEndTheProcessBySignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    const ChildResult result = RunChild([signal_number] {
      platform::TerminalRestoreGuard guard(screen::kTerminalRestore);
      raise(signal_number);
    });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), signal_number);
    EXPECT_EQ(result.output, screen::kTerminalRestore);
  }
}

TEST(TerminalRestoreTest, GuardGoneMeansHandlersAsBefore) {
  const ChildResult result = RunChild([] {
    { platform::TerminalRestoreGuard guard("restore"); }
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
  // Empty output also shows that the guard's destructor writes nothing.
  EXPECT_EQ(result.output, "");
}

TEST(TerminalRestoreTest, IgnoredSignalStaysIgnored) {
  const ChildResult result = RunChild([] {
    signal(SIGINT, SIG_IGN);
    platform::TerminalRestoreGuard guard("restore");
    raise(SIGINT);
  });
  ASSERT_TRUE(WIFEXITED(result.status));
  // The 0 comes from RunChild's _exit(0), reached only if raise returned.
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.output, "");
}

// The handlers and the handlers they replaced are kept once: a second guard would lose the
// first one's saved handlers.
TEST(TerminalRestoreDeathTest, SecondLiveGuardIsRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion";
#else
  EXPECT_DEATH(
      {
        platform::TerminalRestoreGuard first("one");
        platform::TerminalRestoreGuard second("two");
      },
      "only one TerminalRestoreGuard");
#endif
}

TEST(TerminalRestoreTest, GuardsOneAfterAnotherEachRestore) {
  const ChildResult result = RunChild([] {
    { platform::TerminalRestoreGuard first("one"); }
    platform::TerminalRestoreGuard second("two");
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
  // "onetwo" or "one" here would mean the first guard's text outlived it.
  EXPECT_EQ(result.output, "two");
}

}  // namespace
}  // namespace joinbul3
