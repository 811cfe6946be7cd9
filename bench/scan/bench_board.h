#pragma once
// The generated boards the scan benchmark times, kept between runs in BUILD/bench-boards/USERS:
// the board from `boardwriter generate` (USERS users, USERS / 20 of them new this month) and its
// SQLite twin, each made once and reused while the month they were made for lasts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace joinbul3::bench {

struct BenchMonth {
  int year = 0;
  unsigned month = 0;
  std::uint16_t cutoff = 0;  // its first day, in days since 1 January 1900
  std::string Stamp() const;  // "YYYY-MM"
};

// This month by the local clock, as joinbul3 reads it.
BenchMonth CurrentMonth();

struct BenchBoard {
  std::filesystem::path dir;
  std::filesystem::path database;  // the SQLite twin
  std::int64_t users = 0;
  std::int64_t new_users = 0;
};

// Bytes the board and its SQLite twin take for `users` users, a generous estimate.
std::uintmax_t EstimatedBytes(std::int64_t users);

// The board of `users` users, generated (with progress lines) when it is missing or was made for
// another month. Empty, after a line saying why, when the disk has less than twice the estimate
// free. Throws std::runtime_error when generating fails.
std::optional<BenchBoard> PrepareBoard(const std::filesystem::path& build_dir, std::int64_t users,
                                       const BenchMonth& month);

}  // namespace joinbul3::bench
