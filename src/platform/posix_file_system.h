#pragma once
// The host's file system under DOS names. Sharing modes have no Linux meaning: a deny-none open
// and a compatibility open are the same open, and other programs coordinate through byte-range
// locks only.

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace joinbul3::platform {

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(const Environment& env) : mapper_(env) {}

  // A directory cannot be opened as a file (kAccessDenied).
  OpenResult Open(std::string_view dos_name, Access access, Sharing sharing) override;
  // An existing file that the name matches (case-insensitively) is emptied; otherwise a new file
  // is made with the last component as given, mode 0666 less the umask.
  OpenResult Create(std::string_view dos_name) override;
  OsError Delete(std::string_view dos_name) override;
  // The target, when a file matches it, is replaced under its existing name.
  OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override;

 private:
  OpenResult OpenMapped(const MappedPath& mapped, int flags, Access access);

  DosPathMapper mapper_;
};

}  // namespace joinbul3::platform
