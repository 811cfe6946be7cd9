#pragma once
// The host's file system under DOS names. Sharing modes have no Linux meaning: a deny-none open
// and a compatibility open are the same open, and other programs coordinate through byte-range
// locks only.

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/signal_cleanup.h"

#include <string>
#include <vector>

namespace joinbul3::platform {

class PosixFileSystem : public FileSystem {
 public:
  // With a SignalCleanup, the scratch files and temporary files it makes are removed when a
  // signal ends the process; without one (tests), nothing is tracked.
  explicit PosixFileSystem(const Environment& env, SignalCleanup* cleanup = nullptr)
      : env_(env), mapper_(env), cleanup_(cleanup) {}

  // A directory cannot be opened as a file (kIsDirectory).
  OpenResult Open(std::string_view dos_name, Access access, Sharing sharing) override;
  // An existing file that the name matches (case-insensitively) is emptied; otherwise a new file
  // is made with the last component as given, mode 0666 less the umask.
  OpenResult Create(std::string_view dos_name) override;
  OsError Delete(std::string_view dos_name) override;
  // The target, when a file matches it, is replaced under its existing name.
  OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override;

  OpenResult CreateScratch(std::string_view dos_name) override;
  // The lock is an exclusive open-file-description lock over the whole file. A run that waited
  // for it checks that the name still leads to the file it locked (the holder deletes the name
  // before it lets go), so two runs never hold one name.
  OpenResult CreateLockedScratch(std::string_view dos_name) override;
  // In $TMPDIR when that is an absolute path, else in /tmp; made with O_TMPFILE, so there is no
  // name to remove (a file system without it gives no such file).
  OpenResult CreateAnonymousScratch() override;
  // See posix_replacement.cpp for the names it uses beside the members.
  ReplacementResult BeginReplacement(std::span<const std::string> dos_names) override;
  std::string HostPath(std::string_view dos_name) override;

 private:
  OpenResult OpenMapped(const MappedPath& mapped, int flags, Access access);
  void Track(const std::string& host_path);
  void Untrack(const std::string& host_path);

  const Environment& env_;
  DosPathMapper mapper_;
  SignalCleanup* cleanup_;
};

// The replacement of a group of host paths (posix_replacement.cpp).
ReplacementResult BeginPosixReplacement(const std::vector<std::string>& host_paths,
                                        SignalCleanup* cleanup);

}  // namespace joinbul3::platform
