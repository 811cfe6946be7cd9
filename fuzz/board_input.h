#pragma once
// The input of the walk target: how to open a board, one file-system call to fail, and the
// board's data and index files, in one byte string.
//
// Offset  Width  Meaning
//      0      1  options: bit 0 read-only, bit 1 save mode, bit 2 no index file at all, bit 3
//                shared on network type 2 (node 1), bit 4 read-only for all
//      1      1  fault: bits 0-5 the number of the file-system call that fails (0: none), bits
//                6-7 how (see Fault in memory_files.h)
//      2      4  n, unsigned little-endian: the bytes of ALLUSERS.IX that follow, cut to what
//                the input holds
//      6      n  ALLUSERS.IX
//  6 + n   rest  ALLUSERS.DAT
//
// An input shorter than 6 bytes is a board of an empty data file and an empty index file.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "memory_files.h"
#include "util/le_codec.h"

namespace joinbul3::fuzz {

struct BoardInput {
  bool read_only = false;
  bool save_mode = false;
  bool without_index = false;
  bool shared = false;
  bool read_only_for_all = false;
  std::uint64_t failing_call = 0;
  Fault fault = Fault::kIoError;
  std::span<const std::uint8_t> index;
  std::span<const std::uint8_t> data;
};

inline constexpr std::size_t kBoardInputHeadSize = 1 + 1 + 4;

inline BoardInput DecodeBoardInput(std::span<const std::uint8_t> input) {
  BoardInput board;
  if (input.size() < kBoardInputHeadSize) return board;
  const std::uint8_t options = input[0];
  board.read_only = (options & 1) != 0;
  board.save_mode = (options & 2) != 0;
  board.without_index = (options & 4) != 0;
  board.shared = (options & 8) != 0;
  board.read_only_for_all = (options & 16) != 0;
  board.failing_call = input[1] & 0x3F;
  board.fault = static_cast<Fault>(input[1] >> 6);
  const std::span<const std::uint8_t> rest = input.subspan(kBoardInputHeadSize);
  const std::size_t n = std::min<std::size_t>(LoadU32LE(input.data() + 2), rest.size());
  board.index = rest.first(n);
  board.data = rest.subspan(n);
  return board;
}

inline std::vector<std::uint8_t> EncodeBoardInput(std::uint8_t options, std::uint8_t fault,
                                                  std::span<const std::uint8_t> index,
                                                  std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> input(kBoardInputHeadSize + index.size() + data.size());
  input[0] = options;
  input[1] = fault;
  StoreU32LE(input.data() + 2, static_cast<std::uint32_t>(index.size()));
  std::copy(index.begin(), index.end(), input.begin() + kBoardInputHeadSize);
  std::copy(data.begin(), data.end(),
            input.begin() + static_cast<std::ptrdiff_t>(kBoardInputHeadSize + index.size()));
  return input;
}

}  // namespace joinbul3::fuzz
