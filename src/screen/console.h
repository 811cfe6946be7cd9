#pragma once
// src/screen owns the console: the two framed windows or plain lines, the character set, the
// terminal's sequences. What the run says is its callers' business; how it reaches the screen
// goes here.
//
// The one object every console text of the run goes through. Line mode writes the texts in order;
// the window mode shows them in MainWindow. Callers never know which one they talk to.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/signal_cleanup.h"

namespace joinbul3::screen {

// The width CheckWindow's interior gives the banner; line mode centres it the same way.
inline constexpr std::uint8_t kBannerWidth = 76;

struct CursorPosition {
  int column = 1;  // 1-based, relative to the current window's interior
  int row = 1;
};

class Console {
 public:
  virtual ~Console() = default;

  // The program's own texts (plain ASCII).
  virtual void Write(std::string_view text) = 0;
  // Bytes that come from the board's files (names, details, DatabaseDir): code page 437, control
  // bytes included, never sent raw to a terminal.
  virtual void WriteBoardText(std::string_view bytes) = 0;
  virtual void LineEnd() = 0;
  void WriteLine(std::string_view text) {
    Write(text);
    LineEnd();
  }

  virtual CursorPosition WindowWhereXY() = 0;
  virtual void WindowGotoXY(int column, int row) = 0;
  virtual void ScreenGotoXY(int column, int row) = 0;

  // A status text that whatever comes next covers: the program's `lead`, the board's bytes and
  // the program's `trail`, written without a line end from the cursor, which then goes back
  // where it was.
  // False where status texts are not shown at all (a pipe or a file): then nothing needs to be
  // read just to write one.
  virtual bool ShowsStatusText() const { return true; }
  virtual void WriteStatus(std::string_view lead, std::string_view board_bytes,
                           std::string_view trail) {
    const CursorPosition at = WindowWhereXY();
    Write(lead);
    WriteBoardText(board_bytes);
    Write(trail);
    WindowGotoXY(at.column, at.row);
  }

  // Start of the run: clear the screen, CheckWindow with the banner, then MainWindow. On failure
  // the failure lines have been written and the result is false (the run ends with exit code 1).
  virtual bool SetUpWindows(std::string_view banner) = 0;

  // Brings the device up to date; called before every pause and at every end of the run.
  virtual void Flush() = 0;
};

// Window mode on a terminal of at least 80 x 24 with TERM set and not "dumb"; line mode otherwise.
// With `signals`, a fatal signal restores the terminal once the windows are drawn.
std::unique_ptr<Console> MakeConsole(platform::ConsoleDevice& device,
                                     const platform::Environment& env,
                                     platform::SignalCleanup* signals = nullptr);

}  // namespace joinbul3::screen
