// Walks and searches through the public operations, over boards from the board writer.

#include <gtest/gtest.h>

#include <set>

#include "board_fixture.h"
#include "boardwriter/demo_board.h"

namespace joinbul3::isam::test {
namespace {

using WalkTest = BoardTest;

// Each case writes a board, opens it, walks index 1 and compares the walk with the entries the
// board was built from. No entry has an empty key here, so the opening search reports 10200 with
// reference 0, yet it leaves the walk free to start at the smallest entry. Running off the end
// gives 10250, also for the board with no users.
TEST_F(WalkTest, EveryEntryOnceInAscendingOrder) {
  // With 62 entries to a page, 61, 62 and 63 users sit just below, at and just above one full
  // page. The small fills of 2, 3 and 5 spread the entries over many more pages, so the walk has
  // to climb and descend between levels.
  static const struct {
    int users;
    int key_length;
    int fill;
  } kCases[] = {
      {0, 25, 62},  {1, 25, 62},  {61, 25, 62}, {62, 25, 62},    {63, 25, 62},
      {63, 30, 62}, {200, 10, 5}, {500, 30, 3}, {1000, 12, 62},  {20000, 25, 62},
      {20000, 14, 40}, {3000, 25, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.users) + " users, key length " + std::to_string(c.key_length) +
                 ", fill " + std::to_string(c.fill));
    bw::Database database;
    database.users = MakeUsers(c.users);
    database.indexes[0].key_length = c.key_length;
    database.indexes[0].items_per_page = c.fill;
    // True for the odd user counts only (1, 61 and 63), so the cases cover pages with and without
    // such bytes.
    database.indexes[0].junk_after_keys = c.users % 2 == 1;  // bytes behind the keys are ignored
    Write(database);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    const WalkResult walk = Walk(set, 1);
    EXPECT_EQ(walk.find_error, 10200);
    EXPECT_EQ(walk.find_reference, 0);
    EXPECT_EQ(walk.entries, EntriesOf(database, 0));
    EXPECT_EQ(walk.end_error, 10250);
    // Closing also clears the caller's pointer, which the last check of the round relies on. The
    // next round writes a new board, so the set must not stay open.
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(set, nullptr);
  }
}

TEST_F(WalkTest, EveryIndexOfASetWithKeysOfDifferentLengths) {
  // Page n of index k lies at n x S + Bk: with one index this cannot be told from n x Pk.
  bw::Database database;
  database.users = MakeUsers(700);
  // Drops the index a new Database starts with, so that the three added below are numbered 1 to 3.
  database.indexes.clear();
  for (int length : {30, 10, 3}) {
    bw::Index index;
    index.key_length = length;
    index.items_per_page = 20;
    database.indexes.push_back(index);
  }
  // Index 2 and 3 hold their own keys: the record number spelled backwards.
  for (std::size_t k = 1; k < 3; ++k) {
    database.indexes[k].use_user_keys = false;
    for (int i = 1; i <= 700; ++i) {
      // For i = 1 this is 7919, reversed to 9197, stored as "9197#1". The longest keys have six
      // digits, the # and three digits of i, ten characters in all, so they just fit the key
      // length 10 of index 2 uncut and stay distinct.
      std::string key = std::to_string(i * 7919 % 1000003);
      std::reverse(key.begin(), key.end());
      database.indexes[k].entries.emplace_back(key + "#" + std::to_string(i), i);
    }
  }
  // Three characters cannot keep these keys apart: "9197#1" comes down to "919". Index 3 therefore
  // has to allow equal keys.
  database.indexes[2].duplicates = true;
  for (bw::Index& index : database.indexes) index.junk_after_keys = true;
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  // The calls count indexes from 1 and the vector from 0, hence k - 1 below.
  for (std::uint16_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const WalkResult walk = Walk(set, k);
    std::vector<Entry> expected = EntriesOf(database, k - 1);
    // In an index with duplicates the empty-key search already steps onto the first entry and
    // hands out its reference. The steps after it begin with the second entry, so the first is
    // checked by its reference and then taken off the expected list.
    if (database.indexes[k - 1].duplicates) {
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(walk.find_reference, expected.front().second);
      expected.erase(expected.begin());
    }
    EXPECT_EQ(walk.entries, expected);
    EXPECT_EQ(walk.end_error, 10250);
  }
}

TEST_F(WalkTest, PagesAreReadAtTheirPlaceInThePageRecord) {
  // Key lengths 30 and 10: P1 = 2424, P2 = 1184, S = 3608; page 5 of index 2 is at 20464.
  const bw::Database database = TwoIndexBoard(300, 6);
  // The image supplies the page record size and the page numbers of index 2, against which the
  // recorded file calls are checked.
  const bw::DatabaseImage image = bw::BuildDatabase(database);
  ASSERT_EQ(image.page_record_size, 3608);
  ASSERT_GE(image.indexes[1].pages.size(), 5u);
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // The open makes file calls of its own; counting from here leaves only those of the walk.
  const std::size_t before = faulty_.calls().size();
  EXPECT_EQ(Walk(set, 2).entries.size(), 300u);
  // A page alone is its 1184 bytes at its place; a run of pages met in file order is read as
  // whole page records.
  std::set<std::uint64_t> pages;
  for (std::size_t i = before; i < faulty_.calls().size(); ++i) {
    const testing::FileCall& call = faulty_.calls()[i];
    if (call.op != testing::FaultOp::kRead) continue;
    EXPECT_TRUE(testing::DosNameMatches(call.name, "ALLUSERS.IX"));
    // 1184 is not a multiple of 3608, so the length alone tells a single page from a run of page
    // records. For a single page the number is worked back from the offset: (20464 - 2424) / 3608
    // = 5.
    if (call.length == 1184u) {
      EXPECT_EQ((call.offset - 2424) % 3608, 0u) << call.offset;
      pages.insert((call.offset - 2424) / 3608);
    } else {
      EXPECT_EQ(call.offset % 3608, 0u) << call.offset;
      EXPECT_EQ(call.length % 3608, 0u) << call.length;
      // A page record holds page n of both indexes, so a run covers consecutive numbers. A read of
      // 7216 bytes at 10824 adds pages 3 and 4.
      for (std::uint64_t n = 0; n < call.length / 3608; ++n) pages.insert(call.offset / 3608 + n);
    }
  }
  // The loop above proves that the reads lie in the right places; this one proves that no page of
  // index 2 was left out.
  for (const bw::TreePage& page : image.indexes[1].pages) {
    EXPECT_EQ(pages.count(static_cast<std::uint64_t>(page.number)), 1u) << page.number;
  }
  EXPECT_EQ(pages.count(5), 1u);  // page 5 of index 2: alone, at 5 x 3608 + 2424 = 20464
}

TEST_F(WalkTest, IndexNumberOutsideOneToKFailsWith10164) {
  bw::Database database;
  database.users = MakeUsers(3);
  // Makes two indexes, so 3 is the first number past the end and 0 the one before the start.
  database.indexes.push_back(bw::Index{});
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  for (std::uint16_t index : {0, 3, 100, 65535}) {
    SCOPED_TRACE(index);
    // Both variables start with recognisable values, because this error must leave them alone. A
    // search that merely misses its key, with 10200, does write the reference.
    std::int32_t reference = 77;
    std::string key = "KEY";
    isam_.IsamFindKey(set, index, reference, "X");
    EXPECT_EQ(isam_.IsamError(), 10164);
    EXPECT_EQ(reference, 77);
    isam_.IsamNextKey(set, index, reference, key);
    EXPECT_EQ(isam_.IsamError(), 10164);
    EXPECT_EQ(reference, 77);
    EXPECT_EQ(key, "KEY");
  }
}

TEST_F(WalkTest, DuplicatesComeInReferenceOrder) {
  bw::Database database;
  database.users = MakeUsers(10);
  database.indexes[0].use_user_keys = false;
  database.indexes[0].duplicates = true;
  // Given out of order on purpose. The index order is A 1, X 4, X 7, X 9, Z 2, so the search for X
  // must land on reference 4, the lowest of the three, and A must not turn up afterwards.
  database.indexes[0].entries = {{"X", 9}, {"A", 1}, {"X", 4}, {"Z", 2}, {"X", 7}};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  std::int32_t reference = -1;
  isam_.IsamFindKey(set, 1, reference, "X");
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(reference, 4);
  // IsamFindKey hands back only the reference, so the key is set here to match the entry the
  // cursor stands on.
  std::string key = "X";
  std::vector<Entry> after;
  while (true) {
    isam_.IsamNextKey(set, 1, reference, key);
    if (!isam_.IsamOK()) break;
    after.emplace_back(key, reference);
  }
  EXPECT_EQ(after, (std::vector<Entry>{{"X", 7}, {"X", 9}, {"Z", 2}}));
  // The loop stops on any error; this makes sure it was the end of the index.
  EXPECT_EQ(isam_.IsamError(), 10250);
}

// In key order the entries are B 2, B 5, M 3. The search fails, as no key is empty, but unlike in
// an index without duplicates it gives a reference and the next step moves past that entry.
TEST_F(WalkTest, EmptyKeySearchWithDuplicatesStepsOntoTheSmallestEntry) {
  bw::Database database;
  database.users = MakeUsers(5);
  database.indexes[0].use_user_keys = false;
  database.indexes[0].duplicates = true;
  database.indexes[0].entries = {{"M", 3}, {"B", 5}, {"B", 2}};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  std::int32_t reference = 99;
  isam_.IsamFindKey(set, 1, reference, "");
  EXPECT_FALSE(isam_.IsamOK());
  EXPECT_EQ(isam_.IsamError(), 10200);
  EXPECT_EQ(reference, 2);  // the first entry's reference
  // Left empty on purpose: going by the pair (empty key, 2) would lead to B 2 once more, so
  // getting B 5 shows that the step starts from the cursor.
  std::string key;
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(Entry(key, reference), Entry("B", 5));  // the second entry
}

// An entry whose key really is empty is an exact match, so the search succeeds with or without
// duplicates, and the next step gives the second entry, A 1.
TEST_F(WalkTest, EmptyKeyEntryIsFoundByTheEmptyKeySearch) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates);
    bw::Database database;
    database.users = MakeUsers(5);
    database.indexes[0].use_user_keys = false;
    database.indexes[0].duplicates = duplicates;
    database.indexes[0].entries = {{"C", 3}, {"", 4}, {"A", 1}};
    Write(database);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    std::int32_t reference = 0;
    isam_.IsamFindKey(set, 1, reference, "");
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(reference, 4);
    std::string key;
    isam_.IsamNextKey(set, 1, reference, key);
    EXPECT_EQ(Entry(key, reference), Entry("A", 1));
    isam_.IsamCloseSet(set);
  }
}

