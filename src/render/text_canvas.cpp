#include "render/text_canvas.h"

#include <algorithm>

namespace joinbul3::render {

Cell TextCanvas::At(std::size_t row, int column) const {
  if (row >= rows_.size()) return Cell{};
  const std::vector<Cell>& cells = rows_[row];
  const auto index = static_cast<std::size_t>(column);
  return index < cells.size() ? cells[index] : Cell{};
}

std::vector<Cell>& TextCanvas::Reach(std::size_t row, int columns) {
  if (row >= rows_.size()) rows_.resize(row + 1);
  std::vector<Cell>& cells = rows_[row];
  const auto wanted = static_cast<std::size_t>(columns);
  if (cells.size() < wanted) cells.resize(wanted);
  return cells;
}

void TextCanvas::Put(std::size_t row, int column, Cell cell) {
  Reach(row, column + 1)[static_cast<std::size_t>(column)] = cell;
}

void TextCanvas::EraseInRow(std::size_t row, int from, int to, Attribute attribute) {
  from = std::clamp(from, 0, kColumns);
  to = std::clamp(to, from, kColumns);
  if (from == to) return;
  // A blank in the default attribute is what an unwritten cell shows: only cells that exist
  // change then, and no row grows.
  if (attribute == Attribute{}) {
    if (row >= rows_.size()) return;
    std::vector<Cell>& cells = rows_[row];
    const std::size_t end = std::min(cells.size(), static_cast<std::size_t>(to));
    for (auto i = static_cast<std::size_t>(from); i < end; ++i) cells[i] = Cell{};
    return;
  }
  std::vector<Cell>& cells = Reach(row, to);
  for (int i = from; i < to; ++i) cells[static_cast<std::size_t>(i)] = Cell{' ', attribute};
}

void TextCanvas::DropRowsFrom(std::size_t row) {
  if (row < rows_.size()) rows_.resize(row);
}

}  // namespace joinbul3::render
