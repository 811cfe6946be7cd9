#pragma once
// How the console shows code page 437 bytes: as UTF-8 glyphs, or raw with the board's control
// bytes masked on a terminal so that no record can send escape sequences to the sysop's screen.

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace joinbul3::screen {

// True when the first non-empty one of LC_ALL, LC_CTYPE and LANG names the codeset utf-8 or
// utf8 (the part after '.' and before '@', case ignored).
bool LocaleIsUtf8(const platform::Environment& env);

enum class Charset {
  kUtf8,         // every byte as its code page 437 glyph in UTF-8
  kRaw,          // bytes as they are (a file or a pipe)
  kRawTerminal,  // bytes as they are, but those that would act on the terminal become '?'
};

Charset ChooseCharset(const platform::Environment& env, bool is_terminal);

// A byte that acts on a terminal that is not UTF-8 instead of showing: the C0 controls, DEL,
// and the C1 range 0x80 to 0x9F, which an 8-bit terminal (the Linux console among them) reads
// as CSI, OSC and the like. Code page 437 letters there (Ç ü é ...) cannot show on such a
// terminal anyway.
inline bool UnsafeOnRawTerminal(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Appends bytes that come from the board's files (or the screen's own cells) in `charset`.
void AppendBoardBytes(std::string& out, std::string_view bytes, Charset charset);

// Appends the program's own text: CR and LF stay, anything else above ASCII (there should be
// none) is still shown as its glyph so that a UTF-8 console never sees a broken sequence.
void AppendOwnText(std::string& out, std::string_view text, Charset charset);

}  // namespace joinbul3::screen
