#include "screen/window_console.h"

#include "util/text.h"

namespace joinbul3::screen {

namespace {

// The text attribute found at the cursor at start: a terminal's own default colours, which the
// erase of the display gives and which the PC calls light grey on black.
constexpr std::uint8_t kStartAttribute = 0x07;

const WindowColours kWindowColours = {
    {0x70, 0x07},  // interior and its text: black on light grey
    {0x1D, 0x0F},  // frame: light magenta on blue
    {0x07, 0x07},  // shadow: light grey on black
};
const WindowOptions kWindowOptions{};  // framed, cleared when drawn, inactive frame

}  // namespace

WindowConsole::WindowConsole(platform::ConsoleDevice& device, WindowConsoleSetup setup)
    : device_(device),
      setup_(std::move(setup)),
      before_windows_(device, setup_.charset),
      model_(setup_.columns, setup_.rows, Cell{' ', kStartAttribute}),
      facility_(model_, setup_.monochrome, kStartAttribute, setup_.memory_budget),
      renderer_(setup_.columns, setup_.rows, setup_.charset, setup_.monochrome, kStartAttribute),
      last_refresh_(setup_.clock()) {}

WindowConsole::~WindowConsole() {
  if (!windows_) return;
  Refresh();
  device_.Write(kTerminalReset);
  device_.Flush();
  if (setup_.signals != nullptr) setup_.signals->SetTerminalRestore({});
}

void WindowConsole::Write(std::string_view text) {
  if (!windows_) return before_windows_.Write(text);
  facility_.WriteText(text, true);
}

void WindowConsole::WriteBoardText(std::string_view bytes) {
  if (!windows_) return before_windows_.WriteBoardText(bytes);
  // Every byte of a board's file is a character on the screen, CR and LF included.
  if (setup_.charset != Charset::kAscii) return facility_.WriteText(bytes, false);
  // Masked on the way in: in the model a name's 0xC4 would look like the frame's, which shows
  // as '-' there.
  std::string masked;
  AppendBoardBytes(masked, bytes, Charset::kAscii);
  facility_.WriteText(masked, false);
}

void WindowConsole::LineEnd() {
  if (!windows_) return before_windows_.LineEnd();
  facility_.WriteText("\r\n", true);
  RefreshIfDue();
}

CursorPosition WindowConsole::WindowWhereXY() {
  if (!windows_) return before_windows_.WindowWhereXY();
  return facility_.WindowWhereXY(facility_.current());
}

void WindowConsole::WindowGotoXY(int column, int row) {
  if (!windows_) return before_windows_.WindowGotoXY(column, row);
  facility_.WindowGotoXY(facility_.current(), column, row);
  RefreshIfDue();
}

void WindowConsole::ScreenGotoXY(int column, int row) {
  if (!windows_) return before_windows_.ScreenGotoXY(column, row);
  facility_.ScreenGotoXY(column, row);
  RefreshIfDue();
}

bool WindowConsole::SetUpWindows(std::string_view banner) {
  before_windows_.Flush();
  windows_ = true;
  if (setup_.signals != nullptr) setup_.signals->SetTerminalRestore(kTerminalRestore);
  facility_.ClearScreen();
  Window* check = facility_.OpenWindow(2, 2, 78, 4, kWindowColours, kWindowOptions);
  if (check == nullptr) {
    Write("Failure Status = " + LongToText(facility_.WindowStatus()));
    LineEnd();
    Write("CheckWindow Setup Failed");
    LineEnd();
    return false;
  }
  facility_.AddShadow(*check);
  facility_.SetFrameChars(*check, kSingleLineFrame);
  facility_.DrawWindow(*check);
  Write(CentreText(banner, kBannerWidth));
  Window* main = facility_.OpenWindow(2, 7, 78, 23, kWindowColours, kWindowOptions);
  if (main == nullptr) {
    Write("MainWindow Setup Failed");
    LineEnd();
    return false;
  }
  facility_.DrawWindow(*main);
  RefreshIfDue();
  return true;
}

void WindowConsole::Flush() {
  if (!windows_) return before_windows_.Flush();
  Refresh();
}

void WindowConsole::Refresh() { RefreshAt(setup_.clock()); }

// Called where a text is complete (a line end, a cursor move): one clock read per text shown,
// and what a text changed reaches the terminal within an interval while texts keep coming.
void WindowConsole::RefreshIfDue() {
  const auto now = setup_.clock();
  if (now - last_refresh_ >= setup_.refresh_interval) RefreshAt(now);
}

// The timer restarts even when nothing was new, so the following texts wait their interval
// instead of each rendering the unchanged screen again.
void WindowConsole::RefreshAt(std::chrono::steady_clock::time_point now) {
  out_.clear();
  renderer_.Render(model_, out_);
  if (!out_.empty()) device_.Write(out_);
  device_.Flush();
  last_refresh_ = now;
}

}  // namespace joinbul3::screen
