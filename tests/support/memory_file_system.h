#pragma once
// A file system held in memory, for tests that spill many pages and for the fuzz targets: fast,
// touching no disk, and it can tell which files exist and how often each was created. Names are
// found case-insensitively, as DOS does. Rename can be switched off to stand for a file system
// without it. A size limit refuses a write that would grow a file beyond it and notes the first
// one, so a harness can tell a layer that wrote far outside its files from one that did not,
// instead of running out of memory. One call can be made to fail: every call on the file system
// and on its files counts, from 1. Header-only, so the benchmarks and the fuzz targets can use it
// too.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/renaming_replacement.h"
#include "util/text.h"

namespace joinbul3::testing {

// How the failing call fails: with an operating-system error, or (a read or a write) by moving
// only half the bytes asked for.
enum class MemoryFault : std::uint8_t { kIoError, kDriveNotReady, kAccessDenied, kShortTransfer };

namespace memory_file_system_detail {

using platform::IoResult;
using platform::OsError;
using Bytes = std::vector<std::uint8_t>;

// What the file system and its files share: the size limit and the failing call.
struct Limits {
  std::uint64_t largest_file = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t refused_write_end = 0;
  std::uint64_t calls = 0;
  std::uint64_t fail_at = 0;  // none when 0
  MemoryFault fault = MemoryFault::kIoError;
  bool fired = false;

  // Counts the call; true when it is the one to fail.
  bool Fails() {
    if (++calls != fail_at) return false;
    fired = true;
    return true;
  }
  OsError FaultError() const {
    switch (fault) {
      case MemoryFault::kDriveNotReady:
        return OsError::kDriveNotReady;
      case MemoryFault::kAccessDenied:
        return OsError::kAccessDenied;
      case MemoryFault::kIoError:
      case MemoryFault::kShortTransfer:
        break;
    }
    return OsError::kOther;
  }
};

class MemoryFile final : public platform::File {
 public:
  MemoryFile(std::shared_ptr<Bytes> bytes, std::shared_ptr<Limits> limits)
      : bytes_(std::move(bytes)), limits_(std::move(limits)) {}

  IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
    if (limits_->Fails()) {
      if (limits_->fault != MemoryFault::kShortTransfer) return {0, limits_->FaultError()};
      dest = dest.first(dest.size() / 2);
    }
    if (offset >= bytes_->size()) return {};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), bytes_->size() - offset));
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
    return {n, OsError::kNone};
  }
  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
    if (limits_->Fails()) {
      if (limits_->fault != MemoryFault::kShortTransfer) return {0, limits_->FaultError()};
      src = src.first(src.size() / 2);
    }
    const std::uint64_t end = offset + src.size();
    if (end > limits_->largest_file || end < offset) {
      if (limits_->refused_write_end == 0) limits_->refused_write_end = end;
      return {0, OsError::kDiskFull};
    }
    if (bytes_->size() < end) bytes_->resize(static_cast<std::size_t>(end));
    std::copy(src.begin(), src.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return {src.size(), OsError::kNone};
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Position() const override { return position_; }
  IoResult Read(std::span<std::uint8_t> dest) override {
    const IoResult read = ReadAt(position_, dest);
    position_ += read.count;
    return read;
  }
  IoResult Write(std::span<const std::uint8_t> src) override {
    const IoResult written = WriteAt(position_, src);
    position_ += written.count;
    return written;
  }
  platform::SizeResult Size() override {
    if (limits_->Fails()) return {0, limits_->FaultError()};
    return {bytes_->size(), OsError::kNone};
  }
  OsError Truncate(std::uint64_t length) override {
    if (limits_->Fails()) return limits_->FaultError();
    if (length > limits_->largest_file) return OsError::kDiskFull;
    bytes_->resize(static_cast<std::size_t>(length));
    return OsError::kNone;
  }
  OsError Flush() override { return Simple(); }
  OsError LockRegion(std::uint64_t, std::uint64_t) override { return Simple(); }
  OsError LockRegionShared(std::uint64_t, std::uint64_t) override { return Simple(); }
  OsError UnlockRegion(std::uint64_t, std::uint64_t) override { return Simple(); }
  OsError Close() override { return Simple(); }

 private:
  // A call that does nothing in memory but may be the one to fail.
  OsError Simple() { return limits_->Fails() ? limits_->FaultError() : OsError::kNone; }

  std::shared_ptr<Bytes> bytes_;
  std::shared_ptr<Limits> limits_;
  std::uint64_t position_ = 0;
};

}  // namespace memory_file_system_detail

class MemoryFileSystem : public platform::FileSystem {
 public:
  using Bytes = memory_file_system_detail::Bytes;

  explicit MemoryFileSystem(bool can_rename = true) : can_rename_(can_rename) {}

