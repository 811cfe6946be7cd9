// Replacing a group of files at once on the host.
//
// Names used beside each member, in the directory of the file its name leads to (a trusted
// symbolic link followed):
//   .NAME.joinbul3-tmp-PID  the new contents while they are written, only where the file system
//                           cannot make an unnamed file (O_TMPFILE); its run holds a lock on it,
//                           by which a later publication tells a live run's file from a dead one's
//   .NAME.joinbul3-new      the new contents, whole and on the disk, until renamed over NAME
// and beside the first member:
//   .NAME.joinbul3-old      a second name of the old first member while the members are put in
//                           place, so that it can go back if a later one cannot follow
//   .NAME.joinbul3-lock     held while a process publishes the group
//
// Beginning a replacement changes nothing but files of its own. Publishing starts the writeback
// of every member, flushes every member, takes the lock, clears what an earlier publication cut
// short left, makes the -new names in member order, links the old first member to -old, renames
// the -new names over the members in member order and removes -old: from the clearing on with
// the ending signals held back. So what a killed process leaves tells the next publication what
// happened, by the first member's -new name:
//   - there, and another file than the first member: nothing was put in place yet. Every -new
//     name is discarded, the last first, so that a discard cut short keeps this rule;
//   - there as a second name of the first member (its new file went back to it, see below), or
//     gone while a later member's -new name is there: the first member was put in place, and
//     the rest are completed.
// Only -new files of the run's own user with a single name are ever put in place; another file
// under one of these names is removed, never used. When a later member cannot be put in place,
// the first goes back: its new file takes its -new name again (a kill from here on is the second
// case above), the old file is renamed back from -old, and the -new names are discarded.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_file.h"
#include "platform/posix_file_system.h"
#include "platform/posix_lock_file.h"
#include "platform/trusted_path.h"

