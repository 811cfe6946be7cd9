#pragma once
// The input of the walk target: a board's data and index files in one byte string.
//
// Offset  Width  Meaning
//      0      1  options: bit 0 open read-only, bit 1 save mode, bit 2 no index file at all
//      1      4  n, unsigned little-endian: the bytes of ALLUSERS.IX that follow, cut to what
//                the input holds
//      5      n  ALLUSERS.IX
//  5 + n   rest  ALLUSERS.DAT
//
// An input shorter than 5 bytes is a board of an empty data file and an empty index file.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "util/le_codec.h"

namespace joinbul3::fuzz {

struct BoardInput {
  bool read_only = false;
  bool save_mode = false;
  bool without_index = false;
  std::span<const std::uint8_t> index;
  std::span<const std::uint8_t> data;
};

inline constexpr std::size_t kBoardInputHeadSize = 1 + 4;

inline BoardInput DecodeBoardInput(std::span<const std::uint8_t> input) {
  BoardInput board;
  if (input.size() < kBoardInputHeadSize) return board;
  const std::uint8_t options = input[0];
  board.read_only = (options & 1) != 0;
  board.save_mode = (options & 2) != 0;
  board.without_index = (options & 4) != 0;
  const std::span<const std::uint8_t> rest = input.subspan(kBoardInputHeadSize);
  const std::size_t n = std::min<std::size_t>(LoadU32LE(input.data() + 1), rest.size());
  board.index = rest.first(n);
  board.data = rest.subspan(n);
  return board;
}

inline std::vector<std::uint8_t> EncodeBoardInput(std::uint8_t options,
                                                  std::span<const std::uint8_t> index,
                                                  std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> input(kBoardInputHeadSize + index.size() + data.size());
  input[0] = options;
  StoreU32LE(input.data() + 1, static_cast<std::uint32_t>(index.size()));
  std::copy(index.begin(), index.end(), input.begin() + kBoardInputHeadSize);
  std::copy(data.begin(), data.end(),
            input.begin() + static_cast<std::ptrdiff_t>(kBoardInputHeadSize + index.size()));
  return input;
}

}  // namespace joinbul3::fuzz
