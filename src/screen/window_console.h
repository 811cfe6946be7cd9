#pragma once
// Window mode: CheckWindow with the banner and MainWindow, on a screen model that a renderer
// brings to the terminal. A console text costs a memory update; the terminal is refreshed at
// most about 30 times a second, checked on every console call, and on every Flush.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/terminal_restore.h"
#include "screen/charset.h"
#include "screen/console.h"
#include "screen/screen_model.h"
#include "screen/terminal_renderer.h"
#include "screen/window_facility.h"

namespace joinbul3::screen {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct WindowConsoleSetup {
  int columns = 80;
  int rows = 25;
  bool monochrome = false;
  Charset charset = Charset::kRawTerminal;  // kUtf8 or kRawTerminal
  std::size_t memory_budget = WindowFacility::kUnlimited;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds refresh_interval{33};
};

class WindowConsole final : public Console {
 public:
  WindowConsole(platform::ConsoleDevice& device, WindowConsoleSetup setup);
  // Brings the terminal up to date and leaves it with attributes reset and the cursor shown.
  ~WindowConsole() override;

  // From now until destruction a fatal signal restores the terminal before the process ends.
  void GuardAgainstSignals();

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

  platform::ConsoleDevice& device_;
  WindowConsoleSetup setup_;
  ScreenModel model_;
  WindowFacility facility_;
  TerminalRenderer renderer_;
  std::string out_;
  std::chrono::steady_clock::time_point last_refresh_;
  std::unique_ptr<platform::TerminalRestoreGuard> guard_;
};

// The terminal sequences that leave it usable: end any half-sent sequence (CAN), attributes
// reset, cursor shown.
inline constexpr std::string_view kTerminalRestore = "\x18\x1b[0m\x1b[?25h";

}  // namespace joinbul3::screen
