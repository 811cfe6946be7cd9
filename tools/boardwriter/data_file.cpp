// ALLUSERS.DAT: slots of L bytes; slot 0 holds the header, slots 1..n the records.
//
// Header, 21 bytes at offset 0:
// Offset  Width     Meaning
//      0  4 signed  first free slot (head of the free chain), 0 when none
//      4  4 signed  number of free slots
//      8  4 signed  slot count of the file (slot 0 included)
//     12  4 signed  record length L
//     16  4 signed  key count K (readers take only byte 16, as a signed byte)
//     20  1         save flag, 0 when the set was left consistent
//
// User record fields written (offsets inside the slot):
//      4  counted string  Name; a length above 25 runs on into Detail, as on the board
//     30  counted string  Detail
//    808  2 unsigned      JoinDate, days since 1 January 1900
// A free slot holds the number of the next free slot (0 at the end) in its first 4 bytes.

#include "boardwriter/data_file.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "util/le_codec.h"

namespace joinbul3::boardwriter {
namespace {

constexpr std::size_t kNameOffset = 4;
constexpr std::size_t kDetailOffset = 30;
constexpr std::size_t kJoinDateOffset = 808;
constexpr std::int32_t kBaseRecordLength = 870;

// Copies `bytes` to `offset` of `slot`, dropping whatever lies past the slot's end.
void PutClipped(std::span<std::uint8_t> slot, std::size_t offset,
                std::span<const std::uint8_t> bytes) {
  if (offset >= slot.size()) return;
  const std::size_t n = std::min(bytes.size(), slot.size() - offset);
  std::copy_n(bytes.begin(), n, slot.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A counted string with its true length byte (at most 255), cut only by the slot's end.
void PutCounted(std::span<std::uint8_t> slot, std::size_t offset, std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  const std::uint8_t length_byte = static_cast<std::uint8_t>(length);
  PutClipped(slot, offset, std::span(&length_byte, 1));
  PutClipped(slot, offset + 1,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), length));
}

}  // namespace

std::int32_t RecordLength(const Database& database) {
  if (database.record_length) return *database.record_length;
  return kBaseRecordLength + 4 * static_cast<std::int32_t>(database.user_rec_extra_count);
}

void EncodeUserRecord(const User& user, std::span<std::uint8_t> slot) {
  // Detail first, then Name: a long name overwrites the start of Detail.
  PutCounted(slot, kDetailOffset, user.detail);
  PutCounted(slot, kNameOffset, user.name);
  if (slot.size() >= kJoinDateOffset + 2) StoreU16LE(slot.data() + kJoinDateOffset, user.join_date);
  for (const auto& [offset, bytes] : user.patches) PutClipped(slot, offset, bytes);
}

void EncodeDataHeader(const DataHeader& header, std::span<std::uint8_t> file) {
  if (file.size() < kDataHeaderSize) throw std::logic_error("data file shorter than its header");
  std::uint8_t* p = file.data();
  StoreI32LE(p + 0, header.first_free);
  StoreI32LE(p + 4, header.free_count);
  StoreI32LE(p + 8, header.slot_count);
  StoreI32LE(p + 12, header.record_length);
  StoreI32LE(p + 16, header.key_count);
  std::copy(header.bytes_17_to_19.begin(), header.bytes_17_to_19.end(), p + 17);
  if (header.key_count_byte) p[16] = *header.key_count_byte;
  p[20] = header.save_flag;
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
  std::vector<std::uint8_t> file(std::max(kDataHeaderSize, slot_size * slot_count), 0);
  auto slot = [&](std::size_t n) { return std::span(file).subspan(n * slot_size, slot_size); };

  for (std::size_t i = 0; i < database.users.size(); ++i) EncodeUserRecord(database.users[i], slot(i + 1));
  for (std::size_t i = 0; i < database.free_slots.size(); ++i) {
    std::array<std::uint8_t, 4> link{};
    StoreI32LE(link.data(), i + 1 < database.free_slots.size() ? database.free_slots[i + 1] : 0);
    PutClipped(slot(static_cast<std::size_t>(database.free_slots[i])), 0, link);
  }

  // The header goes last: with L below 21, record 1 shares bytes with it, and the header is what
  // the file needs in order to open at all.
  DataHeader header;
  header.first_free = database.free_slots.empty() ? 0 : database.free_slots.front();
  header.free_count = static_cast<std::int32_t>(database.free_slots.size());
  header.slot_count = static_cast<std::int32_t>(slot_count);
  header.record_length = record_length;
  header.key_count = static_cast<std::int32_t>(database.indexes.size());
  header.bytes_17_to_19 = database.header_bytes_17_to_19;
  header.save_flag = database.save_flag;
  header.key_count_byte = database.key_count_byte;
  EncodeDataHeader(header, file);
  return file;
}

}  // namespace joinbul3::boardwriter
