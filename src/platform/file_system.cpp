/*
 * Words a file failure for the user: the system's reason, then whatever Explain finds behind it.
 */
#include "platform/file_system.h"

namespace joinbul3::platform {

std::string CulpritWords(const Culprit& culprit) {
  if (culprit.path.empty()) return {};
  std::string words = ": " + culprit.path;
  // Each wording below ends in the owner's name, so without one only the path is given, and the
  // shared-directory note is left out too.
  if (culprit.owner.empty()) return words;
  words += (culprit.link          ? " is a symbolic link of "
             : culprit.second_name ? " is a second name of a file of "
                                   : ", owned by ") +
           culprit.owner;
  if (culprit.shared_directory) words += ", in a directory that others may write";
  return words;
}

std::string FileReason(FileSystem& files, std::string_view dos_name, OsError error) {
  return OsReason(error) + CulpritWords(files.Explain(dos_name, error));
}

}  // namespace joinbul3::platform
