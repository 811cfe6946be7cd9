// The command line: demo and generated boards decode to users of whom the expected number joined
// in the given month, indexed by name; bad command lines are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include "boardwriter/board_writer.h"
#include "boardwriter/cli.h"
#include "boardwriter/decode.h"
#include "support/temp_dir.h"

namespace joinbul3::boardwriter {
namespace {

using testing::Counted;
using testing::I32;
using testing::TreeWalker;
using testing::U16;

// A written board as the tests compare it, read back from the files' raw bytes. ReadBoard fills
// the three record vectors in step, so record n is at n - 1 in each, and the index entries point
// into them through their 1-based ref. The records of deleted users are in here too; only the
// index leaves them out.
struct Board {
  std::vector<std::string> names;   // by record number - 1
  std::vector<std::string> details;
  std::vector<std::chrono::sys_days> joined;
  std::vector<testing::WalkedEntry> index;
  int key_length = 0;
};

// The checks here are EXPECTs because gtest's ASSERT macros need a function returning void. A
// failed one therefore marks the test but lets the reading go on.
Board ReadBoard(const std::filesystem::path& dir) {
  Board board;
  const std::vector<std::uint8_t> makewild = ReadFile(dir / "MAKEWILD.DAT");
  EXPECT_EQ(makewild.size(), 5379u);
  EXPECT_EQ(makewild.at(163), 0);  // DatabaseDir empty: the current directory
  const std::vector<std::uint8_t> dat = ReadFile(dir / "ALLUSERS.DAT");
  const std::size_t L = static_cast<std::size_t>(I32(dat, 12));
  EXPECT_EQ(L, 870u);
  EXPECT_EQ(I32(dat, 16), 1);
  // The slot count includes slot 0, which holds the file header. The file is therefore exactly
  // slots * L bytes long, and the users start at slot 1.
  const std::size_t slots = static_cast<std::size_t>(I32(dat, 8));
  EXPECT_EQ(dat.size(), slots * L);
  const std::chrono::sys_days epoch = std::chrono::year{1900} / 1 / 1;
  for (std::size_t n = 1; n < slots; ++n) {
    // The name's length byte is at 4 and its characters start at 5, so 25 of them end at 29, just
    // before Detail's length byte at 30. A longer name would overwrite Detail.
    EXPECT_LE(dat[n * L + 4], 25);
    board.names.push_back(Counted(dat, n * L + 4));
    board.details.push_back(Counted(dat, n * L + 30));
    // The date is a 16-bit count of days from 1 January 1900: 33296 gives 1 March 1991.
    board.joined.push_back(epoch + std::chrono::days{U16(dat, n * L + 808)});
  }
  const std::vector<std::uint8_t> ix = ReadFile(dir / "ALLUSERS.IX");
  const std::int32_t page_size = I32(ix, 12);
  // Works the key length back from the page size: 6 bytes, then 62 items of key length + 9 bytes
  // each. Keys of 10 give 6 + 62 * 19 = 1184, and (1184 - 6) / 62 - 9 is 10 again.
  board.key_length = (page_size - 6) / 62 - 9;
  board.index = TreeWalker(ix, static_cast<std::size_t>(page_size), 0, board.key_length).Walk().entries;
  return board;
}

// The date stands in for today, so no test depends on the clock.
int RunTool(std::vector<std::string> args, int year = 1991, unsigned month = 3,
            unsigned day = 31) {
  std::ostringstream out, err;
  const int code = RunBoardWriter(args, year, month, day, out, err);
  // Only a successful run has its output checked; a refused command line is judged by its exit
  // code alone.
  if (code == 0) {
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);  // one summary line
  }
  return code;
}

// Counts users who joined in the month; checks the rest joined earlier.
int JoinedIn(const Board& board, std::chrono::year_month month, std::vector<unsigned>* days) {
  const std::chrono::sys_days first = month / 1;
  // Taken from the calendar, so February 2000 ends on the 29th.
  const std::chrono::sys_days last = std::chrono::year_month_day_last{month.year(), std::chrono::month_day_last{month.month()}};
  int count = 0;
  for (const auto joined : board.joined) {
    if (joined >= first) {
      // A date after the month fails the test but is still counted.
      EXPECT_LE(joined, last);
      ++count;
      // Days are appended, never cleared: a caller that reuses the vector must empty it first.
      if (days) days->push_back(static_cast<unsigned>(std::chrono::year_month_day{joined}.day()));
    }
  }
  return count;
}

// Every record once in the index, in ascending byte order, keyed by its name upper-cased.
void ExpectNameIndex(const Board& board) {
  // With equal sizes, refs within 1..n and no ref seen twice, each record must appear exactly
  // once. A board with deleted users can't pass, as its index is shorter than its records.
  ASSERT_EQ(board.index.size(), board.names.size());
  std::vector<bool> seen(board.names.size() + 1, false);
  for (std::size_t i = 0; i < board.index.size(); ++i) {
    const auto& e = board.index[i];
    ASSERT_GE(e.ref, 1);
    ASSERT_LE(static_cast<std::size_t>(e.ref), board.names.size());
    EXPECT_FALSE(seen[static_cast<std::size_t>(e.ref)]);
    seen[static_cast<std::size_t>(e.ref)] = true;
    if (i > 0) {
      const std::string& a = board.index[i - 1].key;
      // Bytes compare unsigned, so 0x9A sorts after 'Z'. Equal neighbours are allowed, since
      // different names can share a key once cut to the key length.
      EXPECT_LE(std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(a.data()), a.size()),
                std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(e.key.data()), e.key.size()));
    }
    const std::string& name = board.names[static_cast<std::size_t>(e.ref) - 1];
    // Upper-casing maps one byte to one byte, so a key is as long as its name or the key length,
    // whichever is less, and key byte c comes from name byte c.
    ASSERT_EQ(e.key.size(), std::min(name.size(), static_cast<std::size_t>(board.key_length)));
    for (std::size_t c = 0; c < e.key.size(); ++c) {
      // Where char is signed, 0x81 would be negative: it would pass the n < 0x80 test and never
      // match the accent cases below.
      const unsigned char n = static_cast<unsigned char>(name[c]);
      if (n < 0x80) {
        EXPECT_EQ(e.key[c], (n >= 'a' && n <= 'z') ? static_cast<char>(n - 32) : name[c]);
      }
      if (n == 0x81) {
        EXPECT_EQ(static_cast<unsigned char>(e.key[c]), 0x9A);  // u-umlaut
      }
      if (n == 0x82) {
        EXPECT_EQ(e.key[c], 'E');  // e-acute: the built-in table drops the accent
      }
    }
  }
}

