#include "platform/terminal_restore.h"

#include <signal.h>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>

namespace joinbul3::platform {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal handler can reach only static storage; these hold the one live guard's bytes and
// the handlers it replaced. The size is what the handler reads to decide what to write: a
// lock-free atomic, set only after the bytes are in place and cleared before they go.
char g_restore[64];
std::atomic<std::size_t> g_restore_size{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);
struct sigaction g_previous[kSignals.size()];
bool g_guard_alive = false;  // the handlers and g_previous belong to one guard at a time

// Writes the restore bytes whole: stdout may be non-blocking and full (a busy terminal), so a
// refused write waits a little for room instead of losing the reset. Only async-signal-safe calls.
void WriteRestoreBytes() {
  const int saved_errno = errno;
  const std::size_t size = g_restore_size.load();
  std::size_t done = 0;
  for (int waits = 0; done < size && waits < 20;) {
    const ssize_t n = write(STDOUT_FILENO, g_restore + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd out {};
      out.fd = STDOUT_FILENO;
      out.events = POLLOUT;
      poll(&out, 1, 50);
      ++waits;
    } else {
      break;  // nothing better to do
    }
  }
  errno = saved_errno;
}

extern "C" void RestoreAndReraise(int signal_number) {
  WriteRestoreBytes();
  // SA_RESETHAND put the default action back and SA_NODEFER leaves the signal unblocked, so
  // this ends the process with the signal's own status.
  raise(signal_number);
}

}  // namespace

TerminalRestoreGuard::TerminalRestoreGuard(std::string_view restore) {
  assert(!g_guard_alive && "only one TerminalRestoreGuard may live at a time");
  g_guard_alive = true;
  const std::size_t size = std::min(restore.size(), sizeof g_restore);
  std::copy_n(restore.data(), size, g_restore);
  g_restore_size.store(size);
  struct sigaction action {};
  action.sa_handler = RestoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // A signal the shell made us ignore (a background job's SIGINT) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

TerminalRestoreGuard::~TerminalRestoreGuard() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_restore_size.store(0);
  g_guard_alive = false;
}

}  // namespace joinbul3::platform
