/*
 * Hands each entry of the table to the kernel and returns its result with errno untouched, so a
 * caller can read errno right after a failure. Opening and flushing go through a loop that repeats
 * an interrupted call, while link, rename and unlink are made once.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat

namespace joinbul3::platform {

namespace {

// A call that a signal can interrupt, made again until it is not.
template <typename Call>
int Uninterrupted(Call call) {
  int result;
  do {
    // errno is looked at only after a negative result: success need not clear it, and a stale
    // EINTR would repeat an open that worked and lose its descriptor.
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

int SystemCalls::OpenAt(int dir, const char* name, int flags, mode_t mode) {
  return Uninterrupted([&] { return ::openat(dir, name, flags, mode); });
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

int SystemCalls::StartWriteback(int fd, off_t offset, off_t length, const char* name) {
  (void)name;
  return Uninterrupted(
      [&] { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
}

int SystemCalls::SyncData(int fd, const char* name) {
  (void)name;
  return Uninterrupted([fd] { return ::fdatasync(fd); });
}

int SystemCalls::SyncDirectory(int fd, const char* name) {
  (void)name;
  return Uninterrupted([fd] { return ::fsync(fd); });
}

SystemCalls& HostSystemCalls() {
  // Made on the first call and shared by every later one.
  static SystemCalls calls;
  return calls;
}

}  // namespace joinbul3::platform
