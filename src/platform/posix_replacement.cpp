// Replacing a group of files at once on the host.
//
// Beside each member, in the directory of the file its name leads to (a symbolic link followed):
//   .NAME.joinbul3-tmp   the new contents while they are written, only where the file system
//                        cannot make an unnamed file (O_TMPFILE)
//   .NAME.joinbul3-new   the new contents, whole and on the disk, until renamed over NAME
// and beside the first member:
//   .NAME.joinbul3-lock  held while a process replaces the group, and removed when it is done.
// The -new names are made in member order and renamed over the members in member order, all
// while the ending signals are held back. So when a process is killed on the way, the first
// member's -new name tells the next replacement what happened: if it is there, no member was
// put in place yet and every -new name is discarded (the last first, so that a discard that is
// itself cut short keeps that rule); if it is gone while a later member's -new name is there,
// the group was being put in place, and the rest is completed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_file.h"
#include "platform/posix_lock_file.h"
#include "platform/posix_file_system.h"

namespace joinbul3::platform {

namespace {

constexpr int kMaxLinkHops = 40;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Beside(const std::string& path, const char* suffix) {
  const std::string dir = DirectoryOf(path);
  return (dir == "/" ? "" : dir) + "/." + NameOf(path) + suffix;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

OsError Fail() { return OsErrorFromErrno(errno); }

// The path a name leads to: symbolic links followed to the file they name, which need not
// exist yet (a dangling link is published into its target).
OsError ResolveTarget(const std::string& name, std::string& target) {
  target = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? OsError::kNone : Fail();
    if (!S_ISLNK(st.st_mode)) return OsError::kNone;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return Fail();
    link.resize(static_cast<std::size_t>(length));
    target = !link.empty() && link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
  }
  return OsError::kPathNotFound;  // a loop of links
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the renames are made; this only hurries them to the disk
  ::close(fd);
}

struct Member {
  std::string target;     // the file replaced
  std::string writing;    // .NAME.joinbul3-tmp (used only without O_TMPFILE)
  std::string ready;      // .NAME.joinbul3-new
  std::unique_ptr<PosixFile> file;
  bool unnamed = false;   // made with O_TMPFILE: linked under `ready` when it is whole
  bool made_writing = false;  // `writing` is this replacement's own, to remove if unpublished
  bool existed = false;
  struct stat old {};
};

class PosixReplacement final : public Replacement {
 public:
  explicit PosixReplacement(SignalCleanup* cleanup) : cleanup_(cleanup) {}
  ~PosixReplacement() override {
    if (!published_) {
      for (Member& m : members_) {
        m.file.reset();
        // Only its own: a replacement refused the group's lock must not take away the
        // temporaries of the one that holds it.
        if (m.made_writing) {
          Untrack(m.writing);
          ::unlink(m.writing.c_str());
        }
      }
    }
    if (lock_fd_ >= 0) {
      Untrack(lock_path_);
      ::unlink(lock_path_.c_str());  // before the lock goes: see OpenLockedFile
      ::close(lock_fd_);
    }
  }

  OsError Begin(const std::vector<std::string>& names, std::size_t& failed) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      failed = i;
      Member m;
      if (const OsError e = ResolveTarget(names[i], m.target); e != OsError::kNone) return e;
      m.writing = Beside(m.target, ".joinbul3-tmp");
      m.ready = Beside(m.target, ".joinbul3-new");
      members_.push_back(std::move(m));
    }
    failed = 0;
    if (const OsError e = LockGroup(); e != OsError::kNone) return e;
    RecoverLeftovers();
    for (std::size_t i = 0; i < members_.size(); ++i) {
      failed = i;
      if (const OsError e = CheckTarget(members_[i]); e != OsError::kNone) return e;
      if (const OsError e = CreateTemporary(members_[i]); e != OsError::kNone) return e;
    }
    return OsError::kNone;
  }

  std::size_t size() const override { return members_.size(); }
  std::size_t placed() const override { return placed_; }
  File& file(std::size_t member) override { return *members_[member].file; }

