/*
 * Checks the exact bytes of two bulletins, BULL1.BBS in plain text and BULL1.SCR with colour
 * sequences, across the screen types and several work-file contents. The tests encode entries into
 * a work file in a temporary directory, or leave it missing, call Write, and compare the files on
 * disk with strings assembled here. The count passed to Write, not the entries, gives the printed
 * total. Name colours are predicted by a second generator seeded from the same fake clock, so they
 * must be drawn in list order.
 */
#include "bulletin/bulletin_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "newcomer/work_file.h"
#include "platform/posix_file_system.h"
#include "support/colour_sequence.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::bulletin {
namespace {

using joinbul3::testing::ReadFileBytes;
using joinbul3::testing::WriteFileBytes;
using newcomer::EncodeNewcomerEntry;
using newcomer::EntryRecord;
using newcomer::kWorkFileName;
using newcomer::NewcomerEntry;

const std::string kCrLf = "\r\n";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// Centred in 78 by hand: the expected bytes are spelled out, not computed by the code under test.
// The heading is 66 characters, the no-new-users line 55 (the odd blank goes behind).
const std::string kHeading1991 =
    Blanks(6) + "The Following NewUsers have been added to the system Since 3/01/91" + Blanks(6);
const std::string kNoUsers1991 =
    Blanks(11) + "No NewUsers have been added to the system Since 3/01/91" + Blanks(12);
const std::string kBannerLine = Blanks(21) + "JOINBUL3 New User Bulletin Generator" + Blanks(21);
std::string CountLine(int n) {  // "There have been N New Users added to this System"
  const std::string text = "There have been " + std::to_string(n) + " New Users added to this System";
  // Halving rounds down, so an odd blank goes behind: a count of 4 gives 48 characters with 15
  // blanks each side, 14 gives 49 with 14 before and 15 behind.
  return Blanks((78 - text.size()) / 2) + text + Blanks(78 - text.size() - (78 - text.size()) / 2);
}

// An independent implementation of the colour generator: 64-bit arithmetic reduced by hand.
class ReferenceColours {
 public:
  // The seed holds second and hundredths in its upper 16 bits, hour and minute in the lower: 17.63
  // seconds give 17 * 256 + 63 = 4415, and 10:42 gives 10 * 256 + 42 = 2602.
  explicit ReferenceColours(const platform::LocalDateTime& t)
      : s_(((static_cast<std::uint64_t>(t.second) * 256 + t.hundredths) << 16) +
           (static_cast<std::uint64_t>(t.hour) * 256 + t.minute)) {}
  // The colour digit, 1 to 7, is drawn before the intensity digit, 0 or 1, though it is written
  // after it; swapping the draws would change the predictions. The sequence is 10 bytes long,
  // which the 500-name test relies on.
  std::string Next() {
    const int c = static_cast<int>(Draw(7)) + 1;
    const int i = static_cast<int>(Draw(2));
    return "\x1B[" + std::to_string(i) + ";3" + std::to_string(c) + ";40m";
  }

 private:
  // The state stays below 2^32 and the multiplier is below 2^28, so the product fits in 64 bits.
  // The result comes from the upper 16 bits of the new state.
  std::uint64_t Draw(std::uint64_t n) {
    s_ = (s_ * 134775813ull + 1ull) % 4294967296ull;
    return (s_ / 65536) % n;
  }
  std::uint64_t s_;
};

class BulletinWriterTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ has to stay declared before cwd_, and env_
  // before files_.
  BulletinWriterTest() : cwd_(dir_.path()), files_(env_) {}

