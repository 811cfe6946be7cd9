#pragma once
// Byte-range locks held by another process, for tests of contention: a child process that opens
// the file on its own, locks a region and keeps it until released, and a one-off probe.

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace joinbul3::testing {

// How the other process locks: as a DOS emulator would (open-file-description lock) or as a
// classic POSIX program (process-owned lock).
enum class LockKind { kOfd, kClassic };

const char* LockKindName(LockKind kind);

// A child process that runs `hold(release_fd, report)`: it calls report() once it holds what it
// takes, and returns when its hold is over (reading `release_fd` waits for Release()). The child
// lives, and keeps its descriptors and so its locks, until Release() or the destructor.
class ChildHold {
 public:
  using Hold = std::function<void(int release_fd, const std::function<void()>& report)>;

  explicit ChildHold(const Hold& hold);
  ~ChildHold() { Release(); }
  ChildHold(const ChildHold&) = delete;
  ChildHold& operator=(const ChildHold&) = delete;

  // Waits until the child reports its hold; false when it ended without one. Asked once.
  bool Held();
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  int report_fd_ = -1;
};

// An exclusive lock of `length` bytes from `start` of `file`, taken by a child process.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, LockKind kind, off_t start, off_t length);

  bool held() const { return held_; }
  void Release() { child_.Release(); }

 private:
  ChildHold child_;
  bool held_ = false;
};

// Whether another process could take an exclusive lock of the region now (taken and let go).
bool OtherProcessCanLock(const std::filesystem::path& file, LockKind kind, off_t start,
                         off_t length);

}  // namespace joinbul3::testing
