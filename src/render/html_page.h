#pragma once
// A canvas as HTML: a <pre> block of 80-column rows in a monospace font, each run of cells of
// one attribute a <span> whose classes name its colours in the standard 16-colour palette of
// the PC text screen (f0 to f15 foreground, b0 to b7 background, blink). The default attribute
// (light grey on black) needs no span. Every character is a code page 437 glyph decoded to
// Unicode, and escaped where HTML gives it a meaning, so no byte of a caller's name can become
// markup.
//
// The standalone page carries the stylesheet and a Content-Security-Policy that allows no
// script, no image and no other fetch at all, so even markup that got in could run nothing.

#include <string>
#include <string_view>

#include "render/text_canvas.h"

namespace joinbul3::render {

// The page title: `title` (UTF-8; a byte that is not UTF-8 becomes U+FFFD) when it is not
// empty, else the first row that holds more than blanks, trimmed.
std::string HtmlPage(const TextCanvas& canvas, std::string_view title);

// The <pre class="joinbul3-screen"> block alone, for a board's own page, which takes its
// colours from Stylesheet().
std::string HtmlFragment(const TextCanvas& canvas);

// The CSS of the classes above, every rule under .joinbul3-screen.
std::string Stylesheet();

// `text` (UTF-8) with & < > " ' as character references, and every byte that is not part of a
// valid UTF-8 character, and every control character, as U+FFFD.
void AppendEscapedHtml(std::string& out, std::string_view text);

}  // namespace joinbul3::render
