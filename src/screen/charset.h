#pragma once
// How the console shows code page 437 bytes, on a terminal and in a pipe or a file alike (a
// batch log, a mail from cron is read on a terminal too): as UTF-8 glyphs; as they are, with the
// board's control bytes masked so that no record can send escape sequences to the sysop's
// screen; or, where the locale names neither UTF-8 nor code page 437, as plain ASCII.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace joinbul3::screen {

// The codeset named by the first non-empty one of LC_ALL, LC_CTYPE and LANG: the part after '.'
// and before '@', case ignored. A locale without a codeset (C, POSIX) or no locale at all is
// kOther.
enum class LocaleCodeset {
  kUtf8,   // utf-8, utf8
  kCp437,  // ibm437, cp437
  kOther,
};
LocaleCodeset CodesetOfLocale(const platform::Environment& env);

enum class Charset {
  kUtf8,   // every byte as its code page 437 glyph in UTF-8
  kCp437,  // bytes as they are, but those that would act on a terminal become '?'
  kAscii,  // printable ASCII only: frames and shadows as stand-ins, other bytes '?'
};

// The locale's codeset decides, whatever the output is: UTF-8, code page 437 (masked), or ASCII
// for any other. Raw code page 437 never goes where the locale does not say it is read.
Charset ChooseCharset(const platform::Environment& env);

// A byte that acts on a terminal that is not UTF-8 instead of showing: the C0 controls, DEL,
// and the C1 range 0x80 to 0x9F, which an 8-bit terminal (the Linux console among them) reads
// as CSI, OSC and the like. Code page 437 letters there (Ç ü é ...) cannot show on such a
// terminal anyway.
inline bool UnsafeOnRawTerminal(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

inline bool PrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The byte a kAscii terminal shows for a screen cell: printable ASCII as it is, the program's
// frame and shadow glyphs as '+' (corners), '-' (single line), '=' (double line), '|' (vertical)
// and ' ' (shadow block), anything else '?'. Board bytes must have been masked before they
// entered the screen (MaskForAscii), since a name may hold a byte that is also a frame glyph.
char AsciiStandIn(std::uint8_t cell);

// A board byte as a kAscii terminal shows it: printable ASCII as it is, anything else '?'.
inline char MaskForAscii(char c) {
  return PrintableAscii(static_cast<unsigned char>(c)) ? c : '?';
}

// Appends bytes that come from the board's files (or the screen's own cells) in `charset`.
void AppendBoardBytes(std::string& out, std::string_view bytes, Charset charset);

// Appends the program's own text: CR and LF stay, anything else above ASCII (there should be
// none) is still shown as its glyph so that a UTF-8 console never sees a broken sequence, and as
// '?' on an ASCII terminal.
void AppendOwnText(std::string& out, std::string_view text, Charset charset);

}  // namespace joinbul3::screen
