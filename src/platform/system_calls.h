#pragma once
// The system calls by which the host file system makes, names, removes and flushes files, as a
// table that a test can replace (as SQLite's os_unix.c lets its tests replace each system call):
// so a failure, or the end of the process, can be injected at every step of a publication or
// of the clean-up of what a killed run left. Each call returns what the system call returns and
// leaves errno as it does; `name` is the last component of the name the call is about (for a
// sync, the file's own name), for a test to match.

#include <sys/types.h>

namespace joinbul3::platform {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int OpenAt(int dir, const char* name, int flags, mode_t mode);
  // `to` is the name that comes into being; `from` may be a /proc/self/fd path (with
  // AT_SYMLINK_FOLLOW) for a file that has no name yet.
  virtual int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags);
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to);
  virtual int UnlinkAt(int dir, const char* name, int flags);
  // Starts writing `length` bytes of a file's data from `offset` (0: to the end) to the disk
  // without waiting for them (sync_file_range, SYNC_FILE_RANGE_WRITE). Only a hint: it
  // promises nothing about what reaches the disk, and a caller that needs the data there still
  // calls SyncData, which decides.
  virtual int StartWriteback(int fd, off_t offset, off_t length, const char* name);
  // fdatasync of a file, fsync of a directory.
  virtual int SyncData(int fd, const char* name);
  virtual int SyncDirectory(int fd, const char* name);
};

// The real calls; what every host file system uses unless it is given another table.
SystemCalls& HostSystemCalls();

}  // namespace joinbul3::platform
