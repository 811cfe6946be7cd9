#include "screen/line_console.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "util/text.h"

namespace joinbul3::screen {

LineConsole::LineConsole(platform::ConsoleDevice& device, Charset charset)
    : device_(device), charset_(charset), terminal_(device.IsTerminal()) {
  if (!terminal_) return;
  if (const std::optional<platform::TerminalSize> size = device.Size()) {
    // A negative width becomes 0, which turns the cut of status texts off.
    columns_ = std::max(size->columns, 0);
  }
}

void LineConsole::Track(std::string_view text, bool controls_move) {
  if (controls_move) {
    // One pass: the line ends, and the last CR or LF after which the column starts again.
    std::size_t after_last = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') ++cursor_.row;
      if (text[i] == '\n' || text[i] == '\r') after_last = i + 1;
    }
    if (after_last > 0) {
      cursor_.column = 1;
      text.remove_prefix(after_last);
    }
  }
  cursor_.column += static_cast<int>(text.size());
}

void LineConsole::Write(std::string_view text) {
  AppendOwnText(pending_, text, charset_);
  Track(text, true);
  Emit();
}

void LineConsole::WriteBoardText(std::string_view bytes) {
  AppendBoardBytes(pending_, bytes, charset_);
  // A board's CR or LF counts as a character: the cursor rules follow the program's own line
  // ends only, so the CR after a progress text is always written.
  Track(bytes, false);
  Emit();
}

void LineConsole::LineEnd() { Write("\n"); }

CursorPosition LineConsole::WindowWhereXY() { return cursor_; }

void LineConsole::WindowGotoXY(int /*column*/, int row) {
  if (row == cursor_.row) Write("\r");
}

void LineConsole::ScreenGotoXY(int /*column*/, int /*row*/) {}

void LineConsole::WriteStatus(std::string_view lead, std::string_view board_bytes,
                              std::string_view trail) {
  if (!terminal_) return;
  if (columns_ > 0) {
    // Characters from the cursor up to the column before the row's last one.
    std::size_t room =
        cursor_.column < columns_ ? static_cast<std::size_t>(columns_ - cursor_.column) : 0;
    // The three pieces share one room, used up in order. With 80 columns and the cursor at 71 the
    // room is 9: a lead of 5 leaves 4 for the board's bytes, and if those fill it the trail is
    // dropped.
    for (std::string_view* piece : {&lead, &board_bytes, &trail}) {
      *piece = piece->substr(0, room);
      room -= piece->size();
    }
  }
  const int row = cursor_.row;
  AppendOwnText(pending_, lead, charset_);
  Track(lead, true);
  AppendBoardBytes(pending_, board_bytes, charset_);
  Track(board_bytes, false);
  AppendOwnText(pending_, trail, charset_);
  Track(trail, true);
  // After a line feed in the lead or trail a CR would rewind a different row, so it is left out.
  if (cursor_.row == row) {
    pending_ += '\r';
    cursor_.column = 1;
  }
  Emit();
}

bool LineConsole::SetUpWindows(std::string_view banner) {
  Write(CentreText(banner, kBannerWidth));
  LineEnd();
  return true;
}

void LineConsole::Flush() { device_.Flush(); }

void LineConsole::Emit() {
  device_.Write(pending_);
  pending_.clear();
}

}  // namespace joinbul3::screen
