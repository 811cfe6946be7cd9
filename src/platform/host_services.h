#pragma once
// The host's clock, pause, random source, environment and console. HostPlatform bundles them;
// tests construct them one by one (the console over any descriptor, a pipe for instance).

#include <cstddef>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/pause.h"
#include "platform/random_source.h"

namespace joinbul3::platform {

// Local time from clock_gettime(CLOCK_REALTIME) and localtime_r, through libc so that a
// preloaded time library (libfaketime) can move it.
class HostClock : public Clock {
 public:
  HostClock();
  LocalDateTime Now() override;
};

// Sleeps for the requested time, resuming after signals with the time that remains. It reads no
// clock: nanosleep counts on the monotonic clock, so neither a change of the wall clock nor a
// frozen fake clock can stretch the wait.
class HostPause : public Pause {
 public:
  void Milliseconds(unsigned milliseconds) override;
};

class HostRandom : public RandomSource {
 public:
  HostRandom();
  std::uint32_t Below(std::uint32_t n) override;

 private:
  std::mt19937 engine_;
};

class HostEnvironment : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override;
};

// Writes all of `bytes` to the descriptor `fd`, going on after interruptions and waiting where
// it was left non-blocking; the failure that stopped it, else kNone.
OsError WriteAllTo(int fd, std::string_view bytes);

// Standard output (or another descriptor) with its own buffer. Write errors cannot be reported
// through this interface: on a failure other than an interruption the pending bytes are dropped,
// so a closed pipe cannot stop the run.
class HostConsoleDevice : public ConsoleDevice {
 public:
  explicit HostConsoleDevice(int fd = 1);
  ~HostConsoleDevice() override;
  HostConsoleDevice(const HostConsoleDevice&) = delete;
  HostConsoleDevice& operator=(const HostConsoleDevice&) = delete;

  void Write(std::string_view bytes) override;
  void Flush() override;
  bool IsTerminal() const override;
  std::optional<TerminalSize> Size() const override;

  // Write flushes once this many bytes are pending.
  static constexpr std::size_t kFlushThreshold = 16 * 1024;

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace joinbul3::platform