namespace joinbul3::platform {

namespace {

constexpr char kNewSuffix[] = ".joinbul3-new";
constexpr char kOldSuffix[] = ".joinbul3-old";
constexpr char kTemporarySuffix[] = ".joinbul3-tmp";
constexpr char kLockSuffix[] = ".joinbul3-lock";
// Tries of a name that is taken again each time it is cleared.
constexpr int kRounds = 8;

OsError Fail() { return OsErrorFromErrno(errno); }

std::string Beside(const std::string& name, const char* suffix) { return "." + name + suffix; }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool Exists(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// An entry of `dir` that stands in the way, for the message: its path and whose it is.
Culprit InTheWay(const HostEntry& dir, const std::string& name) {
  Culprit culprit{dir.dir_path + "/" + name, {}, false, false};
  struct stat st;
  struct stat holder;
  if (::fstatat(dir.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstat(dir.dir.get(), &holder) == 0) {
    culprit.owner = DescribeUser(st.st_uid);
    culprit.link = S_ISLNK(st.st_mode);
    culprit.shared_directory = OthersMayWrite(holder);
  }
  return culprit;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entries of `dir` whose names begin with `prefix`.
std::vector<std::string> EntriesStartingWith(int dir, const std::string& prefix) {
  std::vector<std::string> names;
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* handle = ::fdopendir(listing);
  if (handle == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

// Whether the named temporary's run has ended: its lock on the file is gone. One that is not a
// file, or a link, is nobody's temporary.
bool Abandoned(int dir, const std::string& name) {
  const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ELOOP || errno == ENXIO;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd.get(), F_OFD_SETLK, &probe) == 0;  // let go when fd closes
}

// A member's new contents, whose writeback to the disk is started each time another
// kWritebackStep bytes are written: the disk writes the first part while the rest is being
// made, and the flush before publication waits for little more than the last part. Only a
// hint (see SystemCalls::StartWriteback): the flush decides.
class MemberFile final : public PosixFile {
 public:
  // Measured on a pair of 4 MB bulletins: 1 MiB gains more than 256 KiB or 4 MiB.
  static constexpr std::uint64_t kWritebackStep = 1 << 20;
  MemberFile(int fd, SystemCalls& calls, std::string name)
      : PosixFile(fd, Access::kReadWrite), calls_(calls), name_(std::move(name)) {}

  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
    const IoResult result = PosixFile::WriteAt(offset, src);
    end_ = std::max(end_, offset + result.count);
    if (end_ - started_ >= kWritebackStep) StartWriteback();
    return result;
  }
  // Starts the writeback of what was written and not yet started.
  void StartWriteback() {
    if (end_ <= started_) return;
    calls_.StartWriteback(descriptor(), static_cast<off_t>(started_),
                          static_cast<off_t>(end_ - started_), name_.c_str());
    started_ = end_;
  }

 private:
  SystemCalls& calls_;
  std::string name_;
  std::uint64_t started_ = 0;  // writeback started below this offset
  std::uint64_t end_ = 0;      // written below this offset
};

struct Member {
  HostEntry target;       // the file replaced
  std::string new_name;   // .NAME.joinbul3-new
  std::string temporary;  // .NAME.joinbul3-tmp-PID (used only without O_TMPFILE)
  std::unique_ptr<MemberFile> file;
  bool unnamed = false;         // made with O_TMPFILE: linked under new_name when it is whole
  bool made_temporary = false;  // `temporary` is this replacement's own, to remove if unpublished
  bool existed = false;
  bool keeps_owner_and_mode = false;
  struct stat old {};
};

class PosixReplacement final : public Replacement {
 public:
  PosixReplacement(SignalCleanup* cleanup, SystemCalls& calls)
      : cleanup_(cleanup), calls_(calls) {}
  ~PosixReplacement() override {
    if (!published_) {
      for (Member& m : members_) {
        m.file.reset();
        if (m.made_temporary) {
          Untrack(m.target.dir_path + "/" + m.temporary);
          calls_.UnlinkAt(m.target.dir.get(), m.temporary.c_str(), 0);
        }
      }
    }
    ReleaseLock();
  }

  OsError Begin(const std::vector<std::string>& names, std::size_t& failed, Culprit& culprit) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      failed = i;
      Member m;
      Refusal refusal;
      if (const OsError e = ReachEntry(names[i], true, m.target, &refusal); e != OsError::kNone) {
        if (e == OsError::kLinkRefused) {
          culprit = Culprit{refusal.path, DescribeUser(refusal.owner), true, true};
        }
        return e;
      }
      m.new_name = Beside(m.target.name, kNewSuffix);
      m.temporary = Beside(m.target.name, kTemporarySuffix) + "-" + std::to_string(::getpid());
      members_.push_back(std::move(m));
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
      failed = i;
      OsError e = CheckTarget(members_[i]);
      if (e == OsError::kNone) e = CreateTemporary(members_[i]);
      if (e != OsError::kNone) {
        culprit = culprit_;
        return e;
      }
    }
    return OsError::kNone;
  }

  std::size_t size() const override { return members_.size(); }
  std::size_t placed() const override { return placed_; }
  long lock_holder() const override { return holder_; }
  Culprit culprit() const override { return culprit_; }
  File& file(std::size_t member) override { return *members_[member].file; }

  OsError Publish(std::size_t& failed) override {
    placed_ = 0;
    holder_ = 0;
    culprit_ = Culprit{};
    // Every member's writeback is started before the first flush waits (most of it while the
    // member was written): the disk writes them together, the first flush waits for the rest
    // of all of them at once and leaves the others little to do, where a flush that began its
    // member's writeback itself waited for each member in turn. A hint whose failure is
    // ignored: the flushes that follow decide, and report.
    for (std::size_t i = 0; i < members_.size() && !flushed_; ++i) {
      members_[i].file->StartWriteback();
    }
    // Flushed before the lock is asked for: the lock is held for the renames alone, never across
    // a wait for the disk, which on a slow or network disk could keep another publisher waiting.
    for (std::size_t i = 0; i < members_.size() && !flushed_; ++i) {
      failed = i;
      Member& m = members_[i];
      const OsError e = FlushDescriptor(calls_, m.file->descriptor(), m.target.name.c_str());
      if (e != OsError::kNone) return e;
      if (m.keeps_owner_and_mode) ::fchmod(m.file->descriptor(), m.old.st_mode & 07777);
      if (i + 1 == members_.size()) flushed_ = true;
    }
    failed = 0;
    if (const OsError e = LockGroup(); e != OsError::kNone) return e;
    {
      SignalHold hold;
      ClearLeftovers();
      for (std::size_t i = 0; i < members_.size(); ++i) {
        failed = i;
        if (const OsError e = MakeNew(members_[i]); e != OsError::kNone) {
          DiscardNew(i);
          return e;
        }
      }
      kept_old_ = members_.front().existed && LinkOld();
      for (std::size_t i = 0; i < members_.size(); ++i) {
        failed = i;
        Member& m = members_[i];
        if (calls_.RenameAt(m.target.dir.get(), m.new_name.c_str(), m.target.dir.get(),
                            m.target.name.c_str()) != 0) {
          const OsError e = Fail();
          if (i == 0) {
            DiscardNew(members_.size());
            RemoveOld();
          } else {
            PutFirstBack(i);
          }
          return e;
        }
        placed_ = i + 1;
      }
      published_ = true;
      if (cleanup_ != nullptr) cleanup_->MarkCommitted();  // before a held signal takes effect
      RemoveOld();
    }
    // The bulletin keeps the owner it had when a run as root replaces it: given only now, so
    // that the -new names a killed run leaves are always its own user's.
    for (Member& m : members_) {
      if (m.keeps_owner_and_mode && ::geteuid() == 0 &&
          ::fchown(m.file->descriptor(), m.old.st_uid, m.old.st_gid) != 0) {
        // Best effort: a file system without owners keeps the new file's.
      }
    }
    SyncDirectories();
    ReleaseLock();
    return OsError::kNone;
  }

 private:
  // `name` in `dir`, whose path is `path`.
  void Track(const HostEntry& dir, const std::string& name, const std::string& path) {
    if (cleanup_ != nullptr) cleanup_->Track(dir.dir.get(), name, path);
  }
  void Untrack(const std::string& path) {
    if (cleanup_ != nullptr) cleanup_->Untrack(path);
  }
  Member& first() { return members_.front(); }
  int first_dir() { return members_.front().target.dir.get(); }
  std::string old_name() { return Beside(first().target.name, kOldSuffix); }

  // An existing member must be a file that may be written: one marked read-only (no write
  // permission for anyone, as DOS shows its read-only attribute) is the sysop's to keep.
  OsError CheckTarget(Member& m) {
    const int dir = m.target.dir.get();
    const char* name = m.target.name.c_str();
    if (::fstatat(dir, name, &m.old, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? OsError::kNone : Fail();
    }
    m.existed = true;
    struct stat holder;
    if (::fstat(dir, &holder) != 0) return Fail();
    // The new file keeps the old one's owner and permissions only where they are the sysop's
    // to give: a file another user planted in a shared directory does not hand them the
    // bulletin (nor makes it writable for all), nor does a second name of a file elsewhere.
    m.keeps_owner_and_mode =
        TrustedEntry(m.old, holder, ::geteuid()) && SecondNameTrusted(m.old, holder);
    if (S_ISLNK(m.old.st_mode)) return OsError::kLinkRefused;  // made a link since the walk
    if (S_ISDIR(m.old.st_mode)) return OsError::kIsDirectory;
    if (!S_ISREG(m.old.st_mode)) return OsError::kNotAFile;
    if ((m.old.st_mode & 0222) == 0) return OsError::kAccessDenied;
    if (::faccessat(dir, name, W_OK, AT_EACCESS) != 0) return Fail();
    return OsError::kNone;
  }

  OsError CreateTemporary(Member& m) {
    const int dir = m.target.dir.get();
    int fd = calls_.OpenAt(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // It can be given a name only through /proc; without that, write it under a name.
      if (::access(ProcPath(fd).c_str(), F_OK) == 0) {
        m.unnamed = true;
        m.file = std::make_unique<MemberFile>(fd, calls_, m.target.name);
        return OsError::kNone;
      }
      ::close(fd);
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM ||
               errno == EROFS || errno == ENOSPC || errno == EDQUOT) {
      return Fail();
    }
    SignalHold hold;  // made and tracked before a signal can take effect
    for (int round = 0; round < 2; ++round) {
      fd = calls_.OpenAt(dir, m.temporary.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST || round > 0) break;
      // Left by an earlier process of this number, which is gone.
      if (const OsError e = RemoveEntry(calls_, dir, m.temporary); e != OsError::kNone) {
        culprit_ = InTheWay(m.target, m.temporary);
        return e;
      }
    }
    if (fd < 0) return Fail();
    // The lock says that this run is alive (see Abandoned).
    struct flock alive {};
    alive.l_type = F_WRLCK;
    alive.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &alive);
    m.made_temporary = true;
    Track(m.target, m.temporary, m.target.dir_path + "/" + m.temporary);
    m.file = std::make_unique<MemberFile>(fd, calls_, m.target.name);
    return OsError::kNone;
  }

  // One process at a time publishes the group: two nodes' batch jobs may write one bulletin.
  OsError LockGroup() {
    if (lock_fd_ >= 0) return OsError::kNone;
    const std::string name = Beside(first().target.name, kLockSuffix);
    OsError error = OsError::kNone;
    pid_t holder = 0;
    lock_fd_ = OpenLockedFile(calls_, first_dir(), name, LockedFileOwners::kAny, error, holder);
    if (lock_fd_ < 0) {
      holder_ = holder;
      if (error != OsError::kLockViolation) culprit_ = InTheWay(first().target, name);
      return error;
    }
    lock_path_ = first().target.dir_path + "/" + name;
    Track(first().target, name, lock_path_);
    return OsError::kNone;
  }

  void ReleaseLock() {
    if (lock_fd_ < 0) return;
    Untrack(lock_path_);
    // Before the lock goes: see OpenLockedFile.
    calls_.UnlinkAt(first_dir(), Beside(first().target.name, kLockSuffix).c_str(), 0);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }

  // What an earlier publication left (see the top of the file), and the temporaries of runs
  // that ended without removing them.
  void ClearLeftovers() {
    for (Member& m : members_) {
      const int dir = m.target.dir.get();
      for (const std::string& name :
           EntriesStartingWith(dir, Beside(m.target.name, kTemporarySuffix))) {
        if (m.made_temporary && name == m.temporary) continue;
        if (Abandoned(dir, name)) RemoveEntry(calls_, dir, name);
      }
    }
    struct stat first_new;
    struct stat first_now;
    const bool begun = Exists(first_dir(), first().new_name, first_new);
    const bool went_back = begun && Exists(first_dir(), first().target.name, first_now) &&
                           SameFile(first_new, first_now);
    if (begun && !went_back) {
      DiscardNew(members_.size());
    } else {
      for (std::size_t i = 1; i < members_.size(); ++i) CompleteMember(members_[i]);
      if (went_back) RemoveEntry(calls_, first_dir(), first().new_name);
    }
    RemoveOld();
  }

  // A -new name left for a member whose group was being put in place: renamed over the member
  // when it is a file of this user's with one name, else removed.
  void CompleteMember(Member& m) {
    const int dir = m.target.dir.get();
    struct stat st;
    if (!Exists(dir, m.new_name, st)) return;
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        calls_.RenameAt(dir, m.new_name.c_str(), dir, m.target.name.c_str()) == 0) {
      return;
    }
    RemoveEntry(calls_, dir, m.new_name);
  }

  // The -new names of members 0 to count - 1, the last first.
  void DiscardNew(std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
      RemoveEntry(calls_, members_[i].target.dir.get(), members_[i].new_name);
    }
  }

