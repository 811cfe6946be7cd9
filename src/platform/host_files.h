#pragma once
// Files named by host paths, as the command line of a Linux program names them: no DOS names,
// no drive letters, no case-insensitive lookup. For joinbul3-render, which reads a file the
// sysop names and writes a page where the sysop asks.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/os_error.h"

namespace joinbul3::platform {

struct WholeFile {
  std::string bytes;
  OsError error = OsError::kNone;
  bool is_directory = false;  // the path names a directory (error is kAccessDenied then)
  bool too_large = false;     // it holds more than the limit (bytes hold the first `limit`)
  bool ok() const { return error == OsError::kNone && !is_directory && !too_large; }
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Everything the file at `path` holds, up to `limit` bytes; "-" is standard input. A link is
  // followed, and a file with a second name read, only where the link rule of trusted_path.h
  // trusts it (kLinkRefused otherwise). A FIFO or a device is read to its end like a file; a
  // FIFO that no one writes reads as empty.
  virtual WholeFile ReadWhole(std::string_view path, std::size_t limit) = 0;

  // Begins replacing the file at `path` as the bulletins are replaced (see
  // FileSystem::BeginReplacement): the new contents are written beside it, flushed and renamed
  // over it only by Publish; what is not published goes.
  virtual ReplacementResult BeginReplacement(std::string_view path) = 0;

  // Writes all of `bytes` to standard output and reports why it could not.
  virtual OsError WriteStandardOutput(std::string_view bytes) = 0;
};

}  // namespace joinbul3::platform
