// ALLUSERS.DAT: the header in slot 0, the users in slots 1..n, the free slots chained (the
// layouts are in isam/data_header.h and isam/user_record.h). A test's damage goes over the
// encoded bytes: junk in header bytes 17 to 19, another byte 16, raw patches over a record.

#include "boardwriter/data_file.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "isam/user_record.h"

namespace joinbul3::boardwriter {
namespace {

// Copies `bytes` to `offset` of `slot`, dropping whatever lies past the slot's end.
void PutClipped(std::span<std::uint8_t> slot, std::size_t offset,
                std::span<const std::uint8_t> bytes) {
  if (offset >= slot.size()) return;
  const std::size_t n = std::min(bytes.size(), slot.size() - offset);
  std::copy_n(bytes.begin(), n, slot.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::int32_t RecordLength(const Database& database) {
  if (database.record_length) return *database.record_length;
  return isam::kUserRecBaseLength + 4 * static_cast<std::int32_t>(database.user_rec_extra_count);
}

void EncodeUserRecord(const User& user, std::span<std::uint8_t> slot) {
  isam::EncodeUserRecord({user.name, user.detail, user.join_date}, slot);
  for (const auto& [offset, bytes] : user.patches) PutClipped(slot, offset, bytes);
}

void PutDataHeader(const isam::DataHeader& header, std::span<std::uint8_t> file) {
  if (file.size() < isam::kDataHeaderSize) {
    throw std::logic_error("data file shorter than its header");
  }
  const auto bytes = isam::EncodeDataHeader(header);
  std::copy(bytes.begin(), bytes.end(), file.begin());
}

std::vector<std::uint8_t> BuildDataFile(const Database& database) {
  const std::int32_t record_length = RecordLength(database);
  std::int32_t last_slot = static_cast<std::int32_t>(database.users.size());
  for (std::int32_t slot : database.free_slots) {
    if (slot < 1) throw std::invalid_argument("free slot numbers start at 1");
    last_slot = std::max(last_slot, slot);
  }
  const std::size_t slot_size = record_length > 0 ? static_cast<std::size_t>(record_length) : 0;
  const std::size_t slot_count = static_cast<std::size_t>(last_slot) + 1;
  std::vector<std::uint8_t> file(std::max(isam::kDataHeaderSize, slot_size * slot_count), 0);
  auto slot = [&](std::size_t n) { return std::span(file).subspan(n * slot_size, slot_size); };

  for (std::size_t i = 0; i < database.users.size(); ++i) EncodeUserRecord(database.users[i], slot(i + 1));
  for (std::size_t i = 0; i < database.free_slots.size(); ++i) {
    const auto link = isam::EncodeChainLink(
        i + 1 < database.free_slots.size() ? database.free_slots[i + 1] : 0);
    PutClipped(slot(static_cast<std::size_t>(database.free_slots[i])), 0, link);
  }

  // The header goes last: with L below 21, record 1 shares bytes with it, and the header is what
  // the file needs in order to open at all.
  isam::DataHeader header;
  header.first_free = database.free_slots.empty() ? 0 : database.free_slots.front();
  header.free_count = static_cast<std::int32_t>(database.free_slots.size());
  header.slot_count = static_cast<std::int32_t>(slot_count);
  header.record_length = record_length;
  header.key_count = static_cast<std::int8_t>(database.indexes.size());
  header.save_flag = database.save_flag;
  PutDataHeader(header, file);
  std::copy(database.header_bytes_17_to_19.begin(), database.header_bytes_17_to_19.end(),
            file.begin() + isam::kDataKeyCountOffset + 1);
  if (database.key_count_byte) file[isam::kDataKeyCountOffset] = *database.key_count_byte;
  return file;
}

}  // namespace joinbul3::boardwriter
