// Sequences of inserts, deletes and updates against a model: after every update the board,
// decoded independently, must hold exactly the model's users and entries in sound trees, and the
// save file must be consistent with this update's change bits announced.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "boardstation/reader_walk.h"
#include "boardstation/station_fixture.h"

namespace joinbul3::boardstation::test {
namespace {

// Runs random inserts, deletes and updates through one station and mirrors each in the in-memory
// model, so that the files can be compared with the model after every step. Each helper performs
// one update, checks the outcome and record number, changes the model and only then decodes the
// files and the change bits. At intervals the reader's own walk is compared with the decoded
// entries. The remaining tests use fixed sequences for refused updates, duplicate keys, change
// bits between two stations and the listing of index 1.
struct IndexShape {
  int key_length;
  // Items put on a page when the board is first written. In each scenario it stays within the
  // station's capacity, because the starting board is already checked against that capacity.
  int fill;
  bool duplicates;
};

// Filled by position in the table below, so a new or moved field must be changed in every row as
// well.
struct Scenario {
  const char* name;
  std::vector<IndexShape> indexes;
  int users;
  int free_slots;  // behind the users
  int capacity;
  int operations;
  int weights[3];    // insert, delete, update
  bool drain_first;  // delete every user before the random part
};

// The first index of each scenario is free of duplicates, so a key names one user and a delete or
// update can be held to the victim's exact record. In the first row 60 users fit a page of 62
// items, and the 63rd entry forces the root to split. Nine indexes need bits 0 to 10, which no
// longer fit one byte.
const Scenario kScenarios[] = {
    {"one index, full pages, root splits", {{25, 62, false}}, 60, 0, 62, 160, {4, 1, 1}, false},
    {"capacity 3, deep tree", {{25, 3, false}}, 40, 0, 3, 400, {1, 1, 1}, false},
    {"capacity 2, narrowest pages", {{20, 2, false}}, 26, 0, 2, 300, {1, 1, 1}, false},
    {"three indexes, one with duplicates",
     {{30, 5, false}, {10, 4, false}, {3, 3, true}},
     30,
     0,
     5,
     300,
     {1, 1, 1},
     false},
    {"free slots first", {{25, 3, false}}, 12, 4, 3, 120, {2, 1, 1}, false},
    {"drained to empty, then refilled",
     {{25, 2, false}, {12, 3, true}},
     20,
     2,
     3,
     150,
     {3, 1, 1},
     true},
    {"nine indexes, two-byte slots",
     {{8, 3, false},
      {9, 3, false},
      {10, 3, false},
      {11, 3, false},
      {12, 3, false},
      {13, 3, false},
      {14, 3, false},
      {15, 3, false},
      {4, 3, true}},
     15,
     0,
     3,
     60,
     {1, 1, 1},
     false},
};

class EditTest : public StationTest {
 protected:
  // Needs model_ to hold exactly this scenario's users once the board is written, since scenarios
  // follow one another on the same fixture.
  void Run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    bw::Database database;
    database.users = MakeUsers(s.users);
    // Chains the free slots out of record order: 12 users and 4 slots give 13, 16, 15, 14. The
    // step of 3 visits each slot once only while the count is not a multiple of 3; otherwise
    // records would repeat.
    for (int i = 0; i < s.free_slots; ++i)
      database.free_slots.push_back(s.users + 1 + (i * 3) % s.free_slots);
    database.indexes.clear();
    for (const IndexShape& shape : s.indexes)
      database.indexes.push_back(MakeIndex(shape.key_length, shape.fill, shape.duplicates));
    WriteBoard(database);
    // Both values must be set before the first check, as the helpers take the slot layout and the
    // page limit from them.
    key_count_ = static_cast<int>(s.indexes.size());
    options_.page_capacity = s.capacity;
    std::unique_ptr<Station> station = Open(kNode, s.capacity);
    ASSERT_TRUE(BoardMatches(Image(), model_, options_));

