#pragma once
// The file system of the fuzz targets: files held in memory, so a run is fast and touches no
// disk. Names are found case-insensitively, as DOS does. No file may grow beyond kLargestFile: a
// write past it is refused and noted, so a harness can tell a layer that tried to write far
// outside its files from one that did not, instead of running out of memory.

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
  std::size_t FileCount() const { return files_.size(); }
  // The end of the first write refused for going past kLargestFile; 0 while there was none.
  std::uint64_t refused_write_end() const { return refused_write_end_; }

  platform::OpenResult Open(std::string_view name, platform::Access, platform::Sharing) override {
    const auto it = files_.find(UpcaseText(name));
    if (it == files_.end()) return {nullptr, platform::OsError::kFileNotFound};
    return {std::make_unique<File>(it->second, *this), platform::OsError::kNone};
  }
  platform::OpenResult Create(std::string_view name) override {
    auto& bytes = files_[UpcaseText(name)];
    if (!bytes) bytes = std::make_shared<Bytes>();
    bytes->clear();
    return {std::make_unique<File>(bytes, *this), platform::OsError::kNone};
  }
  platform::OsError Delete(std::string_view name) override {
    return files_.erase(UpcaseText(name)) != 0 ? platform::OsError::kNone
                                               : platform::OsError::kFileNotFound;
  }
  platform::OsError Rename(std::string_view from, std::string_view to) override {
    const auto it = files_.find(UpcaseText(from));
    if (it == files_.end()) return platform::OsError::kFileNotFound;
    auto bytes = it->second;
    files_.erase(it);
    files_[UpcaseText(to)] = std::move(bytes);
    return platform::OsError::kNone;
  }

 private:
  class File final : public platform::File {
   public:
    File(std::shared_ptr<Bytes> bytes, MemoryFiles& owner)
        : bytes_(std::move(bytes)), owner_(owner) {}

    platform::IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
      if (offset >= bytes_->size()) return {};
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), bytes_->size() - offset));
      std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
      return {n, platform::OsError::kNone};
    }
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
      const std::uint64_t end = offset + src.size();
      if (end > kLargestFile || end < offset) {
        if (owner_.refused_write_end_ == 0) owner_.refused_write_end_ = end;
        return {0, platform::OsError::kDiskFull};
      }
      if (bytes_->size() < end) bytes_->resize(static_cast<std::size_t>(end));
      std::copy(src.begin(), src.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
      return {src.size(), platform::OsError::kNone};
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
    platform::SizeResult Size() override { return {bytes_->size(), platform::OsError::kNone}; }
    platform::OsError Truncate(std::uint64_t length) override {
      if (length > kLargestFile) return platform::OsError::kDiskFull;
      bytes_->resize(static_cast<std::size_t>(length));
      return platform::OsError::kNone;
    }
    platform::OsError Flush() override { return platform::OsError::kNone; }
    platform::OsError LockRegion(std::uint64_t, std::uint64_t) override {
      return platform::OsError::kNone;
    }
    platform::OsError UnlockRegion(std::uint64_t, std::uint64_t) override {
      return platform::OsError::kNone;
    }
    platform::OsError Close() override { return platform::OsError::kNone; }

   private:
    std::shared_ptr<Bytes> bytes_;
    MemoryFiles& owner_;
    std::uint64_t position_ = 0;
  };

  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::uint64_t refused_write_end_ = 0;
};

// The layer's lock retries wait through this; a fuzz run never waits.
class NoPause final : public platform::Pause {
 public:
  void Milliseconds(unsigned) override {}
};

}  // namespace joinbul3::fuzz
