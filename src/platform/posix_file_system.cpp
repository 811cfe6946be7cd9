#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix_file.h"
#include "platform/posix_lock_file.h"

namespace joinbul3::platform {

namespace {

// Tries of an open whose entry changed between the walk and the open (swapped for a link, or
// removed and made again), and of a name made exclusively that was taken again meanwhile.
constexpr int kRounds = 8;

// Only files are the program's to open. The open itself was non-blocking, so that a FIFO met by
// mistake could not hang the run; the file is used blocking.
OpenResult TakeFile(UniqueFd fd, Access access) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return OpenResult{nullptr, OsErrorFromErrno(errno)};
  if (S_ISDIR(st.st_mode)) return OpenResult{nullptr, OsError::kIsDirectory};
  if (!S_ISREG(st.st_mode)) return OpenResult{nullptr, OsError::kNotAFile};
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return OpenResult{nullptr, OsErrorFromErrno(errno)};
  }
  return OpenResult{std::make_unique<PosixFile>(fd.release(), access), OsError::kNone};
}

// What `entry` names and whose it is, for a message; false where it cannot be looked at.
bool Describe(const HostEntry& entry, Culprit& culprit) {
  struct stat st;
  struct stat dir;
  if (::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(entry.dir.get(), &dir) != 0) {
    return false;
  }
  culprit.path = entry.path();
  culprit.owner = DescribeUser(st.st_uid);
  culprit.link = S_ISLNK(st.st_mode);
  culprit.second_name = !SecondNameTrusted(st, dir);
  culprit.shared_directory = OthersMayWrite(dir);
  return true;
}

}  // namespace

OsError PosixFileSystem::Reach(std::string_view dos_name, bool follow_last, HostEntry& entry,
                               Refusal* refusal) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return mapped.error;
  return ReachEntry(mapped.host_path, follow_last, entry, refusal);
}

