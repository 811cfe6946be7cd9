/*
 * Brings a terminal up to date with a ScreenModel by sending only what differs from shown_, the
 * copy of what the terminal displays. Render walks the rows the model marked as changed, and
 * MoveTo and SendCell append the sequences and characters. The pen and cursor fields mirror the
 * terminal's state, so the appended bytes must all reach it, in order, or later renders start from
 * a wrong picture.
 */
#include "screen/terminal_renderer.h"

#include <algorithm>

#include "util/cp437.h"
#include "util/pc_colours.h"
#include "util/text.h"

namespace joinbul3::screen {

namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
// SGR 0, erase the whole display, cursor home.
constexpr const char* kClearScreen = "\x1b[0m\x1b[2J\x1b[H";

}  // namespace

TerminalRenderer::TerminalRenderer(int columns, int rows, Charset charset, bool monochrome,
                                   std::uint8_t default_attr)
    : columns_(columns),
      rows_(rows),
      charset_(charset),
      monochrome_(monochrome),
      default_attr_(default_attr),
      shown_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

std::string TerminalRenderer::SgrFor(std::uint8_t attr) const {
  // The default attribute selects the terminal's own colours instead of naming any.
  if (attr == default_attr_) return "\x1b[0m";
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  std::string sgr = "\x1b[0";
  if (monochrome_) {
    if ((foreground & 0x08) != 0) sgr += ";1";
    if (background == 7 && (foreground & 0x07) == 0) sgr += ";7";
    if (background == 0 && (foreground & 0x07) == 1) sgr += ";4";
    if ((attr & 0x80) != 0) sgr += ";5";
  } else {
    if ((attr & 0x80) != 0) sgr += ";5";
    sgr += ';';
    sgr += LongToText(kPcToAnsiForeground[foreground]);
    sgr += ';';
    // The table holds foreground codes from 30 up, and background codes lie 10 higher. Attribute
    // 0x1F has foreground 15 (97) and background 1 (34, so 44), which gives ESC[0;97;44m.
    sgr += LongToText(kPcToAnsiForeground[background] - 30 + 40);
  }
  sgr += 'm';
  return sgr;
}

void TerminalRenderer::MoveTo(int column, int row, std::string& out) {
  // Showing a cell moves the cursor one column on, so a run of neighbouring changed cells needs
  // only one sequence.
  if (column == column_ && row == row_) return;
  out += "\x1b[";
  out += LongToText(row);
  out += ';';
  out += LongToText(column);
  out += 'H';
  column_ = column;
  row_ = row;
}

void TerminalRenderer::SendCell(const Cell& cell, std::string& out) {
  if (cell.attr != attr_) {
    out += SgrFor(cell.attr);
    attr_ = cell.attr;
  }
  if (charset_ == Charset::kUtf8) {
    out += Cp437Glyph(cell.ch);
  } else if (charset_ == Charset::kAscii) {
    out += AsciiStandIn(cell.ch);
  } else {
    out += UnsafeOnRawTerminal(cell.ch) ? '?' : static_cast<char>(cell.ch);
  }
  // After the last column the terminal's cursor waits to wrap; its position is then unknown.
  if (column_ < columns_) {
    ++column_;
  } else {
    // Position 0, 0 matches no real cell, so the next MoveTo sends a full sequence.
    column_ = 0;
    row_ = 0;
  }
}

void TerminalRenderer::Render(ScreenModel& model, std::string& out) {
  const bool cursor_moved =
      model.cursor_column() != cursor_column_ || model.cursor_row() != cursor_row_;
  if (!model.HasChanges() && !cursor_moved) return;
  const std::size_t start = out.size();
  out += kHideCursor;
  const bool cleared = model.clear_pending();
  if (cleared) {
    out += kClearScreen;
    // The erase leaves blanks in the terminal's default colours, which stand for the start
    // attribute the model was cleared with.
    std::fill(shown_.begin(), shown_.end(), model.fill_of_clear());
    // kClearScreen has reset the pen and homed the cursor, so the tracked state is set to match.
    attr_ = default_attr_;
    column_ = 1;
    row_ = 1;
  }
  const std::size_t before_cells = out.size();
  const auto& changes = model.changes();
  const int rows = std::min(rows_, model.rows());
  const int columns = std::min(columns_, model.columns());
  for (int row = 1; row <= rows; ++row) {
    const ScreenModel::RowChange& change = changes[static_cast<std::size_t>(row - 1)];
    if (change.first == 0) continue;
    for (int column = change.first; column <= std::min(change.last, columns); ++column) {
      const Cell cell = model.At(column, row);
      // The index uses the renderer's own width, by which shown_ was sized, not the model's.
      Cell& shown = shown_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
                           static_cast<std::size_t>(column - 1)];
      // A marked range may include cells that never changed or were set back; skipping them leaves
      // the cursor behind, and MoveTo then jumps the gap.
      if (cell == shown) continue;
      MoveTo(column, row, out);
      SendCell(cell, out);
      shown = cell;
    }
  }
  // changes refers to the model's own rows, so they can be reset only after the loop has read
  // them.
  model.TakeChanges();
  // Cutting back to start also drops the hide-cursor sequence. Bytes the caller had in out before
  // stay.
  if (!cleared && !cursor_moved && out.size() == before_cells) {
    // Cells written again with what they showed: nothing to send.
    out.resize(start);
    return;
  }
  // The visible cursor is clamped to the screen so it always lands on it.
  cursor_column_ = model.cursor_column();
  // The model's position is kept unclamped for the next comparison. With 80 columns a cursor at 81
  // is shown at 80, yet 81 is stored, so an unchanged cursor does not count as moved each time.
  cursor_row_ = model.cursor_row();
  MoveTo(std::clamp(cursor_column_, 1, columns_), std::clamp(cursor_row_, 1, rows_), out);
  out += kShowCursor;
}

}  // namespace joinbul3::screen