    // A xorshift generator with a fixed seed, so a failing operation number can be reproduced. The
    // state must not start at zero, which the shifts would leave at zero.
    std::uint32_t random = 2463534242u;
    // Returns 0 to bound - 1 and needs a bound above zero; the callers pass the size of a model
    // that is not empty or the sum of the weights.
    auto next = [&random](std::uint32_t bound) {
      random ^= random << 13;
      random ^= random >> 17;
      random ^= random << 5;
      return random % bound;
    };
    int inserted = 0;
    int updates = 0;
    if (s.drain_first) {
      while (!model_.empty()) {
        const auto victim =
            std::next(model_.begin(), next(static_cast<std::uint32_t>(model_.size())));
        ASSERT_NO_FATAL_FAILURE(Delete(*station, victim->first, victim->second.key));
      }
      // The index pages must really be without entries here, so that the refill starts from empty
      // trees.
      const BoardImage empty = Image();
      for (int k = 1; k <= key_count_; ++k) EXPECT_TRUE(IndexEntries(empty, k).empty());
    }
    for (int op = 0; op < s.operations; ++op) {
      SCOPED_TRACE("operation " + std::to_string(op));
      const int total = s.weights[0] + s.weights[1] + s.weights[2];
      int pick = static_cast<int>(next(static_cast<std::uint32_t>(total)));
      // Weights 4, 1, 1 give a pick of 0 to 5: 0 to 3 insert, 4 deletes, 5 updates. An empty model
      // forces an insert, since there is no victim to choose.
      const int kind = model_.empty() || pick < s.weights[0] ? 0
                       : pick < s.weights[0] + s.weights[1]  ? 1
                                                             : 2;
      if (kind == 0) {
        bw::User user = MakeUser(1000 + inserted, "New");
        // Every fifth new user gets an explicit key, starting with KEY 4 and KEY 9, so set keys
        // are mixed with those of users left as MakeUser builds them.
        if (inserted % 5 == 4) user.key = "KEY " + std::to_string(inserted);
        ++inserted;
        ASSERT_NO_FATAL_FAILURE(Insert(*station, user));
      } else {
        const auto victim =
            std::next(model_.begin(), next(static_cast<std::uint32_t>(model_.size())));
        if (kind == 1) {
          ASSERT_NO_FATAL_FAILURE(Delete(*station, victim->first, victim->second.key));
        } else {
          // The counter makes each text new, so a Detail left over from an earlier update cannot
          // pass for the current one.
          ASSERT_NO_FATAL_FAILURE(Update(*station, victim->first, victim->second.key,
                                         "Updated " + std::to_string(++updates)));
        }
      }
      // Walks after operations 49, 99 and so on; the call behind the loop covers the remainder,
      // such as operations 150 to 159 of 160.
      if (op % 50 == 49) {
        ASSERT_NO_FATAL_FAILURE(ExpectReaderSeesTheTrees());
      }
    }
    ExpectReaderSeesTheTrees();
  }

  // The reader itself walks every index to the entries decoded above (checked to be the model's).
  void ExpectReaderSeesTheTrees() {
    const BoardImage image = Image();
    const std::vector<ReaderIndex> walked = ReaderWalk(image, key_count_);
    // Fatal, because the loop below indexes the result by k - 1.
    ASSERT_EQ(walked.size(), static_cast<std::size_t>(key_count_));
    for (int k = 1; k <= key_count_; ++k) {
      EXPECT_TRUE(ReaderSees(walked[static_cast<std::size_t>(k) - 1], IndexEntries(image, k),
                             Duplicates(image, k)))
          << "index " << k;
    }
  }

  // The station chooses the record, so the model learns it from the result. A fatal assertion
  // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Insert(Station& station, const bw::User& user) {
    const OperationResult result = station.InsertUser(user);
    ASSERT_EQ(result.outcome, Outcome::kDone) << user.name << ": " << result.message;
    ASSERT_EQ(model_.count(result.record), 0u) << "record " << result.record << " is in use";
    model_[result.record] = Expect(user);
    ExpectAnnounced({0, -1});
  }

  // The key may refer to the string inside the model entry, so it must not be used after the
  // erase.
  void Delete(Station& station, std::int32_t ref, const std::string& key) {
    const OperationResult result = station.DeleteUser(key);
    ASSERT_EQ(result.outcome, Outcome::kDone) << key << ": " << result.message;
    ASSERT_EQ(result.record, ref) << key;
    model_.erase(ref);
    ExpectAnnounced({0, -1});
  }

  void Update(Station& station, std::int32_t ref, const std::string& key,
              const std::string& detail) {
    const OperationResult result = station.UpdateDetail(key, detail);
    ASSERT_EQ(result.outcome, Outcome::kDone) << key << ": " << result.message;
    ASSERT_EQ(result.record, ref) << key;
    model_[ref].detail = detail;
    // The Detail is in no index, so only the data bit and the summary bit are required.
    ExpectAnnounced({0});
  }

