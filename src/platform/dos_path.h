#pragma once
// DOS names onto host paths. '\' and '/' both separate; "X:" maps to $JOINBUL3_DRIVE_X (no such
// variable: path not found); a leading separator without a drive is a host path from the root;
// anything else is relative to the current directory. Each existing component is found as DOS
// would find it: an exact match first, else the byte-wise smallest name equal to it after
// UpcaseText. A component that does not exist keeps the name as given.
// Details: "C:X" and "C:\X" both name X in the drive's directory (no current directory per
// drive); empty components (doubled or trailing separators) are skipped; a DOS name ends at its
// first NUL byte; names are bytes, never translated. A directory component that is missing (or
// is not a directory) is kPathNotFound; a missing last component is not an error here.

#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace joinbul3::platform {

struct MappedPath {
  std::string host_path;          // valid when error is kNone
  // kPathNotFound: unknown drive or a missing directory; another error when a directory could
  // not be searched (kTooManyOpenFiles, for instance).
  OsError error = OsError::kNone;
  bool exists = false;            // the last component names an existing entry
};

class DosPathMapper {
 public:
  explicit DosPathMapper(const Environment& env) : env_(env) {}
  MappedPath Map(std::string_view dos_name) const;

 private:
  const Environment& env_;
};

}  // namespace joinbul3::platform
