#pragma once
// HostFiles over the host's system calls.

#include "platform/host_files.h"
#include "platform/signal_cleanup.h"

namespace joinbul3::platform {

class PosixHostFiles : public HostFiles {
 public:
  // With a SignalCleanup, what a replacement makes is removed when a signal ends the process.
  explicit PosixHostFiles(SignalCleanup* cleanup = nullptr) : cleanup_(cleanup) {}

  WholeFile ReadWhole(std::string_view path, std::size_t limit) override;
  ReplacementResult BeginReplacement(std::string_view path) override;
  OsError WriteStandardOutput(std::string_view bytes) override;

 private:
  SignalCleanup* cleanup_;
};

}  // namespace joinbul3::platform