  // `files`: 0 the data file, -1 every index. Every other station's slot holds these bits and the
  // summary bit (they accumulate: nobody clears them here), this station's slot is clear.
  void ExpectAnnounced(const std::vector<int>& files) {
    const BoardImage image = Image();
    ASSERT_TRUE(BoardMatches(image, model_, options_));
    ASSERT_TRUE(SaveFileConsistent(image.dia, key_count_)) << image.dia.size() << " bytes";
    // The summary bit comes after the index bits: with nine indexes it is bit 10, byte 1, mask
    // 0x04. The braces make a list of this one number; parentheses would make that many zeros.
    std::vector<int> bits{key_count_ + 1};
    for (int file : files) {
      if (file >= 0) bits.push_back(file);
      for (int k = 1; file < 0 && k <= key_count_; ++k) bits.push_back(k);
    }
    for (int s = 0; s <= 50; ++s) {
      const std::vector<std::uint8_t> slot = StationBits(image.dia, key_count_, s);
      if (s == kNode) {
        EXPECT_EQ(slot, std::vector<std::uint8_t>(slot.size(), 0)) << "own slot";
        continue;
      }
      // Only the presence of bits is checked, since earlier updates may have left others set in
      // the slot.
      for (int bit : bits) {
        EXPECT_TRUE(slot[static_cast<std::size_t>(bit / 8)] & (1u << (bit % 8)))
            << "station " << s << " bit " << bit;
      }
    }
  }

  static constexpr int kNode = 3;
  int key_count_ = 0;
  CheckOptions options_;
};

TEST_F(EditTest, RandomUpdatesKeepTheBoardEqualToTheModel) {
  for (const Scenario& s : kScenarios) {
    ASSERT_NO_FATAL_FAILURE(Run(s)) << s.name;
  }
}

TEST_F(EditTest, KeyThereAlreadyOrMissingChangesNothing) {
  const bw::Database database = MakeDatabase(20, {MakeIndex(25, 3), MakeIndex(5, 3)});
  WriteBoard(database);
  std::unique_ptr<Station> station = Open(4, 3);
  const BoardImage before = Image();

  // A different user under a name already taken, so index 1 refuses it.
  bw::User again = MakeUser(7, "Other");
  again.name = database.users[6].name;        // index 1 holds its key
  bw::User cut_alike = MakeUser(7, "Other");  // same first 5 key characters as user 7
  ASSERT_EQ(AsciiUpper(cut_alike.name).substr(0, 5),
            AsciiUpper(database.users[6].name).substr(0, 5));
  static const struct {
    const char* what;
    Outcome expected;
  } kCases[] = {{"insert of a name index 1 holds", Outcome::kExists},
                {"insert whose key index 2 holds once cut", Outcome::kExists},
                {"delete of a missing key", Outcome::kNotFound},
                {"update of a missing key", Outcome::kNotFound},
                {"delete of a key that only a cut index would match", Outcome::kNotFound}};
  // The switch follows the order of kCases, with the last row under default; a new row needs its
  // own case.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    OperationResult result;
    switch (i) {
      case 0:
        result = station->InsertUser(again);
        break;
      case 1:
        result = station->InsertUser(cut_alike);
        break;
      case 2:
        result = station->DeleteUser("NOBODY");
        break;
      case 3:
        result = station->UpdateDetail("NOBODY", "x");
        break;
      default:
        // Index 2 holds these five characters as a cut key, but a delete goes by the full key,
        // which no user has.
        result = station->DeleteUser(AsciiUpper(database.users[6].name).substr(0, 5));
        break;
    }
    EXPECT_EQ(result.outcome, kCases[i].expected) << result.message;
    // A refusal must come before the first write, even when only the second index finds the clash.
    EXPECT_EQ(result.writes, 0);
    EXPECT_EQ(Image(), before);
  }
}

