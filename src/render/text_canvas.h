#pragma once
// The canvas a bulletin or a piece of ANSI art draws on: a grid of cells 80 columns wide and as
// many rows long as the input writes, each cell a code page 437 byte in a PC text attribute.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace joinbul3::render {

inline constexpr int kColumns = 80;
// Memory stays bounded whatever the input asks for: a canvas holds at most this many rows, more
// than a bulletin of 200,000 new users one per line needs (80 x 2 bytes each, 40 MB at most).
inline constexpr std::size_t kMaxRows = 250'000;

// A PC text attribute: bits 0 to 3 the foreground colour (PC order, 8 to 15 bright), bits 4 to
// 6 the background (0 to 7), bit 7 blink.
struct Attribute {
  std::uint8_t value = kDefault;
  static constexpr std::uint8_t kDefault = 0x07;  // light grey on black

  int foreground() const { return value & 0x0F; }
  int background() const { return (value >> 4) & 0x07; }
  bool blink() const { return (value & 0x80) != 0; }
  static Attribute Of(int foreground, int background, bool blink) {
    return Attribute{static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) |
                                               (blink ? 0x80 : 0))};
  }
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Cell {
  std::uint8_t glyph = ' ';  // a code page 437 byte, shown as its glyph (controls included)
  Attribute attribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class TextCanvas {
 public:
  // How many rows there are: up to the last that holds a written or erased cell.
  std::size_t rows() const { return rows_.size(); }
  // A cell that was never written is a blank in the default attribute.
  Cell At(std::size_t row, int column) const;
  // The cells of a row that were written or erased, from column 0 on (at most kColumns).
  const std::vector<Cell>& Row(std::size_t row) const { return rows_[row]; }

  // `row` must be below kMaxRows and `column` below kColumns.
  void Put(std::size_t row, int column, Cell cell);
  // Columns [from, to) of `row` become blanks in `attribute`.
  void EraseInRow(std::size_t row, int from, int to, Attribute attribute);
  // Every row from `row` on is dropped.
  void DropRowsFrom(std::size_t row);
  void Clear() { rows_.clear(); }

 private:
  std::vector<Cell>& Reach(std::size_t row, int columns);

  std::vector<std::vector<Cell>> rows_;
};

}  // namespace joinbul3::render
