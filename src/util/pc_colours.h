#pragma once
// The sixteen colours of the PC text screen. The PC numbers them blue-green-red (1 blue, 4 red,
// 8 to 15 the bright forms of 0 to 7), ANSI's SGR codes red-green-blue (31 red, 34 blue); these
// tables convert between the two orders.

#include <array>
#include <cstdint>

namespace joinbul3 {

// The SGR foreground code of each PC colour: 30 to 37, and the aixterm codes 90 to 97 for the
// bright ones. The background of a PC colour 0 to 7 is this plus 10.
inline constexpr std::array<int, 16> kPcToAnsiForeground = {
    30, 34, 32, 36, 31, 35, 33, 37,  // black blue green cyan red magenta brown light grey
    90, 94, 92, 96, 91, 95, 93, 97,  // dark grey and the bright colours
};

// The PC colour of each ANSI colour number (the last digit of SGR 30 to 37 and 40 to 47).
inline constexpr std::array<std::uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace joinbul3
