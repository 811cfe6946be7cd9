#pragma once
// The text window facility: framed windows with shadows on the screen model, the cursor, and
// console text shown in the current window. Windows keep the cells they cover, so a shadow that
// goes away gives back what was under it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "screen/screen_model.h"

namespace joinbul3::screen {

// The attributes a window uses, each as the pair for a colour and for a monochrome screen.
struct AttributePair {
  std::uint8_t colour = 0x07;
  std::uint8_t mono = 0x07;
};
struct WindowColours {
  AttributePair interior;  // the interior and all text written into it
  AttributePair frame;
  AttributePair shadow;
};

struct WindowOptions {
  bool framed = true;
  bool clear_when_drawn = true;
  // A second frame that the window shows while another window is current.
  bool inactive_frame = true;
};

// Top-left, bottom-left, top-right, bottom-right corner, top, bottom, left, right edge.
using FrameChars = std::array<std::uint8_t, 8>;
inline constexpr FrameChars kDefaultFrame = {0xD5, 0xD4, 0xB8, 0xBE, 0xCD, 0xCD, 0xB3, 0xB3};
inline constexpr FrameChars kSingleLineFrame = {0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3};

inline constexpr std::uint8_t kShadowSideChar = 0xDB;    // full block
inline constexpr std::uint8_t kShadowBottomChar = 0xDF;  // upper half block

enum WindowStatusCode : std::uint16_t {
  kWindowOk = 0,
  kWindowOutOfMemory = 8,
  kWindowDoesNotFit = 8100,
};

class Window;

class WindowFacility {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // `start_attribute` is the text attribute found at the cursor when the program started; the
  // memory budget (bytes for the cells that windows keep, two per cell) exists so tests can run out
  // of it.
  WindowFacility(ScreenModel& model, bool monochrome, std::uint8_t start_attribute,
                 std::size_t memory_budget = kUnlimited);
  ~WindowFacility();
  WindowFacility(const WindowFacility&) = delete;
  WindowFacility& operator=(const WindowFacility&) = delete;

  // The whole screen in the start attribute (blink bit cleared), cursor top left; the whole
  // screen is the current window again.
  void ClearScreen();

  // A window that is not yet shown, or null with WindowStatus set. The rectangle is the
  // interior, 1-based screen columns and rows; the frame lies one cell outside it.
  Window* OpenWindow(int left, int top, int right, int bottom, const WindowColours& colours,
                     const WindowOptions& options);
  std::uint16_t WindowStatus() const { return status_; }

  void SetFrameChars(Window& window, const FrameChars& chars);
  // The shadow on the lower right: full blocks down the side, half blocks below.
  void AddShadow(Window& window);
  // Shows the window (frame, cleared interior, shadow) and makes it current; the window that was
  // current shows its inactive frame without its shadow.
  void DrawWindow(Window& window);

  // Cursor relative to the window's interior, 1-based.
  CursorPosition WindowWhereXY(const Window& window) const;
  void WindowGotoXY(Window& window, int column, int row);
  // Cursor on the whole screen, 1-based.
  void ScreenGotoXY(int column, int row);

  Window& current() { return *current_; }

  // Text at the cursor of the current window in its interior attribute. With `controls` a CR
  // goes to the first column and an LF one row down; without, every byte is a character.
  void WriteText(std::string_view text, bool controls);

 private:
  void DrawFrame(const Window& window, const FrameChars& chars);
  void RemoveShadow(Window& window);
  void LineFeed(Window& window);
  void PlaceCursor(const Window& window);

  ScreenModel& model_;
  bool monochrome_;
  std::uint8_t start_attribute_;
  std::size_t memory_left_;
  std::uint16_t status_ = kWindowOk;
  std::unique_ptr<Window> whole_screen_;
  std::vector<std::unique_ptr<Window>> windows_;
  Window* current_;
};

}  // namespace joinbul3::screen
