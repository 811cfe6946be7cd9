#include "screen/window_facility.h"

#include <algorithm>
#include <new>

namespace joinbul3::screen {

class Window {
 public:
  // Interior rectangle, 1-based screen positions.
  int left = 1;
  int top = 1;
  int right = 1;
  int bottom = 1;
  std::uint8_t interior_attr = 0x07;
  std::uint8_t frame_attr = 0x07;
  std::uint8_t shadow_attr = 0x07;
  WindowOptions options;
  FrameChars active_frame = kDefaultFrame;
  bool has_shadow = false;
  bool shadow_shown = false;
  bool shown = false;
  // The cells of the covered rectangle (frame and shadow) as they were before the window was
  // first drawn, row by row from (CoverLeft, CoverTop).
  std::vector<Cell> under;
  CursorPosition cursor;

  int Margin() const { return options.framed ? 1 : 0; }
  int CoverLeft() const { return left - Margin(); }
  int CoverTop() const { return top - Margin(); }
  // One more column and row than the frame for the shadow.
  int CoverRight() const { return right + Margin() + 1; }
  int CoverBottom() const { return bottom + Margin() + 1; }
  int CoverWidth() const { return CoverRight() - CoverLeft() + 1; }
  int CoverHeight() const { return CoverBottom() - CoverTop() + 1; }
  Cell& Under(int column, int row) {
    return under[static_cast<std::size_t>(row - CoverTop()) *
                     static_cast<std::size_t>(CoverWidth()) +
                 static_cast<std::size_t>(column - CoverLeft())];
  }
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

namespace {

// The shadow's cells with the glyph each one shows: full blocks right of the frame from its
// second row to its last, half blocks under it from its second column to the column right of it.
template <typename Visit>
void ForEachShadowCell(const Window& window, Visit visit) {
  const int side = window.CoverRight();
  const int below = window.CoverBottom();
  for (int row = window.CoverTop() + 1; row < below; ++row) visit(side, row, kShadowSideChar);
  for (int c = window.CoverLeft() + 1; c <= side; ++c) visit(c, below, kShadowBottomChar);
}

}  // namespace

WindowFacility::WindowFacility(ScreenModel& model, bool monochrome, std::uint8_t start_attribute,
                               std::size_t memory_budget)
    : model_(model),
      monochrome_(monochrome),
      start_attribute_(static_cast<std::uint8_t>(start_attribute & 0x7F)),
      memory_left_(memory_budget),
      whole_screen_(std::make_unique<Window>()),
      current_(whole_screen_.get()) {
  // Before the first window is drawn the whole screen is the current window.
  whole_screen_->right = model.columns();
  whole_screen_->bottom = model.rows();
  whole_screen_->interior_attr = start_attribute_;
  whole_screen_->options.framed = false;
  whole_screen_->shown = true;
}

WindowFacility::~WindowFacility() = default;

void WindowFacility::ClearScreen() {
  model_.Clear(Cell{' ', start_attribute_});
  // The cells windows kept are gone with the screen; a window drawn again keeps the new ones.
  for (const auto& window : windows_) {
    window->shown = false;
    window->shadow_shown = false;
  }
  current_ = whole_screen_.get();
  current_->cursor = CursorPosition{};
  PlaceCursor(*current_);
}

Window* WindowFacility::OpenWindow(int left, int top, int right, int bottom,
                                   const WindowColours& colours, const WindowOptions& options) {
  const int margin = options.framed ? 1 : 0;
  if (left > right || top > bottom || left - margin < 1 || top - margin < 1 ||
      right + margin > model_.columns() || bottom + margin > model_.rows()) {
    status_ = kWindowDoesNotFit;
    return nullptr;
  }
  std::unique_ptr<Window> window;
  try {
    window = std::make_unique<Window>();
    window->left = left;
    window->top = top;
    window->right = right;
    window->bottom = bottom;
    window->options = options;
    const auto cells = static_cast<std::size_t>(window->CoverWidth()) *
                       static_cast<std::size_t>(window->CoverHeight());
    const std::size_t bytes = cells * sizeof(Cell);
    if (bytes > memory_left_) throw std::bad_alloc();
    window->under.resize(cells);
    windows_.reserve(windows_.size() + 1);
    memory_left_ -= bytes;
  } catch (const std::bad_alloc&) {
    status_ = kWindowOutOfMemory;
    return nullptr;
  }
  const auto pick = [this](const AttributePair& pair) {
    return monochrome_ ? pair.mono : pair.colour;
  };
  window->interior_attr = pick(colours.interior);
  window->frame_attr = pick(colours.frame);
  window->shadow_attr = pick(colours.shadow);
  status_ = kWindowOk;
  windows_.push_back(std::move(window));
  return windows_.back().get();
}

void WindowFacility::SetFrameChars(Window& window, const FrameChars& chars) {
  window.active_frame = chars;
}

void WindowFacility::AddShadow(Window& window) {
  window.has_shadow = true;
}

void WindowFacility::DrawFrame(const Window& window, const FrameChars& chars) {
  if (!window.options.framed) return;
  const int l = window.left - 1;
  const int t = window.top - 1;
  const int r = window.right + 1;
  const int b = window.bottom + 1;
  const std::uint8_t attr = window.frame_attr;
  model_.Set(l, t, Cell{chars[0], attr});
  model_.Set(l, b, Cell{chars[1], attr});
  model_.Set(r, t, Cell{chars[2], attr});
  model_.Set(r, b, Cell{chars[3], attr});
  for (int c = l + 1; c < r; ++c) {
    model_.Set(c, t, Cell{chars[4], attr});
    model_.Set(c, b, Cell{chars[5], attr});
  }
  for (int row = t + 1; row < b; ++row) {
    model_.Set(l, row, Cell{chars[6], attr});
    model_.Set(r, row, Cell{chars[7], attr});
  }
}

void WindowFacility::RemoveShadow(Window& window) {
  if (!window.shadow_shown) return;
  ForEachShadowCell(window, [&](int column, int row, std::uint8_t /*glyph*/) {
    model_.Set(column, row, window.Under(column, row));
  });
  window.shadow_shown = false;
}

void WindowFacility::DrawWindow(Window& window) {
  Window& previous = *current_;
  if (&previous != &window && previous.options.inactive_frame) {
    // The shadow goes first: the new window may cover the cells it gives back.
    RemoveShadow(previous);
    // No window is given an inactive frame of its own: it is always the default one.
    DrawFrame(previous, kDefaultFrame);
  }
  if (!window.shown) {
    for (int row = window.CoverTop(); row <= window.CoverBottom(); ++row) {
      for (int c = window.CoverLeft(); c <= window.CoverRight(); ++c) {
        window.Under(c, row) = model_.At(c, row);
      }
    }
    window.shown = true;
  }
  DrawFrame(window, window.active_frame);
  if (window.options.clear_when_drawn) {
    for (int row = window.top; row <= window.bottom; ++row) {
      for (int c = window.left; c <= window.right; ++c) {
        model_.Set(c, row, Cell{' ', window.interior_attr});
      }
    }
  }
  if (window.has_shadow && window.options.framed) {
    ForEachShadowCell(window, [&](int column, int row, std::uint8_t glyph) {
      model_.Set(column, row, Cell{glyph, window.shadow_attr});
    });
    window.shadow_shown = true;
  }
  window.cursor = CursorPosition{};
  current_ = &window;
  PlaceCursor(window);
}

CursorPosition WindowFacility::WindowWhereXY(const Window& window) const { return window.cursor; }

void WindowFacility::WindowGotoXY(Window& window, int column, int row) {
  // A position outside the interior is ignored: the cursor stays where it was.
  if (column < 1 || row < 1 || column > window.Width() || row > window.Height()) return;
  window.cursor = CursorPosition{column, row};
  if (&window == current_) PlaceCursor(window);
}

void WindowFacility::ScreenGotoXY(int column, int row) {
  if (!model_.Contains(column, row)) return;
  // The current window's cursor follows, even to a place outside its interior; text written
  // there starts at the nearest interior cell.
  current_->cursor = CursorPosition{column - current_->left + 1, row - current_->top + 1};
  model_.SetCursor(column, row);
}

void WindowFacility::PlaceCursor(const Window& window) {
  model_.SetCursor(window.left + window.cursor.column - 1, window.top + window.cursor.row - 1);
}

void WindowFacility::LineFeed(Window& window) {
  if (window.cursor.row < window.Height()) {
    ++window.cursor.row;
  } else {
    model_.ScrollUp(window.left, window.top, window.right, window.bottom,
                    Cell{' ', window.interior_attr});
  }
}

void WindowFacility::WriteText(std::string_view text, bool controls) {
  Window& window = *current_;
  CursorPosition& cursor = window.cursor;
  cursor.column = std::clamp(cursor.column, 1, window.Width());
  cursor.row = std::clamp(cursor.row, 1, window.Height());
  while (!text.empty()) {
    const char c = text.front();
    if (controls && c == '\r') {
      cursor.column = 1;
      text.remove_prefix(1);
      continue;
    }
    if (controls && c == '\n') {
      LineFeed(window);
      text.remove_prefix(1);
      continue;
    }
    // The characters up to the next control (of the program's own text) or the row's end go in
    // as one run.
    std::size_t run = std::min(text.size(), static_cast<std::size_t>(window.Width() - cursor.column + 1));
    if (controls) run = std::min(run, text.substr(0, run).find_first_of("\r\n"));
    model_.SetText(window.left + cursor.column - 1, window.top + cursor.row - 1,
                   text.substr(0, run), window.interior_attr);
    text.remove_prefix(run);
    cursor.column += static_cast<int>(run);
    // A character in the last column moves on to the next row at once.
    if (cursor.column > window.Width()) {
      cursor.column = 1;
      LineFeed(window);
    }
  }
  PlaceCursor(window);
}

}  // namespace joinbul3::screen
