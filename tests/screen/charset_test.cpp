#include "screen/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fakes.h"

namespace joinbul3::screen {
namespace {

using joinbul3::testing::FakeEnvironment;

const char* NameOf(Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      return "utf8";
    case Charset::kCp437:
      return "code page 437";
    case Charset::kAscii:
      return "ascii";
  }
  return "?";
}

// The locale decides, for a terminal and a pipe or a file alike.
TEST(CharsetTest, ChoiceByLocale) {
  static const struct {
    std::optional<std::string> lc_all, lc_ctype, lang;
    Charset want;
  } kCases[] = {
      {std::nullopt, std::nullopt, "en_US.UTF-8", Charset::kUtf8},
      {"C.utf8", std::nullopt, std::nullopt, Charset::kUtf8},
      {std::nullopt, "de_DE.uTf-8@euro", "C", Charset::kUtf8},
      {std::nullopt, std::nullopt, "en_US.IBM437", Charset::kCp437},
      {std::nullopt, std::nullopt, "en_US.cp437", Charset::kCp437},
      {"xx.Cp437@dos", std::nullopt, std::nullopt, Charset::kCp437},
      // Any other codeset, none at all, the C locale: ASCII.
      {"C", "en_US.UTF-8", "en_US.UTF-8", Charset::kAscii},
      {"POSIX", std::nullopt, std::nullopt, Charset::kAscii},
      {std::nullopt, std::nullopt, std::nullopt, Charset::kAscii},
      {"", "", "", Charset::kAscii},
      {std::nullopt, "en_US.ISO-8859-1", "en_US.UTF-8", Charset::kAscii},
      {std::nullopt, std::nullopt, "utf8", Charset::kAscii},  // a language, no codeset
      {std::nullopt, std::nullopt, "cp437", Charset::kAscii},
      {std::nullopt, std::nullopt, "en_US.437", Charset::kAscii},
      {std::nullopt, std::nullopt, "en_US.IBM850", Charset::kAscii},
      {std::nullopt, std::nullopt, "en_US@cp437", Charset::kAscii},
      // Empty ones are passed over; the first set one decides, even against the later ones.
      {"", "", "en_US.cp437", Charset::kCp437},
      {"", "en_US.ISO-8859-15", "en_US.cp437", Charset::kAscii},
  };
  for (const auto& c : kCases) {
    const std::string label = c.lc_all.value_or("(unset)") + " / " +
                              c.lc_ctype.value_or("(unset)") + " / " + c.lang.value_or("(unset)");
    SCOPED_TRACE(label);
    FakeEnvironment env;
    if (c.lc_all) env.Set("LC_ALL", *c.lc_all);
    if (c.lc_ctype) env.Set("LC_CTYPE", *c.lc_ctype);
    if (c.lang) env.Set("LANG", *c.lang);
    EXPECT_STREQ(NameOf(ChooseCharset(env)), NameOf(c.want));
  }
}

// Every byte of the screen on an ASCII terminal: the twelve frame and shadow glyphs the program
// draws have stand-ins, printable ASCII stays, and nothing else can reach the terminal.
TEST(CharsetTest, AsciiStandInForEveryByte) {
  static const struct {
    unsigned char byte;
    char shown;
  } kStandIns[] = {
      {0xDA, '+'}, {0xC0, '+'}, {0xBF, '+'}, {0xD9, '+'},  // ┌ └ ┐ ┘
      {0xD5, '+'}, {0xD4, '+'}, {0xB8, '+'}, {0xBE, '+'},  // ╒ ╘ ╕ ╛
      {0xC4, '-'}, {0xCD, '='}, {0xB3, '|'},               // ─ ═ │
      {0xDB, ' '}, {0xDF, ' '},                            // █ ▀
  };
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    char want = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '?';
    for (const auto& s : kStandIns) {
      if (s.byte == byte) want = s.shown;
    }
    EXPECT_EQ(AsciiStandIn(static_cast<std::uint8_t>(byte)), want);
    // Board bytes have no stand-ins: a name's 0xC4 is not a line.
    EXPECT_EQ(MaskForAscii(static_cast<char>(byte)),
              byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '?');
  }
}

}  // namespace
}  // namespace joinbul3::screen