  void RemoveOld() { RemoveEntry(calls_, first_dir(), old_name()); }

  OsError MakeNew(Member& m) {
    const int dir = m.target.dir.get();
    const std::string temporary_path = m.target.dir_path + "/" + m.temporary;
    for (int round = 0; round < kRounds; ++round) {
      int made;
      if (m.unnamed) {
        made = calls_.LinkAt(AT_FDCWD, ProcPath(m.file->descriptor()).c_str(), dir,
                             m.new_name.c_str(), AT_SYMLINK_FOLLOW);
      } else {
        Untrack(temporary_path);
        made = calls_.RenameAt(dir, m.temporary.c_str(), dir, m.new_name.c_str());
      }
      if (made == 0) {
        m.made_temporary = false;  // gone under its new name: nothing for the destructor
        return OsError::kNone;
      }
      const int failure = errno;
      if (!m.unnamed) Track(m.target, m.temporary, temporary_path);
      if (failure != EEXIST) return OsErrorFromErrno(failure);
      // Made by someone else since the leftovers were cleared.
      if (const OsError e = RemoveEntry(calls_, dir, m.new_name); e != OsError::kNone) {
        culprit_ = InTheWay(m.target, m.new_name);
        return e;
      }
    }
    culprit_ = InTheWay(m.target, m.new_name);
    return OsError::kAlreadyExists;
  }

