#pragma once
// The SQLite side of the benchmark: a database of the board's users, written once beside the
// board with the sqlite3 tool, and the question the scan answers, asked of it.
//
// One table in the data file's order, an index on index 1's key, rows padded with a blob to the
// record length so both sides read the same volume:
//   users(record INTEGER PRIMARY KEY, key BLOB, name TEXT, detail TEXT, joined INTEGER, pad BLOB)
//   by_key ON users(key)
// The question reads every row in key order through by_key (the table row, not the index
// alone, since name, detail and joined are not in the index) and keeps those that joined on or
// after the cutoff.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace joinbul3::bench {

inline constexpr const char* kSqliteTool = "sqlite3";

// Writes `db_path` from the board in `board_dir` (ALLUSERS.DAT, ALLUSERS.IX): into a temporary
// name first, renamed when complete, so an interrupted build is never taken for a database.
// Prints progress lines. Throws std::runtime_error on failure. Returns the row count.
std::int64_t WriteUserDatabase(const std::filesystem::path& board_dir,
                               const std::filesystem::path& db_path);

// SQL of the question for join dates from `cutoff` (days since 1 January 1900), with
// `mmap_size` bytes of memory mapping (0: reads through the page cache with read calls).
std::string QuestionSql(std::uint16_t cutoff, std::int64_t mmap_size);

// The command line that asks the question of `db_path`.
std::vector<std::string> QuestionCommand(const std::filesystem::path& db_path,
                                         std::uint16_t cutoff, std::int64_t mmap_size);

// What sqlite3 prints for `sql` on `db_path` (read-only), run in `scratch_dir`. Throws on failure.
std::string AskSqlite(const std::filesystem::path& scratch_dir,
                      const std::filesystem::path& db_path, const std::string& sql);

// Throws std::runtime_error unless the plan of the question walks by_key and reads the table
// row (no covering index, no sort of its own).
void CheckQuestionPlan(const std::filesystem::path& scratch_dir,
                       const std::filesystem::path& db_path, std::uint16_t cutoff);

}  // namespace joinbul3::bench