TEST(CliTest, DemoBoard) {
  const joinbul3::testing::ScopedTempDir dir;
  ASSERT_EQ(RunTool({"demo", dir.path().string(), "--year", "1991", "--month", "3"}), 0);
  const Board board = ReadBoard(dir.path());
  EXPECT_GE(board.names.size(), 200u);
  EXPECT_LE(board.names.size(), 900u);
  std::vector<unsigned> days;
  const int joined = JoinedIn(board, std::chrono::year{1991} / 3, &days);
  EXPECT_GE(joined, 24);
  EXPECT_LE(joined, 60);
  EXPECT_EQ(*std::min_element(days.begin(), days.end()), 1u);
  EXPECT_GE(*std::max_element(days.begin(), days.end()), 28u);
  ExpectNameIndex(board);
  // Makes sure the demo names contain both accented letters; without them the accent checks in
  // ExpectNameIndex would pass without testing anything.
  const auto has_byte = [&](unsigned char b) {
    return std::any_of(board.names.begin(), board.names.end(),
                       [b](const std::string& s) { return s.find(static_cast<char>(b)) != s.npos; });
  };
  EXPECT_TRUE(has_byte(0x81));
  EXPECT_TRUE(has_byte(0x82));
  EXPECT_NE(std::find(board.details.begin(), board.details.end(), "Springfield, IL"), board.details.end());

  // Without --year and --month: the month the caller gives (the clock's, in the tool).
  const joinbul3::testing::ScopedTempDir other;
  ASSERT_EQ(RunTool({"demo", other.path().string()}, 2000, 2), 0);
  // The number of new users must not change with the month asked for.
  EXPECT_EQ(JoinedIn(ReadBoard(other.path()), std::chrono::year{2000} / 2, nullptr), joined);
}

// A demo board written today shows nobody who joined after today.
TEST(CliTest, DemoBoardOfThisMonthEndsToday) {
  const joinbul3::testing::ScopedTempDir dir;
  ASSERT_EQ(RunTool({"demo", dir.path().string()}, 2026, 12, 24), 0);
  std::vector<unsigned> days;
  EXPECT_GE(JoinedIn(ReadBoard(dir.path()), std::chrono::year{2026} / 12, &days), 24);
  EXPECT_EQ(*std::min_element(days.begin(), days.end()), 1u);
  EXPECT_GE(*std::max_element(days.begin(), days.end()), 20u);
  EXPECT_LE(*std::max_element(days.begin(), days.end()), 24u);

  // On the first of the month all the new users, still at least 24, have to share the one day that
  // has passed.
  const joinbul3::testing::ScopedTempDir first;
  ASSERT_EQ(RunTool({"demo", first.path().string()}, 2026, 12, 1), 0);
  days.clear();
  EXPECT_GE(JoinedIn(ReadBoard(first.path()), std::chrono::year{2026} / 12, &days), 24);
  EXPECT_EQ(*std::max_element(days.begin(), days.end()), 1u);

  // A month that starts after today has no day to offer, so it is refused as a bad command line.
  const joinbul3::testing::ScopedTempDir later;
  EXPECT_EQ(RunTool({"demo", later.path().string(), "--year", "2027", "--month", "1"}, 2026, 12,
                    24),
            2);
}

