#pragma once
// A file system held in memory, for sort tests that spill many pages: fast, and it can tell which
// files exist and how often each was created. Names are found case-insensitively, as DOS does.
// Rename can be switched off to stand for a file system without it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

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

}  // namespace joinbul3::testing
