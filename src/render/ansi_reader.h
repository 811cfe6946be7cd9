#pragma once
// Plays code page 437 text with ANSI escape sequences onto a canvas, as an 80-column terminal
// shows it: the .SCR and .BBS bulletins and the common forms of ANSI art.
//
// What it honours:
//   SGR (ESC [ ... m): 0 reset, 1 and 22 bright on and off, 5 and 25 blink, 7 and 27 reverse,
//     30-37 and 39 foreground, 40-47 and 49 background, 90-97 bright foreground, 100-107 taken
//     as 40-47 (a PC attribute has no bright background); 38 and 48 with their colour numbers
//     and every other parameter are ignored.
//   Cursor: A B C D (up, down, forward, back), E F (next and previous line), G (column), d
//     (row), H and f (row;column from the first row of the canvas), s and u (save, restore),
//     ESC 7 and ESC 8 (the same), ESC D, E and M (down, next line, up).
//   Erase: K (0 to the end of the row, 1 from its start, 2 the whole row) in the current
//     background; J 0 erases to the end of the row and drops every row below, J 1 erases every
//     cell up to the cursor, J 2 empties the canvas and puts the cursor home, as on a PC.
//   CR to the first column, LF to the first column of the next row (files from Unix editors end
//     their lines with LF alone), TAB to the next multiple of 8, BS one column back, BEL
//     nothing.
// Every other complete escape sequence is dropped whole, never shown: modes (ESC [ ? 7 h),
// reports, character-set choices. Any other byte is a glyph of code page 437, control bytes
// included (a caller's name may hold them; the board shows their glyphs).
//
// Wrapping: a glyph written in column 80 leaves the cursor there, waiting; the next glyph starts
// the next row, while CR, LF and cursor moves end the wait. So a line of exactly 80 glyphs and
// its CR LF take one row, as on an xterm or tmux, and longer lines wrap at column 80.
//
// End of the text: a SAUCE record at the end (with its comment block) is metadata, not shown,
// and SUB (^Z) ends the text; after it only further SUB bytes may follow.

#include <cstddef>
#include <string>
#include <string_view>

#include "render/text_canvas.h"

namespace joinbul3::render {

// Why the input cannot be shown. Each is a whole-input verdict: no page is made from it.
struct InputFault {
  enum class Kind {
    kEmpty,
    kNulByte,           // a NUL byte: a binary file, not text
    kCutInSequence,     // the input ends inside an escape sequence
    kBytesAfterEnd,     // bytes other than SUB after the end-of-file mark
    kTooManyRows,       // it draws beyond kMaxRows
    kBulletinCutShort,  // a bulletin whose closing lines are missing (bulletin_whole.h)
  };
  Kind kind;
  std::size_t offset = 0;  // where in the input it was found
};

// The reason in words, with the offset where that helps: "it ends inside an escape sequence
// (the one that begins at byte 1,234): the file is cut short".
std::string FaultWords(const InputFault& fault);

struct AnsiResult {
  TextCanvas canvas;
  bool ok = true;
  InputFault fault{InputFault::Kind::kEmpty};  // when not ok
};

AnsiResult ReadAnsi(std::string_view bytes);

}  // namespace joinbul3::render
