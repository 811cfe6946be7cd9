#pragma once
// Code page 437, the character set of the board's files and of the PC text screen, shown on a
// UTF-8 console.

#include <string>
#include <string_view>

namespace joinbul3 {

// The UTF-8 form of the glyph that the PC screen shows for `byte`; control bytes included.
std::string_view Cp437Glyph(unsigned char byte);

// Appends the glyph of every byte of `bytes` to `out`.
void AppendCp437AsUtf8(std::string& out, std::string_view bytes);

}  // namespace joinbul3
