#pragma once
// A hostile neighbour for the tests of a run beside other accounts: things planted in a shared
// directory by another user (the account "nobody"), as that user, and a board directory that
// anyone may write (mode 1777, like /tmp). Such tests need root, to be the other user and to
// own what the neighbour may not touch; where the tests do not run as root they are skipped.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/lock_holder.h"

namespace joinbul3::testing {

inline constexpr uid_t kNeighbourUid = 65534;  // nobody
inline constexpr gid_t kNeighbourGid = 65534;  // nogroup

bool RunningAsRoot();
// The message a test skips with where it cannot be run.
inline constexpr const char* kNeedsRoot =
    "needs root: the run as root and the neighbour as nobody";

// Runs `act` in a child process that has become the neighbour (no supplementary groups); true
// when it ended with status 0. `act` returns the child's status.
bool AsNeighbour(const std::function<int()>& act);

// Makes `dir` a directory that anyone may write, the sticky bit set (as /tmp is).
void ShareDirectory(const std::filesystem::path& dir);

// What the neighbour plants under a name.
enum class Plant {
  kDanglingLink,   // a symbolic link to a file yet to be made in a root-only directory
  kLinkToSecret,   // a symbolic link to an existing root-only file
  kForeignFile,    // a file of the neighbour's, mode 0666
  kFifo,
  kDirectory,
  // A second name (a hard link) of an existing, empty root-only file. The kernel lets anyone
  // link a file they cannot write where fs.protected_hardlinks is 0 (its own default); the test
  // makes the link as root, which the kernel lets link anything, to the same effect.
  kSecondName,
};
inline constexpr Plant kEveryPlant[] = {Plant::kDanglingLink, Plant::kLinkToSecret,
                                        Plant::kForeignFile,  Plant::kFifo,
                                        Plant::kDirectory,    Plant::kSecondName};
const char* PlantName(Plant plant);

// A root-only directory with two root-only files in it, one with a line and one empty, outside
// every board: the targets of the neighbour's links, which no run may create, change or read
// into a bulletin.
class Secrets {
 public:
  Secrets();
  ~Secrets();
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path existing() const { return dir_ / "secret"; }
  std::filesystem::path empty() const { return dir_ / "empty"; }
  std::filesystem::path missing() const { return dir_ / "made-through-a-link"; }
  // True when the directory holds exactly the two files, as they were.
  bool Untouched() const;

 private:
  std::filesystem::path dir_;
};

// Plants `plant` at `path` as the neighbour; false (with a test failure) when it could not.
bool PlantAsNeighbour(const std::filesystem::path& path, Plant plant, const Secrets& secrets);

// The neighbour holding a shared lock over the whole of `file`, which it opens for reading only
// (all it may do with a file of root's mode 0644), from its own process until released.
class NeighbourReadLock {
 public:
  explicit NeighbourReadLock(const std::filesystem::path& file);
  bool held() const { return held_; }

 private:
  ChildHold child_;
  bool held_ = false;
};

// The neighbour in a loop, from its own process, until released: `step` is called again and
// again (the first call before the constructor returns).
class NeighbourLoop {
 public:
  explicit NeighbourLoop(const std::function<void()>& step);
  void Release() { child_.Release(); }

 private:
  ChildHold child_;
};

}  // namespace joinbul3::testing
