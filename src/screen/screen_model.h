#pragma once
// The text screen as a grid of cells, each a code page 437 byte and a PC text attribute
// (background * 16 + foreground). Windows draw into it; the terminal renderer turns it into
// bytes. The model notes which rows changed so a refresh looks only at those.

#include <cstdint>
#include <string_view>
#include <vector>

namespace joinbul3::screen {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class ScreenModel {
 public:
  ScreenModel(int columns, int rows, Cell fill = Cell{});

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool Contains(int column, int row) const {
    return column >= 1 && column <= columns_ && row >= 1 && row <= rows_;
  }

  // 1-based positions; a position off the screen reads as a blank and ignores writes.
  Cell At(int column, int row) const;
  void Set(int column, int row, Cell cell);
  // The bytes as cells of one attribute from (column, row) on along the row; what would lie off
  // the screen is dropped. One change noted for the run.
  void SetText(int column, int row, std::string_view bytes, std::uint8_t attr);

  // Every cell becomes `fill`; the renderer then starts with an erase of the whole display.
  void Clear(Cell fill);

  // Moves rows top+1..bottom of the columns left..right up by one and fills the freed bottom
  // row with `fill`.
  void ScrollUp(int left, int top, int right, int bottom, Cell fill);

  // The cursor of the screen, 1-based.
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  void SetCursor(int column, int row) {
    cursor_column_ = column;
    cursor_row_ = row;
  }

  // Changes since the renderer last took them: per row the first and last column written, and
  // whether a Clear came first. TakeChanges resets them.
  struct RowChange {
    int first = 0;  // unchanged while 0
    int last = 0;
  };
  bool HasChanges() const { return any_change_ || clear_pending_; }
  bool clear_pending() const { return clear_pending_; }
  const Cell& fill_of_clear() const { return clear_fill_; }
  const std::vector<RowChange>& changes() const { return changes_; }
  void TakeChanges();

 private:
  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  void Mark(int first, int last, int row);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  std::vector<RowChange> changes_;
  bool any_change_ = false;
  bool clear_pending_ = false;
  Cell clear_fill_;
};

}  // namespace joinbul3::screen
