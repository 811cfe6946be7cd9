#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "util/text.h"

namespace joinbul3::platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Lookup {
  std::optional<std::string> name;  // empty: no such entry
  OsError error = OsError::kNone;   // the directory could not be searched
};

// The entry of `dir` that DOS would take for `name`: the exact name when it exists, else the
// byte-wise smallest entry whose upper-cased name equals the upper-cased `name`.
Lookup FindEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  if (::lstat(JoinPath(dir, name).c_str(), &st) == 0) return Lookup{name};

  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) {
    // A directory that may be searched but not listed offers exact names only. Any other
    // failure (no descriptor left, say) must not pass for a missing name.
    if (errno == EACCES) return Lookup{};
    return Lookup{std::nullopt, OsErrorFromErrno(errno)};
  }
  const std::string wanted = UpcaseText(name);
  std::optional<std::string> best;
  // readdir gives null at the end and on an error; only errno tells them apart. A listing cut
  // short must not pass for "no match": a file created then would sit beside the real one.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string candidate = entry->d_name;
    errno = 0;
    if (candidate == "." || candidate == "..") continue;
    if (UpcaseText(candidate) != wanted) continue;
    // std::string compares as unsigned bytes, so this is the byte-wise order.
    if (!best || candidate < *best) best = candidate;
  }
  const int listing_error = errno;
  ::closedir(handle);
  if (listing_error != 0) return Lookup{std::nullopt, OsErrorFromErrno(listing_error)};
  return Lookup{best};
}

}  // namespace

MappedPath DosPathMapper::Map(std::string_view dos_name) const {
  MappedPath result;
  // A DOS name is a zero-terminated string: nothing behind a NUL byte belongs to it.
  if (const auto nul = dos_name.find('\0'); nul != std::string_view::npos) {
    dos_name = dos_name.substr(0, nul);
  }

  std::string base;  // empty: the current directory
  if (dos_name.size() >= 2 && dos_name[1] == ':' && IsAsciiLetter(dos_name[0])) {
    const char letter = static_cast<char>(UpcaseChar(static_cast<unsigned char>(dos_name[0])));
    const std::optional<std::string> dir = env_.Get(std::string("JOINBUL3_DRIVE_") + letter);
    if (!dir || dir->empty()) {
      result.error = OsError::kPathNotFound;
      return result;
    }
    // The drive's directory is a host path and is taken as written. "C:X" and "C:\X" both name
    // X in that directory: there is no current directory per drive on this host.
    base = *dir;
    dos_name.remove_prefix(2);
  } else if (!dos_name.empty() && IsSeparator(dos_name.front())) {
    base = "/";
  }

  std::vector<std::string> components;
  std::size_t pos = 0;
  while (pos < dos_name.size()) {
    std::size_t end = pos;
    while (end < dos_name.size() && !IsSeparator(dos_name[end])) ++end;
    // Empty components (doubled or trailing separators) name nothing and are skipped.
    if (end > pos) components.emplace_back(dos_name.substr(pos, end - pos));
    pos = end + 1;
  }

  if (components.empty()) {
    result.host_path = base.empty() ? "." : base;
    result.exists = IsDirectory(base);
    if (!result.exists) result.error = OsError::kPathNotFound;
    return result;
  }
  if (!IsDirectory(base)) {
    result.host_path = base;
    result.error = OsError::kPathNotFound;
    return result;
  }

  std::string path = base;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const Lookup lookup = FindEntry(path, components[i]);
    if (lookup.error != OsError::kNone) {
      result.host_path = path;
      result.error = lookup.error;
      return result;
    }
    const std::optional<std::string>& found = lookup.name;
    path = JoinPath(path, found ? *found : components[i]);
    if (last) {
      result.exists = found.has_value();
    } else if (!found || !IsDirectory(path)) {
      result.host_path = path;
      result.error = OsError::kPathNotFound;
      return result;
    }
  }
  result.host_path = path;
  return result;
}

}  // namespace joinbul3::platform
