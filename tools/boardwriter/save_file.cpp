// ALLUSERS.DIA, the save file the stations share.
//
// New: the single lock byte.
// Consistent:
// Offset     Width  Meaning
//      0     1      lock byte (locked, never interpreted)
//      1     2      state word 2000
//  3 + d*s   d      change bits of station s, s = 0..largest node count; d = ((K + 1) div 8) + 1
// Interrupted: from offset 1 a log of entries, each led by a 16-bit word:
//   C (1..62)  saved page: index number (2), 2 unused, C packed items of that index, page number
//              (4), leftmost child (4)
//   1000       saved header, 32 bytes:
//                0 file number (2)  2 first free  6 free count  10 slot count  14 L or page size
//               18 key count (1, data file) or root (4, index)  22 duplicates flag (1)
//               24 index-header value at 22 (4)  28 free-slot link to restore (4), -2 none
//   2000       end of the log

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "boardwriter/board_writer.h"
#include "util/le_codec.h"

namespace joinbul3::boardwriter {
namespace {

constexpr std::uint16_t kHeaderWord = 1000;
constexpr std::size_t kSavedHeaderSize = 32;
constexpr std::size_t kStateOffset = 1;
constexpr std::size_t kSlotAreaOffset = 3;

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  StoreU16LE(out.data() + out.size() - 2, v);
}

void AppendI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  out.resize(out.size() + 4);
  StoreI32LE(out.data() + out.size() - 4, v);
}

}  // namespace

std::vector<std::uint8_t> BuildNewSaveFile(std::uint8_t lock_byte) { return {lock_byte}; }

std::vector<std::uint8_t> BuildConsistentSaveFile(const ConsistentSaveFile& file) {
  if (file.key_count < 0 || file.largest_node_count < 0)
    throw std::invalid_argument("key count and node count must not be negative");
  const std::size_t d = SaveSlotSize(file.key_count);
  const std::size_t stations = static_cast<std::size_t>(file.largest_node_count) + 1;
  std::vector<std::uint8_t> bytes(kSlotAreaOffset + d * stations, 0);
  bytes[0] = file.lock_byte;
  StoreU16LE(bytes.data() + kStateOffset, file.state_word);
  auto set_bit = [&](std::size_t station, std::size_t bit) {
    bytes[kSlotAreaOffset + d * station + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  };
  for (const auto& [station, bit] : file.change_bits) {
    if (station < 0 || static_cast<std::size_t>(station) >= stations || bit < 0 ||
        bit > file.key_count)
      throw std::out_of_range("change bit outside the slot area");
    set_bit(static_cast<std::size_t>(station), static_cast<std::size_t>(bit));
    set_bit(static_cast<std::size_t>(station), static_cast<std::size_t>(file.key_count) + 1);
  }
  return bytes;
}

SaveLogBuilder& SaveLogBuilder::Page(const SavedPage& page) {
  if (page.key_length < 0 || page.key_length > 255)
    throw std::invalid_argument("key length must be 0..255");
  const std::size_t key_length = static_cast<std::size_t>(page.key_length);
  AppendU16(bytes_, static_cast<std::uint16_t>(page.items.size()));
  AppendU16(bytes_, page.index_number);
  AppendU16(bytes_, 0);
  for (const SavedItem& item : page.items) {
    AppendI32(bytes_, item.ref);
    AppendI32(bytes_, item.right_child);
    const std::size_t length = std::min(item.key.size(), key_length);
    bytes_.push_back(static_cast<std::uint8_t>(length));
    const std::size_t at = bytes_.size();
    bytes_.resize(at + key_length, 0);
    std::memcpy(bytes_.data() + at, item.key.data(), length);
  }
  AppendI32(bytes_, page.page_number);
  AppendI32(bytes_, page.leftmost_child);
  return *this;
}

SaveLogBuilder& SaveLogBuilder::Header(const SavedHeader& header) {
  AppendU16(bytes_, kHeaderWord);
  const std::size_t at = bytes_.size();
  bytes_.resize(at + kSavedHeaderSize, 0);
  std::uint8_t* p = bytes_.data() + at;
  StoreU16LE(p + 0, header.file_number);
  StoreI32LE(p + 2, header.first_free);
  StoreI32LE(p + 6, header.free_count);
  StoreI32LE(p + 10, header.slot_count);
  StoreI32LE(p + 14, header.size);
  if (header.file_number == 0) {
    p[18] = header.key_count;
  } else {
    StoreI32LE(p + 18, header.root);
  }
  p[22] = header.duplicates;
  StoreI32LE(p + 24, header.value22);
  StoreI32LE(p + 28, header.chain_link);
  return *this;
}

SaveLogBuilder& SaveLogBuilder::Word(std::uint16_t word) {
  AppendU16(bytes_, word);
  return *this;
}

SavedPage SavedPageFromImage(const DatabaseImage& image, int index, std::int32_t page) {
  const std::size_t offset = IndexPageOffset(image, index, page);
  const IndexLayout& layout = image.indexes[static_cast<std::size_t>(index) - 1];
  const std::size_t page_size = static_cast<std::size_t>(layout.page_size);
  if (page < 1 || offset > image.ix.size() || image.ix.size() - offset < page_size)
    throw std::out_of_range("page outside the index file");
  const std::uint8_t* p = image.ix.data() + offset;
  SavedPage saved;
  saved.index_number = static_cast<std::uint16_t>(index);
  saved.key_length = layout.key_length;
  saved.page_number = page;
  saved.leftmost_child = LoadI32LE(p + 2);
  const std::size_t key_length = static_cast<std::size_t>(layout.key_length);
  const std::size_t item_size = key_length + 9;
  const std::size_t count = std::min<std::size_t>(LoadU16LE(p), (page_size - 6) / item_size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* item = p + 6 + i * item_size;
    const std::size_t length = std::min<std::size_t>(item[8], key_length);
    saved.items.push_back({LoadI32LE(item), LoadI32LE(item + 4),
                           std::string(reinterpret_cast<const char*>(item + 9), length)});
  }
  return saved;
}

}  // namespace joinbul3::boardwriter
