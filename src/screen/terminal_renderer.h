#pragma once
// Turns the screen model into ANSI/ECMA-48 bytes for a terminal. It keeps a copy of what the
// terminal shows and sends only the cells that differ, with an SGR sequence only where the
// attribute changes from the previous cell sent.
//
// Colours: the PC orders its colours blue-green-red (1 = blue, 4 = red), ANSI red-green-blue;
// a 16-entry table converts. Bright foregrounds (8 to 15) use the aixterm codes 90 to 97 rather
// than bold, so the glyphs keep their weight and no terminal confuses bold with a font change.
// The background's high bit is the PC's blink bit and becomes SGR 5.

#include <string>
#include <vector>

#include "screen/charset.h"
#include "screen/screen_model.h"

namespace joinbul3::screen {

class TerminalRenderer {
 public:
  // `charset` is kUtf8 or kRawTerminal (a terminal never gets control bytes raw).
  TerminalRenderer(int columns, int rows, Charset charset);

  // Appends the bytes that bring the terminal up to the model and takes the model's changes.
  // Nothing is appended when nothing changed.
  void Render(ScreenModel& model, std::string& out);

  // The terminal's pen before the first SGR: unknown, or as SGR 0 left it (terminal defaults,
  // which stand for no PC attribute: every cell drawn later gets its colours explicitly).
  static constexpr int kUnknownPen = -1;
  static constexpr int kResetPen = -2;

  // The SGR sequence that selects a PC attribute when the terminal's pen is `previous` (an
  // attribute, kUnknownPen or kResetPen).
  static std::string SgrFor(std::uint8_t attr, int previous);

 private:
  void MoveTo(int column, int row, std::string& out);
  void SendCell(const Cell& cell, std::string& out);

  int columns_;
  int rows_;
  Charset charset_;
  std::vector<Cell> shown_;  // what the terminal shows
  int attr_ = kUnknownPen;   // the terminal's pen now
  int column_ = 0;           // terminal cursor, 1-based; 0: unknown
  int row_ = 0;
  int cursor_column_ = 0;  // where the last render left the visible cursor
  int cursor_row_ = 0;
};

}  // namespace joinbul3::screen
