/*
 * Builds the three file names of a set from one name: blanks go first, then the split into two
 * bases, then each base gets its extension.
 */
#include "isam/file_names.h"

namespace joinbul3::isam {

std::string ForceExtension(std::string_view base, std::string_view extension) {
  std::string name(base);
  const std::size_t dot = name.rfind('.');
  // "a.b\c" has no dot after its separator, so it becomes "a.b\c.DAT"; "x.old" becomes "x.DAT".
  if (dot != std::string::npos && name.find_first_of("\\/", dot) == std::string::npos) {
    name.resize(dot);
  }
  name += '.';
  name += extension;
  if (name.size() > kFileNameLimit) name.resize(kFileNameLimit);
  return name;
}

SetFileNames DeriveFileNames(std::string_view name) {
  std::string packed;
  // The limit counts blanks too, since the name is cut before they are dropped.
  for (char c : name.substr(0, kSetNameLimit)) {
    if (c != ' ') packed += c;
  }
  std::string data_base = packed;
  std::string index_base = packed;
  if (const std::size_t split = packed.find(';'); split != std::string::npos) {
    data_base = packed.substr(0, split);
    index_base = packed.substr(split + 1);
    if (const std::size_t more = index_base.find(';'); more != std::string::npos) {
      index_base.resize(more);
    }
  }
  return SetFileNames{ForceExtension(data_base, "DAT"), ForceExtension(index_base, "IX"),
                      ForceExtension(data_base, "DIA")};
}

}  // namespace joinbul3::isam
