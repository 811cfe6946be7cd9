#pragma once
// Texts that the tests read back from terminals and pages: lines, UTF-8 characters, trailing
// blanks.

#include <string>
#include <string_view>
#include <vector>

namespace joinbul3::testing {

// The pieces of `text` between the separators; a text that ends with a separator has no empty
// piece after it.
inline std::vector<std::string> SplitLines(std::string_view text,
                                           std::string_view separator = "\n") {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return lines;
}

// The UTF-8 characters of a text, one string each, their lengths told by the lead bytes.
inline std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.emplace_back(text.substr(i, length));
    i += length;
  }
  return out;
}

inline std::string RightTrim(std::string text) {
  return text.erase(text.find_last_not_of(' ') + 1);
}

}  // namespace joinbul3::testing
