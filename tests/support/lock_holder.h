#pragma once
// Byte-range locks held by another process, for tests of contention: a child process that opens
// the file on its own, locks a region and keeps it until released, and a one-off probe.

#include <sys/types.h>

#include <filesystem>

namespace joinbul3::testing {

// How the other process locks: as a DOS emulator would (open-file-description lock) or as a
// classic POSIX program (process-owned lock).
enum class LockKind { kOfd, kClassic };

const char* LockKindName(LockKind kind);

class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, LockKind kind, off_t start, off_t length);
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

// Whether another process could take an exclusive lock of the region now (taken and let go).
bool OtherProcessCanLock(const std::filesystem::path& file, LockKind kind, off_t start,
                         off_t length);

}  // namespace joinbul3::testing
