#include "platform/posix_host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/posix_file_system.h"
#include "platform/system_calls.h"
#include "platform/trusted_path.h"

namespace joinbul3::platform {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// Opens tried while the name keeps turning into a link between the walk and the open.
constexpr int kOpenRounds = 8;

OsError Fail() { return OsErrorFromErrno(errno); }

// Reads `fd` to its end, or to one byte past `limit`.
void ReadAll(int fd, std::size_t limit, WholeFile& file) {
  std::string& bytes = file.bytes;
  while (bytes.size() <= limit) {
    const std::size_t at = bytes.size();
    const std::size_t want = std::min(kReadPiece, limit + 1 - at);
    bytes.resize(at + want);
    const ssize_t n = ::read(fd, bytes.data() + at, want);
    if (n < 0) {
      bytes.resize(at);
      if (errno == EINTR) continue;
      file.error = Fail();
      return;
    }
    bytes.resize(at + static_cast<std::size_t>(n));
    if (n == 0) return;
  }
  file.too_large = true;
  bytes.resize(limit);
}

}  // namespace

WholeFile PosixHostFiles::ReadWhole(std::string_view path, std::size_t limit) {
  WholeFile file;
  if (path == "-") {
    ReadAll(STDIN_FILENO, limit, file);
    return file;
  }
  // The page may be published, so a run as root must not read into it what another user's link
  // or second name leads to: the path is walked by the link rule of trusted_path.h, and the file
  // is opened through the walk's directory. O_NONBLOCK keeps a FIFO without a writer from
  // holding the open; it is cleared again, and such a FIFO then reads as empty.
  UniqueFd fd;
  HostEntry entry;
  for (int round = 0; round < kOpenRounds && !fd; ++round) {
    if (const OsError e = ReachEntry(std::string(path), true, entry); e != OsError::kNone) {
      file.error = e;
      return file;
    }
    fd.reset(::openat(entry.dir.get(), entry.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ELOOP) continue;  // made a link since the walk looked: look again
    if (!fd && errno != EINTR) {
      file.error = OsErrorFromErrno(errno, ErrnoContext::kOpen);
      return file;
    }
  }
  if (!fd) {
    file.error = OsError::kLinkRefused;
    return file;
  }
  struct stat st;
  struct stat dir;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (::fstat(fd.get(), &st) != 0 || ::fstat(entry.dir.get(), &dir) != 0 || flags < 0 ||
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    file.error = Fail();
  } else if (S_ISDIR(st.st_mode)) {
    file.is_directory = true;
    file.error = OsError::kAccessDenied;
  } else if (!SecondNameTrusted(st, dir)) {
    file.error = OsError::kLinkRefused;
  } else {
    ReadAll(fd.get(), limit, file);
  }
  return file;
}

ReplacementResult PosixHostFiles::BeginReplacement(std::string_view path) {
  return BeginPosixReplacement({std::string(path)}, cleanup_, HostSystemCalls());
}

OsError PosixHostFiles::WriteStandardOutput(std::string_view bytes) {
  return WriteAllTo(STDOUT_FILENO, bytes);
}

}  // namespace joinbul3::platform
