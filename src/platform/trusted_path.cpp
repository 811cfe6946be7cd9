/*
 * Walks a path one component at a time, with the directory reached so far held open, so each
 * lookup starts from that directory and not from a path that may have changed meaning. A link's
 * text is put in front of the components still to come, once the ownership rule has passed the
 * link. The walk ends in an open directory and a name within it, the pair that removal also works
 * on. A textual path is carried beside the descriptor.
 */
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace joinbul3::platform {

namespace {

// Links followed in one walk at most, as the kernel allows.
constexpr int kMaxLinks = 40;

// Empty parts vanish: "/a//b/" gives "a" and "b". The leading slash is lost too, so callers test
// for it themselves; ".." is kept for openat to resolve.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    // With no slash left, find returns npos, the largest value, so min picks the end of the path.
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  // A "." adds nothing to a name, and a directory ending in a slash gets no second one: "/" and
  // "etc" make "/etc".
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Where a relative path starts, for messages and the signal clean-up (which must name the file
// whatever the current directory is by then).
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  return buffer.data();
}

UniqueFd OpenDirectory(int at, const char* name) {
  return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The text of the link open as `link`: the link checked is the one read.
bool ReadLink(int link, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlinkat does not report a text cut to fit, so a full buffer counts as too small: a link
    // of 256 bytes is read again into 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool OthersMayWrite(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool SecondNameTrusted(const struct stat& file, const struct stat& dir) {
  return !S_ISREG(file.st_mode) || file.st_nlink <= 1 || !OthersMayWrite(dir);
}

bool TrustedEntry(const struct stat& entry, const struct stat& dir, uid_t follower) {
  // For example, user 1000's link in a root-owned directory of mode 1777 is refused to root: 1000
  // is neither follower nor owner, and others may write there.
  return entry.st_uid == follower || entry.st_uid == dir.st_uid || !OthersMayWrite(dir);
}

std::string HostEntry::path() const { return Join(dir_path, name); }

OsError ReachEntry(const std::string& path, bool follow_last, HostEntry& entry,
                   Refusal* refusal) {
  std::deque<std::string> parts = Components(path);
  const bool absolute = !path.empty() && path.front() == '/';
  UniqueFd dir = OpenDirectory(AT_FDCWD, absolute ? "/" : ".");
  std::string dir_path = absolute ? "/" : CurrentDirectory();
  if (!dir) return OsErrorFromErrno(errno);
  const uid_t follower = ::geteuid();
  int links = 0;
  // Stands when the path has no components, so "/" ends as the entry "." of the root.
  std::string name = ".";
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "." && !last) continue;
    if (last && !follow_last) {
      name = std::move(part);
      break;
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so the checks below and ReadLink see one object
    // even if the name is replaced meanwhile.
    UniqueFd at(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!at) {
      if (errno == ENOENT && last) {  // a file yet to be made
        name = std::move(part);
        break;
      }
      return errno == ENOENT || errno == ENOTDIR ? OsError::kPathNotFound
                                                 : OsErrorFromErrno(errno);
    }
    struct stat st;
    if (::fstat(at.get(), &st) != 0) return OsErrorFromErrno(errno);
    if (S_ISLNK(st.st_mode)) {
      struct stat holder;
      if (::fstat(dir.get(), &holder) != 0) return OsErrorFromErrno(errno);
      if (!TrustedEntry(st, holder, follower)) {
        if (refusal != nullptr) *refusal = Refusal{Join(dir_path, part), st.st_uid};
        return OsError::kLinkRefused;
      }
      std::string target;
      // The count covers the whole walk, not one chain, so links that point at each other end here
      // at the 41st.
      if (++links > kMaxLinks || !ReadLink(at.get(), target)) return OsError::kPathNotFound;
      std::deque<std::string> more = Components(target);
      // With "link/c" and a link to "x/y", the walk goes on with "x", "y", "c". A relative target
      // starts from the link's own directory, which is still `dir`.
      parts.insert(parts.begin(), more.begin(), more.end());
      if (!target.empty() && target.front() == '/') {
        dir = OpenDirectory(AT_FDCWD, "/");
        dir_path = "/";
        if (!dir) return OsErrorFromErrno(errno);
      }
      if (parts.empty()) parts.emplace_back(".");  // a link to a directory ends at it
      continue;
    }
    if (last) {
      name = std::move(part);
      break;
    }
    if (!S_ISDIR(st.st_mode)) return OsError::kPathNotFound;
    dir = std::move(at);
    dir_path = Join(dir_path, part);
  }
  // The caller's entry is filled in only on success; an early return leaves it as it was.
  entry.dir = std::move(dir);
  entry.name = std::move(name);
  entry.dir_path = std::move(dir_path);
  return OsError::kNone;
}

OsError RemoveEntry(SystemCalls& calls, int dir, const std::string& name) {
  if (calls.UnlinkAt(dir, name.c_str(), 0) == 0 || errno == ENOENT) return OsError::kNone;
  // Kept because fstatat may overwrite errno.
  const int failed = errno;
  struct stat st;
  const bool seen = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // unlink on a directory may report EISDIR or EPERM depending on the system, so the entry's type
  // is checked as well.
  if (failed == EISDIR || (seen && S_ISDIR(st.st_mode))) return OsError::kIsDirectory;
  if ((failed == EPERM || failed == EACCES) && seen && st.st_uid != ::geteuid()) {
    return OsError::kOwnedByOther;
  }
  return OsErrorFromErrno(failed);
}

std::string DescribeUser(uid_t uid) {
  struct passwd record;
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  // A user without a record gives 0 with `found` null, so both are tested. The name points into
  // `buffer` and is copied before that goes.
  if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return "user " + std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
  }
  return "user " + std::to_string(uid);
}

}  // namespace joinbul3::platform
