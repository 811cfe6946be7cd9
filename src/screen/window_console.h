#pragma once
// Window mode: CheckWindow with the banner and MainWindow, on a screen model that a renderer
// brings to the terminal. A console text costs a memory update; the terminal is refreshed at
// most about 30 times a second, checked where a text is complete (a line end or a cursor move),
// and on every Flush.
//
// Until SetUpWindows clears the screen, texts (the usage lines of a bad command line) are
// written exactly as in line mode: the sysop's screen is not touched before that step.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/signal_cleanup.h"
#include "screen/charset.h"
#include "screen/console.h"
#include "screen/line_console.h"
#include "screen/screen_model.h"
#include "screen/terminal_renderer.h"
#include "screen/window_facility.h"

namespace joinbul3::screen {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct WindowConsoleSetup {
  int columns = 80;
  int rows = 25;
  bool monochrome = false;
  // Restores the terminal on a fatal signal once the windows are set up (null in tests that do
  // not want handlers in their process).
  platform::SignalCleanup* signals = nullptr;
  Charset charset = Charset::kCp437;
  std::size_t memory_budget = WindowFacility::kUnlimited;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds refresh_interval{33};
};

class WindowConsole final : public Console {
 public:
  WindowConsole(platform::ConsoleDevice& device, WindowConsoleSetup setup);
  // Once the windows are set up: brings the terminal up to date and leaves it with attributes
  // reset and the cursor shown.
  ~WindowConsole() override;

  void Write(std::string_view text) override;
  void WriteBoardText(std::string_view bytes) override;
  void LineEnd() override;
  CursorPosition WindowWhereXY() override;
  void WindowGotoXY(int column, int row) override;
  void ScreenGotoXY(int column, int row) override;
  bool SetUpWindows(std::string_view banner) override;
  void Flush() override;

  const ScreenModel& model() const { return model_; }

 private:
  void Refresh();
  void RefreshIfDue();
  void RefreshAt(std::chrono::steady_clock::time_point now);

  platform::ConsoleDevice& device_;
  WindowConsoleSetup setup_;
  LineConsole before_windows_;
  bool windows_ = false;  // SetUpWindows has cleared the screen
  ScreenModel model_;
  WindowFacility facility_;
  TerminalRenderer renderer_;
  std::string out_;
  std::chrono::steady_clock::time_point last_refresh_;
};

// The terminal sequences that leave it usable: end any half-sent sequence (CAN), attributes
// reset, cursor shown.
inline constexpr std::string_view kTerminalRestore = "\x18\x1b[0m\x1b[?25h";
// The same without the CAN, for an orderly end, when no sequence is half sent.
inline constexpr std::string_view kTerminalReset = kTerminalRestore.substr(1);

}  // namespace joinbul3::screen
