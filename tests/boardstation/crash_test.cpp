// Crashes after every single write of an update: the files a crash after write k leaves, the log
// they hold, and what a replay makes of them. Before the log is complete the data and index files
// are untouched and the save file holds a prefix of the log at an entry boundary; the complete log
// holds exactly the before-images of what the update changes; until the announce a replay (the
// station's own, and the reader's in joinbul3_isam alike) brings back the board as it was, and
// from the announce on the board as the update left it; and an update run again after the replay
// ends where the uninterrupted one did.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boardstation/reader_walk.h"
#include "boardstation/station_fixture.h"
#include "isam/isam.h"
#include "platform/posix_file_system.h"
#include "util/le_codec.h"

namespace joinbul3::boardstation::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSetupNode = 5;
constexpr int kCrashingNode = 3;
constexpr int kRecoveringNode = 9;

struct CrashCase {
  const char* name;
  bw::Database board;
  int capacity;
  // Updates by another station first, so that the update under test meets their bits and free
  // chains; each keeps the model.
  std::function<void(Station&, Model&)> setup;
  std::function<OperationResult(Station&)> update;
  std::function<void(Model&, const OperationResult&)> expect;  // the model after the update
  bool deletes = false;       // the update frees the record it names
  bool station_shape = true;  // false: the board comes from another writer
  bool in_place = false;      // an update of a record in place, which logs nothing
};

bw::User Keyed(const std::string& key) {
  bw::User user = MakeUser(static_cast<int>(key.size()) * 100 + key[0], "Keyed " + key);
  user.key = key;
  return user;
}

// Users A..G (custom keys) in a tree of one item a page: root D; B and F; leaves A, C, E, G.
bw::Database SevenKeys(int fill) {
  bw::Database database;
  for (const char* key : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
    if (fill == 1 && key[0] == 'H') break;
    database.users.push_back(Keyed(key));
  }
  database.indexes = {MakeIndex(20, fill)};
  return database;
}

void NoSetup(Station&, Model&) {}

// The insert of one new user into `board`, in pages of `capacity` items, after `setup`.
CrashCase Insertion(const char* name, bw::Database board, int capacity,
                    std::function<void(Station&, Model&)> setup = NoSetup) {
  const bw::User newcomer = MakeUser(500, "New");
  CrashCase c;
  c.name = name;
  c.board = std::move(board);
  c.capacity = capacity;
  c.setup = std::move(setup);
  c.update = [newcomer](Station& s) { return s.InsertUser(newcomer); };
  c.expect = [newcomer](Model& m, const OperationResult& r) { m[r.record] = Expect(newcomer); };
  return c;
}

// The delete of `key` from SevenKeys(fill), in pages of two items, after `setup`.
CrashCase Deletion(const char* name, int fill, const char* key,
                   std::function<void(Station&, Model&)> setup = NoSetup) {
  CrashCase c;
  c.name = name;
  c.board = SevenKeys(fill);
  c.capacity = 2;
  c.setup = std::move(setup);
  c.update = [key](Station& s) { return s.DeleteUser(key); };
  c.expect = [](Model& m, const OperationResult& r) { m.erase(r.record); };
  c.deletes = true;
  return c;
}

