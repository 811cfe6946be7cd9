#include "platform/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace joinbul3::platform {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal handler can reach only static storage; these hold the one live guard's bytes and
// the handlers it replaced.
char g_restore[64];
std::size_t g_restore_size = 0;
struct sigaction g_previous[kSignals.size()];

extern "C" void RestoreAndReraise(int signal_number) {
  // write(2) is async-signal-safe; a short or failed write leaves nothing better to do.
  ssize_t ignored = write(STDOUT_FILENO, g_restore, g_restore_size);
  (void)ignored;
  // SA_RESETHAND put the default action back and SA_NODEFER leaves the signal unblocked, so
  // this ends the process with the signal's own status.
  raise(signal_number);
}

}  // namespace

TerminalRestoreGuard::TerminalRestoreGuard(std::string_view restore) {
  g_restore_size = std::min(restore.size(), sizeof g_restore);
  std::copy_n(restore.data(), g_restore_size, g_restore);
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
  g_restore_size = 0;
}

}  // namespace joinbul3::platform
