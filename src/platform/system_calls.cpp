#include "platform/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>

namespace joinbul3::platform {

int SystemCalls::OpenAt(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int SystemCalls::LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return ::linkat(from_dir, from, to_dir, to, flags);
}

int SystemCalls::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}

int SystemCalls::UnlinkAt(int dir, const char* name, int flags) {
  return ::unlinkat(dir, name, flags);
}

int SystemCalls::SyncData(int fd, const char* name) {
  (void)name;
  int result;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

int SystemCalls::SyncDirectory(int fd, const char* name) {
  (void)name;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

SystemCalls& HostSystemCalls() {
  static SystemCalls calls;
  return calls;
}

}  // namespace joinbul3::platform
