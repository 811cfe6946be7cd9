#include "platform/posix_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/trusted_path.h"

namespace joinbul3::platform {

namespace {

// Open-file-description locks do not say who holds them (F_OFD_GETLK reports process -1). So the
// holder also takes a classic record lock on one byte far beyond any contents; F_GETLK names the
// process that holds it. Losing it (a classic lock goes when the process closes any descriptor
// of the file) loses only the name in a message.
constexpr off_t kHolderByte = std::numeric_limits<off_t>::max() / 2;

constexpr int kRounds = 8;

struct flock HolderByte(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHolderByte;
  lock.l_len = 1;
  return lock;
}

void MarkHolder(int fd) {
  struct flock mark = HolderByte(F_RDLCK);
  ::fcntl(fd, F_SETLK, &mark);
}

// Whether the lock in the way of `lock` is a shared one. A process that holds the file takes it
// exclusively; a shared lock is a reader's, which anyone who may read the file can take.
bool SharedLockInTheWay(int fd, struct flock lock) {
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_RDLCK;
}

pid_t HolderOf(int fd) {
  struct flock probe = HolderByte(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid > 0 ? probe.l_pid : 0;
}

}  // namespace

int OpenLockedFile(SystemCalls& calls, int dir, const std::string& name, LockedFileOwners owners,
                   OsError& error, pid_t& holder) {
  const char* leaf = name.c_str();
  error = OsError::kNone;
  holder = 0;
  for (int round = 0; round < kRounds; ++round) {
    const mode_t mode = owners == LockedFileOwners::kOwnOnly ? kScratchFileMode : 0666;
    UniqueFd fd(calls.OpenAt(dir, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC |
                                            O_NONBLOCK, mode));
    if (!fd && errno == EEXIST) {
      fd.reset(calls.OpenAt(dir, leaf, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
      if (!fd) {
        if (errno == ENOENT) continue;  // removed meanwhile
        if (errno == EISDIR) {
          error = OsError::kIsDirectory;
          return -1;
        }
        if (errno != ELOOP && errno != EACCES && errno != ENXIO) {
          error = OsErrorFromErrno(errno, ErrnoContext::kOpen);
          return -1;
        }
        // A symbolic link, a file we may not open, a socket: in the way, never used.
        if ((error = RemoveEntry(calls, dir, name)) != OsError::kNone) return -1;
        continue;
      }
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) {
        error = OsErrorFromErrno(errno);
        return -1;
      }
      // Another user's, or one that others may write (they may hold it open to write still).
      const bool foreign = owners == LockedFileOwners::kOwnOnly &&
                           (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
      // A FIFO or device, a second name of some other file (emptying it would empty that file),
      // or a file another user could have filled: never taken.
      if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || foreign) {
        fd.reset();
        if ((error = RemoveEntry(calls, dir, name)) != OsError::kNone) return -1;
        continue;
      }
    } else if (!fd) {
      error = OsErrorFromErrno(errno, ErrnoContext::kOpen);
      return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = kHolderByte;  // every byte the file can hold; the holder's byte stays free
    int locked;
    do {
      locked = ::fcntl(fd.get(), F_OFD_SETLK, &lock);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error = OsErrorFromErrno(errno, ErrnoContext::kLock);
      if (error != OsError::kLockViolation) return -1;
      // No process holds the file: what is under the name is in the way, as a leftover.
      if (SharedLockInTheWay(fd.get(), lock)) {
        fd.reset();
        if ((error = RemoveEntry(calls, dir, name)) != OsError::kNone) return -1;
        continue;
      }
      holder = HolderOf(fd.get());
      return -1;
    }
    struct stat held;
    struct stat named;
    if (::fstat(fd.get(), &held) != 0) {
      error = OsErrorFromErrno(errno);
      return -1;
    }
    if (::fstatat(dir, leaf, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      continue;  // the holder before us deleted it (and maybe another run made a new one)
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
      error = OsErrorFromErrno(errno);
      return -1;
    }
    MarkHolder(fd.get());
    return fd.release();
  }
  error = OsError::kAlreadyExists;
  return -1;
}

}  // namespace joinbul3::platform
