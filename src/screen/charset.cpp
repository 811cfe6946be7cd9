/*
 * Picks from the locale how code page 437 bytes are shown, and converts text to that form.
 * ChooseCharset maps the codeset that CodesetOfLocale finds to a Charset, which callers pass to
 * the two Append functions. Those add to the end of the caller's string: board bytes become glyphs
 * or are masked, while the program's own text keeps its CR and LF.
 */
#include "screen/charset.h"

#include <cctype>
#include <optional>

#include "util/cp437.h"

namespace joinbul3::screen {

namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
  // the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

LocaleCodeset CodesetOfLocale(const platform::Environment& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::optional<std::string> value = env.Get(name);
    // An empty variable counts as unset, but the first non-empty one decides even without a
    // codeset: LC_ALL=C with LANG=de_DE.UTF-8 gives kOther.
    if (!value || value->empty()) continue;
    // language_territory.codeset@modifier
    const std::string_view locale = *value;
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return LocaleCodeset::kOther;
    std::string_view codeset = locale.substr(dot + 1);
    // Without an '@' find returns npos and substr keeps the whole text; "UTF-8@euro" becomes
    // "UTF-8".
    codeset = codeset.substr(0, codeset.find('@'));
    const std::string lower = LowerAscii(codeset);
    if (lower == "utf-8" || lower == "utf8") return LocaleCodeset::kUtf8;
    if (lower == "ibm437" || lower == "cp437") return LocaleCodeset::kCp437;
    return LocaleCodeset::kOther;
  }
  return LocaleCodeset::kOther;
}

Charset ChooseCharset(const platform::Environment& env) {
  switch (CodesetOfLocale(env)) {
    case LocaleCodeset::kUtf8:
      return Charset::kUtf8;
    case LocaleCodeset::kCp437:
      return Charset::kCp437;
    case LocaleCodeset::kOther:
      break;
  }
  return Charset::kAscii;
}

char AsciiStandIn(std::uint8_t cell) {
  switch (cell) {
    case 0xDA: case 0xC0: case 0xBF: case 0xD9:  // single-line corners
    case 0xD5: case 0xD4: case 0xB8: case 0xBE:  // the default frame's corners
      return '+';
    case 0xC4:
      return '-';
    case 0xCD:
      return '=';
    case 0xB3:
      return '|';
    case 0xDB: case 0xDF:  // shadow blocks
      return ' ';
    default:
      return PrintableAscii(cell) ? static_cast<char>(cell) : '?';
  }
}

void AppendBoardBytes(std::string& out, std::string_view bytes, Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      AppendCp437AsUtf8(out, bytes);
      return;
    case Charset::kCp437:
      // Each byte gives exactly one character, so column counts stay right; CR, LF and ESC become
      // '?' too.
      for (const char c : bytes)
        out.push_back(UnsafeOnRawTerminal(static_cast<unsigned char>(c)) ? '?' : c);
      return;
    case Charset::kAscii:
      for (const char c : bytes) out.push_back(MaskForAscii(c));
      return;
  }
}

void AppendOwnText(std::string& out, std::string_view text, Charset charset) {
  if (charset == Charset::kAscii) {
    for (const char c : text) out.push_back(c == '\r' || c == '\n' ? c : MaskForAscii(c));
    return;
  }
  if (charset != Charset::kUtf8) {
    // Nothing is masked here, so board bytes must go through AppendBoardBytes instead.
    out.append(text);
    return;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.append(Cp437Glyph(byte));
    }
  }
}

}  // namespace joinbul3::screen