OpenResult PosixFileSystem::Open(std::string_view dos_name, Access access, Sharing sharing) {
  (void)sharing;  // see the class comment
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return OpenResult{nullptr, mapped.error};
  if (!mapped.exists) return OpenResult{nullptr, OsError::kFileNotFound};
  const int flags = (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC |
                    O_NONBLOCK;
  for (int round = 0; round < kRounds; ++round) {
    HostEntry entry;
    if (const OsError e = ReachEntry(mapped.host_path, true, entry); e != OsError::kNone) {
      return OpenResult{nullptr, e};
    }
    UniqueFd fd(calls_.OpenAt(entry.dir.get(), entry.name.c_str(), flags, 0));
    if (!fd && errno == ELOOP) continue;  // made a link since the walk looked: look again
    if (!fd) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
    if (access == Access::kReadWrite) {
      struct stat st;
      struct stat dir;
      if (::fstat(fd.get(), &st) != 0 || ::fstat(entry.dir.get(), &dir) != 0) {
        return OpenResult{nullptr, OsErrorFromErrno(errno)};
      }
      if (!SecondNameTrusted(st, dir)) return OpenResult{nullptr, OsError::kLinkRefused};
    }
    return TakeFile(std::move(fd), access);
  }
  return OpenResult{nullptr, OsError::kLinkRefused};
}

OpenResult PosixFileSystem::CreateNew(std::string_view dos_name) {
  HostEntry entry;
  if (const OsError e = Reach(dos_name, false, entry); e != OsError::kNone) {
    return OpenResult{nullptr, e};
  }
  UniqueFd fd(calls_.OpenAt(entry.dir.get(), entry.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
  return TakeFile(std::move(fd), Access::kReadWrite);
}

OpenResult PosixFileSystem::OpenForAppend(std::string_view dos_name, bool& created) {
  created = false;
  HostEntry entry;
  if (const OsError e = Reach(dos_name, false, entry); e != OsError::kNone) {
    return OpenResult{nullptr, e};
  }
  const char* name = entry.name.c_str();
  for (int round = 0; round < kRounds; ++round) {
    UniqueFd fd(calls_.OpenAt(entry.dir.get(), name,
                              O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
    if (fd) {
      struct stat st;
      struct stat dir;
      if (::fstat(fd.get(), &st) != 0 || ::fstat(entry.dir.get(), &dir) != 0) {
        return OpenResult{nullptr, OsErrorFromErrno(errno)};
      }
      // A second name of another file, made by someone who may write the directory: appending
      // would write into that file.
      if (!SecondNameTrusted(st, dir)) {
        return OpenResult{nullptr, OsError::kLinkRefused};
      }
      return TakeFile(std::move(fd), Access::kReadWrite);
    }
    if (errno == ELOOP) return OpenResult{nullptr, OsError::kLinkRefused};
    // A FIFO with no reader (or a socket) cannot be opened to write without waiting.
    if (errno == ENXIO) return OpenResult{nullptr, OsError::kNotAFile};
    if (errno != ENOENT) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
    fd.reset(calls_.OpenAt(entry.dir.get(), name,
                           O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      created = true;
      return TakeFile(std::move(fd), Access::kReadWrite);
    }
    if (errno != EEXIST) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
    // Made by someone else meanwhile: append to it, as to any existing log.
  }
  return OpenResult{nullptr, OsError::kAlreadyExists};
}

OsError PosixFileSystem::Delete(std::string_view dos_name) {
  HostEntry entry;
  if (const OsError e = Reach(dos_name, false, entry); e != OsError::kNone) return e;
  // First untracked, so a signal after the unlink cannot remove a new file of the same name.
  Untrack(entry.path());
  if (calls_.UnlinkAt(entry.dir.get(), entry.name.c_str(), 0) != 0) {
    return OsErrorFromErrno(errno);
  }
  return OsError::kNone;
}

void PosixFileSystem::Track(const HostEntry& entry) {
  if (cleanup_ != nullptr) cleanup_->Track(entry.dir.get(), entry.name, entry.path());
}

void PosixFileSystem::Untrack(const std::string& host_path) {
  if (cleanup_ != nullptr) cleanup_->Untrack(host_path);
}

std::string PosixFileSystem::HostPath(std::string_view dos_name) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.host_path.empty() || mapped.host_path.front() == '/') return mapped.host_path;
  // Messages name the place whatever the current directory was.
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return mapped.host_path;
  const std::string dir(cwd);
  if (mapped.host_path == ".") return dir;
  // In /srv/a the path X.DAT becomes /srv/a/X.DAT; in the root it becomes /X.DAT, without a
  // doubled slash.
  return (dir == "/" ? "" : dir) + "/" + mapped.host_path;
}

Culprit PosixFileSystem::Explain(std::string_view dos_name, OsError error) {
  if (error != OsError::kLinkRefused && error != OsError::kOwnedByOther &&
      error != OsError::kAlreadyExists) {
    return {};
  }
  Culprit culprit;
  if (error == OsError::kLinkRefused) {
    HostEntry entry;
    Refusal refusal;
    const OsError reached = Reach(dos_name, true, entry, &refusal);
    if (reached == OsError::kLinkRefused) {
      culprit.path = refusal.path;
      culprit.owner = DescribeUser(refusal.owner);
      culprit.link = true;
      culprit.shared_directory = true;  // the only place a link is not trusted
      return culprit;
    }
    // The file the name leads to, opened to be written, has a second name not trusted.
    if (reached == OsError::kNone && Describe(entry, culprit) && culprit.second_name) {
      return culprit;
    }
    culprit = Culprit{};
  }
  // The last component itself: a link that is never followed there, a second name, or
  // another user's file in the way.
  HostEntry entry;
  if (Reach(dos_name, false, entry) == OsError::kNone) Describe(entry, culprit);
  return culprit;
}

OpenResult PosixFileSystem::CreateScratch(std::string_view dos_name) {
  HostEntry entry;
  if (const OsError e = Reach(dos_name, false, entry); e != OsError::kNone) {
    return OpenResult{nullptr, e};
  }
  // A signal between the making and the tracking would leave the file behind.
  SignalHold hold;
  for (int round = 0; round < kRounds; ++round) {
    UniqueFd fd(calls_.OpenAt(entry.dir.get(), entry.name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kScratchFileMode));
    if (fd) {
      Track(entry);
      return OpenResult{std::make_unique<PosixFile>(fd.release(), Access::kReadWrite),
                        OsError::kNone};
    }
    if (errno != EEXIST) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
    if (const OsError e = RemoveEntry(calls_, entry.dir.get(), entry.name); e != OsError::kNone) {
      return OpenResult{nullptr, e};
    }
  }
  return OpenResult{nullptr, OsError::kAlreadyExists};
}

OpenResult PosixFileSystem::CreateLockedScratch(std::string_view dos_name) {
  HostEntry entry;
  if (const OsError e = Reach(dos_name, false, entry); e != OsError::kNone) {
    return OpenResult{nullptr, e};
  }
  OsError error = OsError::kNone;
  pid_t holder = 0;
  SignalHold hold;  // made and tracked before a signal can take effect
  const int fd = OpenLockedFile(calls_, entry.dir.get(), entry.name, LockedFileOwners::kOwnOnly,
                                error, holder);
  if (fd < 0) return OpenResult{nullptr, error, holder};
  auto file = std::make_unique<PosixFile>(fd, Access::kReadWrite);
  // Only a file taken over is emptied. Truncating one just made, empty already, would cost:
  // ext4 takes a file truncated to nothing for one being rewritten, and its close writes
  // the data to the disk (auto_da_alloc), for the work file after its deletion too, and then
  // waits for that writing before freeing it.
  const SizeResult size = file->Size();
  if (size.error != OsError::kNone) return OpenResult{nullptr, size.error};
  if (size.size != 0) {
    if (const OsError emptied = file->Truncate(0); emptied != OsError::kNone) {
      return OpenResult{nullptr, emptied};
    }
  }
  Track(entry);
  return OpenResult{std::move(file), OsError::kNone};
}

OpenResult PosixFileSystem::CreateAnonymousScratch() {
  // A relative $TMPDIR would put the file in the board's directory.
  std::string dir = "/tmp";
  if (const std::optional<std::string> tmpdir = env_.Get("TMPDIR");
      tmpdir && !tmpdir->empty() && tmpdir->front() == '/') {
    dir = *tmpdir;
  }
  // O_TMPFILE makes a file without a directory entry, so there is no name to track or delete. A
  // file system that does not support it answers EOPNOTSUPP, which becomes kOther.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return OpenResult{nullptr, OsErrorFromErrno(errno)};
  return OpenResult{std::make_unique<PosixFile>(fd, Access::kReadWrite), OsError::kNone};
}

ReplacementResult PosixFileSystem::BeginReplacement(std::span<const std::string> dos_names) {
  std::vector<std::string> host_paths;
  for (std::size_t i = 0; i < dos_names.size(); ++i) {
    const MappedPath mapped = mapper_.Map(dos_names[i]);
    if (mapped.error != OsError::kNone) {
      ReplacementResult result;
      result.error = mapped.error;
      result.failed = i;
      return result;
    }
    host_paths.push_back(mapped.host_path);
  }
  return BeginPosixReplacement(host_paths, cleanup_, calls_);
}

OsError PosixFileSystem::Rename(std::string_view from_dos_name, std::string_view to_dos_name) {
  const MappedPath from_mapped = mapper_.Map(from_dos_name);
  if (from_mapped.error != OsError::kNone) return from_mapped.error;
  if (!from_mapped.exists) return OsError::kFileNotFound;
  HostEntry from;
  HostEntry to;
  if (const OsError e = ReachEntry(from_mapped.host_path, false, from); e != OsError::kNone) {
    return e;
  }
  if (const OsError e = Reach(to_dos_name, false, to); e != OsError::kNone) return e;
  if (calls_.RenameAt(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str()) != 0) {
    return OsErrorFromErrno(errno);
  }
  return OsError::kNone;
}

}  // namespace joinbul3::platform
