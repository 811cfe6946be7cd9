#pragma once
// The three file names of a file set, derived from the one name the caller gives.

#include <string>
#include <string_view>

namespace joinbul3::isam {

inline constexpr std::size_t kSetNameLimit = 192;
inline constexpr std::size_t kFileNameLimit = 64;

struct SetFileNames {
  std::string data;   // base name with DAT
  std::string index;  // index base name with IX
  std::string save;   // base name with DIA
};

// Blanks removed; "data;index" splits the two base names (a further ';' and what follows are
// ignored); each extension is forced; each name cut to 64 characters.
SetFileNames DeriveFileNames(std::string_view name);

// `base` with its extension replaced by (or extended with) `extension`. A '.' counts as the start
// of an extension only when no directory separator ('\' or '/') follows it.
std::string ForceExtension(std::string_view base, std::string_view extension);

}  // namespace joinbul3::isam
