/*
 * Holds CheckBulletinWhole to three rules: bulletins fresh from the writer draw no fault, the same
 * bulletins cut short do, and text that is no bulletin draws none. AllBulletins supplies the named
 * byte strings for the first two.
 */
#include "render/bulletin_whole.h"

#include <gtest/gtest.h>

#include <string>

#include "render/sample_bulletins.h"

namespace joinbul3::render {
namespace {

// Every bulletin the writer makes, each layout with and without new users, both files.
std::vector<std::pair<std::string, std::string>> AllBulletins() {
  std::vector<std::pair<std::string, std::string>> all;
  for (const int type : {1, 2}) {
    for (const bool users : {true, false}) {
      const testing::Bulletin b = testing::MakeBulletin(
          type, users ? testing::SampleEntries() : std::vector<newcomer::NewcomerEntry>{});
      const std::string name = "type " + std::to_string(type) + (users ? "" : ", no new users");
      all.push_back({name + ", .BBS", b.bbs});
      all.push_back({name + ", .SCR", b.scr});
    }
  }
  return all;
}

TEST(BulletinWholeTest, AWholeBulletinPasses) {
  for (const auto& [name, bytes] : AllBulletins()) {
    EXPECT_FALSE(CheckBulletinWhole(bytes).has_value()) << name;
  }
}

TEST(BulletinWholeTest, EveryBulletinCutShortIsTold) {
  for (const auto& [name, bytes] : AllBulletins()) {
    SCOPED_TRACE(name);
    // Starts at 1 because ReadAnsi refuses empty input itself. Each length is read again from the
    // first byte, so the time grows with the square of the bulletin's size.
    for (std::size_t size = 1; size < bytes.size(); ++size) {
      const std::string cut = bytes.substr(0, size);
      // A cut inside an escape sequence is the reader's to tell.
      if (!ReadAnsi(cut).ok) continue;
      const std::optional<InputFault> fault = CheckBulletinWhole(cut);
      ASSERT_TRUE(fault.has_value()) << "cut to " << size << " bytes";
      EXPECT_EQ(fault->kind, InputFault::Kind::kBulletinCutShort);
      // The fault points just past the last byte that is there, so a cut to 40 bytes gives offset
      // 40.
      EXPECT_EQ(fault->offset, size);
    }
  }
}

TEST(BulletinWholeTest, OtherTextIsNoBulletin) {
  static const char* const kTexts[] = {
      "ANSI art\r\n",
      "\x1B[1;36;40m  Another heading\r\n",
      "\r\n      The Following NewUsers have been added to the system Since 3/01/91\r\n",
  };
  for (const char* text : kTexts) EXPECT_FALSE(CheckBulletinWhole(text).has_value()) << text;
}

}  // namespace
}  // namespace joinbul3::render
