#pragma once
// Scoped fixtures for tests that touch the file system: a fresh directory that disappears with
// its contents, and a change of the current directory that is undone on leaving the scope.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace joinbul3::testing {

// A new, uniquely named directory under the system temporary directory, removed recursively
// (whatever the test left in it) by the destructor.
class ScopedTempDir {
 public:
  ScopedTempDir();
  // Under `parent` instead.
  explicit ScopedTempDir(const std::filesystem::path& parent);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory; the destructor returns to the directory current before.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Whole-file helpers for fixtures: raw bytes in and out, no translation. WriteFileBytes creates or
// replaces the file; ReadFileBytes of a missing file throws.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);
std::string ReadFileBytes(const std::filesystem::path& file);

// The names in `dir` (not below it), sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

}  // namespace joinbul3::testing
