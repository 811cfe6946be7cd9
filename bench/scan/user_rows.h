#pragma once
// The board's users as rows for the SQLite side of the benchmark: read from ALLUSERS.DAT in file
// order, each with the key index 1 holds for it, written as SQL for the sqlite3 tool.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace joinbul3::bench {

struct UserRow {
  std::int32_t record = 0;  // slot number in the data file, 1 = the first user
  std::string key;          // the name upper-cased (code page 437) and cut to the key length
  std::string name;
  std::string detail;
  std::uint16_t joined = 0;  // days since 1 January 1900, as the record holds it
  std::size_t padding = 0;   // zero bytes that bring the row up to the record length
};

// The key length of index 1, from its page size in the header of ALLUSERS.IX. Throws
// std::runtime_error when the file is short or the page size fits no key length of 1 to 30.
int IndexOneKeyLength(const std::filesystem::path& ix_path);

// Decodes record `record` (its slot bytes: the record length) into a row.
UserRow DecodeUserRow(std::span<const std::uint8_t> slot, std::int32_t record, int key_length);

// Calls `visit` for every record of `dat_path` in file order (slots 1 to the header's slot count
// less one), reading in blocks so memory stays flat. Throws std::runtime_error when the header is
// implausible or the file is shorter than the header says. Returns the number of rows.
std::int64_t ForEachUserRow(const std::filesystem::path& dat_path, int key_length,
                            const std::function<void(const UserRow&)>& visit);

// One row as an SQL value list: (record,X'key',CAST(X'name' AS TEXT),CAST(X'detail' AS TEXT),
// joined,zeroblob(padding)). Hex literals carry the code page 437 bytes through unchanged.
std::string SqlValues(const UserRow& row);

}  // namespace joinbul3::bench
