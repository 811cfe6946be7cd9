#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix_file.h"
#include "platform/posix_lock_file.h"

namespace joinbul3::platform {

OpenResult PosixFileSystem::OpenMapped(const MappedPath& mapped, int flags, Access access) {
  // O_NONBLOCK only for the open itself, so that a FIFO met by mistake cannot hang the run.
  int fd;
  do {
    fd = ::open(mapped.host_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenResult{nullptr, OsErrorFromErrno(errno, ErrnoContext::kOpen)};
  auto file = std::make_unique<PosixFile>(fd, access);

  struct stat st;
  if (::fstat(fd, &st) != 0) return OpenResult{nullptr, OsErrorFromErrno(errno)};
  if (S_ISDIR(st.st_mode)) return OpenResult{nullptr, OsError::kIsDirectory};
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return OpenResult{nullptr, OsErrorFromErrno(errno)};
  }
  return OpenResult{std::move(file), OsError::kNone};
}

OpenResult PosixFileSystem::Open(std::string_view dos_name, Access access, Sharing sharing) {
  (void)sharing;  // see the class comment
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return OpenResult{nullptr, mapped.error};
  if (!mapped.exists) return OpenResult{nullptr, OsError::kFileNotFound};
  return OpenMapped(mapped, access == Access::kReadWrite ? O_RDWR : O_RDONLY, access);
}

OpenResult PosixFileSystem::Create(std::string_view dos_name) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return OpenResult{nullptr, mapped.error};
  return OpenMapped(mapped, O_RDWR | O_CREAT | O_TRUNC, Access::kReadWrite);
}

OsError PosixFileSystem::Delete(std::string_view dos_name) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return mapped.error;
  if (!mapped.exists) return OsError::kFileNotFound;
  // First untracked, so a signal after the unlink cannot remove a new file of the same name.
  Untrack(mapped.host_path);
  if (::unlink(mapped.host_path.c_str()) != 0) return OsErrorFromErrno(errno);
  return OsError::kNone;
}

void PosixFileSystem::Track(const std::string& host_path) {
  if (cleanup_ != nullptr) cleanup_->Track(host_path);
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
  return (dir == "/" ? "" : dir) + "/" + mapped.host_path;
}

OpenResult PosixFileSystem::CreateScratch(std::string_view dos_name) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return OpenResult{nullptr, mapped.error};
  const char* path = mapped.host_path.c_str();
  // A signal between the making and the tracking would leave the file behind.
  SignalHold hold;
  // unlink removes a planted symbolic link itself, never what it points to.
  if (::unlink(path) != 0 && errno != ENOENT) return OpenResult{nullptr, OsErrorFromErrno(errno)};
  OpenResult opened =
      OpenMapped(mapped, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Access::kReadWrite);
  if (opened.file) Track(mapped.host_path);
  return opened;
}

OpenResult PosixFileSystem::CreateLockedScratch(std::string_view dos_name) {
  const MappedPath mapped = mapper_.Map(dos_name);
  if (mapped.error != OsError::kNone) return OpenResult{nullptr, mapped.error};
  OsError error = OsError::kNone;
  SignalHold hold;  // made and tracked before a signal can take effect
  const int fd = OpenLockedFile(mapped.host_path, error);
  if (fd < 0) return OpenResult{nullptr, error};
  auto file = std::make_unique<PosixFile>(fd, Access::kReadWrite);
  if (const OsError emptied = file->Truncate(0); emptied != OsError::kNone) {
    return OpenResult{nullptr, emptied};
  }
  Track(mapped.host_path);
  return OpenResult{std::move(file), OsError::kNone};
}

OpenResult PosixFileSystem::CreateAnonymousScratch() {
  // A relative $TMPDIR would put the file in the board's directory.
  std::string dir = "/tmp";
  if (const std::optional<std::string> tmpdir = env_.Get("TMPDIR");
      tmpdir && !tmpdir->empty() && tmpdir->front() == '/') {
    dir = *tmpdir;
  }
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
  return BeginPosixReplacement(host_paths, cleanup_);
}

OsError PosixFileSystem::Rename(std::string_view from_dos_name, std::string_view to_dos_name) {
  const MappedPath from = mapper_.Map(from_dos_name);
  if (from.error != OsError::kNone) return from.error;
  if (!from.exists) return OsError::kFileNotFound;
  const MappedPath to = mapper_.Map(to_dos_name);
  if (to.error != OsError::kNone) return to.error;
  if (::rename(from.host_path.c_str(), to.host_path.c_str()) != 0) return OsErrorFromErrno(errno);
  return OsError::kNone;
}

}  // namespace joinbul3::platform
