/*
 * Builds the users database by streaming SQL text into a sqlite3 child, and composes the query
 * that is later timed against it. WriteUserDatabase pulls rows from ForEachUserRow, turns each
 * into a value list and writes it down the pipe, so the table is not held in this process's
 * memory. The file gets its final name only after the tool has exited with status 0.
 * CheckQuestionPlan explains the same SELECT that QuestionCommand runs, so both depend on
 * QuestionSql.
 */
#include "scan/sqlite_board.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "scan/child_run.h"
#include "scan/user_rows.h"
#include "util/le_codec.h"

namespace joinbul3::bench {
namespace {

// Bounds the length of a single INSERT statement, which sqlite3 must take in whole before running
// it.
constexpr int kRowsPerInsert = 500;

// The page size has to be set before the first table is created. Journal and syncing can be off
// because a build cut short is left under the partial name and thrown away. BEGIN puts all the
// rows in one transaction.
constexpr const char* kSchema =
    "PRAGMA page_size=4096;\n"
    "PRAGMA journal_mode=OFF;\n"
    "PRAGMA synchronous=OFF;\n"
    "CREATE TABLE users(record INTEGER PRIMARY KEY, key BLOB NOT NULL, name TEXT NOT NULL,"
    " detail TEXT NOT NULL, joined INTEGER NOT NULL, pad BLOB NOT NULL);\n"
    "BEGIN;\n";

// The stream is buffered, so a child that has stopped may show up as a short write several calls
// later.
void Put(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    throw std::runtime_error("writing to sqlite3 failed (did it stop?)");
}

}  // namespace

std::int64_t WriteUserDatabase(const std::filesystem::path& board_dir,
                               const std::filesystem::path& db_path) {
  const int key_length = IndexOneKeyLength(board_dir / "ALLUSERS.IX");
  const std::filesystem::path partial = db_path.string() + ".partial";
  // A leftover from an interrupted build would already contain the table, and CREATE TABLE would
  // fail on it.
  std::filesystem::remove(partial);
  std::int64_t expected = 0;
  {
    // Slot count less the header slot, for the progress lines only.
    std::ifstream dat(board_dir / "ALLUSERS.DAT", std::ios::binary);
    std::uint8_t header[12] = {};
    dat.read(reinterpret_cast<char*>(header), sizeof header);
    // If the header cannot be read, the zeroed bytes give -1, which merely turns the progress
    // lines off.
    expected = static_cast<std::int64_t>(LoadI32LE(header + 8)) - 1;
  }
  PipedChild sqlite({kSqliteTool, "-batch", "-bail", partial.string()});
  Put(sqlite.input(), kSchema);
  std::int64_t rows = 0;
  std::int64_t next_report = expected / 4;
  const std::int64_t written = ForEachUserRow(board_dir / "ALLUSERS.DAT", key_length,
                                              [&](const UserRow& row) {
    // Each separator goes before its row: row 0 opens the first INSERT, rows 1 to 499 follow a
    // comma, and row 500 ends that statement and opens the next.
    Put(sqlite.input(), (rows % kRowsPerInsert == 0 ? (rows == 0 ? "INSERT INTO users VALUES\n"
                                                                 : ";\nINSERT INTO users VALUES\n")
                                                    : ",\n") + SqlValues(row));
    ++rows;
    // With 1,000,000 users, lines appear at 250,000, 500,000 and 750,000; the last comparison
    // suppresses one at the very end.
    if (expected >= 400000 && rows == next_report && rows < expected) {
      std::printf("  SQLite rows: %lld of %lld\n", static_cast<long long>(rows),
                  static_cast<long long>(expected));
      std::fflush(stdout);
      next_report += expected / 4;
    }
  });
  // The last INSERT is still open unless there were no rows, in which case a lone semicolon is not
  // needed. Creating the index after the load lets SQLite sort the keys once instead of updating
  // the tree for each row.
  Put(sqlite.input(), std::string(written > 0 ? ";\n" : "") +
                          "COMMIT;\nCREATE INDEX by_key ON users(key);\n");
  const int status = sqlite.Finish();
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    throw std::runtime_error("sqlite3 writing " + partial.string() + " ended with " +
                             DescribeStatus(status));
  std::filesystem::rename(partial, db_path);
  return written;
}

// INDEXED BY makes SQLite reject the statement if by_key cannot be used, rather than quietly
// choosing another plan.
std::string QuestionSql(std::uint16_t cutoff, std::int64_t mmap_size) {
  return "PRAGMA mmap_size=" + std::to_string(mmap_size) +
         ";\nSELECT name, detail, joined FROM users INDEXED BY by_key WHERE joined >= " +
         std::to_string(cutoff) + " ORDER BY key;\n";
}

std::vector<std::string> QuestionCommand(const std::filesystem::path& db_path,
                                         std::uint16_t cutoff, std::int64_t mmap_size) {
  return {kSqliteTool, "-batch", "-bail", "-readonly", db_path.string(),
          QuestionSql(cutoff, mmap_size)};
}

std::string AskSqlite(const std::filesystem::path& scratch_dir,
                      const std::filesystem::path& db_path, const std::string& sql) {
  return CaptureOutput(scratch_dir,
                       {kSqliteTool, "-batch", "-bail", "-readonly", db_path.string(), sql});
}

void CheckQuestionPlan(const std::filesystem::path& scratch_dir,
                       const std::filesystem::path& db_path, std::uint16_t cutoff) {
  std::string sql = QuestionSql(cutoff, 0);
  sql = "EXPLAIN QUERY PLAN " + sql.substr(sql.find("SELECT"));
  const std::string plan = AskSqlite(scratch_dir, db_path, sql);
  // A line such as "SCAN users USING INDEX by_key" passes. "USE TEMP B-TREE FOR ORDER BY" fails,
  // since it means the rows are sorted separately instead of coming out in index order.
  if (plan.find("USING INDEX by_key") == std::string::npos ||
      plan.find("COVERING") != std::string::npos || plan.find("TEMP B-TREE") != std::string::npos)
    throw std::runtime_error("the question's plan does not walk by_key row by row:\n" + plan);
}

}  // namespace joinbul3::bench
