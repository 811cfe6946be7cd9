/*
 * Lets a test running as root act as another, unprivileged user by forking children that give up
 * root's ids first. One-shot acts answer through the child's exit status, while the lock and the
 * loop run inside a ChildHold and report once they are under way. Secrets supplies the root-only
 * targets of planted links and can later tell whether they changed.
 */
#include "support/neighbour.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace joinbul3::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kSecretText[] = "root's own, mode 0600\n";

bool BecomeNeighbour() {
  // The user id goes last: once it is no longer root's, the process may not change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNeighbourGid) == 0 &&
         ::setuid(kNeighbourUid) == 0;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

bool AsNeighbour(const std::function<int()>& act) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers the child inherited from the test process.
  if (pid == 0) ::_exit(BecomeNeighbour() ? act() : 125);
  int status = 0;
  // A failed fork stops at the first test; waitpid given -1 would wait for any child.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void ShareDirectory(const fs::path& dir) { ::chmod(dir.c_str(), 01777); }

const char* PlantName(Plant plant) {
  switch (plant) {
    case Plant::kDanglingLink: return "a dangling link";
    case Plant::kLinkToSecret: return "a link to a root-only file";
    case Plant::kForeignFile: return "another user's file";
    case Plant::kFifo: return "a FIFO";
    case Plant::kDirectory: return "a directory";
    case Plant::kSecondName: return "a second name of a root-only file";
  }
  return "?";
}

Secrets::Secrets() {
  std::string pattern = (fs::temp_directory_path() / "joinbul3-secrets-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0700);
  WriteFileBytes(existing(), kSecretText);
  ::chmod(existing().c_str(), 0600);
  WriteFileBytes(empty(), "");
  ::chmod(empty().c_str(), 0600);
}

Secrets::~Secrets() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool Secrets::Untouched() const {
  // The list must stay in sorted order, as EntryNames returns it. A file made through the dangling
  // link adds a third name and fails here, before any read that could throw.
  return EntryNames(dir_) == std::vector<std::string>{"empty", "secret"} &&
         ReadFileBytes(existing()) == kSecretText && ReadFileBytes(empty()).empty();
}

bool PlantAsNeighbour(const fs::path& path, Plant plant, const Secrets& secrets) {
  // Gives 0 on success; a system call's -1 leaves the child as exit status 255, which AsNeighbour
  // turns into false.
  const auto plant_it = [&] {
    switch (plant) {
      case Plant::kDanglingLink: return ::symlink(secrets.missing().c_str(), path.c_str());
      case Plant::kLinkToSecret: return ::symlink(secrets.existing().c_str(), path.c_str());
      case Plant::kForeignFile: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return 1;
        ::fchmod(fd, 0666);
        const char forged[] = "planted by the neighbour\r\n";
        const bool written = ::write(fd, forged, sizeof forged - 1) > 0;
        return ::close(fd) == 0 && written ? 0 : 1;
      }
      case Plant::kFifo: return ::mkfifo(path.c_str(), 0666);
      case Plant::kDirectory: return ::mkdir(path.c_str(), 0777);
      case Plant::kSecondName: return ::link(secrets.empty().c_str(), path.c_str());
    }
    return 1;
  };
  // A second name is made as root (see Plant::kSecondName), everything else as the neighbour.
  const bool planted = plant == Plant::kSecondName ? plant_it() == 0 : AsNeighbour(plant_it);
  EXPECT_TRUE(planted) << "the neighbour could not plant " << PlantName(plant) << " at "
                       << path;
  return planted;
}

NeighbourReadLock::NeighbourReadLock(const fs::path& file)
    : child_([&file](int, const std::function<void()>& report) {
        if (!BecomeNeighbour()) return;
        const int fd = ::open(file.c_str(), O_RDONLY);
        // The braces zero the start and length, and length 0 reaches to the end of the file.
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // The lock belongs to the open file description, so fd stays open. F_OFD_SETLK does not
        // wait: on a conflict nothing is reported.
        if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) report();
      }) {
  held_ = child_.Held();
}

NeighbourLoop::NeighbourLoop(const std::function<void()>& step)
    : child_([step](int release_fd, const std::function<void()>& report) {
        if (!BecomeNeighbour()) return;
        step();
        report();
        // With a zero timeout poll returns 0 until release_fd has an event, so steps follow
        // without a pause.
        pollfd released{release_fd, POLLIN, 0};
        while (::poll(&released, 1, 0) == 0) step();
      }) {
  child_.Held();
}

}  // namespace joinbul3::testing