  // A second name for the old first member, so that it can go back; false where none can be
  // made (a file system without hard links, say): the group is then put in place without.
  bool LinkOld() {
    const std::string name = old_name();
    for (int round = 0; round < kRounds; ++round) {
      if (calls_.LinkAt(first_dir(), first().target.name.c_str(), first_dir(), name.c_str(), 0) ==
          0) {
        return true;
      }
      if (errno != EEXIST || RemoveEntry(calls_, first_dir(), name) != OsError::kNone) return false;
    }
    return false;
  }

  // Member `failed` (not the first) could not be put in place: the first goes back, so the old
  // group stands. Where a step fails, the first member stays new with its -new name beside it
  // (placed() says so), for the next publication to complete the group.
  void PutFirstBack(std::size_t failed) {
    if (failed != 1) return;  // the members after the first have no -old name to go back to
    Member& m = first();
    const int dir = first_dir();
    if (calls_.LinkAt(dir, m.target.name.c_str(), dir, m.new_name.c_str(), 0) != 0) return;
    bool back = false;
    if (kept_old_) {
      back = calls_.RenameAt(dir, old_name().c_str(), dir, m.target.name.c_str()) == 0;
    } else if (!m.existed) {
      back = calls_.UnlinkAt(dir, m.target.name.c_str(), 0) == 0;
    }
    if (!back) return;
    placed_ = 0;
    DiscardNew(members_.size());
  }

