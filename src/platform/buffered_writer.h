#pragma once
// Writes a file through a memory buffer, in large pieces. The first failed write stops all
// further writing: what follows would only land after a gap.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "platform/file_system.h"

namespace joinbul3::platform {

class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;

  // `file` may be null (a file that could not be created): everything is then dropped.
  explicit BufferedWriter(std::unique_ptr<File> file, std::size_t capacity = kDefaultCapacity);
  // Writes into a file someone else owns and closes; Close() then only writes what is buffered.
  explicit BufferedWriter(File& file, std::size_t capacity = kDefaultCapacity);
  ~BufferedWriter();  // closes, ignoring the outcome
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // The bytes go into the buffer, which is written each time it is full (so every write but
  // the last is `capacity` bytes long); a piece that fills more than an empty buffer is
  // written at once.
  void Append(std::span<const std::uint8_t> bytes) {
    // Most pieces are a few bytes: copied here, without a call.
    if (bytes.size() < capacity_ - used_ && ok_ && file_ != nullptr) {
      if (!bytes.empty()) std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    AppendMore(bytes);
  }
  void Append(std::string_view text) {
    Append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size()));
  }
  BufferedWriter& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }

  // Writes what is buffered and closes the file (one it owns). True when the file existed and
  // every write and the close succeeded.
  bool Close();
  // Drops what is buffered and lets go of the file without writing (one it owns is closed); for
  // a file that is about to be deleted.
  void Discard();
  // No failure so far (false also for a file that could not be created).
  bool ok() const { return ok_; }
  // Why the first failure happened: the system's error, kDiskFull for a write cut short without
  // one, kInvalidHandle for a file that could not be created; kNone while ok().
  OsError error() const { return error_; }

 private:
  void AppendMore(std::span<const std::uint8_t> bytes);
  void Drain();
  void WriteOut(std::span<const std::uint8_t> bytes);
  void Failed(OsError error);

  std::unique_ptr<File> owned_;
  File* file_;  // null once closed, or when there was no file
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;  // bytes in buffer_
  bool ok_;
  OsError error_ = OsError::kNone;
};

}  // namespace joinbul3::platform
