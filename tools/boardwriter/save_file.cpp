// ALLUSERS.DIA, the save file the stations share (the layout is in isam/save_format.h): a new
// one, a consistent one with the change bits a test asks for, and logs composed entry by entry.

#include <algorithm>
#include <stdexcept>

#include "boardwriter/board_writer.h"
#include "isam/index_format.h"
#include "isam/save_format.h"

namespace joinbul3::boardwriter {
namespace {

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> BuildNewSaveFile(std::uint8_t lock_byte) { return {lock_byte}; }

// Lays the file out as the lock byte, the state word at its fixed offset, then one equal-sized
// slot of change bits per station. Everything starts at zero, so a station without an entry in
// `change_bits` has no change pending.
std::vector<std::uint8_t> BuildConsistentSaveFile(const ConsistentSaveFile& file) {
  if (file.key_count < 0 || file.largest_node_count < 0)
    throw std::invalid_argument("key count and node count must not be negative");
  const std::size_t d = static_cast<std::size_t>(isam::SlotSize(file.key_count));
  // Stations count from 0 up to and including the largest node number, so a largest node of 3
  // gives 4 slots.
  const std::size_t stations = static_cast<std::size_t>(file.largest_node_count) + 1;
  std::vector<std::uint8_t> bytes(isam::kSlotAreaOffset + d * stations, 0);
  bytes[0] = file.lock_byte;
  const auto state_word = isam::EncodeLogWord(file.state_word);
  std::copy(state_word.begin(), state_word.end(), bytes.begin() + isam::kStateWordOffset);
  // Bits fill each byte from the lowest up: bit 10 of a slot is mask 0x04 in its second byte. The
  // OR keeps bits set earlier, so a repeated entry changes nothing.
  auto set_bit = [&](std::size_t station, std::size_t bit) {
    bytes[isam::kSlotAreaOffset + d * station + bit / 8] |=
        static_cast<std::uint8_t>(1u << (bit % 8));
  };
  // Each requested bit also sets bit `key_count` + 1 of the same slot. With 2 keys a caller may
  // ask for bits 0 to 2, and bit 3 is set along with them; asking for bit 3 directly throws.
  for (const auto& [station, bit] : file.change_bits) {
    if (station < 0 || static_cast<std::size_t>(station) >= stations || bit < 0 ||
        bit > file.key_count)
      throw std::out_of_range("change bit outside the slot area");
    set_bit(static_cast<std::size_t>(station), static_cast<std::size_t>(bit));
    set_bit(static_cast<std::size_t>(station), static_cast<std::size_t>(file.key_count) + 1);
  }
  return bytes;
}

// The key length is checked before anything is appended, so a rejected page leaves the log as it
// was. Entries stand in the log in call order.
SaveLogBuilder& SaveLogBuilder::Page(const SavedPage& page) {
  if (page.key_length < 0 || page.key_length > 255)
    throw std::invalid_argument("key length must be 0..255");
  const std::vector<std::uint8_t> packed =
      isam::PackPage(page.leftmost_child, page.items, page.key_length);
  Append(bytes_, isam::EncodeSavedPage(page.index_number, page.page_number, packed));
  return *this;
}

SaveLogBuilder& SaveLogBuilder::Header(const SavedHeader& header) {
  Append(bytes_, isam::EncodeSavedHeader(header));
  return *this;
}

// The word goes in unchecked, so the caller decides its value and its place among the entries.
SaveLogBuilder& SaveLogBuilder::Word(std::uint16_t word) {
  Append(bytes_, isam::EncodeLogWord(word));
  return *this;
}

// Both numbers count from 1: index 1 is `indexes[0]`, and page 0 is refused because that record
// holds the index headers.
SavedPage SavedPageFromImage(const DatabaseImage& image, int index, std::int32_t page) {
  const std::size_t offset = IndexPageOffset(image, index, page);
  const IndexLayout& layout = image.indexes[static_cast<std::size_t>(index) - 1];
  const std::size_t page_size = static_cast<std::size_t>(layout.page_size);
  // The offset is compared with the size first because the subtraction is unsigned: an offset of
  // 1200 in a 1000-byte file would wrap to a huge remainder and pass.
  if (page < 1 || offset > image.ix.size() || image.ix.size() - offset < page_size)
    throw std::out_of_range("page outside the index file");
  isam::Page decoded;
  if (!isam::UnpackPage(std::span(image.ix).subspan(offset, page_size), layout.key_length,
                        static_cast<std::uint64_t>(IndexPageRecordCount(image)), decoded)) {
    throw std::out_of_range("page " + std::to_string(page) + " is damaged");
  }
  SavedPage saved;
  saved.index_number = static_cast<std::uint16_t>(index);
  saved.key_length = layout.key_length;
  saved.page_number = page;
  saved.leftmost_child = decoded.leftmost;
  // Keys are copied into strings of their own, so the result outlives the local `decoded`.
  for (std::size_t i = 0; i < decoded.count; ++i) {
    const isam::PageItem& item = decoded.items[i];
    saved.items.push_back({item.reference, item.child, std::string(item.key_view())});
  }
  return saved;
}

}  // namespace joinbul3::boardwriter
