#pragma once
// Turns the screen model into ANSI/ECMA-48 bytes for a terminal. It keeps a copy of what the
// terminal shows and sends only the cells that differ, with an SGR sequence only where the
// attribute changes from the previous cell sent. Each SGR starts from 0, so no state of the
// terminal's pen is carried from one to the next.
//
// The start attribute (0x07, what the screen was cleared with) is the terminal's own default
// pen: the erase of the display leaves it, and blanks and shadows in it look right on a light
// terminal as well as on a dark one.
//
// Colour screen: the PC orders its colours blue-green-red (1 = blue, 4 = red), ANSI
// red-green-blue; a 16-entry table converts. Bright foregrounds (8 to 15) use the aixterm codes
// 90 to 97 rather than bold, so the glyphs keep their weight. The background's high bit is the
// PC's blink bit and becomes SGR 5.
//
// Monochrome screen (NO_COLOR): no colour codes at all; the attributes mean what they mean on a
// PC monochrome display: intensity bit bold, background 7 with foreground 0 reverse video,
// foreground 1 on background 0 underline, the high bit blink.

#include <cstdint>
#include <string>
#include <vector>

#include "screen/charset.h"
#include "screen/screen_model.h"

namespace joinbul3::screen {

class TerminalRenderer {
 public:
  // A terminal never gets control bytes raw, whatever `charset` is.
  TerminalRenderer(int columns, int rows, Charset charset, bool monochrome,
                   std::uint8_t default_attr);

  // Appends the bytes that bring the terminal up to the model and takes the model's changes.
  // Nothing is appended when nothing changed.
  void Render(ScreenModel& model, std::string& out);

  // The SGR sequence that selects a PC attribute.
  std::string SgrFor(std::uint8_t attr) const;

 private:
  void MoveTo(int column, int row, std::string& out);
  void SendCell(const Cell& cell, std::string& out);

  int columns_;
  int rows_;
  Charset charset_;
  bool monochrome_;
  std::uint8_t default_attr_;
  std::vector<Cell> shown_;  // what the terminal shows
  int attr_ = -1;            // the attribute of the terminal's pen now; -1: unknown
  int column_ = 0;           // terminal cursor, 1-based; 0: unknown
  int row_ = 0;
  int cursor_column_ = 0;  // where the last render left the visible cursor
  int cursor_row_ = 0;
};

}  // namespace joinbul3::screen
