#pragma once
// Boards for people and benchmarks: a small demo board with readable names, and large generated
// boards written in streaming pieces.

#include <cstdint>
#include <filesystem>

#include "boardwriter/board_writer.h"

namespace joinbul3::boardwriter {

// Days since 1 January 1900 of a civil date; throws std::out_of_range outside the board's
// 16-bit range (1 January 1900 to 6 June 2079).
std::uint16_t BoardDate(int year, unsigned month, unsigned day);

// A few hundred users with code page 437 names and towns as Detail; a few dozen of them joined in
// `month` of `year`, on days spread from the 1st to `last_day` (0: the month's last day), the
// rest earlier. One index by name.
Database MakeDemoDatabase(int year, unsigned month, unsigned last_day = 0);
// MAKEWILD.DAT (empty DatabaseDir) and the demo database.
void WriteDemoBoard(const std::filesystem::path& dir, int year, unsigned month,
                    unsigned last_day = 0);

struct GenerateOptions {
  std::int64_t users = 0;
  std::int64_t new_users = 0;  // joined in the given month, spread evenly over the records
  int year = 0;
  unsigned month = 0;
  int key_length = 25;
  // In every ten slots about this many hold a user deleted since: the record keeps its bytes
  // but for its first four (the free chain's link), the slot is on the free chain (last deleted
  // first) and in no index. With `leave_out_deleted` the deleted users are not written at all:
  // the board of the same live users, as a rebuild would leave it.
  int deleted_per_ten = 0;
  bool leave_out_deleted = false;
};

// MAKEWILD.DAT and a database of `users` records, built without holding the data file in memory.
void WriteGeneratedBoard(const std::filesystem::path& dir, const GenerateOptions& options);

}  // namespace joinbul3::boardwriter
