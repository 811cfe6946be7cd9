#pragma once
// Where a host path leads when another account may write the directories on the way: each
// directory is opened once and used through its descriptor, and a symbolic link is followed only
// where the rule below trusts it.
//
// The rule is the kernel's protected_symlinks rule, made strict for group-writable directories
// as well as sticky world-writable ones: a link is followed when it belongs to the user that
// follows it, or to the owner of the directory that holds it, or when no one but that owner may
// write the directory (no group or other write permission). A link that anyone else could have
// planted, or swapped in between a check and a use, is never followed; so a link planted by
// another user cannot send a run as root to a file of the attacker's choosing, even where the
// kernel's own rule is off.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/os_error.h"
#include "platform/system_calls.h"

namespace joinbul3::platform {

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The rule above, for an entry (a link, or a file with more than one name) of directory `dir`.
bool TrustedEntry(const struct stat& entry, const struct stat& dir, uid_t follower);
// Whether users other than the directory's owner may write it.
bool OthersMayWrite(const struct stat& dir);
// Whether the file `file`, reached by a name in directory `dir`, may be written through that
// name. A file with a second name is written only where no one but the directory's owner may
// write the directory: anyone who may could have made the name (a hard link to a file they
// cannot write, where the kernel lets them), and the file's owner says nothing of who did.
bool SecondNameTrusted(const struct stat& file, const struct stat& dir);

// An entry of a directory: the directory, open, and the entry's name in it.
struct HostEntry {
  UniqueFd dir;
  std::string name;
  std::string dir_path;  // the directory's path, for messages and for the signal clean-up
  std::string path() const;
};

// A link the rule did not trust, for the message that says so.
struct Refusal {
  std::string path;  // the link
  uid_t owner = 0;
};

// Opens the directory that holds the last component of `path` (relative to the current
// directory unless it starts with '/'), following the links on the way where trusted. With
// `follow_last`, a last component that is a trusted link is followed too, to the entry its
// target names (which need not exist). kLinkRefused (with `refusal`) for a link not trusted,
// kPathNotFound for a directory that is missing or not a directory, or 40 links in a row.
OsError ReachEntry(const std::string& path, bool follow_last, HostEntry& entry,
                   Refusal* refusal = nullptr);

// Removes an entry that stands in the way of a name the program makes (unlink never follows a
// link): kIsDirectory for a directory, kOwnedByOther for another user's entry that this user
// may not remove (a sticky directory keeps it for its owner). A missing entry is no failure.
OsError RemoveEntry(SystemCalls& calls, int dir, const std::string& name);

// "user nobody (65534)", or "user 1234" where the user database has no name for it.
std::string DescribeUser(uid_t uid);

}  // namespace joinbul3::platform