  void WriteWorkFile(const std::vector<NewcomerEntry>& entries, std::string tail = "") {
    std::string bytes;
    for (const auto& e : entries) {
      const EntryRecord r = EncodeNewcomerEntry(e);
      bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    WriteFileBytes(dir_.path() / kWorkFileName, bytes + tail);
  }

  // The bulletins of the work file as it lies on disk: whole entries only, none when it is
  // missing. True when the entries could be read.
  bool Write(int screen_type, int count) {
    // The test of types 2 and 3 writes twice in one directory, so an earlier pair is cleared
    // first.
    std::filesystem::remove(dir_.path() / "BULL1.BBS");
    std::filesystem::remove(dir_.path() / "BULL1.SCR");
    platform::BufferedWriter bbs(files_.CreateNew("BULL1.BBS").file);
    platform::BufferedWriter scr(files_.CreateNew("BULL1.SCR").file);
    const bool listed = WriteBulletins(
        BulletinLayout{screen_type, count, "3/01/91"},
        [this](const auto& visit) {
          ++entry_reads_;
          platform::OpenResult opened =
              files_.Open(kWorkFileName, platform::Access::kRead, platform::Sharing::kCompatibility);
          return opened.file != nullptr && newcomer::ForEachEntryOf(*opened.file, visit);
        },
        clock_, bbs, scr);
    // Bbs() and Scr() read from disk, so both buffered writers must be closed before Write
    // returns.
    EXPECT_TRUE(bbs.Close());
    EXPECT_TRUE(scr.Close());
    return listed;
  }
  std::string Bbs() { return ReadFileBytes(dir_.path() / "BULL1.BBS"); }
  std::string Scr() { return ReadFileBytes(dir_.path() / "BULL1.SCR"); }

  joinbul3::testing::ScopedTempDir dir_;
  joinbul3::testing::ScopedCurrentDir cwd_;
  joinbul3::testing::FakeEnvironment env_;
  platform::PosixFileSystem files_;
  joinbul3::testing::FakeClock clock_{platform::LocalDateTime{1991, 3, 15, 10, 42, 17, 63}};
  int entry_reads_ = 0;
};

TEST_F(BulletinWriterTest, NoNewUsers) {
  WriteWorkFile({});
  Write(2, 0);
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + kNoUsers1991 + kCrLf + kCrLf + kCrLf +
                       kBannerLine + kCrLf);
  // The screen file has four line ends between the no-new-users line and the banner, the plain one
  // three, so they differ by more than colours.
  EXPECT_EQ(Scr(), "\x1B[1;36;40m" + kHeading1991 + kCrLf + kCrLf + "\x1B[1;31;40m" +
                       kNoUsers1991 + kCrLf + kCrLf + kCrLf + "\x1B[1;32;40m" + kCrLf +
                       kBannerLine + kCrLf + "\x1B[0m");
  EXPECT_EQ(entry_reads_, 0);  // with a count of 0 the work file is not read
}

// The first two names of a line are filled to 29 columns: 5 + 24 for Alice, 13 + 16 for Bob
// Brownlees. The third gets a line end instead, while Dee, first in its line, gets 3 + 26 though
// no name follows.
TEST_F(BulletinWriterTest, ThreeNamesPerLine) {
  // Names of 5, 12, 7 and 3 characters: A, 24 blanks, B, 17 blanks, C; then D, 26 blanks.
  WriteWorkFile({{"Alice", "x", "03/02/91"},
                 {"Bob Brownlees", "y", "03/03/91"},
                 {"Charlie", "z", "03/04/91"},
                 {"Dee", "w", "03/05/91"}});
  Write(1, 4);
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + "Alice" + Blanks(24) + "Bob Brownlees" +
                       Blanks(16) + "Charlie" + kCrLf + "Dee" + Blanks(26) + kCrLf +
                       CountLine(4) + kCrLf + kCrLf + kBannerLine + kCrLf);
  ReferenceColours colours(clock_.Now());
  // Separate declarators are evaluated left to right; calls inside one chain of + need not be, so
  // the draws are named first.
  const std::string a = colours.Next(), b = colours.Next(), c = colours.Next(),
                    d = colours.Next();
  EXPECT_EQ(Scr(), "\x1B[1;36;40m" + kHeading1991 + kCrLf + kCrLf + a + "Alice" + Blanks(24) +
                       b + "Bob Brownlees" + Blanks(16) + c + "Charlie" + kCrLf + d + "Dee" +
                       Blanks(26) + kCrLf + "\x1B[1;37;40m" + CountLine(4) + kCrLf +
                       "\x1B[1;32;40m" + kCrLf + kBannerLine + kCrLf + "\x1B[0m");
}

// The third name has already ended its line, and the line end that closes the list still follows.
// After four names that same line end only finishes the fourth name's line.
TEST_F(BulletinWriterTest, ExactlyThreeNamesEndWithAnEmptyLine) {
  WriteWorkFile({{"A", "", "03/02/91"}, {"B", "", "03/02/91"}, {"C", "", "03/02/91"}});
  Write(1, 3);
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + "A" + Blanks(28) + "B" + Blanks(28) + "C" +
                       kCrLf + kCrLf + CountLine(3) + kCrLf + kCrLf + kBannerLine + kCrLf);
}

TEST_F(BulletinWriterTest, LongNamesGetNoBlanksInTheThreePerLineLayout) {
  // 29 fills the column exactly and 37 exceeds it by 8; neither name is cut, and they touch.
  const std::string n29(29, 'a'), n37(37, 'b');
  WriteWorkFile({{n29, "", "03/02/91"}, {n37, "", "03/02/91"}});
  Write(1, 2);
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + n29 + n37 + kCrLf + CountLine(2) + kCrLf +
                       kCrLf + kBannerLine + kCrLf);
}

