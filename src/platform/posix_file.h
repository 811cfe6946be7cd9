#pragma once
// A File over a POSIX file descriptor, which it owns.

#include "platform/file_system.h"
#include "platform/system_calls.h"

namespace joinbul3::platform {

class PosixFile : public File {
 public:
  // Takes ownership of `fd`. `access` tells whether the descriptor can write, which an
  // exclusive byte-range lock needs.
  PosixFile(int fd, Access access);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override;
  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override;
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Position() const override { return position_; }
  IoResult Read(std::span<std::uint8_t> dest) override;
  IoResult Write(std::span<const std::uint8_t> src) override;
  SizeResult Size() override;
  OsError Truncate(std::uint64_t length) override;
  OsError Flush() override;
  // F_OFD_SETLK with F_WRLCK, never waiting. The lock belongs to this open file description: it
  // conflicts with every other open of the file, in this process too, and closing another
  // descriptor of the file does not drop it. A read-only file cannot take an exclusive lock
  // (kAccessDenied). A region of length 0 locks nothing and succeeds. Unlocking a region that
  // is not locked succeeds.
  OsError LockRegion(std::uint64_t offset, std::uint64_t length) override;
  // F_OFD_SETLK with F_RDLCK: on any open file, read-only ones too.
  OsError LockRegionShared(std::uint64_t offset, std::uint64_t length) override;
  OsError UnlockRegion(std::uint64_t offset, std::uint64_t length) override;
  // A second Close reports kInvalidHandle, as does every operation after the close.
  OsError Close() override;

  // The descriptor, for the platform's own calls on the open file (-1 once closed).
  int descriptor() const { return fd_; }

 private:
  OsError SetLock(short type, std::uint64_t offset, std::uint64_t length);

  int fd_;
  Access access_;
  std::uint64_t position_ = 0;
};

// fdatasync of `fd` through `calls` (`name` for a test to match). A descriptor that cannot be
// synchronised (a pipe, a character device) has nothing to put on a disk and succeeds.
OsError FlushDescriptor(SystemCalls& calls, int fd, const char* name);

}  // namespace joinbul3::platform
