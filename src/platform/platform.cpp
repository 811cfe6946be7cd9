#include "platform/platform.h"

#include <signal.h>

#include "platform/host_services.h"
#include "platform/posix_file_system.h"

namespace joinbul3::platform {

struct HostPlatform::Services {
  HostEnvironment env;
  SignalCleanup signals;
  PosixFileSystem files{env, &signals};
  HostClock clock;
  HostPause pause;
  HostRandom random;
  HostConsoleDevice console{1};
  HostConsoleDevice errors{2};
};

HostPlatform::HostPlatform() : services_(std::make_unique<Services>()) {
  // Standard output may be a pipe whose reader goes away; the run must still finish its files,
  // so a write there fails (EPIPE) instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  platform_ = std::make_unique<Platform>(
      Platform{services_->files, services_->clock, services_->pause, services_->random,
               services_->env, services_->console, services_->errors, &services_->signals});
}

HostPlatform::~HostPlatform() = default;

}  // namespace joinbul3::platform
