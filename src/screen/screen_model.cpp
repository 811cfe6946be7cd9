/*
 * Keeps the screen as one row-major vector of cells and, for each row, the span of columns written
 * since the changes were last taken. Drawing calls clip to the grid, write their cells and record
 * the span through Mark, while Clear drops the spans and sets a pending flag instead. A reader
 * must fetch the spans and the flag before it calls TakeChanges, which resets both.
 */
#include "screen/screen_model.h"

#include <algorithm>

namespace joinbul3::screen {

// Negative sizes become 0, giving an empty grid on which every position is off the screen.
ScreenModel::ScreenModel(int columns, int rows, Cell fill)
    : columns_(std::max(columns, 0)),
      rows_(std::max(rows, 0)),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), fill),
      changes_(static_cast<std::size_t>(rows_)) {}

Cell ScreenModel::At(int column, int row) const {
  if (!Contains(column, row)) return Cell{};
  return cells_[Index(column, row)];
}

void ScreenModel::Set(int column, int row, Cell cell) {
  if (!Contains(column, row)) return;
  cells_[Index(column, row)] = cell;
  Mark(column, column, row);
}

void ScreenModel::SetText(int column, int row, std::string_view bytes, std::uint8_t attr) {
  if (row < 1 || row > rows_ || bytes.empty()) return;
  if (column < 1) {
    // At column -2, "abcdef" skips 3 bytes and 'd' lands in column 1. A text lying wholly to the
    // left returns before remove_prefix, which must not exceed the length.
    const auto skipped = static_cast<std::size_t>(1 - column);
    if (skipped >= bytes.size()) return;
    bytes.remove_prefix(skipped);
    column = 1;
  }
  if (column > columns_) return;
  // On 80 columns a text starting at column 78 keeps at most 3 bytes.
  bytes = bytes.substr(0, static_cast<std::size_t>(columns_ - column + 1));
  Cell* cell = cells_.data() + Index(column, row);
  for (const char c : bytes) *cell++ = Cell{static_cast<std::uint8_t>(c), attr};
  Mark(column, column + static_cast<int>(bytes.size()) - 1, row);
}

void ScreenModel::Mark(int first, int last, int row) {
  RowChange& change = changes_[static_cast<std::size_t>(row - 1)];
  if (change.first == 0) {
    change.first = first;
    change.last = last;
  } else {
    // One span per row: writes at columns 3 and 10 give 3 to 10, including untouched cells between
    // them.
    change.first = std::min(change.first, first);
    change.last = std::max(change.last, last);
  }
  any_change_ = true;
}

void ScreenModel::Clear(Cell fill) {
  std::fill(cells_.begin(), cells_.end(), fill);
  // Earlier spans are moot once the whole grid is filled; writes after this are marked afresh on
  // top of the clear.
  std::fill(changes_.begin(), changes_.end(), RowChange{});
  any_change_ = false;
  clear_pending_ = true;
  clear_fill_ = fill;
}

void ScreenModel::ScrollUp(int left, int top, int right, int bottom, Cell fill) {
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, columns_);
  bottom = std::min(bottom, rows_);
  if (left > right || top > bottom) return;
  const auto width = static_cast<std::size_t>(right - left + 1);
  // Going downwards reads each row before it is overwritten. When top equals bottom nothing is
  // copied and the row is just filled.
  for (int row = top; row < bottom; ++row) {
    const auto from = cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, row + 1));
    std::copy(from, from + static_cast<std::ptrdiff_t>(width),
              cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, row)));
    Mark(left, right, row);
  }
  const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, bottom));
  std::fill(last, last + static_cast<std::ptrdiff_t>(width), fill);
  Mark(left, right, bottom);
}

void ScreenModel::TakeChanges() {
  std::fill(changes_.begin(), changes_.end(), RowChange{});
  any_change_ = false;
  clear_pending_ = false;
}

}  // namespace joinbul3::screen
