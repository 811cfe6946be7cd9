#pragma once
// Updates of another station that a crash may cut short after any one of their writes, for the
// tests that meet such a board with the reader (the scan, the real program), and the views of a
// board those tests compare.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boardstation/board_check.h"
#include "boardstation/station.h"
#include "boardwriter/board_writer.h"

namespace joinbul3::boardstation::test {

// One update, and the users of the board once it is done.
struct CutShortUpdate {
  const char* what;
  std::vector<boardwriter::User> after;
  std::function<OperationResult(Station&)> update;
  std::optional<std::int32_t> deleted_record;  // the record a delete frees
};

// On a board of `users` (records 1 to n): the insert of `added`, the delete of
// users[victim] and the update of its Detail in place.
inline std::vector<CutShortUpdate> CutShortUpdates(const std::vector<boardwriter::User>& users,
                                                   const boardwriter::User& added,
                                                   std::size_t victim) {
  const std::string key = KeyOf(users.at(victim));
  std::vector<CutShortUpdate> updates;
  updates.push_back({"an insert that grows the tree", users,
                     [added](Station& station) { return station.InsertUser(added); },
                     std::nullopt});
  updates.back().after.push_back(added);
  updates.push_back({"a delete", users,
                     [key](Station& station) { return station.DeleteUser(key); },
                     static_cast<std::int32_t>(victim) + 1});
  updates.back().after.erase(updates.back().after.begin() + static_cast<std::ptrdiff_t>(victim));
  updates.push_back({"an update in place", users,
                     [key](Station& station) {
                       return station.UpdateDetail(key, "Moved to the coast");
                     },
                     std::nullopt});
  updates.back().after[victim].detail = "Moved to the coast";
  return updates;
}

// The users in the order of their keys, as index 1 holds them.
inline std::vector<boardwriter::User> InKeyOrder(std::vector<boardwriter::User> users) {
  std::sort(users.begin(), users.end(), [](const boardwriter::User& a,
                                           const boardwriter::User& b) {
    return KeyOf(a) < KeyOf(b);
  });
  return users;
}

// The data and index files of the board in `dir`, without its save file.
inline BoardImage FilesOf(const std::filesystem::path& dir) {
  BoardImage image = ReadImage(dir);
  image.dia.clear();
  return image;
}

}  // namespace joinbul3::boardstation::test