// With two items a page, seven equal keys spread over several pages, so a delete has to find the
// first of them across page borders.
TEST_F(EditTest, DuplicateKeysAreOrderedByRecordAndDeletedOneByOne) {
  bw::Database database;
  database.indexes = {MakeIndex(5, 2, true)};
  WriteBoard(database);
  std::unique_ptr<Station> station = Open(2, 2);
  CheckOptions options;
  options.page_capacity = 2;
  // Seven users of one key: the index orders them by record; a delete takes the first.
  for (int i = 0; i < 7; ++i) {
    bw::User user = MakeUser(i);
    user.key = "SAME";
    const OperationResult result = station->InsertUser(user);
    ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
    model_[result.record] = Expect(user);
  }
  ASSERT_TRUE(BoardMatches(Image(), model_, options));
  const std::vector<std::pair<std::string, std::int32_t>> entries = IndexEntries(Image(), 1);
  ASSERT_EQ(entries.size(), 7u);
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].second, static_cast<std::int32_t>(i) + 1);
  // Deletes must free records 1 to 7 in that order; comparing the board each time also shows that
  // the index lost the entry of that same record.
  for (std::int32_t expected = 1; expected <= 7; ++expected) {
    const OperationResult result = station->DeleteUser("SAME");
    ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
    EXPECT_EQ(result.record, expected);
    model_.erase(expected);
    ASSERT_TRUE(BoardMatches(Image(), model_, options));
  }
  EXPECT_EQ(station->DeleteUser("SAME").outcome, Outcome::kNotFound);
}

// Station 7 updates first so that its own slot is cleared; otherwise the bits of station 3's
// insert could not be told from the initial 0xFF.
TEST_F(EditTest, StationsAnnounceToEachOtherAndClearTheirOwnSlot) {
  const bw::Database database = MakeDatabase(5, {MakeIndex(25, 62), MakeIndex(10, 62)});
  WriteBoard(database);
  std::unique_ptr<Station> three = Open(3);
  std::unique_ptr<Station> seven = Open(7);
  // K = 2: bit 0 data, bits 1 and 2 the indexes, bit 3 any.
  ASSERT_EQ(seven->UpdateDetail(AsciiUpper(database.users[0].name), "changed").outcome,
            Outcome::kDone);
  // The save file was new: every station had every bit set, as after a first open.
  BoardImage image = Image();
  EXPECT_EQ(StationBits(image.dia, 2, 3), std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(StationBits(image.dia, 2, 7), std::vector<std::uint8_t>{0x00});

  // Station 3 refreshed (its slot cleared by its own update); its insert sets all four bits in
  // the others. Then station 7 updates: station 3 gets bits 0 and 3 only.
  ASSERT_EQ(three->InsertUser(MakeUser(40)).outcome, Outcome::kDone);
  image = Image();
  EXPECT_EQ(StationBits(image.dia, 2, 3), std::vector<std::uint8_t>{0x00});
  EXPECT_EQ(StationBits(image.dia, 2, 7), std::vector<std::uint8_t>{0x0F});
  ASSERT_EQ(seven->UpdateDetail(AsciiUpper(database.users[1].name), "again").outcome,
            Outcome::kDone);
  image = Image();
  // Bit 0 for the data and bit 3 for the summary give 1 + 8 = 0x09; the index bits stay clear
  // because no key changed.
  EXPECT_EQ(StationBits(image.dia, 2, 3), std::vector<std::uint8_t>{0x09});
  EXPECT_EQ(StationBits(image.dia, 2, 7), std::vector<std::uint8_t>{0x00});
  // Station 12 never updates here, so nothing clears its slot and further bits leave it at 0xFF.
  EXPECT_EQ(StationBits(image.dia, 2, 12), std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(image.dia.size(), 54u);  // K = 2: d = 1, 3 + 51
}

// Fifty entries in pages filled with three need several levels, so the listing must return to
// items of upper pages between leaves.
TEST_F(EditTest, ListEntriesWalksIndexOneInKeyOrder) {
  WriteBoard(MakeDatabase(50, {MakeIndex(25, 3)}));
  std::unique_ptr<Station> station = Open(1);
  std::vector<IndexEntry> entries;
  ASSERT_EQ(station->ListEntries(entries).outcome, Outcome::kDone);
  std::vector<IndexEntry> expected;
  for (const auto& [key, ref] : IndexEntries(Image(), 1)) expected.push_back(IndexEntry{key, ref});
  EXPECT_EQ(entries, expected);
  // Keeps two equally short lists from passing as equal.
  EXPECT_EQ(entries.size(), 50u);
}

}  // namespace
}  // namespace joinbul3::boardstation::test