  void SyncDirectories() {
    std::vector<std::string> done;
    for (Member& m : members_) {
      bool seen = false;
      for (const std::string& path : done) seen = seen || path == m.target.dir_path;
      if (seen) continue;
      done.push_back(m.target.dir_path);
      const UniqueFd dir(::openat(m.target.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // Best effort: the renames are made; this only hurries them to the disk.
      if (dir) calls_.SyncDirectory(dir.get(), m.target.dir_path.c_str());
    }
  }

  SignalCleanup* cleanup_;
  SystemCalls& calls_;
  std::vector<Member> members_;
  std::string lock_path_;
  int lock_fd_ = -1;
  bool flushed_ = false;
  bool kept_old_ = false;
  bool published_ = false;
  std::size_t placed_ = 0;
  long holder_ = 0;
  Culprit culprit_;
};

}  // namespace

ReplacementResult BeginPosixReplacement(const std::vector<std::string>& host_paths,
                                        SignalCleanup* cleanup, SystemCalls& calls) {
  auto replacement = std::make_unique<PosixReplacement>(cleanup, calls);
  ReplacementResult result;
  result.error = replacement->Begin(host_paths, result.failed, result.culprit);
  if (result.error == OsError::kNone) result.replacement = std::move(replacement);
  return result;
}

}  // namespace joinbul3::platform
