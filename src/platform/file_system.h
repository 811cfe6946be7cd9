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
  // The same region taken shared, which a file opened only for reading can hold: it keeps every
  // exclusive lock of other opens out and is kept out by one, but not by another shared lock.
  virtual OsError LockRegionShared(std::uint64_t offset, std::uint64_t length) = 0;
  virtual OsError UnlockRegion(std::uint64_t offset, std::uint64_t length) = 0;

  virtual OsError Close() = 0;
};

struct OpenResult {
  std::unique_ptr<File> file;  // null on failure
  OsError error = OsError::kNone;
};

// New contents for a group of files, written beside them and put in their places together, so
// that a reader sees the old group or the new one.
class Replacement {
 public:
  // What was not published goes away; the old files stay as they were.
  virtual ~Replacement() = default;
  virtual std::size_t size() const = 0;
  // Where the new contents of member `member` are written.
  virtual File& file(std::size_t member) = 0;
  // Flushes every member to the disk, then puts the members in their places in order, with the
  // ending signals held back so that none comes between them. On a failure `failed` names the
  // member; a failure before the first member is in place leaves every old file as it was, and
  // one after it leaves the rest ready for the next replacement of the group to complete.
  virtual OsError Publish(std::size_t& failed) = 0;
  // How many members Publish has put in place (the first ones, in order).
  virtual std::size_t placed() const = 0;
};

struct ReplacementResult {
  std::unique_ptr<Replacement> replacement;  // null on failure
  OsError error = OsError::kNone;
  std::size_t failed = 0;  // the member that could not be begun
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
  // Gives a closed file a new name, replacing a file of that name in one step; kOther, and
  // nothing changed, where the file system cannot.
  virtual OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) = 0;

  // A scratch file of the program's own, fresh: a leftover of that name is removed first and the
  // file is created exclusively, never through a link, so a link planted under the name cannot
  // make the program write over another file. It is removed if a signal ends the process before
  // it is deleted.
  virtual OpenResult CreateScratch(std::string_view dos_name) = 0;
  // A scratch file that one process at a time may hold, such as the work file: made or taken
  // over fresh (emptied, never through a link) and locked until the returned file is closed.
  // kLockViolation while another process holds it: the caller may try again later.
  virtual OpenResult CreateLockedScratch(std::string_view dos_name) = 0;
  // A file of no name in the host's temporary directory, for this process alone: nothing of it
  // is left when it is closed or the process ends, however it ends. kOther where there is none.
  virtual OpenResult CreateAnonymousScratch() = 0;
  // Begins replacing `dos_names` together; a member whose name is a symbolic link is replaced in
  // the link's target, so the link keeps working. One replacement of a group runs at a time:
  // kLockViolation while another process runs one. What a replacement cut short left behind is
  // put right first: a group it had begun to put in place is completed, one it had not is
  // removed. An existing member that is read-only (or not a file) fails with kAccessDenied.
  virtual ReplacementResult BeginReplacement(std::span<const std::string> dos_names) = 0;

  // Where a DOS name leads on this host, for messages; empty when it leads nowhere (a drive that
  // no directory stands for, say).
  virtual std::string HostPath(std::string_view dos_name) = 0;
};

}  // namespace joinbul3::platform
