#include "platform/posix_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace joinbul3::platform {

namespace {

// Removes a name that stands in the way (a link, a file left by another account); false with
// `error` set when it cannot be removed.
bool RemoveName(const char* path, OsError& error) {
  if (::unlink(path) == 0 || errno == ENOENT) return true;
  error = OsErrorFromErrno(errno);
  return false;
}

}  // namespace

int OpenLockedFile(const std::string& path, OsError& error) {
  const char* name = path.c_str();
  error = OsError::kNone;
  // A few rounds: each one that finds the name taken away or replaced under it starts over.
  for (int round = 0; round < 8; ++round) {
    int fd;
    do {
      fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == ELOOP || errno == EACCES)) {
      // A planted symbolic link is removed, never followed; a file of another account that we
      // may not open is ours to remove all the same (the directory lets us).
      const int refused = errno;
      if (!RemoveName(name, error)) {
        if (refused == EACCES) error = OsErrorFromErrno(refused, ErrnoContext::kOpen);
        return -1;
      }
      continue;
    }
    if (fd < 0) {
      error = OsErrorFromErrno(errno, ErrnoContext::kOpen);
      return -1;
    }
    struct stat held;
    if (::fstat(fd, &held) != 0) {
      error = OsErrorFromErrno(errno);
      ::close(fd);
      return -1;
    }
    if (!S_ISREG(held.st_mode)) {
      error = OsError::kAccessDenied;
      ::close(fd);
      return -1;
    }
    if (held.st_nlink > 1) {
      // A second name for some other file: emptying it would empty that file too.
      ::close(fd);
      if (!RemoveName(name, error)) return -1;
      continue;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // from 0 to the end, however far the file grows
    int locked;
    do {
      locked = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error = OsErrorFromErrno(errno, ErrnoContext::kLock);
      ::close(fd);
      return -1;
    }
    struct stat named;
    if (::lstat(name, &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      ::close(fd);  // the holder before us deleted it (and maybe another run made a new one)
      continue;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      error = OsErrorFromErrno(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }
  error = OsError::kLockViolation;
  return -1;
}

}  // namespace joinbul3::platform