TEST(CliTest, GeneratedBoard) {
  const joinbul3::testing::ScopedTempDir dir;
  ASSERT_EQ(RunTool({"generate", dir.path().string(), "--users", "2000", "--new", "37", "--year",
                 "2026", "--month", "12", "--key-length", "10"}),
            0);
  const Board board = ReadBoard(dir.path());
  EXPECT_EQ(board.names.size(), 2000u);
  EXPECT_EQ(board.key_length, 10);
  EXPECT_EQ(JoinedIn(board, std::chrono::year{2026} / 12, nullptr), 37);
  ExpectNameIndex(board);
  // ExpectNameIndex accepts equal keys, so the uniqueness of the full names needs its own check;
  // sorting a copy puts any duplicates side by side.
  std::vector<std::string> sorted = board.names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());  // names unique
}

// A board of which about nine users in ten were deleted since: their slots keep their bytes but
// for the chain link, the free chain runs through them (the last deleted first), and the index
// names only the others. Left out, the same live users fill the slots one after the other.
TEST(CliTest, GeneratedBoardWithDeletedUsers) {
  const joinbul3::testing::ScopedTempDir deleted;
  const joinbul3::testing::ScopedTempDir alone;
  // Both runs take the same arguments but for the last switch, so their live users can be compared
  // one by one.
  for (const auto* dir : {&deleted, &alone}) {
    std::vector<std::string> args = {"generate", dir->path().string(), "--users", "2000",
                                     "--new", "100", "--deleted", "9"};
    if (dir == &alone) args.insert(args.end(), {"--leave-out-deleted", "1"});
    ASSERT_EQ(RunTool(args), 0);
  }
  const std::vector<std::uint8_t> dat = ReadFile(deleted.path() / "ALLUSERS.DAT");
  const std::size_t L = 870;
  std::set<std::int32_t> free;
  // The header's first 4 bytes name the first free slot, each free slot's first 4 bytes name the
  // next, and 0 ends the chain.
  for (std::int32_t slot = I32(dat, 0); slot != 0;
       slot = I32(dat, static_cast<std::size_t>(slot) * L)) {
    // A repeated slot stops the test here, where a circular chain would otherwise loop for ever.
    ASSERT_TRUE(free.insert(slot).second) << "the chain comes back to " << slot;
    // Checked before the loop's next step reads the link from that slot.
    ASSERT_LT(static_cast<std::size_t>(slot) * L, dat.size());
  }
  EXPECT_EQ(static_cast<std::int32_t>(free.size()), I32(dat, 4));
  EXPECT_GT(free.size(), 1600u);
  EXPECT_LT(free.size(), 2000u);
  const Board with = ReadBoard(deleted.path());
  const Board without = ReadBoard(alone.path());
  EXPECT_EQ(with.names.size(), 2000u);
  ASSERT_EQ(without.names.size(), 2000u - free.size());
  EXPECT_EQ(with.index.size(), without.names.size());
  std::vector<std::string> live;
  for (std::size_t n = 1; n <= with.names.size(); ++n) {
    // Record n has its name at n - 1. Going up by record number keeps the live users in file
    // order, the order in which the other board must hold them.
    if (free.count(static_cast<std::int32_t>(n)) == 0) live.push_back(with.names[n - 1]);
  }
  EXPECT_EQ(live, without.names);
  for (const testing::WalkedEntry& entry : with.index) {
    EXPECT_EQ(free.count(entry.ref), 0u) << entry.ref;
  }
}

TEST(CliTest, BadCommandLines) {
  const joinbul3::testing::ScopedTempDir dir;
  const std::string d = dir.path().string();
  static const std::vector<std::string> kCases[] = {
      {},
      {"demo"},
      {"draw", d},
      {"demo", d, "--month", "13"},
      {"demo", d, "--month"},
      {"demo", d, "--colour", "1"},
      {"demo", d, "--users", "10"},
      {"generate", d, "--users", "10"},
      {"generate", d, "--users", "10", "--new", "x"},
      {"generate", d, "--users", "10", "--new", "2", "--key-length", "31"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    EXPECT_EQ(RunTool(args), 2);
  }
  // Stands before the last case, so it covers only the command lines above: each must be refused
  // before a file is written.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // This line is well formed but asks for 11 new users out of 10, so it ends with 1, not the 2 of
  // a bad command line.
  EXPECT_EQ(RunTool({"generate", d, "--users", "10", "--new", "11"}), 1);
}

}  // namespace
}  // namespace joinbul3::boardwriter
