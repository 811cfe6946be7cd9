#pragma once
// Line mode: the console texts one after another, for a pipe, a file or a small terminal. No
// escape sequences; a line end is a single LF. Status texts reach a terminal only: a pipe or a
// file (a batch log) gets just the lines that end in a line end.

#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "screen/charset.h"
#include "screen/console.h"

namespace joinbul3::screen {

class LineConsole final : public Console {
 public:
  // Whether the device is a terminal, and its width, are taken once, here.
  LineConsole(platform::ConsoleDevice& device, Charset charset);

  void Write(std::string_view text) override;
  void WriteBoardText(std::string_view bytes) override;
  void LineEnd() override;

  // The position on the current output line: the column is one more than the characters written
  // since the last CR or LF, the row counts the LFs written.
  CursorPosition WindowWhereXY() override;
  // A line can only be rewound: a move within the current row is a CR, whatever the column (the
  // progress text goes back to its start, where the next one covers it); a move to another row
  // cannot be shown and is ignored.
  void WindowGotoXY(int column, int row) override;
  void ScreenGotoXY(int column, int row) override;

  // Nothing into a pipe or a file. On a terminal the text, cut where it would reach the last
  // column of its row, and a CR: a text that wrapped would leave its first row behind, since
  // the CR rewinds only the row it wrapped to.
  void WriteStatus(std::string_view lead, std::string_view board_bytes,
                   std::string_view trail) override;
  bool ShowsStatusText() const override { return terminal_; }

  bool SetUpWindows(std::string_view banner) override;
  void Flush() override;

 private:
  void Emit();
  void Track(std::string_view text, bool controls_move);

  platform::ConsoleDevice& device_;
  Charset charset_;
  bool terminal_;
  int columns_ = 0;  // the terminal's width; 0: unknown, no cut
  std::string pending_;
  CursorPosition cursor_;
};

}  // namespace joinbul3::screen
