#pragma once
// The host's file system under DOS names. Sharing modes have no Linux meaning: a deny-none open
// and a compatibility open are the same open, and other programs coordinate through byte-range
// locks only. Every name is reached through trusted_path.h: directories by descriptor, links
// followed only where trusted, the last component never followed by the call that uses it.

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/signal_cleanup.h"
#include "platform/system_calls.h"
#include "platform/trusted_path.h"

#include <string>
#include <vector>

namespace joinbul3::platform {

class PosixFileSystem : public FileSystem {
 public:
  // With a SignalCleanup, the scratch files and temporary files it makes are removed when a
  // signal ends the process; without one (tests), nothing is tracked. `calls` is the table of
  // system calls that make, name, remove and flush files (tests give one that fails on cue).
  explicit PosixFileSystem(const Environment& env, SignalCleanup* cleanup = nullptr,
                           SystemCalls& calls = HostSystemCalls())
      : env_(env), mapper_(env), cleanup_(cleanup), calls_(calls) {}

  OpenResult Open(std::string_view dos_name, Access access, Sharing sharing) override;
  // Mode 0666 less the umask, with the last component as given.
  OpenResult CreateNew(std::string_view dos_name) override;
  OpenResult OpenForAppend(std::string_view dos_name, bool& created) override;
  OsError Delete(std::string_view dos_name) override;
  // The target, when a file matches it, is replaced under its existing name.
  OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override;

  OpenResult CreateScratch(std::string_view dos_name) override;
  // The lock is an exclusive open-file-description lock over the whole file (see
  // posix_lock_file.h). A run that waited for it checks that the name still leads to the file
  // it locked (the holder deletes the name before it lets go), so two runs never hold one name.
  OpenResult CreateLockedScratch(std::string_view dos_name) override;
  // In $TMPDIR when that is an absolute path, else in /tmp; made with O_TMPFILE, so there is no
  // name to remove (a file system without it gives no such file).
  OpenResult CreateAnonymousScratch() override;
  // See posix_replacement.cpp for the names it uses beside the members.
  ReplacementResult BeginReplacement(std::span<const std::string> dos_names) override;
  std::string HostPath(std::string_view dos_name) override;
  Culprit Explain(std::string_view dos_name, OsError error) override;

 private:
  // The directory and last component a DOS name leads to (see ReachEntry).
  OsError Reach(std::string_view dos_name, bool follow_last, HostEntry& entry,
                Refusal* refusal = nullptr);
  void Track(const HostEntry& entry);
  void Untrack(const std::string& host_path);

  const Environment& env_;
  DosPathMapper mapper_;
  SignalCleanup* cleanup_;
  SystemCalls& calls_;
};

// The replacement of a group of host paths (posix_replacement.cpp).
ReplacementResult BeginPosixReplacement(const std::vector<std::string>& host_paths,
                                        SignalCleanup* cleanup, SystemCalls& calls);

}  // namespace joinbul3::platform
