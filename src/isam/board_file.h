#pragma once
// A board file as the database layer holds it: the open handle and its DOS name. This class is
// the single path by which the layer changes a board file: every write, truncation and flush of
// the data, index and save files goes through it. It counts the changes, so a test can show
// that an open which must not write wrote nothing, and notes the first operating-system failure
// for diagnosis.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "isam/isam_codes.h"
#include "isam/os_error_map.h"
#include "platform/file_system.h"

namespace joinbul3::isam {

// Shared by every board file of the layer.
struct FileTrace {
  std::uint64_t changes = 0;  // writes and truncations
  platform::OsError first_error = platform::OsError::kNone;  // since the operation began
  // The DOS name of the file of the operation's first failure (an operating-system failure or
  // a short read), so that a message names the file it happened to; empty: none noted.
  std::string failed_file;

  void Note(platform::OsError error, const std::string& file = {}) {
    if (first_error == platform::OsError::kNone) first_error = error;
    NoteFile(file);
  }
  void NoteFile(const std::string& file) {
    if (failed_file.empty()) failed_file = file;
  }
  void Reset() {
    first_error = platform::OsError::kNone;
    failed_file.clear();
  }
};

class BoardFile {
 public:
  BoardFile() = default;
  BoardFile(std::unique_ptr<platform::File> file, std::string name, FileTrace* trace)
      : file_(std::move(file)), name_(std::move(name)), trace_(trace) {}

  bool is_open() const { return file_ != nullptr; }

  platform::IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return Noted(file_->ReadAt(offset, dest));
  }
  // All of `dest` from `offset`: an operating-system failure mapped, fewer bytes 10070.
  IsamCode ReadExactly(std::uint64_t offset, std::span<std::uint8_t> dest) {
    const platform::IoResult read = ReadAt(offset, dest);
    if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
    if (read.count == dest.size()) return IsamCode::kNone;
    trace_->NoteFile(name_);
    return IsamCode::kShortRead;
  }
  platform::SizeResult Size() {
    platform::SizeResult result = file_->Size();
    Note(result.error);
    return result;
  }

  platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) {
    ++trace_->changes;
    return Noted(file_->WriteAt(offset, src));
  }
  // All of `src` at `offset`: an operating-system failure mapped, fewer bytes 10140.
  IsamCode WriteExactly(std::uint64_t offset, std::span<const std::uint8_t> src) {
    const platform::IoResult written = WriteAt(offset, src);
    if (!written.ok()) return CodeForOsError(written.error, OsCall::kOther);
    return written.count == src.size() ? IsamCode::kNone : IsamCode::kOsFailure;
  }
  platform::OsError Truncate(std::uint64_t length) {
    ++trace_->changes;
    return Note(file_->Truncate(length));
  }
  platform::OsError Flush() { return Note(file_->Flush()); }

  // Byte-range locks: exclusive, or shared where the file is open only for reading. A refused
  // lock is kLockViolation; it is not noted, being what another station's work looks like.
  platform::OsError Lock(std::uint64_t offset, std::uint64_t length, bool shared) {
    const platform::OsError error =
        shared ? file_->LockRegionShared(offset, length) : file_->LockRegion(offset, length);
    return error == platform::OsError::kLockViolation ? error : Note(error);
  }
  platform::OsError Unlock(std::uint64_t offset, std::uint64_t length) {
    return Note(file_->UnlockRegion(offset, length));
  }

  // Closes the handle (also when the close fails: the handle is gone either way).
  platform::OsError Close() {
    if (!file_) return platform::OsError::kNone;
    const platform::OsError error = file_->Close();
    file_.reset();
    return Note(error);
  }

 private:
  platform::OsError Note(platform::OsError error) {
    if (error != platform::OsError::kNone) trace_->Note(error, name_);
    return error;
  }
  platform::IoResult Noted(platform::IoResult result) {
    Note(result.error);
    return result;
  }

  std::unique_ptr<platform::File> file_;
  std::string name_;
  FileTrace* trace_ = nullptr;
};

}  // namespace joinbul3::isam
