#include "platform/host_services.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace joinbul3::platform {

// localtime_r need not read TZ by itself, so the zone is loaded once here.
HostClock::HostClock() { ::tzset(); }

LocalDateTime HostClock::Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  LocalDateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  // A leap second shows as 60; DOS times never do.
  result.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // One hundredth is 10,000,000 ns: 987,654,321 ns gives 98, and the result stays within 0 to 99.
  result.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return result;
}

void HostPause::Milliseconds(unsigned milliseconds) {
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000L;
  // An interrupted nanosleep stores the unslept time in `remaining`, so the next turn sleeps only
  // the rest. 1500 ms starts as 1 s and 500,000,000 ns.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

namespace {

// A seed of its own for each run, straight from the kernel: std::random_device probes the CPU's
// random instructions first, which costs more than the rest of a small run's set-up where the
// machine is virtual. Where the kernel's pool is not ready yet (early in a boot) the time and
// the process number stand in: the numbers only pick colours and spread retry pauses.
std::uint32_t HostSeed() {
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_nsec) ^
         (static_cast<std::uint32_t>(now.tv_sec) << 20) ^
         (static_cast<std::uint32_t>(::getpid()) * 2654435761U);
}

}  // namespace

HostRandom::HostRandom() : engine_(HostSeed()) {}

std::uint32_t HostRandom::Below(std::uint32_t n) {
  // Also keeps n - 1 from wrapping to 4294967295 when n is 0. No number is drawn from the engine
  // here.
  if (n <= 1) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
}

std::optional<std::string> HostEnvironment::Get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

HostConsoleDevice::HostConsoleDevice(int fd) : fd_(fd) {}

HostConsoleDevice::~HostConsoleDevice() { Flush(); }

void HostConsoleDevice::Write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushThreshold) Flush();
}

OsError WriteAllTo(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever started us: wait until it takes more.
      struct pollfd ready {fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return OsErrorFromErrno(errno);
    } else {
      return n < 0 ? OsErrorFromErrno(errno) : OsError::kDiskFull;
    }
  }
  return OsError::kNone;
}

void HostConsoleDevice::Flush() {
  WriteAllTo(fd_, buffer_);  // a failure drops the bytes: see the class comment
  buffer_.clear();
}

bool HostConsoleDevice::IsTerminal() const { return ::isatty(fd_) == 1; }

std::optional<TerminalSize> HostConsoleDevice::Size() const {
  if (!IsTerminal()) return std::nullopt;
  struct winsize size {};
  // A terminal may report 0 columns or rows when its size was never set; that counts as unknown.
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace joinbul3::platform
