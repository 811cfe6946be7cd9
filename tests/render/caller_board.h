#pragma once
// A board of the board writer whose callers gave every kind of name: accented letters, box and
// shade bytes, control bytes, markup, names of the full 25 bytes (three of them pass column 80
// in the three-to-a-line layout). joinbul3 writes its bulletins in March 1991 (under a fake
// clock), joinbul3-render turns them into pages and text; the browser and the terminal tests
// show those.

#include <filesystem>
#include <string>
#include <vector>

namespace joinbul3::render::testing {

// MAKEWILD.DAT and the user database in `dir`.
void WriteCallerBoard(const std::filesystem::path& dir);

// Runs `program` (joinbul3 or joinbul3-render) with `arguments` in `dir` under the fake clock;
// fails the test unless it ends with status 0.
void Run0(const std::filesystem::path& dir, const std::string& program,
          const std::vector<std::string>& arguments);

// The names among the callers that are markup, as the pages must show them.
std::vector<std::string> MarkupTexts();

// A file of code page 437 text as UTF-8, every byte as its glyph (the control bytes too),
// decoded by iconv with the control bytes' glyphs put in: an oracle apart from the renderer's.
std::string Cp437FileAsUtf8(const std::filesystem::path& file);

}  // namespace joinbul3::render::testing