// The name takes 30 columns and the Detail 35 before the date: 10 + 20 and 8 + 27 for the first
// entry, 30 + 0 and 30 + 5 for the second.
TEST_F(BulletinWriterTest, OnePerLineLayoutForTypesTwoAndThree) {
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    WriteWorkFile({{"Ten Chars!", "Eight ch", "05/14/94"},
                   {std::string(30, 'n'), std::string(30, 'd'), "05/15/94"}});
    Write(type, 2);
    EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + "Ten Chars!" + Blanks(20) + "Eight ch" +
                         Blanks(27) + "05/14/94" + kCrLf + std::string(30, 'n') +
                         std::string(30, 'd') + Blanks(5) + "05/15/94" + kCrLf + kCrLf +
                         CountLine(2) + kCrLf + kCrLf + kBannerLine + kCrLf);
    ReferenceColours colours(clock_.Now());
    const std::string a = colours.Next(), b = colours.Next();
    EXPECT_EQ(Scr(), "\x1B[1;36;40m" + kHeading1991 + kCrLf + kCrLf + a + "Ten Chars!" +
                         Blanks(20) + "Eight ch" + Blanks(27) + "05/14/94" + kCrLf + b +
                         std::string(60, 'n').replace(30, 30, std::string(30, 'd')) + Blanks(5) +
                         "05/15/94" + kCrLf + kCrLf + "\x1B[1;37;40m" + CountLine(2) + kCrLf +
                         "\x1B[1;32;40m" + kCrLf + kBannerLine + kCrLf + "\x1B[0m");
  }
}

// If the empty entry took a column, the line would break after B; if it took a draw, B would show
// the third colour.
TEST_F(BulletinWriterTest, EmptyNamesGiveNoOutputAndNoDraws) {
  WriteWorkFile({{"A", "", "03/02/91"}, {"", "ghost", "03/02/91"}, {"B", "", "03/02/91"},
                 {"C", "", "03/02/91"}});
  Write(1, 4);
  ReferenceColours colours(clock_.Now());
  const std::string a = colours.Next(), b = colours.Next(), c = colours.Next();
  // The empty name moves neither the line counter nor the generator; the count stays 4.
  EXPECT_EQ(Scr(), "\x1B[1;36;40m" + kHeading1991 + kCrLf + kCrLf + a + "A" + Blanks(28) + b +
                       "B" + Blanks(28) + c + "C" + kCrLf + kCrLf + "\x1B[1;37;40m" +
                       CountLine(4) + kCrLf + "\x1B[1;32;40m" + kCrLf + kBannerLine + kCrLf +
                       "\x1B[0m");
}

TEST_F(BulletinWriterTest, ColourSequencesStayInRangeForManyNames) {
  std::vector<NewcomerEntry> many;
  for (int i = 0; i < 500; ++i) many.push_back({"User" + std::to_string(i), "d", "03/02/91"});
  WriteWorkFile(many);
  Write(3, 500);
  // Every list line: a valid colour, the name, its blanks, the Detail and its blanks, the date.
  const std::string scr = Scr();
  std::size_t at = scr.find("\r\n\r\n") + 4;
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(joinbul3::testing::IsNameColourAt(scr, at));
    const std::string name = "User" + std::to_string(i);
    EXPECT_EQ(scr.substr(at + 10, 30 + 35 + 10),
              name + Blanks(30 - name.size()) + "d" + Blanks(34) + "03/02/91\r\n");
    // A list line is 85 bytes whatever the name's length, the last 10 being 8 of date and 2 of
    // line end.
    at += 10 + 30 + 35 + 10;
  }
}

// The 40 trailing bytes add no list line, and the total says 7 beside one listed name. The empty
// Detail still takes its 35 blanks.
TEST_F(BulletinWriterTest, PartialTailIgnoredAndCountLineUsesTheCount) {
  WriteWorkFile({{"A", "", "03/02/91"}}, std::string(40, 'x'));
  Write(3, 7);
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + "A" + Blanks(29) + Blanks(35) + "03/02/91" +
                       kCrLf + kCrLf + CountLine(7) + kCrLf + kCrLf + kBannerLine + kCrLf);
}

// The reader returns false when the file cannot be opened, yet the bulletin is still finished. A
// nonzero count keeps the count line, not the no-new-users line.
TEST_F(BulletinWriterTest, MissingWorkFileListsNobody) {
  EXPECT_FALSE(Write(3, 2));
  EXPECT_EQ(Bbs(), kHeading1991 + kCrLf + kCrLf + kCrLf + CountLine(2) + kCrLf + kCrLf +
                       kBannerLine + kCrLf);
}

}  // namespace
}  // namespace joinbul3::bulletin
