/*
 * Checks how one set name becomes the names of the data, index and save files. The steps depend on
 * their order: the given name is cut to 192 characters, blanks are removed, a ';' splits off a
 * separate index name, the extension is replaced, and each result is cut to 64 characters.
 */
#include "isam/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace joinbul3::isam {
namespace {

TEST(DeriveFileNames, NamesAsTheBoardDerivesThem) {
  static const struct {
    const char* name;
    const char* data;
    const char* index;
    // The save name follows the data part: "A.X;B" gives A.DIA, not B.DIA. Text after a second ';'
    // is dropped, and an empty index part leaves just ".IX".
    const char* save;
  } kCases[] = {
      {"ALLUSERS", "ALLUSERS.DAT", "ALLUSERS.IX", "ALLUSERS.DIA"},
      {"C:\\WC30\\ALLUSERS", "C:\\WC30\\ALLUSERS.DAT", "C:\\WC30\\ALLUSERS.IX",
       "C:\\WC30\\ALLUSERS.DIA"},
      {"C:\\BBS\\ALL USERS", "C:\\BBS\\ALLUSERS.DAT", "C:\\BBS\\ALLUSERS.IX",
       "C:\\BBS\\ALLUSERS.DIA"},
      {"A.X;B", "A.DAT", "B.IX", "A.DIA"},
      {"A;B;C", "A.DAT", "B.IX", "A.DIA"},
      {"A;", "A.DAT", ".IX", "A.DIA"},
      // The last '.' names the extension, unless a separator follows it.
      {"USERS.OLD.BAK", "USERS.OLD.DAT", "USERS.OLD.IX", "USERS.OLD.DIA"},
      {"C:\\WC.30\\ALLUSERS", "C:\\WC.30\\ALLUSERS.DAT", "C:\\WC.30\\ALLUSERS.IX",
       "C:\\WC.30\\ALLUSERS.DIA"},
      {"/srv/b.b/ALLUSERS", "/srv/b.b/ALLUSERS.DAT", "/srv/b.b/ALLUSERS.IX",
       "/srv/b.b/ALLUSERS.DIA"},
      {"DIR.X\\", "DIR.X\\.DAT", "DIR.X\\.IX", "DIR.X\\.DIA"},
      {"NAME.", "NAME.DAT", "NAME.IX", "NAME.DIA"},
      {"   ", ".DAT", ".IX", ".DIA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SetFileNames names = DeriveFileNames(c.name);
    EXPECT_EQ(names.data, c.data);
    EXPECT_EQ(names.index, c.index);
    EXPECT_EQ(names.save, c.save);
  }
}

TEST(DeriveFileNames, CutsEachNameTo64Characters) {
  const std::string base(70, 'D');
  const SetFileNames names = DeriveFileNames(base);
  EXPECT_EQ(names.data, std::string(64, 'D'));  // the extension is cut away entirely
  const std::string sixty(60, 'E');
  EXPECT_EQ(DeriveFileNames(sixty).data, sixty + ".DAT");
  // With 61 characters the four of ".DAT" make 65, so the T is lost, while the three of ".IX" make
  // exactly 64 and fit.
  const std::string sixty_one(61, 'E');
  EXPECT_EQ(DeriveFileNames(sixty_one).data, sixty_one + ".DA");
  EXPECT_EQ(DeriveFileNames(sixty_one).index, sixty_one + ".IX");
}

TEST(DeriveFileNames, CutsTheGivenNameTo192CharactersBeforeRemovingBlanks) {
  // 190 blanks then "AB;CD": the cut keeps "AB" only, so there is no ';' left.
  const std::string name = std::string(190, ' ') + "AB;CD";
  const SetFileNames names = DeriveFileNames(name);
  EXPECT_EQ(names.data, "AB.DAT");
  EXPECT_EQ(names.index, "AB.IX");
}

}  // namespace
}  // namespace joinbul3::isam
