#pragma once
// MAKEWILD.DAT, the board's configuration: one 5379-byte record of which five fields are used.
//
// Offset  Width       Field               Meaning
//    163  1 + length  DatabaseDir         counted string: prefix of the database files, "" = here
//    380  1           NetworkType         0 no network; 1, 2 networked (shared open)
//    381  1           SaveFileSelector    2 opens the database in save mode
//    794  1           NodeNumber          this station's node, 0 to 250 accepted
//    803  2           UserRecExtraCount   N: user records are 870 + 4 x N bytes
// Every other byte is opaque.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"

namespace joinbul3::userdb {

inline constexpr char kConfigFileName[] = "MAKEWILD.DAT";
inline constexpr std::size_t kConfigRecSize = 5379;
inline constexpr std::size_t kDatabaseDirOffset = 163;
inline constexpr std::size_t kDatabaseDirCapacity = 380 - 163 - 1;  // 216 characters fit
inline constexpr std::size_t kNetworkTypeOffset = 380;
inline constexpr std::size_t kSaveFileSelectorOffset = 381;
inline constexpr std::size_t kNodeNumberOffset = 794;
inline constexpr std::size_t kUserRecExtraCountOffset = 803;

struct ConfigRec {
  std::string database_dir;  // DatabaseDir as stored (blanks and case kept)
  std::uint8_t network_type = 0;
  std::uint8_t save_file_selector = 0;
  std::uint8_t node_number = 0;
  std::uint16_t user_rec_extra_count = 0;
};

// Decodes the fields from the record's bytes; bytes not present count as zeros.
ConfigRec DecodeConfigRec(std::span<const std::uint8_t> bytes);
// A whole record with the five fields and every other byte zero; DatabaseDir is cut to the 216
// characters its field holds.
std::array<std::uint8_t, kConfigRecSize> EncodeConfigRec(const ConfigRec& config);

// Reads MAKEWILD.DAT from the current directory. A missing or short file leaves the unread bytes
// zero (current directory, no network, node 0, N = 0); nothing is reported. A file that is there
// but cannot be opened or read sets `error`: its fields are then unknown, and a run on zeros in
// their place could open a shared database as if it were not shared. `missing`, where given,
// says whether there was no file at all (so a failure to find the database can say where it was
// looked for).
ConfigRec ReadConfigRec(platform::FileSystem& files, platform::OsError& error,
                        bool* missing = nullptr);

}  // namespace joinbul3::userdb
