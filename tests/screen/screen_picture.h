#pragma once
// Pictures of a screen model for comparison with string literals: one line per row, the cells
// as their code page 437 glyphs, or as letters that stand for attributes.

#include <map>
#include <string>

#include "screen/screen_model.h"
#include "util/cp437.h"

namespace joinbul3::screen::testing {

inline std::string GlyphPicture(const ScreenModel& model) {
  std::string out;
  for (int row = 1; row <= model.rows(); ++row) {
    for (int column = 1; column <= model.columns(); ++column) {
      out += Cp437Glyph(model.At(column, row).ch);
    }
    out += '\n';
  }
  return out;
}

// One row of glyphs, trailing blanks dropped.
inline std::string GlyphRow(const ScreenModel& model, int row) {
  std::string out;
  int last = model.columns();
  while (last >= 1 && model.At(last, row).ch == ' ') --last;
  for (int column = 1; column <= last; ++column) out += Cp437Glyph(model.At(column, row).ch);
  return out;
}

// Attributes as letters; an attribute missing from the legend shows as '#'.
inline std::string AttributePicture(const ScreenModel& model,
                                    const std::map<std::uint8_t, char>& legend) {
  std::string out;
  for (int row = 1; row <= model.rows(); ++row) {
    for (int column = 1; column <= model.columns(); ++column) {
      const auto it = legend.find(model.At(column, row).attr);
      out += it == legend.end() ? '#' : it->second;
    }
    out += '\n';
  }
  return out;
}

}  // namespace joinbul3::screen::testing
