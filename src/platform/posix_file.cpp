/*
 * Reads, writes, sizes, truncates, flushes and locks one open file through its descriptor. ReadAt
 * and WriteAt do the transfers at explicit offsets and leave the kernel's file offset alone; Read
 * and Write add a position kept in the object. The three lock methods go through SetLock, which
 * makes the one fcntl call. A negative fd_ marks a closed file, and operations on it answer
 * kInvalidHandle.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace joinbul3::platform {

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// One system call moves at most this much; the loops below do the rest.
constexpr std::size_t kMaxChunk = 1U << 30;

// Subtracts instead of adding, because offset + length could wrap around in 64 bits. With offset =
// kMaxOffset - 10, a length of 10 fits and 11 does not. The first test keeps the subtraction from
// going below zero.
bool RangeFits(std::uint64_t offset, std::uint64_t length) {
  return offset <= kMaxOffset && length <= kMaxOffset - offset;
}

}  // namespace

PosixFile::PosixFile(int fd, Access access) : fd_(fd), access_(access) {}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult PosixFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) {
  IoResult result;
  if (fd_ < 0) return IoResult{0, OsError::kInvalidHandle};
  if (!RangeFits(offset, dest.size())) return IoResult{0, OsError::kOther};
  // pread may return less than was asked, so the loop goes on until the buffer is full, the file
  // ends or an error comes. A count below dest.size() with kNone therefore means end of file; with
  // an error, count still tells how many bytes arrived before it.
  while (result.count < dest.size()) {
    const std::size_t want = std::min(dest.size() - result.count, kMaxChunk);
    const ssize_t n = ::pread(fd_, dest.data() + result.count, want,
                              static_cast<off_t>(offset + result.count));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = OsErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;  // end of file
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

IoResult PosixFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) {
  IoResult result;
  if (fd_ < 0) return IoResult{0, OsError::kInvalidHandle};
  // DOS answers a write on a read-only handle with "access denied"; pwrite would say EBADF.
  if (access_ != Access::kReadWrite) return IoResult{0, OsError::kAccessDenied};
  if (!RangeFits(offset, src.size())) return IoResult{0, OsError::kDiskFull};
  while (result.count < src.size()) {
    // A 2.5 GiB buffer goes out as requests of 1, 1 and 0.5 GiB, if none of them is cut short.
    const std::size_t want = std::min(src.size() - result.count, kMaxChunk);
    const ssize_t n = ::pwrite(fd_, src.data() + result.count, want,
                               static_cast<off_t>(offset + result.count));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = OsErrorFromErrno(errno);
      break;
    }
    if (n == 0) {  // no progress and no reason given: treat as a full device
      result.error = OsError::kDiskFull;
      break;
    }
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

IoResult PosixFile::Read(std::span<std::uint8_t> dest) {
  const IoResult result = ReadAt(position_, dest);
  // Moves on by what was really transferred, even after an error, so the next call starts right
  // behind the last byte read.
  position_ += result.count;
  return result;
}

IoResult PosixFile::Write(std::span<const std::uint8_t> src) {
  const IoResult result = WriteAt(position_, src);
  position_ += result.count;
  return result;
}

SizeResult PosixFile::Size() {
  if (fd_ < 0) return SizeResult{0, OsError::kInvalidHandle};
  struct stat st;
  if (::fstat(fd_, &st) != 0) return SizeResult{0, OsErrorFromErrno(errno)};
  return SizeResult{static_cast<std::uint64_t>(st.st_size), OsError::kNone};
}

OsError PosixFile::Truncate(std::uint64_t length) {
  if (fd_ < 0) return OsError::kInvalidHandle;
  if (access_ != Access::kReadWrite) return OsError::kAccessDenied;
  if (length > kMaxOffset) return OsError::kDiskFull;
  // A length beyond the present end grows the file with zero bytes. position_ stays where it was,
  // even if the file now ends before it.
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return OsErrorFromErrno(errno);
  }
  return OsError::kNone;
}

OsError FlushDescriptor(SystemCalls& calls, int fd, const char* name) {
  // EINVAL and EROFS count as success: they say that the descriptor does not support syncing, not
  // that data was lost. errno is looked at only after SyncData has returned non-zero.
  if (calls.SyncData(fd, name) == 0 || errno == EINVAL || errno == EROFS) return OsError::kNone;
  return OsErrorFromErrno(errno);
}

OsError PosixFile::Flush() {
  if (fd_ < 0) return OsError::kInvalidHandle;
  return FlushDescriptor(HostSystemCalls(), fd_, "");
}

OsError PosixFile::SetLock(short type, std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return OsError::kInvalidHandle;
  // Must return before fcntl, to which a length of 0 means everything from the offset to the end
  // of the file, however far it grows.
  if (length == 0) return OsError::kNone;
  if (!RangeFits(offset, length)) return OsError::kInvalidAccess;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required by F_OFD_SETLK
  // F_OFD_SETLK does not wait: a conflict comes back at once as kLockViolation. The lock belongs
  // to the open file description, not to the process, so a second open of the same file in this
  // process conflicts too, and closing that one does not drop this lock.
  while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return OsErrorFromErrno(errno, ErrnoContext::kLock);
  }
  return OsError::kNone;
}

OsError PosixFile::LockRegion(std::uint64_t offset, std::uint64_t length) {
  // A write lock needs a descriptor open for writing, and fcntl would answer EBADF without one.
  // The fd_ test lets a closed file through to SetLock, which reports kInvalidHandle.
  if (fd_ >= 0 && access_ != Access::kReadWrite) return OsError::kAccessDenied;
  return SetLock(F_WRLCK, offset, length);
}

OsError PosixFile::LockRegionShared(std::uint64_t offset, std::uint64_t length) {
  return SetLock(F_RDLCK, offset, length);
}

OsError PosixFile::UnlockRegion(std::uint64_t offset, std::uint64_t length) {
  return SetLock(F_UNLCK, offset, length);
}

OsError PosixFile::Close() {
  if (fd_ < 0) return OsError::kInvalidHandle;
  const int fd = fd_;
  // Cleared before the close, so that neither the destructor nor a second Close can close the
  // number again.
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR; retrying could close a
  // descriptor that another open has been given meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return OsErrorFromErrno(errno);
  return OsError::kNone;
}

}  // namespace joinbul3::platform
