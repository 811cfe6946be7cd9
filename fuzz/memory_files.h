#pragma once
// The file system of the fuzz targets: files held in memory, so a run is fast and touches no
// disk. Names are found case-insensitively, as DOS does. No file may grow beyond kLargestFile: a
// write past it is refused and noted, so a harness can tell a layer that tried to write far
// outside its files from one that did not, instead of running out of memory. One call can be
// made to fail: every call on the file system and on its files counts, from 1.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/pause.h"
#include "util/text.h"

namespace joinbul3::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kLargestFile = 16ull << 20;

// How the failing call fails: with an operating-system error, or (a read or a write) by moving
// only half the bytes asked for.
enum class Fault : std::uint8_t { kIoError, kDriveNotReady, kAccessDenied, kShortTransfer };

class MemoryFiles final : public platform::FileSystem {
 public:
  void Put(std::string_view name, std::span<const std::uint8_t> bytes) {
    files_[UpcaseText(name)] = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  }
  // The bytes of `name`; none when it does not exist.
  std::optional<Bytes> Get(std::string_view name) const {
    const auto it = files_.find(UpcaseText(name));
    if (it == files_.end()) return std::nullopt;
    return *it->second;
  }
  bool Exists(std::string_view name) const { return files_.count(UpcaseText(name)) != 0; }
  // The end of the first write refused for going past kLargestFile; 0 while there was none.
  std::uint64_t refused_write_end() const { return refused_write_end_; }

  // Call number `call` (0: none) fails as `fault` says.
  void FailCall(std::uint64_t call, Fault fault) {
    fail_at_ = call;
    fault_ = fault;
  }
  bool fault_fired() const { return fired_; }

  platform::OpenResult Open(std::string_view name, platform::Access, platform::Sharing) override {
    if (Fails()) return {nullptr, FaultError()};
    const auto it = files_.find(UpcaseText(name));
    if (it == files_.end()) return {nullptr, platform::OsError::kFileNotFound};
    return {std::make_unique<File>(it->second, *this), platform::OsError::kNone};
  }
  platform::OpenResult Create(std::string_view name) override {
    if (Fails()) return {nullptr, FaultError()};
    auto& bytes = files_[UpcaseText(name)];
    if (!bytes) bytes = std::make_shared<Bytes>();
    bytes->clear();
    return {std::make_unique<File>(bytes, *this), platform::OsError::kNone};
  }
  platform::OsError Delete(std::string_view name) override {
    if (Fails()) return FaultError();
    return files_.erase(UpcaseText(name)) != 0 ? platform::OsError::kNone
                                               : platform::OsError::kFileNotFound;
  }
  platform::OsError Rename(std::string_view from, std::string_view to) override {
    if (Fails()) return FaultError();
    const auto it = files_.find(UpcaseText(from));
    if (it == files_.end()) return platform::OsError::kFileNotFound;
    auto bytes = it->second;
    files_.erase(it);
    files_[UpcaseText(to)] = std::move(bytes);
    return platform::OsError::kNone;
  }

 private:
  static constexpr platform::OsError kNone = platform::OsError::kNone;

  class File final : public platform::File {
   public:
    File(std::shared_ptr<Bytes> bytes, MemoryFiles& owner)
        : bytes_(std::move(bytes)), owner_(owner) {}

    platform::IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
      if (owner_.Fails()) {
        if (owner_.fault_ != Fault::kShortTransfer) return {0, owner_.FaultError()};
        dest = dest.first(dest.size() / 2);
      }
      if (offset >= bytes_->size()) return {};
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), bytes_->size() - offset));
      std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
      return {n, kNone};
    }
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
      if (owner_.Fails()) {
        if (owner_.fault_ != Fault::kShortTransfer) return {0, owner_.FaultError()};
        src = src.first(src.size() / 2);
      }
      const std::uint64_t end = offset + src.size();
      if (end > kLargestFile || end < offset) {
        if (owner_.refused_write_end_ == 0) owner_.refused_write_end_ = end;
        return {0, platform::OsError::kDiskFull};
      }
      if (bytes_->size() < end) bytes_->resize(static_cast<std::size_t>(end));
      std::copy(src.begin(), src.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
      return {src.size(), kNone};
    }
    void Seek(std::uint64_t offset) override { position_ = offset; }
    std::uint64_t Position() const override { return position_; }
    platform::IoResult Read(std::span<std::uint8_t> dest) override {
      const platform::IoResult read = ReadAt(position_, dest);
      position_ += read.count;
      return read;
    }
    platform::IoResult Write(std::span<const std::uint8_t> src) override {
      const platform::IoResult written = WriteAt(position_, src);
      position_ += written.count;
      return written;
    }
    platform::SizeResult Size() override {
      if (owner_.Fails()) return {0, owner_.FaultError()};
      return {bytes_->size(), kNone};
    }
    platform::OsError Truncate(std::uint64_t length) override {
      if (owner_.Fails()) return owner_.FaultError();
      if (length > kLargestFile) return platform::OsError::kDiskFull;
      bytes_->resize(static_cast<std::size_t>(length));
      return kNone;
    }
    platform::OsError Flush() override { return owner_.Fails() ? owner_.FaultError() : kNone; }
    platform::OsError LockRegion(std::uint64_t, std::uint64_t) override {
      return owner_.Fails() ? owner_.FaultError() : kNone;
    }
    platform::OsError LockRegionShared(std::uint64_t, std::uint64_t) override {
      return owner_.Fails() ? owner_.FaultError() : kNone;
    }
    platform::OsError UnlockRegion(std::uint64_t, std::uint64_t) override {
      return owner_.Fails() ? owner_.FaultError() : kNone;
    }
    platform::OsError Close() override { return owner_.Fails() ? owner_.FaultError() : kNone; }

   private:
    std::shared_ptr<Bytes> bytes_;
    MemoryFiles& owner_;
    std::uint64_t position_ = 0;
  };

  // Counts the call; true when it is the one to fail.
  bool Fails() {
    if (++calls_ != fail_at_) return false;
    fired_ = true;
    return true;
  }
  platform::OsError FaultError() const {
    switch (fault_) {
      case Fault::kDriveNotReady:
        return platform::OsError::kDriveNotReady;
      case Fault::kAccessDenied:
        return platform::OsError::kAccessDenied;
      case Fault::kIoError:
      case Fault::kShortTransfer:
        break;
    }
    return platform::OsError::kOther;
  }

  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::uint64_t refused_write_end_ = 0;
  std::uint64_t calls_ = 0;
  std::uint64_t fail_at_ = 0;
  Fault fault_ = Fault::kIoError;
  bool fired_ = false;
};

// The layer's lock retries wait through this; a fuzz run never waits.
class NoPause final : public platform::Pause {
 public:
  void Milliseconds(unsigned) override {}
};

}  // namespace joinbul3::fuzz
