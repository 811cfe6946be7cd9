/*
 * Turns the user data file into rows for SQLite. A caller takes the key length from the index
 * header with IndexOneKeyLength and passes it to ForEachUserRow, which decodes each slot through
 * DecodeUserRow and hands the row to a callback; SqlValues then renders such a row as SQL text.
 * Open failures, short files and implausible headers end in std::runtime_error.
 */
#include "scan/user_rows.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "isam/data_header.h"
#include "isam/index_format.h"
#include "isam/user_record.h"
#include "util/text.h"

namespace joinbul3::bench {
namespace {

constexpr std::size_t kBlockRecords = 1024;

// The count check matters because a short read leaves the tail of the buffer zeroed, which would
// otherwise be decoded as header fields.
std::vector<std::uint8_t> ReadPrefix(std::ifstream& in, const std::filesystem::path& path,
                                     std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size))
    throw std::runtime_error(path.string() + " is shorter than its header");
  return bytes;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0x81 would be negative and index before kDigits; as
    // unsigned it gives 8 and 1.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

}  // namespace

int IndexOneKeyLength(const std::filesystem::path& ix_path) {
  std::ifstream in(ix_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + ix_path.string());
  const std::vector<std::uint8_t> bytes = ReadPrefix(in, ix_path, isam::kIndexHeaderSize);
  const isam::IndexHeader header =
      isam::DecodeIndexHeader(std::span(bytes).first<isam::kIndexHeaderSize>());
  int key_length = 0;
  if (isam::CheckPageSize(header.page_size, key_length) == isam::PageSizeCheck::kOk) {
    return key_length;
  }
  throw std::runtime_error(ix_path.string() + ": page size " + std::to_string(header.page_size) +
                           " fits no key length");
}

UserRow DecodeUserRow(std::span<const std::uint8_t> slot, std::int32_t record, int key_length) {
  UserRow row;
  row.record = record;
  const isam::UserFields fields = isam::DecodeUserRecord(slot);
  row.name = std::string(fields.name);
  row.detail = std::string(fields.detail);
  row.joined = fields.join_date;
  row.key = UpcaseText(row.name);
  // A name shorter than the key length keeps its own length, since min never lets resize grow the
  // key; a negative key_length counts as 0 and gives an empty key.
  row.key.resize(std::min(row.key.size(), static_cast<std::size_t>(std::max(key_length, 0))));
  const std::size_t used = row.key.size() + row.name.size() + row.detail.size() + 2;
  // Sizes are unsigned, so the comparison keeps an oversized row from wrapping to a huge padding.
  // With a 100-byte slot, key 8, name 8 and detail 10, used is 28 and padding 72.
  row.padding = slot.size() > used ? slot.size() - used : 0;
  return row;
}

std::int64_t ForEachUserRow(const std::filesystem::path& dat_path, int key_length,
                            const std::function<void(const UserRow&)>& visit) {
  std::ifstream in(dat_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + dat_path.string());
  const std::vector<std::uint8_t> bytes = ReadPrefix(in, dat_path, isam::kDataHeaderSize);
  const isam::DataHeader header =
      isam::DecodeDataHeader(std::span(bytes).first<isam::kDataHeaderSize>());
  const std::int32_t slots = header.slot_count;
  const std::int32_t length = header.record_length;
  if (length < static_cast<std::int32_t>(isam::kUserRecBaseLength) ||
      length > static_cast<std::int32_t>(isam::kUserRecBufferSize) || slots < 1)
    throw std::runtime_error(dat_path.string() + ": record length " + std::to_string(length) +
                             " or slot count " + std::to_string(slots) + " implausible");
  const auto record_length = static_cast<std::size_t>(length);
  // The seek is absolute, so it skips slot 0 whatever the header read consumed; slot n starts at n
  // * record_length.
  in.seekg(static_cast<std::streamoff>(record_length));
  std::vector<std::uint8_t> block;
  std::int64_t rows = 0;
  // With 2500 slots the blocks start at 1, 1025 and 2049 and hold 1024, 1024 and 451 records; a
  // slot count of 1 visits nothing.
  for (std::int32_t first = 1; first < slots;) {
    const std::int32_t count =
        std::min<std::int32_t>(static_cast<std::int32_t>(kBlockRecords), slots - first);
    block.resize(static_cast<std::size_t>(count) * record_length);
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    // A short block throws before its own rows are visited, but rows of earlier blocks have
    // already reached the callback.
    if (in.gcount() != static_cast<std::streamsize>(block.size()))
      throw std::runtime_error(dat_path.string() + " ends before slot " +
                               std::to_string(slots - 1));
    for (std::int32_t i = 0; i < count; ++i) {
      const auto slot = std::span<const std::uint8_t>(block).subspan(
          static_cast<std::size_t>(i) * record_length, record_length);
      visit(DecodeUserRow(slot, first + i, key_length));
      ++rows;
    }
    first += count;
  }
  return rows;
}

// Hex also keeps quotes in a name from ending the literal: a key of AB becomes X'4142'. The key
// stays a blob, while name and detail are cast to text.
std::string SqlValues(const UserRow& row) {
  std::string out = "(" + std::to_string(row.record) + ",X'";
  AppendHex(out, row.key);
  out += "',CAST(X'";
  AppendHex(out, row.name);
  out += "' AS TEXT),CAST(X'";
  AppendHex(out, row.detail);
  out += "' AS TEXT)," + std::to_string(row.joined) + ",zeroblob(" + std::to_string(row.padding) +
         "))";
  return out;
}

}  // namespace joinbul3::bench
