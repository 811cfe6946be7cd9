/*
 * Checks the HTML made from a canvas, on whole pages, on fragments and on the escaping function
 * alone. Played turns ANSI input into the canvas, Between cuts a piece out of the page, and
 * ShownRows undoes the colour spans and character references, so that a test can compare the text
 * a reader would see.
 */
#include "render/html_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/ansi_reader.h"

namespace joinbul3::render {
namespace {

TextCanvas Played(const std::string& input) {
  AnsiResult result = ReadAnsi(input);
  EXPECT_TRUE(result.ok);
  return std::move(result.canvas);
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  // Returned in place of an empty string, so that a missing start mark cannot pass for empty
  // content: the title case with no text still needs a title element.
  if (start == std::string::npos) return "<" + from + " not found>";
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end - start - from.size());
}

// The text of the <pre> block as a browser shows it: the span tags of the colours taken out,
// the five character references read back, the rows apart. Any other markup is left in place,
// so it shows up in the rows.
std::vector<std::string> ShownRows(const std::string& html) {
  std::string pre = Between(html, "<pre class=\"joinbul3-screen\">\n", "</pre>");
  std::string text;
  for (std::size_t i = 0; i < pre.size();) {
    // The opening tag up to its quote is 13 characters long; the class names after it are skipped
    // together with the quote and bracket that close the tag.
    if (pre.compare(i, 13, "<span class=\"") == 0) {
      i = pre.find("\">", i) + 2;
    } else if (pre.compare(i, 7, "</span>") == 0) {
      i += 7;
    } else {
      static const struct {
        const char* reference;
        char c;
      } kReferences[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool found = false;
      for (const auto& r : kReferences) {
        const std::string reference = r.reference;
        if (pre.compare(i, reference.size(), reference) == 0) {
          // The decoded character is not scanned again, so doubly escaped text is undone by one
          // level only and still shows as a reference.
          text += r.c;
          i += reference.size();
          found = true;
          break;
        }
      }
      if (!found) text += pre[i++];
    }
  }
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(text.substr(start, end - start));
  }
  // The last row has no newline after it, so the loop leaves it over.
  rows.push_back(text.substr(start));
  return rows;
}

std::string Padded(std::string row) {
  // Rows of ASCII only here: one byte a column.
  row.resize(80, ' ');
  return row;
}

TEST(HtmlPageTest, EveryCharacterIsTextAndEveryRowEightyColumns) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string page =
      HtmlPage(Played("\x1B[1;31m" + hostile + "\r\n\x1B[0m\"quoted\" & 'single' </pre>"), "");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(ShownRows(page),
            (std::vector<std::string>{Padded(hostile), Padded("\"quoted\" & 'single' </pre>")}));
  // Red with bright is PC colour 4 + 8 = 12; the default black background gets no class.
  EXPECT_NE(page.find("<span class=\"f12\">&lt;img src=x onerror=alert(1)&gt;</span>"),
            std::string::npos);
}

TEST(HtmlPageTest, RunsOfOneAttributeShareASpanNamedByItsColours) {
  // Default cells stand bare: ab, and gh together with the 72 blanks that fill the row from 8 to
  // 80 columns. Bright cyan is 3 + 8, so f11; 31;44;5 gives f4, b1 and blink, in that order.
  const std::string html = HtmlFragment(Played("ab\x1B[1;36;40mcd\x1B[0;31;44;5mef\x1B[0mgh"));
  EXPECT_EQ(html,
            "<pre class=\"joinbul3-screen\">\n"
            "ab<span class=\"f11\">cd</span><span class=\"f4 b1 blink\">ef</span>gh" +
                std::string(72, ' ') + "</pre>\n");
}

