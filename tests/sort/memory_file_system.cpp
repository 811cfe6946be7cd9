/*
 * Keeps each file as a byte vector in a map keyed by upper-cased name and hands out MemoryFile
 * handles that share the vector. What one handle writes is visible at once to the others and to
 * Contents. A handle keeps its vector alive, so it goes on working after Delete or Rename takes
 * the name out of the map. Each handle has its own position, which starts at 0.
 */
#include "sort/memory_file_system.h"

#include <algorithm>

#include "util/text.h"

namespace joinbul3::testing {

using platform::IoResult;
using platform::OpenResult;
using platform::OsError;

namespace {

class MemoryFile : public platform::File {
 public:
  explicit MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}

  IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
    // Nothing is read at or past the end, and the check keeps the unsigned subtraction below from
    // wrapping. In a 10-byte file, 4 bytes asked for at offset 8 give 2.
    if (offset >= bytes_->size()) return {};
    const std::size_t n = std::min<std::size_t>(dest.size(), bytes_->size() - offset);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
    return {n, OsError::kNone};
  }
  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
    // A gap past the old end is filled with zeros: 2 bytes written at offset 6 of a 4-byte file
    // make it 8 long, with bytes 4 and 5 zero.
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
  // A length beyond the end extends the file with zeros; handle positions stay as they are.
  OsError Truncate(std::uint64_t length) override {
    bytes_->resize(length);
    return OsError::kNone;
  }
  OsError Flush() override { return OsError::kNone; }
  // Locks succeed without excluding other handles.
  OsError LockRegion(std::uint64_t, std::uint64_t) override { return OsError::kNone; }
  OsError UnlockRegion(std::uint64_t, std::uint64_t) override { return OsError::kNone; }
  OsError Close() override { return OsError::kNone; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace

// The access and sharing modes are ignored.
OpenResult MemoryFileSystem::Open(std::string_view dos_name, platform::Access,
                                  platform::Sharing) {
  auto it = files_.find(UpcaseText(dos_name));
  if (it == files_.end()) return {nullptr, OsError::kFileNotFound};
  return {std::make_unique<MemoryFile>(it->second), OsError::kNone};
}

OpenResult MemoryFileSystem::Create(std::string_view dos_name) {
  const std::string key = UpcaseText(dos_name);
  auto& bytes = files_[key];
  if (!bytes) bytes = std::make_shared<Bytes>();
  // Emptied in place, so handles already open on the file see it empty too. Put swaps in a new
  // vector instead and leaves them the old bytes.
  bytes->clear();
  ++creates_[key];
  return {std::make_unique<MemoryFile>(bytes), OsError::kNone};
}

OsError MemoryFileSystem::Delete(std::string_view dos_name) {
  return files_.erase(UpcaseText(dos_name)) ? OsError::kNone : OsError::kFileNotFound;
}

OsError MemoryFileSystem::Rename(std::string_view from_dos_name, std::string_view to_dos_name) {
  if (!can_rename_) return FileSystem::Rename(from_dos_name, to_dos_name);
  auto it = files_.find(UpcaseText(from_dos_name));
  if (it == files_.end()) return OsError::kFileNotFound;
  // Copied out first because the erase invalidates the iterator. An existing target is replaced
  // without an error.
  auto bytes = it->second;
  files_.erase(it);
  files_[UpcaseText(to_dos_name)] = std::move(bytes);
  return OsError::kNone;
}

bool MemoryFileSystem::Exists(std::string_view dos_name) const {
  return files_.count(UpcaseText(dos_name)) != 0;
}

std::string MemoryFileSystem::Contents(std::string_view dos_name) const {
  auto it = files_.find(UpcaseText(dos_name));
  if (it == files_.end()) return {};
  return std::string(it->second->begin(), it->second->end());
}

void MemoryFileSystem::Put(std::string_view dos_name, std::string_view bytes) {
  files_[UpcaseText(dos_name)] = std::make_shared<Bytes>(bytes.begin(), bytes.end());
}

// Counts outlive Delete, and Put does not add to them.
int MemoryFileSystem::CreateCount(std::string_view dos_name) const {
  auto it = creates_.find(UpcaseText(dos_name));
  return it == creates_.end() ? 0 : it->second;
}

std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  return names;
}

}  // namespace joinbul3::testing