  platform::OpenResult Open(std::string_view dos_name, platform::Access,
                            platform::Sharing) override {
    if (limits_->Fails()) return {nullptr, limits_->FaultError()};
    const auto it = files_.find(UpcaseText(dos_name));
    if (it == files_.end()) return {nullptr, platform::OsError::kFileNotFound};
    return {std::make_unique<memory_file_system_detail::MemoryFile>(it->second, limits_),
            platform::OsError::kNone};
  }
  platform::OpenResult CreateNew(std::string_view dos_name) override {
    if (limits_->Fails()) return {nullptr, limits_->FaultError()};
    const std::string key = UpcaseText(dos_name);
    if (files_.count(key) != 0) return {nullptr, platform::OsError::kAlreadyExists};
    auto& bytes = files_[key];
    bytes = std::make_shared<Bytes>();
    ++creates_[key];
    return {std::make_unique<memory_file_system_detail::MemoryFile>(bytes, limits_),
            platform::OsError::kNone};
  }
  platform::OpenResult OpenForAppend(std::string_view dos_name, bool& created) override {
    created = !Exists(dos_name);
    platform::OpenResult opened = created ? CreateNew(dos_name)
                                          : Open(dos_name, platform::Access::kReadWrite,
                                                 platform::Sharing::kCompatibility);
    if (opened.file) opened.file->Seek(files_.at(UpcaseText(dos_name))->size());
    return opened;
  }
  platform::Culprit Explain(std::string_view, platform::OsError) override { return {}; }
  platform::OsError Delete(std::string_view dos_name) override {
    if (limits_->Fails()) return limits_->FaultError();
    return files_.erase(UpcaseText(dos_name)) != 0 ? platform::OsError::kNone
                                                   : platform::OsError::kFileNotFound;
  }
  platform::OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override {
    if (limits_->Fails()) return limits_->FaultError();
    if (!can_rename_) return platform::OsError::kOther;
    const auto it = files_.find(UpcaseText(from_dos_name));
    if (it == files_.end()) return platform::OsError::kFileNotFound;
    auto bytes = it->second;
    files_.erase(it);
    files_[UpcaseText(to_dos_name)] = std::move(bytes);
    return platform::OsError::kNone;
  }
  // Scratch files are made fresh, under their names; there are no locks between processes and
  // no temporary directory to hold a file of no name.
  platform::OpenResult CreateScratch(std::string_view dos_name) override {
    Delete(dos_name);
    return CreateNew(dos_name);
  }
  platform::OpenResult CreateLockedScratch(std::string_view dos_name) override {
    return CreateScratch(dos_name);
  }
  platform::OpenResult CreateAnonymousScratch() override {
    return {nullptr, platform::OsError::kOther};
  }
  platform::ReplacementResult BeginReplacement(std::span<const std::string> dos_names) override {
    return RenamingReplacement::Begin(*this, dos_names);
  }
  // Names lead nowhere on the host.
  std::string HostPath(std::string_view) override { return {}; }

  bool Exists(std::string_view dos_name) const { return files_.count(UpcaseText(dos_name)) != 0; }
  // The bytes of a file; none when it does not exist.
  std::optional<Bytes> Get(std::string_view dos_name) const {
    const auto it = files_.find(UpcaseText(dos_name));
    if (it == files_.end()) return std::nullopt;
    return *it->second;
  }
  // The bytes of a file as a string; empty when it does not exist.
  std::string Contents(std::string_view dos_name) const {
    const auto it = files_.find(UpcaseText(dos_name));
    if (it == files_.end()) return {};
    return std::string(it->second->begin(), it->second->end());
  }
  void Put(std::string_view dos_name, std::span<const std::uint8_t> bytes) {
    files_[UpcaseText(dos_name)] = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  }
  void Put(std::string_view dos_name, std::string_view bytes) {
    files_[UpcaseText(dos_name)] = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  }
  int CreateCount(std::string_view dos_name) const {
    const auto it = creates_.find(UpcaseText(dos_name));
    return it == creates_.end() ? 0 : it->second;
  }
  // The upper-cased names of the files that exist.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files_) names.push_back(name);
    return names;
  }

  // From now on no file may grow beyond `largest` bytes: a write past it fails with kDiskFull,
  // as does a truncation to more.
  void LimitFileSize(std::uint64_t largest) { limits_->largest_file = largest; }
  // The end of the first write refused for going past the limit; 0 while there was none.
  std::uint64_t refused_write_end() const { return limits_->refused_write_end; }

  // Call number `call` (0: none) fails as `fault` says.
  void FailCall(std::uint64_t call, MemoryFault fault) {
    limits_->fail_at = call;
    limits_->fault = fault;
  }
  bool fault_fired() const { return limits_->fired; }

 private:
  bool can_rename_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::map<std::string, int> creates_;
  std::shared_ptr<memory_file_system_detail::Limits> limits_ =
      std::make_shared<memory_file_system_detail::Limits>();
};

}  // namespace joinbul3::testing
