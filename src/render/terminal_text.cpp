#include "render/terminal_text.h"

#include "util/cp437.h"
#include "util/pc_colours.h"

namespace joinbul3::render {

namespace {

constexpr std::string_view kResetPen = "\x1B[0m";

std::string Sgr(Attribute attribute) {
  if (attribute == Attribute{}) return std::string(kResetPen);
  std::string sgr = "\x1B[0;";
  sgr += std::to_string(kPcToAnsiForeground[static_cast<std::size_t>(attribute.foreground())]);
  sgr += ';';
  sgr += std::to_string(kPcToAnsiForeground[static_cast<std::size_t>(attribute.background())] + 10);
  if (attribute.blink()) sgr += ";5";
  sgr += 'm';
  return sgr;
}

// A blank that shows only black, as the end of a line does.
bool ShowsOnlyBlack(const Cell& cell) {
  return cell.glyph == ' ' && cell.attribute.background() == 0 && !cell.attribute.blink();
}

}  // namespace

std::string TerminalText(const TextCanvas& canvas, bool colour) {
  std::string out;
  for (std::size_t row = 0; row < canvas.rows(); ++row) {
    const std::vector<Cell>& cells = canvas.Row(row);
    std::size_t end = cells.size();
    while (end > 0 && (colour ? ShowsOnlyBlack(cells[end - 1]) : cells[end - 1].glyph == ' ')) {
      --end;
    }
    Attribute pen;
    for (std::size_t i = 0; i < end; ++i) {
      if (colour && !(cells[i].attribute == pen)) {
        pen = cells[i].attribute;
        out += Sgr(pen);
      }
      out += Cp437Glyph(cells[i].glyph);
    }
    if (colour && !(pen == Attribute{})) out += kResetPen;
    out += '\n';
  }
  return out;
}

}  // namespace joinbul3::render
