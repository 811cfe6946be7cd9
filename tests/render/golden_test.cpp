// Whole pages compared byte for byte with the pages in tests/render/golden: the bulletins of the
// layouts (three names a line, and one user a line, which types 2 and 3 share; a month without
// new users; a .BBS) made by the bulletin writer from the sample users, and the ANSI art of
// tests/render/art. A page that differs is written to the temporary directory for a look;
// JOINBUL3_UPDATE_GOLDEN=1 writes the golden pages anew (read the change before committing it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/ansi_reader.h"
#include "render/bulletin_whole.h"
#include "render/html_page.h"
#include "render/sample_bulletins.h"
#include "support/temp_dir.h"

namespace joinbul3::render {
namespace {

namespace fs = std::filesystem;
using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::WriteFileBytes;

const fs::path kRenderTests = fs::path(JOINBUL3_SOURCE_DIR) / "tests" / "render";

std::string Page(const std::string& input) {
  const AnsiResult played = ReadAnsi(input);
  EXPECT_TRUE(played.ok) << FaultWords(played.fault);
  EXPECT_FALSE(CheckBulletinWhole(input).has_value());
  return HtmlPage(played.canvas, "");
}

void ExpectGolden(const std::string& name, const std::string& page) {
  const fs::path golden = kRenderTests / "golden" / name;
  const char* update = std::getenv("JOINBUL3_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    WriteFileBytes(golden, page);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (JOINBUL3_UPDATE_GOLDEN=1 writes it)";
  const std::string expected = ReadFileBytes(golden);
  if (page != expected) {
    const fs::path actual = fs::temp_directory_path() / ("joinbul3-render-actual-" + name);
    WriteFileBytes(actual, page);
    ADD_FAILURE() << name << " differs from " << golden << "; the page made is in " << actual;
  }
}

TEST(GoldenPageTest, BulletinsOfEachLayout) {
  for (const int type : {1, 2}) {  // 3 is the layout of 2 in index order
    SCOPED_TRACE(type);
    const testing::Bulletin bulletin = testing::MakeBulletin(type, testing::SampleEntries());
    ExpectGolden("bull" + std::to_string(type) + ".scr.html", Page(bulletin.scr));
  }
  ExpectGolden("bull2.bbs.html", Page(testing::MakeBulletin(2, testing::SampleEntries()).bbs));
  ExpectGolden("none.scr.html", Page(testing::MakeBulletin(1, {}).scr));
}

TEST(GoldenPageTest, AnsiArt) {
  for (const char* art : {"blocks.ans", "cursor.ans"}) {
    SCOPED_TRACE(art);
    ExpectGolden(std::string(art) + ".html", Page(ReadFileBytes(kRenderTests / "art" / art)));
  }
}

}  // namespace
}  // namespace joinbul3::render
