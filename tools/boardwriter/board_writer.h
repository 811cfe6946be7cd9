#pragma once
// Writes boards as the board software would: MAKEWILD.DAT, ALLUSERS.DAT, ALLUSERS.IX (real
// multi-level B-trees) and ALLUSERS.DIA, plus the damaged variants tests need. Every test and the
// demo build their boards with this; no binary fixture is committed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace joinbul3::boardwriter {

// MAKEWILD.DAT: the five fields the program reads; every other byte zero.
struct Config {
  std::string database_dir;  // stored as the counted string at offset 163
  std::uint8_t network_type = 0;
  std::uint8_t save_file_selector = 0;
  std::uint8_t node_number = 0;
  std::uint16_t user_rec_extra_count = 0;
  std::size_t file_size = 5379;  // shorter or longer files for the edge cases
};

struct User {
  std::string name;    // counted string at offset 4; length bytes above 25 run into Detail
  std::string detail;  // counted string at offset 30
  std::uint16_t join_date = 0;  // days since 1 January 1900
  // Key of this user in index 1; default: the name upper-cased with the code page 437 table.
  std::optional<std::string> key;
  // Raw bytes laid over the record after the fields (offset, bytes), for odd records.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> patches;
};

struct Index {
  int key_length = 25;      // 1..30; the page size is 6 + 62 x (key_length + 9)
  bool duplicates = false;
  int items_per_page = 62;  // fill of the built pages, 1..62 (small fills give deep trees)
  // Entries (key, reference). Empty: one entry per user, the user's key, reference = record
  // number. Keys longer than key_length are cut.
  std::vector<std::pair<std::string, std::int32_t>> entries;
  bool use_user_keys = true;  // false: an index with only `entries` (possibly none)
  std::int32_t header_value22 = 0;
};

struct Database {
  std::uint16_t user_rec_extra_count = 0;
  std::optional<std::int32_t> record_length;  // overrides 870 + 4 x N (header and slot size)
  std::vector<User> users;                    // records 1..n in order
  std::vector<std::int32_t> free_slots;       // records that are free: chain written, count set
  std::vector<Index> indexes{Index{}};        // K = number of indexes
  std::array<std::uint8_t, 3> header_bytes_17_to_19{};  // junk the reader must ignore
  std::uint8_t save_flag = 0;                           // header byte 20
  std::optional<std::uint8_t> key_count_byte;           // header byte 16 instead of K
};

struct DatabaseImage {
  std::vector<std::uint8_t> dat;
  std::vector<std::uint8_t> ix;  // empty when K = 0
};

std::vector<std::uint8_t> BuildMakewild(const Config& config);
DatabaseImage BuildDatabase(const Database& database);

// Writes MAKEWILD.DAT into `dir`.
void WriteMakewild(const std::filesystem::path& dir, const Config& config);
// Writes ALLUSERS.DAT and ALLUSERS.IX (when K > 0) into `dir`.
void WriteDatabase(const std::filesystem::path& dir, const Database& database);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

}  // namespace joinbul3::boardwriter
