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

namespace joinbul3::platform {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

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
  const std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error = OsErrorFromErrno(errno, ErrnoContext::kOpen);
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    file.error = Fail();
  } else if (S_ISDIR(st.st_mode)) {
    file.is_directory = true;
    file.error = OsError::kAccessDenied;
  } else {
    ReadAll(fd, limit, file);
  }
  ::close(fd);
  return file;
}

ReplacementResult PosixHostFiles::BeginReplacement(std::string_view path) {
  return BeginPosixReplacement({std::string(path)}, cleanup_, HostSystemCalls());
}

OsError PosixHostFiles::WriteStandardOutput(std::string_view bytes) {
  return WriteAllTo(STDOUT_FILENO, bytes);
}

}  // namespace joinbul3::platform