  OsError Publish(std::size_t& failed) override {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      failed = i;
      Member& m = members_[i];
      if (const OsError e = m.file->Flush(); e != OsError::kNone) return e;
      if (m.existed) KeepOwnerAndMode(m);
    }
    std::vector<std::string> dirs;
    {
      SignalHold hold;
      for (std::size_t i = 0; i < members_.size(); ++i) {
        failed = i;
        if (const OsError e = MakeReady(members_[i]); e != OsError::kNone) {
          DiscardReady(i);
          return e;
        }
      }
      for (std::size_t i = 0; i < members_.size(); ++i) {
        failed = i;
        if (::rename(members_[i].ready.c_str(), members_[i].target.c_str()) != 0) {
          const OsError e = Fail();
          // Before the first member nothing has changed; after it, the -new names left are
          // completed by the next replacement of the group.
          if (i == 0) DiscardReady(members_.size());
          published_ = i > 0;
          return e;
        }
        placed_ = i + 1;
        dirs.push_back(DirectoryOf(members_[i].target));
      }
      published_ = true;
      if (cleanup_ != nullptr) cleanup_->MarkCommitted();  // before a held signal takes effect
    }
    for (const std::string& dir : dirs) SyncDirectory(dir);
    return OsError::kNone;
  }

 private:
  void Track(const std::string& path) {
    if (cleanup_ != nullptr) cleanup_->Track(path);
  }
  void Untrack(const std::string& path) {
    if (cleanup_ != nullptr) cleanup_->Untrack(path);
  }

  // One process at a time replaces the group: two nodes' batch jobs may write one bulletin.
  OsError LockGroup() {
    lock_path_ = Beside(members_.front().target, ".joinbul3-lock");
    OsError error = OsError::kNone;
    lock_fd_ = OpenLockedFile(lock_path_, error);
    if (lock_fd_ >= 0) Track(lock_path_);
    return error;
  }

  void RecoverLeftovers() {
    for (Member& m : members_) ::unlink(m.writing.c_str());
    if (Exists(members_.front().ready)) {
      DiscardReady(members_.size());
      return;
    }
    for (std::size_t i = 1; i < members_.size(); ++i) {
      if (Exists(members_[i].ready)) {
        ::rename(members_[i].ready.c_str(), members_[i].target.c_str());
        SyncDirectory(DirectoryOf(members_[i].target));
      }
    }
  }

  // The -new names of members 0 to count - 1, the last first.
  void DiscardReady(std::size_t count) {
    for (std::size_t i = count; i-- > 0;) ::unlink(members_[i].ready.c_str());
  }

  // An existing member must be a file that may be written: one marked read-only (no write
  // permission for anyone, as DOS shows its read-only attribute) is the sysop's to keep.
  OsError CheckTarget(Member& m) {
    if (::stat(m.target.c_str(), &m.old) != 0) return errno == ENOENT ? OsError::kNone : Fail();
    m.existed = true;
    if (!S_ISREG(m.old.st_mode)) return OsError::kAccessDenied;
    if ((m.old.st_mode & 0222) == 0) return OsError::kAccessDenied;
    if (::faccessat(AT_FDCWD, m.target.c_str(), W_OK, AT_EACCESS) != 0) return Fail();
    return OsError::kNone;
  }

  OsError CreateTemporary(Member& m) {
    const std::string dir = DirectoryOf(m.target);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // It can be given a name only through /proc; without that, write it under a name.
      if (::access(ProcPath(fd).c_str(), F_OK) == 0) {
        m.unnamed = true;
        m.file = std::make_unique<PosixFile>(fd, Access::kReadWrite);
        return OsError::kNone;
      }
      ::close(fd);
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS ||
               errno == ENOSPC || errno == EDQUOT) {
      return Fail();
    }
    SignalHold hold;  // made and tracked before a signal can take effect
    fd = ::open(m.writing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Fail();
    m.made_writing = true;
    Track(m.writing);
    m.file = std::make_unique<PosixFile>(fd, Access::kReadWrite);
    return OsError::kNone;
  }

  static std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

  // The bulletin keeps the permissions, and for a run as root the owner, it had.
  static void KeepOwnerAndMode(Member& m) {
    const int fd = m.file->descriptor();
    ::fchmod(fd, m.old.st_mode & 07777);
    if (::geteuid() == 0) {
      if (::fchown(fd, m.old.st_uid, m.old.st_gid) != 0) {
        // Best effort: a file system without owners keeps the new file's.
      }
    }
  }

  OsError MakeReady(Member& m) {
    ::unlink(m.ready.c_str());
    if (m.unnamed) {
      if (::linkat(AT_FDCWD, ProcPath(m.file->descriptor()).c_str(), AT_FDCWD, m.ready.c_str(),
                   AT_SYMLINK_FOLLOW) != 0) {
        return Fail();
      }
      return OsError::kNone;
    }
    Untrack(m.writing);
    if (::rename(m.writing.c_str(), m.ready.c_str()) != 0) {
      const OsError e = Fail();
      Track(m.writing);
      return e;
    }
    m.made_writing = false;  // gone: nothing for the destructor to remove
    return OsError::kNone;
  }

  SignalCleanup* cleanup_;
  std::vector<Member> members_;
  std::string lock_path_;
  int lock_fd_ = -1;
  bool published_ = false;
  std::size_t placed_ = 0;
};

}  // namespace

ReplacementResult BeginPosixReplacement(const std::vector<std::string>& host_paths,
                                        SignalCleanup* cleanup) {
  // What is made here is tracked before a signal can take effect.
  SignalHold hold;
  auto replacement = std::make_unique<PosixReplacement>(cleanup);
  ReplacementResult result;
  result.error = replacement->Begin(host_paths, result.failed);
  if (result.error == OsError::kNone) result.replacement = std::move(replacement);
  return result;
}

}  // namespace joinbul3::platform