std::vector<CrashCase> Cases() {
  std::vector<CrashCase> cases;
  cases.push_back(Insertion("insert into a leaf of two indexes",
                            MakeDatabase(30, {MakeIndex(25, 62), MakeIndex(10, 62)}), 62,
                            [](Station& s, Model& m) {
                              ASSERT_EQ(s.UpdateDetail(m.at(4).key, "first").outcome,
                                        Outcome::kDone);
                              m.at(4).detail = "first";
                            }));
  // Fill 3: a root of 3 items over 4 full leaves.
  cases.push_back(Insertion("insert splitting a leaf and the root of both indexes",
                            MakeDatabase(15, {MakeIndex(25, 3), MakeIndex(10, 3)}), 3));
  cases.push_back(Insertion("insert into an empty tree from both free chains",
                            MakeDatabase(3, {MakeIndex(25, 2)}), 2, [](Station& s, Model& m) {
                              while (!m.empty()) {
                                ASSERT_EQ(s.DeleteUser(m.begin()->second.key).outcome,
                                          Outcome::kDone);
                                m.erase(m.begin());
                              }
                            }));
  cases.push_back(Deletion("delete merging pages up to the root", 1, "A"));
  cases.push_back(
      Deletion("delete refilled from a sibling", 1, "A", [](Station& s, Model& m) {
        const bw::User user = Keyed("CC");
        const OperationResult r = s.InsertUser(user);
        ASSERT_EQ(r.outcome, Outcome::kDone);
        m[r.record] = Expect(user);
      }));
  // Root C F over A B, D E, G H.
  cases.push_back(Deletion("delete from the root, its place taken from a leaf", 2, "C"));
  cases.push_back(Deletion("delete from the root whose leaf empties", 1, "D"));
  {
    CrashCase c;
    c.name = "update of a Detail in place";
    c.board = MakeDatabase(10, {MakeIndex(25, 3)});
    c.capacity = 3;
    c.setup = NoSetup;
    c.update = [](Station& s) {
      return s.UpdateDetail(AsciiUpper(MakeUser(6).name), "A new detail");
    };
    c.expect = [](Model& m, const OperationResult& r) { m.at(r.record).detail = "A new detail"; };
    c.in_place = true;
    cases.push_back(c);
  }
  std::vector<bw::Index> nine;
  for (int k = 0; k < 9; ++k) nine.push_back(MakeIndex(8 + k, 2));
  cases.push_back(Insertion("insert with nine indexes (two-byte slots)", MakeDatabase(8, nine), 2));
  // The root page is made by the test below.
  CrashCase foreign = Insertion("insert into another writer's empty root page",
                                MakeDatabase(0, {MakeIndex(25, 62)}), 62);
  foreign.station_shape = false;
  cases.push_back(foreign);
  return cases;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                std::size_t length) {
  if (at + length > bytes.size()) return {};
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// The complete log against the board before and after: exactly the tree pages whose meaningful
// bytes change, each as it was; exactly the headers that change, each as it was, with the chain
// link of a slot or page that left its free chain.
void ExpectLogOfBeforeImages(const std::vector<std::uint8_t>& dia, const BoardImage& before,
                             const BoardImage& after) {
  const DecodedLog log = DecodeLog(dia, before);
  ASSERT_TRUE(log.fault.empty()) << log.fault;
  ASSERT_TRUE(log.complete);
  EXPECT_EQ(log.end, dia.size());
  EXPECT_EQ(dia.at(0), before.dia.empty() ? 0 : before.dia[0]) << "the lock byte";
  const int key_count = IndexCount(before);
  std::set<std::pair<int, std::int32_t>> logged_pages;
  std::set<int> logged_headers;
  for (const DecodedEntry& entry : log.entries) {
    if (entry.kind == DecodedEntry::Kind::kPage) {
      SCOPED_TRACE("saved page " + std::to_string(entry.page) + " of index " +
                   std::to_string(entry.index));
      EXPECT_TRUE(logged_pages.insert({entry.index, entry.page}).second) << "logged twice";
      const std::map<std::int32_t, int> pages = TreePages(before, entry.index);
      ASSERT_EQ(pages.count(entry.page), 1u) << "not a tree page before the update";
      const std::size_t at = PageOffset(before, entry.index, entry.page);
      EXPECT_EQ(entry.count, pages.at(entry.page));
      EXPECT_EQ(entry.leftmost, LoadI32LE(before.ix.data() + at + 2));
      EXPECT_EQ(entry.items, Slice(before.ix, at + 6, entry.items.size()));
      continue;
    }
    SCOPED_TRACE("saved header of file " + std::to_string(entry.file));
    EXPECT_TRUE(logged_headers.insert(entry.file).second) << "logged twice";
    ASSERT_LE(entry.file, key_count);
    std::vector<std::uint8_t> expected(32, 0);
    StoreU16LE(expected.data(), static_cast<std::uint16_t>(entry.file));
    std::int32_t link = -2;
    if (entry.file == 0) {
      std::copy_n(before.dat.begin(), 16, expected.begin() + 2);
      expected[18] = before.dat[16];
      const std::int32_t head = LoadI32LE(before.dat.data());
      if (head != 0 && FreeSlots(after).count(head) == 0) {
        link = LoadI32LE(before.dat.data() + static_cast<std::size_t>(head) * RecordLength(before));
      }
    } else {
      const std::size_t header = IndexHeaderOffset(before, entry.file);
      std::copy_n(before.ix.begin() + static_cast<std::ptrdiff_t>(header), 16,
                  expected.begin() + 2);
      std::copy_n(before.ix.begin() + static_cast<std::ptrdiff_t>(header + 16), 4,
                  expected.begin() + 18);
      expected[22] = before.ix[header + 20];
      std::copy_n(before.ix.begin() + static_cast<std::ptrdiff_t>(header + 22), 4,
                  expected.begin() + 24);
      const std::int32_t head = LoadI32LE(before.ix.data() + header);
      if (head != 0 && FreePages(after, entry.file).count(head) == 0) {
        link = LoadI32LE(before.ix.data() + PageOffset(before, entry.file, head));
      }
    }
    StoreI32LE(expected.data() + 28, link);
    EXPECT_EQ(entry.header, expected);
  }
  EXPECT_EQ(logged_headers.count(0) != 0, Slice(before.dat, 0, 21) != Slice(after.dat, 0, 21))
      << "data header";
  for (int k = 1; k <= key_count; ++k) {
    const std::size_t header = IndexHeaderOffset(before, k);
    EXPECT_EQ(logged_headers.count(k) != 0,
              Slice(before.ix, header, 26) != Slice(after.ix, header, 26))
        << "index " << k;
    const std::size_t item = static_cast<std::size_t>(KeyLength(before, k) + 9);
    for (const auto& [page, count] : TreePages(before, k)) {
      const std::size_t at = PageOffset(before, k, page);
      const std::size_t length = 6 + static_cast<std::size_t>(count) * item;
      const bool changed = Slice(before.ix, at, length) != Slice(after.ix, at, length);
      EXPECT_EQ(logged_pages.count({k, page}) != 0, changed) << "index " << k << " page " << page;
    }
  }
}

// The reader's own replay (an unshared open of joinbul3_isam replays and removes the save file),
// and its walk of every index afterwards.
BoardImage ReaderReplay(const fs::path& dir, const BoardImage& crashed) {
  WriteImage(dir, crashed);
  testing::FakeEnvironment env;
  platform::PosixFileSystem files(env);
  testing::FakePause pause;
  isam::Layer layer(files, pause);
  EXPECT_EQ(layer.IsamInit(0, (1 << 30) + 200), 8);
  isam::IsamFileSet* set = nullptr;
  layer.IsamOpenSet(set, (dir / "ALLUSERS").string(), {});
  EXPECT_TRUE(layer.IsamOK()) << "the reader refused the files: " << layer.IsamError();
  if (set != nullptr) layer.IsamCloseSet(set);
  layer.IsamExit();
  const BoardImage replayed = ReadImage(dir);
  EXPECT_TRUE(replayed.dia.empty()) << "an unshared open without save mode removes the save file";
  const std::vector<ReaderIndex> walked = ReaderWalk(replayed, IndexCount(replayed));
  for (int k = 1; k <= IndexCount(replayed) && k <= static_cast<int>(walked.size()); ++k) {
    EXPECT_TRUE(ReaderSees(walked[static_cast<std::size_t>(k) - 1], IndexEntries(replayed, k),
                           Duplicates(replayed, k)))
        << "index " << k;
  }
  return replayed;
}

class CrashTest : public StationTest {
 protected:
  void Run(const CrashCase& c) {
    WriteBoard(c.board);
    if (!c.station_shape) {
      // Another writer's empty root: page 1 with no items.
      BoardImage image = Image();
      image.ix.resize(image.ix.size() * 2, 0);
      StoreI32LE(image.ix.data() + 8, 2);
      StoreI32LE(image.ix.data() + 16, 1);
      WriteImage(dir(), image);
    }
    CheckOptions shape;
    shape.page_capacity = c.capacity;
    shape.station_shape = c.station_shape;
    {
      std::unique_ptr<Station> setup = Open(kSetupNode, c.capacity);
      ASSERT_NO_FATAL_FAILURE(c.setup(*setup, model_));
    }
    const BoardImage before = Image();
    const Model before_model = model_;
    ASSERT_TRUE(BoardMatches(before, before_model, shape));

    OperationResult full;
    {
      std::unique_ptr<Station> station = Open(kCrashingNode, c.capacity);
      full = c.update(*station);
    }
    ASSERT_EQ(full.outcome, Outcome::kDone) << full.message;
    const BoardImage after = Image();
    Model after_model = before_model;
    c.expect(after_model, full);
    ASSERT_TRUE(BoardMatches(after, after_model, shape));
    const std::optional<std::int32_t> deleted =
        c.deletes ? std::optional(full.record) : std::nullopt;

    const int writes = full.writes;
    std::vector<BoardImage> crashed(static_cast<std::size_t>(writes) + 1);
    std::vector<OperationResult> results(crashed.size());
    for (int k = 1; k <= writes; ++k) {
      WriteImage(dir(), before);
      std::unique_ptr<Station> station = Open(kCrashingNode, c.capacity);
      station->StopAfterWrite(k);
      results[static_cast<std::size_t>(k)] = c.update(*station);
      ASSERT_EQ(results[static_cast<std::size_t>(k)].outcome, Outcome::kStopped) << "k " << k;
      ASSERT_EQ(results[static_cast<std::size_t>(k)].writes, k);
      crashed[static_cast<std::size_t>(k)] = Image();
    }

    // The complete log is there from the write of its end word on.
    int log_complete = 0;
    for (int k = 1; k <= writes && log_complete == 0; ++k) {
      if (DecodeLog(crashed[static_cast<std::size_t>(k)].dia, before).complete) log_complete = k;
    }
    ASSERT_GT(log_complete, 0);
    const std::vector<std::uint8_t>& log = crashed[static_cast<std::size_t>(log_complete)].dia;
    ASSERT_NO_FATAL_FAILURE(ExpectLogOfBeforeImages(log, before, after));
    const DecodedLog decoded = DecodeLog(log, before);
    EXPECT_EQ(log_complete, static_cast<int>(decoded.entries.size()) + 2)
        << "truncate, an entry a write, end word";

    const fs::path reader_dir = dir() / "reader";
    fs::create_directory(reader_dir);
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("crash after write " + std::to_string(k) + " of " + std::to_string(writes));
      const BoardImage& at_crash = crashed[static_cast<std::size_t>(k)];
      const bool committed = results[static_cast<std::size_t>(k)].committed;
      const bool announced =
          k >= writes - (log.size() > 3 + SlotBytes(IndexCount(before)) * 51 ? 1 : 0);
      if (k < log_complete) {
        EXPECT_EQ(at_crash.dat, before.dat);
        EXPECT_EQ(at_crash.ix, before.ix);
        std::size_t prefix = 1;
        for (int j = 0; j < k - 1; ++j) prefix += decoded.entries[static_cast<std::size_t>(j)].size;
        EXPECT_EQ(at_crash.dia, Slice(log, 0, prefix)) << "a log prefix of " << k - 1 << " entries";
      } else if (!announced) {
        EXPECT_EQ(at_crash.dia, log);
      }
      // The announce is the write after the changes; nothing but a truncation may follow it. It
      // commits the update, but for an update in place, which its record write commits.
      EXPECT_EQ(committed, c.in_place ? k > log_complete : announced);

      WriteImage(dir(), at_crash);
      OperationResult recovered;
      {
        std::unique_ptr<Station> station = Open(kRecoveringNode, c.capacity);
        recovered = station->Recover();
      }
      ASSERT_EQ(recovered.outcome, Outcome::kDone) << recovered.message;
      const int key_count = IndexCount(before);
      const bool interrupted =
          at_crash.dia.size() != 1 && !SaveFileConsistent(at_crash.dia, key_count);
      EXPECT_EQ(recovered.replayed, interrupted);
      const BoardImage replayed = Image();
      if (committed) {
        EXPECT_EQ(replayed.dat, after.dat);
        EXPECT_EQ(replayed.ix, after.ix);
        EXPECT_TRUE(BoardMatches(replayed, after_model, shape));
      } else {
        EXPECT_TRUE(SameMeaningfulBytes(before, replayed, deleted));
        EXPECT_TRUE(BoardMatches(replayed, before_model, shape));
      }
      EXPECT_TRUE(SaveFileConsistent(replayed.dia, key_count) ||
                  (!interrupted && replayed.dia == at_crash.dia));
      if (interrupted) {
        for (int s = 0; s <= 50; ++s) {
          const std::vector<std::uint8_t> bits = StationBits(replayed.dia, key_count, s);
          EXPECT_EQ(bits,
                    std::vector<std::uint8_t>(bits.size(), s == kRecoveringNode ? 0x00 : 0xFF))
              << "station " << s;
        }
      }

      const BoardImage by_reader = ReaderReplay(reader_dir, at_crash);
      EXPECT_EQ(by_reader.dat, replayed.dat) << "the reader's replay of the data file";
      EXPECT_EQ(by_reader.ix, replayed.ix) << "the reader's replay of the index file";

      if (!committed) {
        std::unique_ptr<Station> station = Open(kCrashingNode, c.capacity);
        const OperationResult again = c.update(*station);
        ASSERT_EQ(again.outcome, Outcome::kDone) << again.message;
        EXPECT_EQ(again.record, full.record);
        EXPECT_TRUE(SameMeaningfulBytes(after, Image()));
        EXPECT_TRUE(BoardMatches(Image(), after_model, shape));
      }
    }
  }
};

class EveryWrite : public CrashTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryWrite, CanBeTheLast) {
  const CrashCase c = Cases().at(GetParam());
  SCOPED_TRACE(c.name);
  Run(c);
}

INSTANTIATE_TEST_SUITE_P(Updates, EveryWrite, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (const char* p = Cases().at(info.param).name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace joinbul3::boardstation::test
