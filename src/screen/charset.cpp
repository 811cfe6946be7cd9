#include "screen/charset.h"

#include <cctype>
#include <optional>

#include "util/cp437.h"

namespace joinbul3::screen {

namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool LocaleIsUtf8(const platform::Environment& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::optional<std::string> value = env.Get(name);
    if (!value || value->empty()) continue;
    // language_territory.codeset@modifier
    const std::string_view locale = *value;
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    const std::string lower = LowerAscii(codeset);
    return lower == "utf-8" || lower == "utf8";
  }
  return false;
}

Charset ChooseCharset(const platform::Environment& env, bool is_terminal) {
  if (LocaleIsUtf8(env)) return Charset::kUtf8;
  return is_terminal ? Charset::kRawTerminal : Charset::kRaw;
}

void AppendBoardBytes(std::string& out, std::string_view bytes, Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      AppendCp437AsUtf8(out, bytes);
      return;
    case Charset::kRaw:
      out.append(bytes);
      return;
    case Charset::kRawTerminal:
      for (const char c : bytes)
        out.push_back(UnsafeOnRawTerminal(static_cast<unsigned char>(c)) ? '?' : c);
      return;
  }
}

void AppendOwnText(std::string& out, std::string_view text, Charset charset) {
  if (charset != Charset::kUtf8) {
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
