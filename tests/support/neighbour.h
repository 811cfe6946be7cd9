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
};
inline constexpr Plant kEveryPlant[] = {Plant::kDanglingLink, Plant::kLinkToSecret,
                                        Plant::kForeignFile, Plant::kFifo, Plant::kDirectory};
const char* PlantName(Plant plant);

// A root-only directory with one root-only file in it, outside every board: the targets of the
// neighbour's links, which no run may create, change or read into a bulletin.
class Secrets {
 public:
  Secrets();
  ~Secrets();
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path existing() const { return dir_ / "secret"; }
  std::filesystem::path missing() const { return dir_ / "made-through-a-link"; }
  // True when the directory holds exactly the secret file, as it was.
  bool Untouched() const;

 private:
  std::filesystem::path dir_;
};

// Plants `plant` at `path` as the neighbour; false (with a test failure) when it could not.
bool PlantAsNeighbour(const std::filesystem::path& path, Plant plant, const Secrets& secrets);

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
