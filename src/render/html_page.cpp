/*
 * Turns a finished canvas into HTML text, either a whole page or the pre block alone. Rows are
 * walked cell by cell, cells of equal attribute share one span, and each glyph is decoded to UTF-8
 * and passes through the escaper, as does the title. The class names written into the spans and
 * the rules in the stylesheet must agree: what a span leaves out falls back to the base rule,
 * whose colours are those of the default attribute. The functions build and return strings, and
 * keep no state between calls.
 */
#include "render/html_page.h"

#include <array>
#include <cstdint>

#include "util/cp437.h"

namespace joinbul3::render {

namespace {

// The colours of the PC text screen (VGA), in PC order: 0 black, 1 blue, ... 7 light grey, 8 dark
// grey, ... 15 white.
constexpr std::array<std::string_view, 16> kPalette = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers. The
  // first byte is read at once, so the text must not be empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards only codes above U+10FFFF, so these
  // ranges leave them out; a stray continuation byte matches none of them either.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // Each further byte adds six bits. E2 96 88 starts with 2, becomes 0x96 and then 0x2588, the
  // full block.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  static constexpr std::array<std::uint32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length. E0 80 AF decodes to 0x2F, below the 0x800 a three-byte form
  // must reach, and is refused.
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

// Writes only what differs from the default attribute, separated by blanks: yellow on blue,
// blinking, gives "f14 b1 blink". A negative number means the class name has none.
void AppendClasses(std::string& out, Attribute attribute) {
  bool first = true;
  const auto add = [&](std::string_view name, int number) {
    if (!first) out += ' ';
    first = false;
    out += name;
    if (number >= 0) out += std::to_string(number);
  };
  if (attribute.foreground() != Attribute{}.foreground()) add("f", attribute.foreground());
  if (attribute.background() != Attribute{}.background()) add("b", attribute.background());
  if (attribute.blink()) add("blink", -1);
}

// Every row padded to 80 cells, in runs of one attribute, the rows apart by line feeds.
void AppendRows(std::string& out, const TextCanvas& canvas) {
  for (std::size_t row = 0; row < canvas.rows(); ++row) {
    // The line feed goes between rows, not after the last, so the block shows no empty row at its
    // end. It is added here directly because the escaper would turn it into U+FFFD.
    if (row > 0) out += '\n';
    int column = 0;
    while (column < kColumns) {
      const Attribute attribute = canvas.At(row, column).attribute;
      const bool styled = !(attribute == Attribute{});
      if (styled) {
        out += "<span class=\"";
        AppendClasses(out, attribute);
        out += "\">";
      }
      // The first cell always matches its own attribute, so each pass moves at least one column on
      // and the outer loop ends. Runs stop at column 80, so no span reaches into the next row.
      for (; column < kColumns && canvas.At(row, column).attribute == attribute; ++column) {
        AppendEscapedHtml(out, Cp437Glyph(canvas.At(row, column).glyph));
      }
      if (styled) out += "</span>";
    }
  }
}

std::string PreBlock(const TextCanvas& canvas) {
  // The line feed after the start tag is dropped by every HTML parser, so a first row is never
  // taken for one.
  std::string out = "<pre class=\"joinbul3-screen\">\n";
  AppendRows(out, canvas);
  out += "</pre>\n";
  return out;
}

// The result is empty when every row is blank, and the page then has an empty title.
std::string FirstTextRow(const TextCanvas& canvas) {
  for (std::size_t row = 0; row < canvas.rows(); ++row) {
    std::string text;
    for (const Cell& cell : canvas.Row(row)) text += Cp437Glyph(cell.glyph);
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  return {};
}

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // A bad byte is replaced alone and reading resumes at the next one, so a broken character
    // cannot swallow markup after it: E2 96 followed by "<" gives two U+FFFD and then the escaped
    // sign.
    const std::size_t length = Utf8Length(text.substr(i));
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
}

// The line height is the font's own (normal): the backgrounds and block glyphs of one row then
// meet those of the next, as on a text screen.
std::string Stylesheet() {
  std::string css =
      ".joinbul3-screen {\n"
      "  display: inline-block;\n"
      "  margin: 0;\n"
      "  padding: 0;\n"
      "  color: #aaaaaa;\n"
      "  background-color: #000000;\n"
      "  font-family: \"DejaVu Sans Mono\", \"Liberation Mono\", Consolas, Menlo, monospace;\n"
      "  font-size: 16px;\n"
      "  line-height: normal;\n"
      "  font-variant-ligatures: none;\n"
      "  white-space: pre;\n"
      "}\n";
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    css += ".joinbul3-screen .f" + std::to_string(i) + " { color: " + std::string(kPalette[i]) +
           "; }\n";
  }
  // Backgrounds have only the eight dark colours, so the bright half of the palette gets no
  // background rule.
  for (std::size_t i = 0; i < 8; ++i) {
    css += ".joinbul3-screen .b" + std::to_string(i) +
           " { background-color: " + std::string(kPalette[i]) + "; }\n";
  }
  // With step-end the text shows for the first half of each second and vanishes for the second
  // half. Only the text colour changes, so the cell's background stays.
  css +=
      ".joinbul3-screen .blink { animation: joinbul3-blink 1s step-end infinite; }\n"
      "@keyframes joinbul3-blink { 50% { color: transparent; } }\n"
      "@media (prefers-reduced-motion: reduce) {\n"
      "  .joinbul3-screen .blink { animation: none; }\n"
      "}\n";
  return css;
}

std::string HtmlPage(const TextCanvas& canvas, std::string_view title) {
  // The policy forbids everything by default; its style-src exception is what lets the embedded
  // stylesheet below take effect. A stylesheet moved to a file of its own would be blocked.
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>";
  AppendEscapedHtml(out, title.empty() ? FirstTextRow(canvas) : std::string(title));
  out +=
      "</title>\n"
      "<style>\n"
      "body { margin: 0; padding: 16px; background-color: #000000; }\n";
  out += Stylesheet();
  out +=
      "</style>\n"
      "</head>\n"
      "<body>\n";
  out += PreBlock(canvas);
  out +=
      "</body>\n"
      "</html>\n";
  return out;
}

std::string HtmlFragment(const TextCanvas& canvas) { return PreBlock(canvas); }

}  // namespace joinbul3::render