TEST(HtmlPageTest, GlyphsAreCodePage437InUtf8) {
  const std::vector<std::string> rows =
      ShownRows(HtmlFragment(Played("\x82\xC9\xCD\xBB\x01\x7F\xFF")));
  ASSERT_EQ(rows.size(), 1u);
  // Seven glyphs leave 73 blanks. The string's size cannot be used to count columns here, as each
  // of these glyphs takes two or three bytes in UTF-8.
  EXPECT_EQ(rows[0], "é╔═╗☺⌂\u00A0" + std::string(73, ' '));
}

TEST(HtmlPageTest, ATitleIsTheFirstLineOfTextOrTheOneGiven) {
  static const struct {
    const char* name;
    std::string input;
    // Empty means none given; the title then comes from the canvas.
    std::string given;
    std::string title;
  } kCases[] = {
      {"the first row with text, trimmed", "\r\n   The Heading  \r\nmore", "", "The Heading"},
      {"glyphs decoded", "Caf\x82 <&>", "", "Café &lt;&amp;&gt;"},
      {"no text at all", "   \r\n", "", ""},
      {"given", "Heading", "Neue Benutzer", "Neue Benutzer"},
      {"given, escaped", "Heading", "</title><script>x()</script>",
       "&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;"},
      {"given, bytes that are no UTF-8 replaced", "Heading",
       "a\xFF"
       "b\xC3",
       "a\uFFFDb\uFFFD"},
      {"given, control characters replaced", "Heading", "a\tb\x1B", "a\uFFFDb\uFFFD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Between(HtmlPage(Played(c.input), c.given), "<title>", "</title>"), c.title);
  }
}

TEST(HtmlPageTest, ThePageAllowsNoScriptAndCarriesTheStylesheet) {
  const std::string page = HtmlPage(Played("x"), "");
  EXPECT_NE(
      page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "),
      std::string::npos);
  EXPECT_NE(page.find(Stylesheet()), std::string::npos);
  // A fragment brings no style of its own, so the page that takes it in has to include
  // Stylesheet() for the colours to show.
  EXPECT_EQ(HtmlFragment(Played("x")).find("<style"), std::string::npos);
}

TEST(HtmlPageTest, TheStylesheetHoldsThePcPalette) {
  const std::string css = Stylesheet();
  // The VGA text colours, in PC order.
  static const struct {
    const char* rule;
  } kRules[] = {
      {".joinbul3-screen .f0 { color: #000000; }"},
      {".joinbul3-screen .f1 { color: #0000aa; }"},
      {".joinbul3-screen .f4 { color: #aa0000; }"},
      {".joinbul3-screen .f6 { color: #aa5500; }"},
      {".joinbul3-screen .f7 { color: #aaaaaa; }"},
      {".joinbul3-screen .f8 { color: #555555; }"},
      {".joinbul3-screen .f14 { color: #ffff55; }"},
      {".joinbul3-screen .f15 { color: #ffffff; }"},
      {".joinbul3-screen .b1 { background-color: #0000aa; }"},
      {".joinbul3-screen .b7 { background-color: #aaaaaa; }"},
  };
  for (const auto& r : kRules) EXPECT_NE(css.find(r.rule), std::string::npos) << r.rule;
  // Backgrounds end at b7, in step with the reader, which takes the bright background code 103 as
  // the dim colour 6. The space in the pattern ends the class name.
  EXPECT_EQ(css.find(".b8 "), std::string::npos);
}

TEST(HtmlPageTest, EscapesWhatHtmlGivesAMeaning) {
  static const struct {
    // Bytes that form no valid UTF-8 become one replacement character each, so the surrogate's
    // three bytes give three, not one. Valid characters beyond ASCII pass unchanged, here up to
    // four bytes long.
    std::string in, out;
  } kCases[] = {
      {"a<b>c", "a&lt;b&gt;c"},
      {"&amp;", "&amp;amp;"},
      {"\"'", "&quot;&#39;"},
      {"é€😀", "é€😀"},
      {"\xC0\x80", "\uFFFD\uFFFD"},                      // an overlong NUL
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", "\uFFFD\uFFFD"},                      // cut short
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendEscapedHtml(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace joinbul3::render
