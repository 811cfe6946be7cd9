#include "platform/signal_cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace joinbul3::platform {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The one live instance's state. Each entry is written first and published by its flag after,
// so the handler never reads a half-written one; the restore bytes likewise by their size. The
// directory's descriptor is closed only once the flag is down. The flags and descriptors sit
// together and are set at compile time, apart from the names: a run that tracks a few files
// touches a few pages of the names, not one page per entry at start-up and again at the end.
struct TrackedPath {
  int dir = -1;
  std::atomic<bool> in_use{false};
};
constinit TrackedPath g_paths[SignalCleanup::kMaxPaths];
char g_path_names[SignalCleanup::kMaxPaths][SignalCleanup::kMaxPathLength + 1];
char g_entry_names[SignalCleanup::kMaxPaths][SignalCleanup::kMaxNameLength + 1];
char g_restore[SignalCleanup::kMaxRestoreBytes];
std::atomic<std::size_t> g_restore_size{0};
char g_lead[SignalCleanup::kMaxMessageBytes];
std::atomic<std::size_t> g_lead_size{0};
char g_note[SignalCleanup::kMaxMessageBytes];
std::atomic<std::size_t> g_note_size{0};
char g_committed_note[SignalCleanup::kMaxMessageBytes];
std::atomic<std::size_t> g_committed_note_size{0};
std::atomic<bool> g_committed{false};
// An atomic built on a lock could deadlock here, when the handler interrupts the code that holds
// that lock.
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction g_previous[kSignals.size()];
bool g_alive = false;

// Writes bytes whole: the descriptor may be non-blocking and full (a busy terminal), so a
// refused write waits a little for room instead of losing the reset. Only async-signal-safe
// calls.
void WriteWhole(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  // The 20 waits of up to 50 ms are a total for the call and progress does not reset them, so
  // polling delays the ending by about a second at most.
  for (int waits = 0; done < size && waits < 20;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd out {};
      out.fd = fd;
      out.events = POLLOUT;
      poll(&out, 1, 50);
      ++waits;
    } else {
      break;  // nothing better to do
    }
  }
}

void WriteMessage(int signal_number) {
  const std::size_t lead = g_lead_size.load();
  if (lead == 0) return;
  // The longest line fits: 256 for the lead, a space, 10 digits, 256 for the note and the line end
  // make 524 of 528 bytes.
  char line[2 * SignalCleanup::kMaxMessageBytes + 16];
  std::size_t at = 0;
  for (std::size_t i = 0; i < lead; ++i) line[at++] = g_lead[i];
  line[at++] = ' ';
  char digits[12];
  std::size_t count = 0;
  // Digits come out lowest first, so 15 is stored as 5, 1 and copied backwards.
  for (unsigned n = static_cast<unsigned>(signal_number); count == 0 || n > 0; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  while (count > 0) line[at++] = digits[--count];
  const bool committed = g_committed.load();
  const char* text = committed ? g_committed_note : g_note;
  const std::size_t note = committed ? g_committed_note_size.load() : g_note_size.load();
  for (std::size_t i = 0; i < note; ++i) line[at++] = text[i];
  line[at++] = '\n';
  WriteWhole(STDERR_FILENO, line, at);
}

// The place given up: the flag first, so the handler never meets a closed descriptor.
void Release(TrackedPath& tracked) {
  tracked.in_use.store(false);
  if (tracked.dir >= 0) close(tracked.dir);
  tracked.dir = -1;
}

extern "C" void CleanUpAndReraise(int signal_number) {
  const int saved_errno = errno;
  WriteWhole(STDOUT_FILENO, g_restore, g_restore_size.load());
  for (std::size_t i = 0; i < SignalCleanup::kMaxPaths; ++i) {
    if (g_paths[i].in_use.load()) unlinkat(g_paths[i].dir, g_entry_names[i], 0);
  }
  WriteMessage(signal_number);
  errno = saved_errno;
  // SA_RESETHAND put the default action back and SA_NODEFER leaves the signal unblocked, so
  // this ends the process with the signal's own status.
  raise(signal_number);
}

}  // namespace

SignalCleanup::SignalCleanup() {
  assert(!g_alive && "only one SignalCleanup may live at a time");
  g_alive = true;
  struct sigaction action {};
  action.sa_handler = CleanUpAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    // The old action is read before anything is installed, so an ignored signal is not caught even
    // for a moment.
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

SignalCleanup::~SignalCleanup() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_restore_size.store(0);
  g_lead_size.store(0);
  g_note_size.store(0);
  g_committed_note_size.store(0);
  g_committed.store(false);
  for (TrackedPath& tracked : g_paths) Release(tracked);
  g_alive = false;
}

void SignalCleanup::SetTerminalRestore(std::string_view bytes) {
  g_restore_size.store(0);
  const std::size_t size = std::min(bytes.size(), sizeof g_restore);
  std::copy_n(bytes.data(), size, g_restore);
  g_restore_size.store(size);
}

namespace {

void Keep(std::string_view text, char* into, std::size_t capacity, std::atomic<std::size_t>& size) {
  size.store(0);
  const std::size_t kept = std::min(text.size(), capacity);
  std::copy_n(text.data(), kept, into);
  size.store(kept);
}

}  // namespace

void SignalCleanup::SetMessage(std::string_view lead, std::string_view note,
                               std::string_view committed_note) {
  // WriteMessage stays silent while the lead's size is zero, so clearing it first and setting it
  // last keeps a signal in between from mixing old and new texts.
  g_lead_size.store(0);
  Keep(note, g_note, sizeof g_note, g_note_size);
  Keep(committed_note, g_committed_note, sizeof g_committed_note, g_committed_note_size);
  Keep(lead, g_lead, sizeof g_lead, g_lead_size);
}

void SignalCleanup::MarkCommitted() { g_committed.store(true); }

bool SignalCleanup::Track(int dir, std::string_view name, std::string_view host_path) {
  const auto fits = [](std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos;
  };
  if (!fits(host_path, kMaxPathLength) || !fits(name, kMaxNameLength)) return false;
  for (std::size_t i = 0; i < kMaxPaths; ++i) {
    TrackedPath& tracked = g_paths[i];
    if (tracked.in_use.load()) continue;
    const int kept = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return false;
    std::copy(host_path.begin(), host_path.end(), g_path_names[i]);
    g_path_names[i][host_path.size()] = '\0';
    std::copy(name.begin(), name.end(), g_entry_names[i]);
    g_entry_names[i][name.size()] = '\0';
    tracked.dir = kept;
    tracked.in_use.store(true);
    return true;
  }
  return false;
}

void SignalCleanup::Untrack(std::string_view host_path) {
  for (std::size_t i = 0; i < kMaxPaths; ++i) {
    if (g_paths[i].in_use.load() && host_path == g_path_names[i]) Release(g_paths[i]);
  }
}

// Holds nest: an inner one saves a mask that already blocks these signals, so its end leaves them
// blocked until the outer one ends.
SignalHold::SignalHold() {
  sigset_t hold;
  sigemptyset(&hold);
  for (const int signal_number : kSignals) sigaddset(&hold, signal_number);
  sigprocmask(SIG_BLOCK, &hold, &saved_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace joinbul3::platform
