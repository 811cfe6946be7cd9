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

#include "platform/mapped_range.h"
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
  // A read-only view of the `length` bytes from `offset`, which must be a multiple of
  // kMapAlignment; shorter when the file ends sooner. kOther where the file cannot be mapped:
  // the caller reads it instead.
  virtual MapResult MapForReading(std::uint64_t offset, std::size_t length) {
    (void)offset;
    (void)length;
    return MapResult{nullptr, OsError::kOther};
  }
  static constexpr std::uint64_t kMapAlignment = 64 * 1024;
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
  // kLockViolation: the process that holds the lock, where the lock says it (0: not said).
  long lock_holder = 0;
};

// What stands behind a failure, for the message that reports it: the entry it is about where
// that is not the named file itself (a link on the way, a leftover in the way), and whose it is.
struct Culprit {
  std::string path;   // host path; empty: the named file
  std::string owner;  // "user nobody (65534)"; empty when not known
  bool link = false;  // a symbolic link
  bool shared_directory = false;  // users other than its owner may write the directory holding it
  bool second_name = false;  // a file with more names than this one (a hard link)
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
  // Flushes every member to the disk, then, holding the group's lock (one publication of a
  // group at a time), clears what a publication cut short left (completing a group it had begun
  // to put in place, discarding one it had not) and puts the members in their places in order,
  // with the ending signals held back so that none comes between them. kLockViolation while
  // another process publishes the group: nothing has changed, and Publish may be called again.
  // On another failure `failed` names the member; when the second member cannot be put in
  // place, the first one goes back, so the old group stands; only where that fails too are the
  // first placed() members new, and the next publication completes the group.
  virtual OsError Publish(std::size_t& failed) = 0;
  // How many members are new after Publish (the first ones, in order).
  virtual std::size_t placed() const = 0;
  // After a failed Publish: the process that holds the group's lock (kLockViolation, where the
  // lock says it; 0: not said), and what else the failure is about.
  virtual long lock_holder() const = 0;
  virtual Culprit culprit() const = 0;
};

struct ReplacementResult {
  std::unique_ptr<Replacement> replacement;  // null on failure
  OsError error = OsError::kNone;
  std::size_t failed = 0;  // the member that could not be begun
  Culprit culprit;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Every name is a DOS name: '\' or '/' separators, an optional drive letter, components found
  // case-insensitively (see dos_path.h). A name whose last component (or a directory on the
  // way) is a symbolic link leads where the link does only where the link is trusted
  // (trusted_path.h); otherwise kLinkRefused, as for a file opened to be written whose second
  // name is not trusted. Only files open: a directory is kIsDirectory, a FIFO or device
  // kNotAFile.
  virtual OpenResult Open(std::string_view dos_name, Access access, Sharing sharing) = 0;
  // Makes a new file, opened for reading and writing, in one step that never follows a link:
  // kAlreadyExists when the name is taken (by a link too).
  virtual OpenResult CreateNew(std::string_view dos_name) = 0;
  // Opens a log for appending: an existing file, never through a symbolic link nor one with a
  // second name that another user could have made (kLinkRefused), never emptied; or, where
  // there is none, a new one (`created` says so).
  virtual OpenResult OpenForAppend(std::string_view dos_name, bool& created) = 0;
  // Removes the name (never what a link names).
  virtual OsError Delete(std::string_view dos_name) = 0;
  // Gives a closed file a new name, replacing a file of that name in one step; kOther, and
  // nothing changed, where the file system cannot.
  virtual OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) = 0;

  // A scratch file of the program's own, fresh: created exclusively, never through a link; a
  // leftover of that name (a file, a link, a FIFO) is removed and the creation tried again, a
  // few times, so that nothing planted under the name can make the program write into or read
  // another file. kIsDirectory for a directory of that name, kOwnedByOther for another user's
  // file the run may not remove, kAlreadyExists for a name made anew each time it was removed.
  // It is removed if a signal ends the process before it is deleted.
  virtual OpenResult CreateScratch(std::string_view dos_name) = 0;
  // A scratch file that one process at a time may hold, such as the work file: made fresh, or
  // taken over from a run of the same user that left it (emptied, never through a link), and
  // locked until the returned file is closed. Another user's file of the name is replaced, never
  // read. kLockViolation only while another process holds the lock (the caller may try again
  // later); any other failure is final.
  virtual OpenResult CreateLockedScratch(std::string_view dos_name) = 0;
  // A file of no name in the host's temporary directory, for this process alone: nothing of it
  // is left when it is closed or the process ends, however it ends. kOther where there is none.
  virtual OpenResult CreateAnonymousScratch() = 0;
  // Begins replacing `dos_names` together, changing nothing yet but files of its own; a member
  // whose name is a trusted symbolic link is replaced in the link's target, so the link keeps
  // working (an untrusted one is kLinkRefused). An existing member that is read-only fails with
  // kAccessDenied, a directory with kIsDirectory, a FIFO or device with kNotAFile.
  virtual ReplacementResult BeginReplacement(std::span<const std::string> dos_names) = 0;

  // Where a DOS name leads on this host, for messages; empty when it leads nowhere (a drive that
  // no directory stands for, say).
  virtual std::string HostPath(std::string_view dos_name) = 0;
  // For the message of a failure `error` on `dos_name` (kLinkRefused, kOwnedByOther,
  // kAlreadyExists): the entry behind it and whose it is, looked up again now.
  virtual Culprit Explain(std::string_view dos_name, OsError error) = 0;
};

// The words for a culprit the file system named: ": PATH is a symbolic link of USER, in a
// directory that others may write", ": PATH is a second name of a file of USER", or ": PATH,
// owned by USER" (empty when it named none).
std::string CulpritWords(const Culprit& culprit);
// OsReason for a failure on `dos_name`, with whose link or file stands behind it where the file
// system can tell.
std::string FileReason(FileSystem& files, std::string_view dos_name, OsError error);

}  // namespace joinbul3::platform
