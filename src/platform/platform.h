#pragma once
// src/platform owns every call to the operating system: files by DOS name (and by host path,
// for the programs beside joinbul3), byte-range locks, the console device, the clock, pauses,
// signals, the environment. Each sits behind a small interface, so tests can put fakes in its
// place. A new use of the operating system goes here, behind an interface; no other folder of src
// includes a system header for it.
//
// The operating system as the rest of the program reaches it: one bundle of services that the
// driver hands down, so tests can replace any of them.

#include <memory>

#include "platform/clock.h"
#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/pause.h"
#include "platform/random_source.h"
#include "platform/signal_cleanup.h"

namespace joinbul3::platform {

struct Platform {
  FileSystem& files;
  Clock& clock;
  Pause& pause;
  RandomSource& random;
  const Environment& env;
  ConsoleDevice& console;  // standard output
  ConsoleDevice& errors;   // standard error: the one line that says why a run did not complete
  SignalCleanup* signals = nullptr;  // null where no signal handlers may be installed (tests)
};

// The real services of this host. The object owns them; platform() refers into it.
class HostPlatform {
 public:
  HostPlatform();
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;
  Platform& platform() { return *platform_; }

 private:
  struct Services;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace joinbul3::platform
