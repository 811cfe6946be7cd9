/*
 * Gathers small pieces in memory and hands them to the file a full buffer at a time. AppendMore
 * fills, Drain empties, and WriteOut does the writing and reports trouble to Failed, which clears
 * ok_ and so stops later writes. owned_ is set only by the owning constructor and decides whether
 * Close also closes the file.
 */
#include "platform/buffered_writer.h"

#include <algorithm>

namespace joinbul3::platform {

BufferedWriter::BufferedWriter(std::unique_ptr<File> file, std::size_t capacity)
    : owned_(std::move(file)),
      file_(owned_.get()),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity),
      ok_(file_ != nullptr) {
  if (!ok_) error_ = OsError::kInvalidHandle;
}

BufferedWriter::BufferedWriter(File& file, std::size_t capacity)
    : file_(&file),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity),
      ok_(true) {}

BufferedWriter::~BufferedWriter() { Close(); }

void BufferedWriter::AppendMore(std::span<const std::uint8_t> bytes) {
  while (ok_ && file_ != nullptr && !bytes.empty()) {
    if (used_ == 0 && bytes.size() >= capacity_) {
      WriteOut(bytes);
      return;
    }
    // With capacity 65536 and 65000 bytes used, a 1000-byte piece gives 536 bytes to fill the
    // buffer, which is drained; the other 464 start the next one.
    const std::size_t taken = std::min(capacity_ - used_, bytes.size());
    std::memcpy(buffer_.get() + used_, bytes.data(), taken);
    used_ += taken;
    bytes = bytes.subspan(taken);
    if (used_ == capacity_) Drain();
  }
}

void BufferedWriter::Drain() {
  if (used_ != 0) WriteOut(std::span<const std::uint8_t>(buffer_.get(), used_));
  used_ = 0;
}

void BufferedWriter::WriteOut(std::span<const std::uint8_t> bytes) {
  if (!ok_) return;
  const IoResult written = file_->Write(bytes);
  if (!written.ok()) {
    Failed(written.error);
  } else if (written.count != bytes.size()) {
    Failed(OsError::kDiskFull);
  }
}

void BufferedWriter::Failed(OsError error) {
  if (ok_) error_ = error;
  ok_ = false;
}

void BufferedWriter::Discard() {
  used_ = 0;
  owned_.reset();
  file_ = nullptr;
}

bool BufferedWriter::Close() {
  // A repeated Close, such as the destructor's after an explicit one, ends here, so only the first
  // call's result tells how the writing went.
  if (!file_) return false;
  Drain();
  if (owned_) {
    if (const OsError closed = owned_->Close(); closed != OsError::kNone) Failed(closed);
  }
  owned_.reset();
  file_ = nullptr;
  return ok_;
}

}  // namespace joinbul3::platform
