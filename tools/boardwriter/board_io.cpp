// Whole boards: building the images, their geometry, writing them into a directory, and the byte
// mutators that damage tests apply to the images.

#include <fstream>
#include <stdexcept>
#include <string>

#include "boardwriter/board_writer.h"
#include "boardwriter/data_file.h"
#include "boardwriter/index_builder.h"
#include "util/le_codec.h"

namespace joinbul3::boardwriter {
namespace {

// Comparing the offset first keeps the unsigned subtraction from wrapping: offset 10 in 8 bytes
// would otherwise leave a huge remainder and pass.
void CheckField(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  if (offset > bytes.size() || bytes.size() - offset < width)
    throw std::out_of_range("field at " + std::to_string(offset) + " lies outside " +
                            std::to_string(bytes.size()) + " bytes");
}

}  // namespace

// Each index's entries are resolved and sorted in the order of database.indexes, so entries[i]
// belongs to database.indexes[i] when both go to BuildIndexFile.
DatabaseImage BuildDatabase(const Database& database) {
  DatabaseImage image;
  image.record_length = RecordLength(database);
  image.dat = BuildDataFile(database);
  std::vector<std::vector<IndexEntry>> entries;
  entries.reserve(database.indexes.size());
  for (const Index& index : database.indexes) {
    entries.push_back(ResolveEntries(index, database.users));
    SortEntries(entries.back(), index.duplicates);
  }
  IndexFileImage ix = BuildIndexFile(database.indexes, entries);
  image.ix = std::move(ix.bytes);
  image.page_record_size = ix.page_record_size;
  image.indexes = std::move(ix.layouts);
  return image;
}

// Slot 0 is the header, so record n starts at n x L: with L = 870, record 3 lies at 2610. The slot
// is not checked against image.dat here.
std::size_t DataSlotOffset(const DatabaseImage& image, std::int32_t slot) {
  return static_cast<std::size_t>(slot) * static_cast<std::size_t>(image.record_length);
}

std::size_t IndexPageOffset(const DatabaseImage& image, int index, std::int32_t page) {
  if (index < 1 || static_cast<std::size_t>(index) > image.indexes.size())
    throw std::out_of_range("no index " + std::to_string(index));
  // With page records of 3298 bytes and a slot base of 2114, page 2 lies at 2 x 3298 + 2114 =
  // 8710. Only the index number is checked; a page past the end is caught when a mutator passes
  // the offset to CheckField.
  return static_cast<std::size_t>(page) * static_cast<std::size_t>(image.page_record_size) +
         static_cast<std::size_t>(image.indexes[static_cast<std::size_t>(index) - 1].slot_base);
}

std::int32_t IndexPageRecordCount(const DatabaseImage& image) {
  // An image without indexes has a record size of 0, which must not reach the division.
  if (image.page_record_size <= 0) return 0;
  // Only whole records count: 5000 bytes at 2114 a record give 2, so a partial tail left by
  // Truncate is dropped.
  return static_cast<std::int32_t>(image.ix.size() /
                                   static_cast<std::size_t>(image.page_record_size));
}

void SetByte(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint8_t value) {
  CheckField(bytes, offset, 1);
  bytes[offset] = value;
}

void SetU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  CheckField(bytes, offset, 2);
  StoreU16LE(bytes.data() + offset, value);
}

void SetI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value) {
  CheckField(bytes, offset, 4);
  StoreI32LE(bytes.data() + offset, value);
}

void Truncate(std::vector<std::uint8_t>& bytes, std::size_t size) { bytes.resize(size, 0); }

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a full disk may show only now. Left to the destructor,
  // that failure would go unnoticed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  const auto size = std::filesystem::file_size(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The size was measured separately from the read, so a file that shrank in between is reported
  // instead of returned with a zero tail. An empty file passes, as 0 bytes are wanted and 0 read.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
    throw std::runtime_error("short read of " + path.string());
  return bytes;
}

void WriteMakewild(const std::filesystem::path& dir, const Config& config) {
  WriteFile(dir / "MAKEWILD.DAT", BuildMakewild(config));
}

void WriteDatabaseImage(const std::filesystem::path& dir, const DatabaseImage& image) {
  WriteFile(dir / "ALLUSERS.DAT", image.dat);
  // The test is on the bytes, not the index count, so an image whose ix was truncated to nothing
  // also writes no index file.
  if (!image.ix.empty()) WriteFile(dir / "ALLUSERS.IX", image.ix);
}

void WriteDatabase(const std::filesystem::path& dir, const Database& database) {
  // The image is complete before either file is opened, so a build that throws leaves existing
  // files untouched.
  WriteDatabaseImage(dir, BuildDatabase(database));
}

void WriteSaveFile(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes) {
  WriteFile(dir / "ALLUSERS.DIA", bytes);
}

}  // namespace joinbul3::boardwriter
