// Code page 437 bytes as UTF-8: every byte its glyph, whether it stands alone or in a run of
// printable ASCII that goes out in one piece.

#include "util/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace joinbul3 {
namespace {

TEST(Cp437, EveryByteInEveryRunIsItsGlyph) {
  std::string all;
  std::string glyphs;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
    glyphs += Cp437Glyph(static_cast<unsigned char>(byte));
    std::string one;
    AppendCp437AsUtf8(one, std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(one, Cp437Glyph(static_cast<unsigned char>(byte))) << byte;
  }
  std::string out = "kept ";
  AppendCp437AsUtf8(out, all);
  EXPECT_EQ(out, "kept " + glyphs);
  std::string mixed;
  AppendCp437AsUtf8(mixed, "Jos\x82 \x01 M\x81ller");
  EXPECT_EQ(mixed, "José ☺ Müller");
  EXPECT_EQ(Cp437Glyph(' '), " ");
  EXPECT_EQ(Cp437Glyph(0x7F), "⌂");
}

}  // namespace
}  // namespace joinbul3
