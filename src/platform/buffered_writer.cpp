/*
 * Gathers bytes in memory and passes them to the file when the buffer reaches its capacity or the
 * writer closes. Two members steer it: ok_ turns false at the first failure and stays so, and
 * file_ becomes null once the writer has let go of the file. Append does nothing in either state.
 * owned_ is set only when the writer must close the file itself.
 */
#include "platform/buffered_writer.h"

namespace joinbul3::platform {

// file_ is taken from owned_, so owned_ must stay declared first.
BufferedWriter::BufferedWriter(std::unique_ptr<File> file, std::size_t capacity)
    : owned_(std::move(file)), file_(owned_.get()), capacity_(capacity), ok_(file_ != nullptr) {
  if (!ok_) error_ = OsError::kInvalidHandle;
  buffer_.reserve(capacity_);
}

BufferedWriter::BufferedWriter(File& file, std::size_t capacity)
    : file_(&file), capacity_(capacity), ok_(true) {
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() { Close(); }

void BufferedWriter::Append(std::span<const std::uint8_t> bytes) {
  if (!ok_ || !file_) return;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Bytes go in whole before the test, so a piece can exceed the capacity: with 78-byte appends
  // and 65536, the 841st brings 65598 bytes, written in one call.
  if (buffer_.size() >= capacity_) Drain();
}

void BufferedWriter::Append(std::string_view text) {
  Append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()));
}

void BufferedWriter::Drain() {
  if (ok_ && !buffer_.empty()) {
    const IoResult written = file_->Write(buffer_);
    if (!written.ok()) {
      Failed(written.error);
    } else if (written.count != buffer_.size()) {
      Failed(OsError::kDiskFull);
    }
  }
  // Cleared after a failure too, so the lost bytes are not tried again later.
  buffer_.clear();
}

void BufferedWriter::Failed(OsError error) {
  // Later failures keep the first error, which is the cause worth reporting.
  if (ok_) error_ = error;
  ok_ = false;
}

void BufferedWriter::Discard() {
  buffer_.clear();
  owned_.reset();
  // With file_ null, the destructor's Close returns at once and does not touch a borrowed file
  // that may be gone.
  file_ = nullptr;
}

bool BufferedWriter::Close() {
  // A second Close gives false even if the first succeeded, so the outcome must be taken from the
  // first.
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
