/*
 * Makes and removes the directories tests work in, switches the current directory and moves whole
 * files between disk and strings. Constructors and helpers throw when the file system refuses,
 * while both destructors pass an error code and drop it, since an exception leaving a destructor
 * ends the program.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace joinbul3::testing {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() : ScopedTempDir(fs::temp_directory_path()) {}

ScopedTempDir::ScopedTempDir(const fs::path& parent) {
  std::string pattern = (parent / "joinbul3-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so the string must be writable, and
  // afterwards it names the real directory that canonical() resolves.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // Canonical, so that tests comparing host paths see the same spelling as getcwd().
  path_ = fs::canonical(pattern);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // A test may have left read-only directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory() follows links, so without the second test a link to a directory elsewhere
    // would have its target's permissions changed. The permissions are added before the iterator's
    // increment, which needs them to descend.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

// The old directory is saved before the change; if the change throws, no destructor runs and none
// is needed.
ScopedCurrentDir::ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + file.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so tests can compare whole lists only after this
  // sort.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace joinbul3::testing
