/*
 * Checks the host-backed clock, pause, random source, environment and console against the real
 * operating system, then the bundle that hands them out together. Time is compared with libc
 * readings taken on either side, and a child process under libfaketime repeats the check at a
 * known date. Console output goes through pipes or a pseudo-terminal so that the tests can see
 * when bytes really leave the buffer. Several tests change process-wide state such as signal
 * actions, a timer or environment variables, and put it back before they end, because later tests
 * share the process.
 */
#include "platform/host_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;

// ---- Clock

// The clock again, through time() and localtime_r, one second at a time.
std::tuple<int, int, int, int, int, int> LibcNow() {
  // Not time(): it reads the kernel's coarse clock, which can lag a tick behind CLOCK_REALTIME
  // and so put "after" before what the clock under test saw.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const time_t t = now.tv_sec;
  struct tm local {};
  ::localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0. The fields run from year down to second because
  // tuples compare from the left, which makes <= mean "not later than".
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

TEST(HostClock, ReadsTheLocalTime) {
  HostClock clock;
  // Two readings around the one under test allow for a second ticking over in between; comparing
  // with a single reading would fail now and then.
  const auto before = LibcNow();
  const LocalDateTime now = clock.Now();
  const auto after = LibcNow();
  const auto seen = std::make_tuple(now.year, now.month, now.day, now.hour, now.minute, now.second);
  EXPECT_LE(before, seen);
  EXPECT_LE(seen, after);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
}

// Run by FollowsAPreloadedFakeTime in a child under faketime.
void CheckFakedTime() {
  // The seconds go unchecked because the running fake clock has moved on a little since the child
  // started; it only has to get here within the first minute.
  const LocalDateTime now = HostClock().Now();
  EXPECT_EQ(now.year, 1991);
  EXPECT_EQ(now.month, 3);
  EXPECT_EQ(now.day, 15);
  EXPECT_EQ(now.hour, 10);
  EXPECT_EQ(now.minute, 0);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  // A frozen or slowed fake clock must not keep a pause from ending.
  HostPause().Milliseconds(30);
}

// Runs this test program again in a child with the fake clock preloaded and returns its exit
// status: 0 if the checks passed, 127 if exec failed, -1 if the fork or wait failed or a signal
// ended the child. A fork alone would not do, since the dynamic loader acts on a preload only when
// a program starts.
int RunSelfUnderFaketime(const std::string& when, bool frozen) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("JOINBUL3_TEST_FAKETIME", "1", 1);
    for (const auto& [name, value] : testing::FakeTimeVariables(when, frozen)) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Limits the child to the one test that looks for JOINBUL3_TEST_FAKETIME.
    std::string filter = "--gtest_filter=HostClock.FollowsAPreloadedFakeTime";
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::execv(self.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  // The pid must be tested first: waitpid(-1) would wait for any child at all.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Plays two parts. In the child the variable is set, so it checks the faked time and returns
// without starting another child; in the parent it starts the children and judges them by their
// exit status.
TEST(HostClock, FollowsAPreloadedFakeTime) {
  if (std::getenv("JOINBUL3_TEST_FAKETIME") != nullptr) {
    CheckFakedTime();
    return;
  }
  if (!testing::HaveLibFakeTime()) GTEST_SKIP() << "no libfaketime";
  // Starting at the given time and running on, and frozen at it.
  EXPECT_EQ(RunSelfUnderFaketime("1991-03-15 10:00:00", false), 0);
  EXPECT_EQ(RunSelfUnderFaketime("1991-03-15 10:00:00", true), 0);
}

// ---- Pause

volatile sig_atomic_t g_alarms = 0;
// A real handler is needed, as an ignored signal would not interrupt a sleep. It touches only a
// volatile sig_atomic_t, which is allowed in a signal handler.
void CountAlarm(int) { g_alarms = g_alarms + 1; }

TEST(HostPause, WaitsAtLeastTheRequestedTimeAcrossSignals) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CountAlarm;  // no SA_RESTART: the sleep is interrupted
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval timer {};
  // First alarm after 5 ms and another every 5 ms, so a pause of 60 ms meets about a dozen.
  timer.it_value.tv_usec = 5'000;
  timer.it_interval.tv_usec = 5'000;
  g_alarms = 0;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const auto start = std::chrono::steady_clock::now();
  HostPause().Milliseconds(60);
  const auto waited = std::chrono::steady_clock::now() - start;

  // A zero it_value disarms the timer. This comes before the old action is restored, because a
  // late SIGALRM under the default action would end the process.
  const struct itimerval off {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(g_alarms, 0) << "the pause was never interrupted, so the test proves nothing";
  EXPECT_GE(waited, std::chrono::milliseconds(60));
}

// ---- Random source

TEST(HostRandom, StaysBelowTheBoundAndCoversIt) {
  HostRandom random;
  EXPECT_EQ(random.Below(0), 0U);
  EXPECT_EQ(random.Below(1), 0U);
  std::set<std::uint32_t> seen;
  // With 2000 draws the chance of missing one of seven values is negligible for an even source, so
  // the check for all seven below does not fail by luck.
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t v = random.Below(7);
    ASSERT_LT(v, 7U);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 7U);
  // A bound at the very top of the 32-bit range, where careless arithmetic on it would overflow.
  for (int i = 0; i < 100; ++i) ASSERT_LT(random.Below(0xFFFFFFFFU), 0xFFFFFFFFU);
}

TEST(HostRandom, EachSourceIsSeededAfresh) {
  HostRandom a;
  HostRandom b;
  std::vector<std::uint32_t> from_a;
  std::vector<std::uint32_t> from_b;
  // Eight draws out of 2^30 values each make equal sequences from independent seeds practically
  // impossible.
  for (int i = 0; i < 8; ++i) {
    from_a.push_back(a.Below(1U << 30));
    from_b.push_back(b.Below(1U << 30));
  }
  EXPECT_NE(from_a, from_b);
}

// ---- Environment

TEST(HostEnvironment, ReadsTheProcessEnvironment) {
  ::setenv("JOINBUL3_TEST_SET", "C:\\WC30", 1);
  ::setenv("JOINBUL3_TEST_EMPTY", "", 1);
  ::unsetenv("JOINBUL3_TEST_UNSET");
  // A variable set to nothing must stay distinct from one that is not set: an empty string against
  // nullopt.
  const HostEnvironment env;
  EXPECT_EQ(env.Get("JOINBUL3_TEST_SET"), std::optional<std::string>("C:\\WC30"));
  EXPECT_EQ(env.Get("JOINBUL3_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env.Get("JOINBUL3_TEST_UNSET"), std::nullopt);
  ::unsetenv("JOINBUL3_TEST_SET");
  ::unsetenv("JOINBUL3_TEST_EMPTY");
}

// ---- Console

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }
  // Setting the descriptor to -1 makes a second call harmless; otherwise the destructor could
  // close an unrelated file that had been given the same number.
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Polls with a zero timeout, so it answers at once. A closed write end also counts as an event,
  // so the answer means "bytes waiting" only while that end is open.
  bool Readable() const {
    struct pollfd p {fds_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Everything until the write end is closed.
  std::string ReadAll() {
    // read() returns 0 only once the write end is closed, so call CloseWrite() first, or from
    // another thread; otherwise this blocks for good.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(HostConsoleDevice, HoldsBytesUntilFlushed) {
  Pipe pipe;
  {
    HostConsoleDevice console(pipe.write_fd());
    EXPECT_FALSE(console.IsTerminal());
    EXPECT_EQ(console.Size(), std::nullopt);
    console.Write("Reading ");
    // The explicit length carries the text past its NUL: 8 + 1 + 4 + 2 = 15 bytes. With "Reading "
    // and "tail" that makes the 27 expected at the end.
    console.Write(std::string_view("MAKEWILD\0.DAT\r\n", 15));
    EXPECT_FALSE(pipe.Readable());
    console.Flush();
    EXPECT_TRUE(pipe.Readable());
    console.Write("tail");  // left for the destructor
  }
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadAll(), std::string("Reading MAKEWILD\0.DAT\r\ntail", 27));
}

TEST(HostConsoleDevice, FlushesByItselfWhenTheBufferGrows) {
  Pipe pipe;
  HostConsoleDevice console(pipe.write_fd());
  // One quarter of the threshold must stay in the buffer; the three more written below reach the
  // threshold exactly and must go out without a Flush().
  const std::string block(HostConsoleDevice::kFlushThreshold / 4, 'x');
  console.Write(block);
  EXPECT_FALSE(pipe.Readable());
  for (int i = 0; i < 3; ++i) console.Write(block);
  EXPECT_TRUE(pipe.Readable());
}

TEST(HostConsoleDevice, WaitsOnANonBlockingOutput) {
  Pipe pipe;
  const int flags = ::fcntl(pipe.write_fd(), F_GETFL);
  ASSERT_EQ(::fcntl(pipe.write_fd(), F_SETFL, flags | O_NONBLOCK), 0);
  std::string expected;
  for (int i = 0; expected.size() < 300'000; ++i) expected += std::to_string(i) + ' ';
  std::string received;
  // The reader has to run alongside the writer, which would otherwise wait forever on a full pipe.
  // `received` belongs to the thread until join().
  std::thread reader([&] { received = pipe.ReadAll(); });
  {
    HostConsoleDevice console(pipe.write_fd());
    // More than a pipe holds, in pieces, so the writer meets EAGAIN while the reader catches up.
    for (std::size_t at = 0; at < expected.size(); at += 1000) {
      console.Write(std::string_view(expected).substr(at, 1000));
    }
  }
  // Closed before the join, since the reader ends only at end of file.
  pipe.CloseWrite();
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings.
  EXPECT_TRUE(received == expected);
}

TEST(HostConsoleDevice, GoneReaderDoesNotStopTheProgram) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // By default SIGPIPE would end the process at the first write; ignored, it leaves the write to
  // fail with EPIPE. The test passes by getting through the writes, the flush and the destructor.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  Pipe pipe;
  pipe.CloseRead();
  {
    HostConsoleDevice console(pipe.write_fd());
    console.Write("nobody reads this");
    console.Flush();
    console.Write("nor this");
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(HostConsoleDevice, KnowsATerminalAndItsSize) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct winsize size {};
  // An unusual size, so that a fallback such as 80 columns cannot pass for the real answer.
  size.ws_col = 132;
  size.ws_row = 43;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
  {
    HostConsoleDevice console(slave);
    EXPECT_TRUE(console.IsTerminal());
    const auto reported = console.Size();
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->columns, 132);
    EXPECT_EQ(reported->rows, 43);
    console.Write("\x1B[2J");
    console.Flush();
    char buf[16] = {};
    EXPECT_EQ(::read(master, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "\x1B[2J");

    size.ws_col = 0;  // a terminal that does not know its size
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(console.Size(), std::nullopt);
  }
  ::close(slave);
  ::close(master);
}

// ---- The bundle

TEST(HostPlatform, WiresTheRealServices) {
  testing::ScopedTempDir tmp;
  ::setenv("JOINBUL3_DRIVE_Q", tmp.path().c_str(), 1);
  // Only reads the current action, so that it can be restored after HostPlatform has set SIGPIPE
  // to be ignored.
  struct sigaction previous {};
  ::sigaction(SIGPIPE, nullptr, &previous);
  {
    HostPlatform host;
    Platform& p = host.platform();
    EXPECT_EQ(p.env.Get("JOINBUL3_DRIVE_Q"), std::optional<std::string>(tmp.path().string()));
    // The lower-case q must find JOINBUL3_DRIVE_Q, and the new file must keep the spelling it was
    // given.
    OpenResult created = p.files.CreateNew("q:\\Made.Txt");
    ASSERT_EQ(created.error, OsError::kNone);
    EXPECT_EQ(created.file->Close(), OsError::kNone);
    EXPECT_TRUE(fs::exists(tmp.path() / "Made.Txt"));
    EXPECT_EQ(p.random.Below(1), 0U);
    // The host's own clock, whatever time the suite runs at (faketime included).
    const int year_before = std::get<0>(LibcNow());
    const int year = p.clock.Now().year;
    EXPECT_LE(year_before, year);
    EXPECT_LE(year, std::get<0>(LibcNow()));
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::unsetenv("JOINBUL3_DRIVE_Q");
}

}  // namespace
}  // namespace joinbul3::platform
