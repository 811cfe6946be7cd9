#pragma once
// A canvas as UTF-8 text for a terminal: one line per row, a line feed after each, every code
// page 437 byte as its glyph. Blanks at the end of a row are left out where they show only
// black (the default or a black background), so nothing wraps on an 80-column terminal.
//
// In colour the attribute of each run of cells is one SGR sequence that starts from 0 (so no
// pen carries over), the PC colours converted to ANSI order, bright ones as the aixterm codes
// 90 to 97, blink as 5; the default attribute (light grey on black) is the terminal's own pen
// (SGR 0), so the text reads on a light terminal as on a dark one. A row that ends in another
// attribute ends with SGR 0. Plain text has no escape sequences at all.

#include <string>

#include "render/text_canvas.h"

namespace joinbul3::render {

std::string TerminalText(const TextCanvas& canvas, bool colour);

}  // namespace joinbul3::render
