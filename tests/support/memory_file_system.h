#pragma once
// A file system held in memory, for sort tests that spill many pages: fast, and it can tell which
// files exist and how often each was created. Names are found case-insensitively, as DOS does.
// Rename can be switched off to stand for a file system without it. Header-only, so the
// benchmarks can use it too.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "util/text.h"

namespace joinbul3::testing {

class MemoryFileSystem : public platform::FileSystem {
 public:
  explicit MemoryFileSystem(bool can_rename = true) : can_rename_(can_rename) {}

  platform::OpenResult Open(std::string_view dos_name, platform::Access access,
                            platform::Sharing sharing) override;
  platform::OpenResult Create(std::string_view dos_name) override;
  platform::OsError Delete(std::string_view dos_name) override;
  platform::OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override;

  bool Exists(std::string_view dos_name) const;
  std::string Contents(std::string_view dos_name) const;  // empty when missing
  void Put(std::string_view dos_name, std::string_view bytes);
  int CreateCount(std::string_view dos_name) const;
  std::vector<std::string> Names() const;  // upper-cased names of the files that exist

 private:
  using Bytes = std::vector<std::uint8_t>;
  bool can_rename_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::map<std::string, int> creates_;
};

namespace memory_file_system_detail {

using platform::IoResult;
using platform::OsError;

class MemoryFile : public platform::File {
 public:
  explicit MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}

  IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
    if (offset >= bytes_->size()) return {};
    const std::size_t n = std::min<std::size_t>(dest.size(), bytes_->size() - offset);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
    return {n, OsError::kNone};
  }
  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
    if (bytes_->size() < offset + src.size()) bytes_->resize(offset + src.size());
    std::copy(src.begin(), src.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return {src.size(), OsError::kNone};
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Position() const override { return position_; }
  IoResult Read(std::span<std::uint8_t> dest) override {
    IoResult r = ReadAt(position_, dest);
    position_ += r.count;
    return r;
  }
  IoResult Write(std::span<const std::uint8_t> src) override {
    IoResult r = WriteAt(position_, src);
    position_ += r.count;
    return r;
  }
  platform::SizeResult Size() override { return {bytes_->size(), OsError::kNone}; }
  OsError Truncate(std::uint64_t length) override {
    bytes_->resize(length);
    return OsError::kNone;
  }
  OsError Flush() override { return OsError::kNone; }
  OsError LockRegion(std::uint64_t, std::uint64_t) override { return OsError::kNone; }
  OsError LockRegionShared(std::uint64_t, std::uint64_t) override { return OsError::kNone; }
  OsError UnlockRegion(std::uint64_t, std::uint64_t) override { return OsError::kNone; }
  OsError Close() override { return OsError::kNone; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace memory_file_system_detail

inline platform::OpenResult MemoryFileSystem::Open(std::string_view dos_name, platform::Access,
                                                   platform::Sharing) {
  auto it = files_.find(UpcaseText(dos_name));
  if (it == files_.end()) return {nullptr, platform::OsError::kFileNotFound};
  return {std::make_unique<memory_file_system_detail::MemoryFile>(it->second),
          platform::OsError::kNone};
}

inline platform::OpenResult MemoryFileSystem::Create(std::string_view dos_name) {
  const std::string key = UpcaseText(dos_name);
  auto& bytes = files_[key];
  if (!bytes) bytes = std::make_shared<Bytes>();
  bytes->clear();
  ++creates_[key];
  return {std::make_unique<memory_file_system_detail::MemoryFile>(bytes), platform::OsError::kNone};
}

inline platform::OsError MemoryFileSystem::Delete(std::string_view dos_name) {
  return files_.erase(UpcaseText(dos_name)) ? platform::OsError::kNone
                                            : platform::OsError::kFileNotFound;
}

inline platform::OsError MemoryFileSystem::Rename(std::string_view from_dos_name,
                                                  std::string_view to_dos_name) {
  if (!can_rename_) return FileSystem::Rename(from_dos_name, to_dos_name);
  auto it = files_.find(UpcaseText(from_dos_name));
  if (it == files_.end()) return platform::OsError::kFileNotFound;
  auto bytes = it->second;
  files_.erase(it);
  files_[UpcaseText(to_dos_name)] = std::move(bytes);
  return platform::OsError::kNone;
}

inline bool MemoryFileSystem::Exists(std::string_view dos_name) const {
  return files_.count(UpcaseText(dos_name)) != 0;
}

inline std::string MemoryFileSystem::Contents(std::string_view dos_name) const {
  auto it = files_.find(UpcaseText(dos_name));
  if (it == files_.end()) return {};
  return std::string(it->second->begin(), it->second->end());
}

inline void MemoryFileSystem::Put(std::string_view dos_name, std::string_view bytes) {
  files_[UpcaseText(dos_name)] = std::make_shared<Bytes>(bytes.begin(), bytes.end());
}

inline int MemoryFileSystem::CreateCount(std::string_view dos_name) const {
  auto it = creates_.find(UpcaseText(dos_name));
  return it == creates_.end() ? 0 : it->second;
}

inline std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  return names;
}

}  // namespace joinbul3::testing
