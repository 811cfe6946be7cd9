/*
 * Replays the bytes a renderer sent onto a grid of cells, so that a test can compare what a screen
 * would show instead of the exact bytes. Feed splits the stream: an ESC goes to Escape, which
 * moves the cursor, clears the grid or changes the pen, and text goes to Put, which stamps the pen
 * and the character on the cursor's cell. Cursor, pen and pending wrap persist between calls, so
 * output may be fed in pieces that end between sequences and characters. SetUtf8 has to come
 * before the bytes it concerns.
 */
#pragma once
// A small ECMA-48 terminal for checking the renderer and tmux captures: it understands exactly
// what a terminal must understand to show our output (CUP, ED 2, SGR 0/1/4/5/7/22/24/25/27/
// 30-37/39/40-47/49/90-97, cursor show and hide, CAN, UTF-8 text) and fails the test on anything
// else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace joinbul3::screen::testing {

// Serves both as a grid cell and as the pen; in the pen the code point has no meaning, since Put
// overwrites it.
struct TerminalCell {
  std::uint32_t code_point = ' ';
  int foreground = 39;  // SGR code; 39 and 49: the terminal's defaults
  int background = 49;
  bool blink = false;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

class FakeTerminal {
 public:
  FakeTerminal(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = Escape(bytes, i);
      } else if (b == 0x18) {
        // A CAN outside a sequence is swallowed: it fills no cell and leaves the cursor alone.
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control byte " << int{b} << " at " << i;
        ++i;
      } else {
        std::uint32_t cp = b;
        std::size_t length = 1;
        // With UTF-8 off each byte is its own code point, so 0xC4 is stored as 0xC4. With it on,
        // E2 94 80 starts as 2, becomes 0x94 after the second byte and 0x2500 (─) after the third.
        if (utf8_) {
          if (b >= 0xF0) {
            cp = b & 0x07u;
            length = 4;
          } else if (b >= 0xE0) {
            cp = b & 0x0Fu;
            length = 3;
          } else if (b >= 0xC0) {
            cp = b & 0x1Fu;
            length = 2;
          } else if (b >= 0x80) {
            ADD_FAILURE() << "stray continuation byte at " << i;
          }
          for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
          }
        }
        Put(cp);
        i += length;
      }
    }
  }

  void SetUtf8(bool utf8) { utf8_ = utf8; }
  const TerminalCell& At(int column, int row) const {
    // Positions count from 1 as in CUP: with 80 columns, column 1 of row 2 is index 80.
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  int column() const { return column_; }
  int row() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  void Put(std::uint32_t cp) {
    // The wrap is deferred: a character in the last column leaves the cursor there, and only the
    // next character moves to the row below. Filling the bottom right cell therefore disturbs
    // nothing.
    if (pending_wrap_) {
      column_ = 1;
      if (row_ < rows_) ++row_;  // the renderer never lets the terminal scroll
      pending_wrap_ = false;
    }
    TerminalCell& cell = cells_[static_cast<std::size_t>((row_ - 1) * columns_ + (column_ - 1))];
    cell = pen_;
    cell.code_point = cp;
    if (column_ < columns_) {
      ++column_;
    } else {
      pending_wrap_ = true;
    }
  }

  std::size_t Escape(std::string_view bytes, std::size_t i) {
    // Only the ESC is skipped here, so Feed goes on with the byte after it as ordinary input.
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "ESC without CSI at " << i;
      return i + 1;
    }
    std::size_t j = i + 2;
    const bool private_mode = j < bytes.size() && bytes[j] == '?';
    if (private_mode) ++j;
    // Starting with one 0 makes an omitted parameter read as 0: a bare "m" is a reset and a bare
    // "H" goes home, as 0 is raised to 1 below.
    std::vector<int> params{0};
    while (j < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
      if (bytes[j] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (bytes[j] - '0');
      }
      ++j;
    }
    if (j >= bytes.size()) {
      ADD_FAILURE() << "unfinished sequence at " << i;
      return j;
    }
    const char final = bytes[j];
    if (private_mode) {
      if (params == std::vector<int>{25} && (final == 'l' || final == 'h')) {
        cursor_visible_ = final == 'h';
      } else {
        ADD_FAILURE() << "unknown private sequence at " << i;
      }
    } else if (final == 'H') {
      row_ = std::max(1, params[0]);
      column_ = params.size() > 1 ? std::max(1, params[1]) : 1;
      pending_wrap_ = false;
    } else if (final == 'J' && params == std::vector<int>{2}) {
      // The erased cells take the pen's background but no other attribute, and the cursor stays
      // where it was.
      for (TerminalCell& cell : cells_) {
        cell = TerminalCell{};
        cell.background = pen_.background;
      }
    } else if (final == 'm') {
      // Parameters act from left to right, so in "0;95;44" the reset comes first and the colours
      // survive it.
      for (const int p : params) {
        if (p == 0) {
          pen_ = TerminalCell{};
        } else if (p == 1) {
          pen_.bold = true;
        } else if (p == 4) {
          pen_.underline = true;
        } else if (p == 5) {
          pen_.blink = true;
        } else if (p == 7) {
          pen_.reverse = true;
        } else if (p == 22) {
          pen_.bold = false;
        } else if (p == 24) {
          pen_.underline = false;
        } else if (p == 25) {
          pen_.blink = false;
        } else if (p == 27) {
          pen_.reverse = false;
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
          pen_.foreground = p;
        } else if (p == 39) {
          pen_.foreground = 39;
        } else if (p == 49) {
          pen_.background = 49;
        } else if (p >= 40 && p <= 47) {
          pen_.background = p;
        } else {
          ADD_FAILURE() << "unknown SGR " << p;
        }
      }
    } else {
      ADD_FAILURE() << "unknown sequence ending in " << final << " at " << i;
    }
    return j + 1;
  }

  int columns_;
  int rows_;
  std::vector<TerminalCell> cells_;
  TerminalCell pen_;
  int column_ = 1;
  int row_ = 1;
  // Set while the last column has been written and column_ still points at it; a cursor move
  // cancels it.
  bool pending_wrap_ = false;
  bool cursor_visible_ = true;
  bool utf8_ = true;
};

}  // namespace joinbul3::screen::testing
