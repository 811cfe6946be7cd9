#pragma once
// Files as the program sees them: opened by DOS name (mapped to a host path by the file system),
// read and written at explicit offsets or at a current position, byte-range locked, flushed.
// Short transfers are not errors here: the count tells, and the caller decides what it means.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace joinbul3::platform {

struct IoResult {
  std::size_t count = 0;              // bytes transferred, also when an error cut it short
  OsError error = OsError::kNone;
  bool ok() const { return error == OsError::kNone; }
};

struct SizeResult {
  std::uint64_t size = 0;
  OsError error = OsError::kNone;
};

enum class Access : std::uint8_t { kRead, kReadWrite };
// DOS sharing modes: compatibility (the default) or deny-none, which shared sets ask for.
enum class Sharing : std::uint8_t { kCompatibility, kDenyNone };

class File {
 public:
  virtual ~File() = default;  // closes silently; call Close() to learn of a failure

  // Transfers as much as possible: a read stops early only at the end of the file or on error.
  virtual IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) = 0;
  virtual IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) = 0;

  // Sequential access at the current position, which Read and Write advance.
  virtual void Seek(std::uint64_t offset) = 0;
  virtual std::uint64_t Position() const = 0;
  virtual IoResult Read(std::span<std::uint8_t> dest) = 0;
  virtual IoResult Write(std::span<const std::uint8_t> src) = 0;

  virtual SizeResult Size() = 0;
  virtual OsError Truncate(std::uint64_t length) = 0;
  virtual OsError Flush() = 0;  // data to the disk (fdatasync)

  // Exclusive, never-blocking byte-range locks (open-file-description locks on Linux). A refused
  // lock is kLockViolation.
  virtual OsError LockRegion(std::uint64_t offset, std::uint64_t length) = 0;
  virtual OsError UnlockRegion(std::uint64_t offset, std::uint64_t length) = 0;

  virtual OsError Close() = 0;
};

struct OpenResult {
  std::unique_ptr<File> file;  // null on failure
  OsError error = OsError::kNone;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Every name is a DOS name: '\' or '/' separators, an optional drive letter, components found
  // case-insensitively (see dos_path.h).
  virtual OpenResult Open(std::string_view dos_name, Access access, Sharing sharing) = 0;
  // Creates the file, or empties an existing one; opened for reading and writing.
  virtual OpenResult Create(std::string_view dos_name) = 0;
  virtual OsError Delete(std::string_view dos_name) = 0;
  // Gives a closed file a new name, replacing a file of that name in one step. A file system that
  // cannot do this keeps the default, which reports kOther and changes nothing.
  virtual OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) {
    (void)from_dos_name;
    (void)to_dos_name;
    return OsError::kOther;
  }
};

}  // namespace joinbul3::platform