TEST_F(WalkTest, EmptyIndexAndSingleEntryIndex) {
  bw::Database database;
  database.users = MakeUsers(1);
  database.indexes[0].use_user_keys = false;  // no entries: root 0
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  std::int32_t reference = 0;
  std::string key;
  isam_.IsamFindKey(set, 1, reference, "");
  EXPECT_EQ(isam_.IsamError(), 10200);
  // With no entries the first step is already past the end.
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(isam_.IsamError(), 10250);
  isam_.IsamCloseSet(set);

  database.indexes[0].use_user_keys = true;  // one entry
  Write(database);
  set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  const Entry only = EntriesOf(database, 0).front();
  isam_.IsamFindKey(set, 1, reference, "");
  EXPECT_EQ(isam_.IsamError(), 10200);
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(Entry(key, reference), only);
  // Stepping past the last entry fails once and leaves the variables alone; the step after that
  // wraps round to the start.
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(isam_.IsamError(), 10250);
  EXPECT_EQ(Entry(key, reference), only);  // unchanged by the failed step
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_TRUE(isam_.IsamOK());  // starts over from the smallest entry
  EXPECT_EQ(Entry(key, reference), only);
}

TEST_F(WalkTest, FindKeyPositionsTheCursor) {
  bw::Database database;
  database.users = MakeUsers(4);
  database.indexes[0].use_user_keys = false;
  database.indexes[0].key_length = 30;
  database.indexes[0].items_per_page = 2;  // several levels for six keys
  // Keys compare by unsigned byte value: capitals come before small letters, and \x80 comes last
  // rather than first as a negative char would.
  database.indexes[0].entries = {{"AB", 1},  {"ABC", 2}, {"ab", 3}, {"B", 4},
                                 {"\x80", 5}, {std::string(30, 'L'), 6}};
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // In key order: AB, ABC, B, L x 30, ab, \x80.
  static const struct {
    std::string search;
    bool found;
    std::int32_t reference;  // on success
    const char* next_key;    // what IsamNextKey returns afterwards; null: the end
  } kCases[] = {
      {"AB", true, 1, "ABC"},
      {"ABC", true, 2, "B"},
      {"B", true, 4, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
      {"ab", true, 3, "\x80"},
      {"\x80", true, 5, nullptr},
      {"A", false, 0, "AB"},
      {"ABD", false, 0, "B"},
      {"Z", false, 0, "ab"},
      {"abc", false, 0, "\x80"},
      {"\xFF", false, 0, nullptr},
      {"", false, 0, "AB"},
      {"LLL", false, 0, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
      // Cut to 30 characters before the search.
      {std::string(30, 'L') + "MORE", true, 6, "ab"},
  };
  // A hit leaves the cursor on the entry, a miss just before the first greater key. ABD is
  // missing, so the next step gives B. All cases share one open set, so each search must also
  // override the position the previous case left, even one at the end.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.search);
    // A value no entry has, which shows that a miss writes 0 and does not just leave the variable
    // as it was.
    std::int32_t reference = -5;
    isam_.IsamFindKey(set, 1, reference, c.search);
    EXPECT_EQ(isam_.IsamOK(), c.found);
    EXPECT_EQ(isam_.IsamError(), c.found ? 0 : 10200);
    EXPECT_EQ(reference, c.found ? c.reference : 0);
    std::string key = c.search;
    isam_.IsamNextKey(set, 1, reference, key);
    if (c.next_key == nullptr) {
      EXPECT_EQ(isam_.IsamError(), 10250);
    } else {
      EXPECT_TRUE(isam_.IsamOK());
      EXPECT_EQ(key, c.next_key);
    }
  }
}

TEST_F(WalkTest, AWalkOverMorePagesThanBuffersRereadsReplacedPages) {
  bw::Database database;
  database.users = MakeUsers(2000);
  database.indexes[0].items_per_page = 3;  // hundreds of pages, several levels
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  const WalkResult first = Walk(set, 1);
  EXPECT_EQ(first.entries, EntriesOf(database, 0));
  // The counter runs on across walks, so the second walk is measured by the difference.
  const std::uint64_t reads = isam_.PageReadCount();
  // 2000 entries in pages of 3 make at least 667 pages; 8 buffers cannot keep them.
  EXPECT_GE(reads, 667u);
  const WalkResult second = Walk(set, 1);
  EXPECT_EQ(second.entries, first.entries);
  EXPECT_GE(isam_.PageReadCount() - reads, 667u);
}

TEST_F(WalkTest, CachedPagesAreNotReadAgain) {
  bw::Database database;
  database.users = MakeUsers(40);  // one page
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  Walk(set, 1);
  EXPECT_EQ(isam_.PageReadCount(), 1u);
  Walk(set, 1);
  std::int32_t reference = 0;
  // An exact search goes through the same buffers as the walk, so it must not add a read either.
  isam_.IsamFindKey(set, 1, reference, EntriesOf(database, 0)[7].first);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(isam_.PageReadCount(), 1u);
}

TEST_F(WalkTest, AnInvalidCursorIsReestablishedFromTheCallersKeyAndReference) {
  bw::Database database;
  database.users = MakeUsers(300);
  database.indexes[0].items_per_page = 4;
  Write(database);
  const std::vector<Entry> expected = EntriesOf(database, 0);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  // After the open the cursor is invalid: (key, reference) says where the caller stands.
  std::int32_t reference = expected[41].second;
  std::string key = expected[41].first;
  isam_.IsamNextKey(set, 1, reference, key);
  ASSERT_TRUE(isam_.IsamOK());
  EXPECT_EQ(Entry(key, reference), expected[42]);

  // A step whose page read fails leaves the cursor invalid and the variables as they were; the
  // next step re-establishes the cursor and goes on after the entry returned last.
  std::vector<Entry> seen{expected[42]};
  int failures = 0;
  // The fault is armed until it makes a step fail, then left out for one step so that the walk can
  // recover, then armed again. Steps served from buffered pages succeed even while it is armed.
  bool inject = true;
  while (true) {
    if (inject) {
      testing::Fault f;
      f.op = testing::FaultOp::kRead;
      f.name = "ALLUSERS.IX";
      f.times = 0;
      faulty_.Add(f);
    }
    const Entry before(key, reference);
    isam_.IsamNextKey(set, 1, reference, key);
    // Cleared after every step, so a fault that was not hit cannot linger into the step meant to
    // recover.
    faulty_.ClearFaults();
    if (isam_.IsamOK()) {
      seen.emplace_back(key, reference);
      inject = true;
    } else if (isam_.IsamError() == 10250) {
      break;
    } else {
      ++failures;
      EXPECT_EQ(isam_.IsamError(), 10140);
      EXPECT_EQ(Entry(key, reference), before);
      inject = false;
    }
  }
  // Guards against a walk that passes only because the faults were never reached.
  EXPECT_GT(failures, 10);
  // Entries 42 to 299, each once and in order: no failed step skipped an entry or returned one
  // twice.
  EXPECT_EQ(seen, std::vector<Entry>(expected.begin() + 41 + 1, expected.end()));
}

TEST_F(WalkTest, GeneratedBoardsWalkWholeAtEveryKeyLength) {
  // Generated names cut to a short key repeat; the board must still be one the layer walks.
  for (int key_length : {25, 5}) {
    SCOPED_TRACE(key_length);
    bw::GenerateOptions options;
    options.users = 3000;
    options.new_users = 10;
    options.year = 2026;
    options.month = 12;
    options.key_length = key_length;
    bw::WriteGeneratedBoard(dir_.path(), options);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    const WalkResult walk = Walk(set, 1);
    EXPECT_EQ(walk.end_error, 10250);
    // With duplicates the search of the empty key has already stepped onto the first entry.
    const std::size_t found_first = walk.find_error == 10200 && walk.find_reference != 0;
    EXPECT_EQ(walk.entries.size() + found_first, 3000u);
    isam_.IsamCloseSet(set);
  }
}

}  // namespace
}  // namespace joinbul3::isam::test
