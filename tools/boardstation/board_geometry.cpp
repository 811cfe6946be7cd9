/*
 * Reads a board's headers and refuses values that offsets cannot be computed from. ReadKeyCount
 * comes first, and a board with keys needs its index file open before ReadGeometry runs.
 * ReadGeometry reads the data header afresh instead of relying on the earlier read.
 */
#include "boardstation/board_geometry.h"

#include <array>
#include <string>

namespace joinbul3::boardstation {

namespace {

isam::DataHeader ReadDataHeader(BoardFiles& files) {
  std::array<std::uint8_t, isam::kDataHeaderSize> bytes{};
  files.Read(BoardFile::kData, 0, bytes);
  return isam::DecodeDataHeader(bytes);
}

}  // namespace

int ReadKeyCount(BoardFiles& files) {
  const isam::DataHeader header = ReadDataHeader(files);
  if (header.key_count < 0 || header.key_count > isam::kMaxKeys) {
    throw StationError("the data header names " + std::to_string(header.key_count) + " keys");
  }
  return header.key_count;
}

BoardGeometry ReadGeometry(BoardFiles& files, int key_count) {
  BoardGeometry g;
  g.data = ReadDataHeader(files);
  if (g.data.key_count != key_count) {
    throw StationError("the key count changed from " + std::to_string(key_count) + " to " +
                       std::to_string(g.data.key_count));
  }
  // A record shorter than the header would share bytes with it.
  if (g.data.record_length < static_cast<std::int32_t>(isam::kDataHeaderSize)) {
    throw StationError("record length " + std::to_string(g.data.record_length) + " too small");
  }
  g.data_size = files.Size(BoardFile::kData);
  for (int k = 1; k <= key_count; ++k) {
    std::array<std::uint8_t, isam::kIndexHeaderSize> bytes{};
    // page_record_size is a running sum here: before index k is added it equals Bk, where that
    // index's page 0 starts. Key lengths 25 and 6 give page sizes 2114 and 936, so index 2 starts
    // at 2114 and the sum ends as S = 3050.
    files.Read(BoardFile::kIndex, g.page_record_size, bytes);
    const isam::IndexHeader header = isam::DecodeIndexHeader(bytes);
    int key_length = 0;
    if (isam::CheckPageSize(header.page_size, key_length) != isam::PageSizeCheck::kOk) {
      throw StationError("index " + std::to_string(k) + " has page size " +
                         std::to_string(header.page_size));
    }
    g.indexes.push_back(IndexGeometry{k, key_length, header.page_size, g.page_record_size});
    g.index_headers.push_back(header);
    g.page_record_size += static_cast<std::uint64_t>(header.page_size);
  }
  // The division drops a partial record at the end of the file. Without keys the sum is still 0,
  // so it must not be a divisor.
  if (key_count > 0) g.page_records = files.Size(BoardFile::kIndex) / g.page_record_size;
  return g;
}

}  // namespace joinbul3::boardstation
