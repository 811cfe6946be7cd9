// The operations that do many steps at once: batches of steps under one refresh, the walk over
// every page that notes references, records handed from one mapped or read window, and a step
// with its record read under the same refresh. Each is held to what the one-at-a-time
// operations give on the same boards.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fstream>
#include <cstdlib>
#include <cctype>
#include <map>
#include <numeric>

#include "board_fixture.h"
#include "isam/isam_codes.h"
#include "isam/page_buffer.h"

namespace joinbul3::isam::test {
namespace {

using testing::FaultOp;

using BatchTest = BoardTest;

bw::Database UsersBoard(int users, int fill, int key_length = 25) {
  bw::Database database;
  database.users = MakeUsers(users);
  database.indexes[0].items_per_page = fill;
  database.indexes[0].key_length = key_length;
  return database;
}

TEST_F(BatchTest, BatchesOfStepsGiveWhatSingleStepsGive) {
  static const struct {
    int users;
    int fill;
  } kBoards[] = {{0, 62}, {1, 62}, {62, 62}, {63, 62}, {500, 3}, {3000, 2}, {20000, 62}};
  for (const auto& b : kBoards) {
    SCOPED_TRACE(std::to_string(b.users) + " users, fill " + std::to_string(b.fill));
    Write(UsersBoard(b.users, b.fill));
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    const WalkResult single = Walk(set, 1);
    for (const std::int32_t most : {1, 2, 61, 62, 63, 256, 1 << 20}) {
      SCOPED_TRACE(most);
      const WalkResult batched = WalkInBatches(set, 1, most);
      EXPECT_EQ(batched.entries, single.entries);
      EXPECT_EQ(batched.end_error, 10250);
      // After the end a batch starts again from the smallest entry, as a step does.
      if (!single.entries.empty()) {
        struct First final : EntrySink {
          std::vector<Entry> seen;
          bool Take(std::string_view key, std::int32_t reference) override {
            seen.emplace_back(std::string(key), reference);
            return false;  // the batch stops after this one
          }
        } first;
        std::int32_t reference = 0;
        std::string key;
        EXPECT_EQ(isam_.IsamNextKeys(set, 1, reference, key, most, first), 1);
        EXPECT_TRUE(isam_.IsamOK());
        ASSERT_EQ(first.seen.size(), 1u);
        EXPECT_EQ(first.seen[0], single.entries.front());
        EXPECT_EQ((Entry{key, reference}), single.entries.front());
      }
    }
    isam_.IsamCloseSet(set);
  }
}

// A cursor another operation made invalid is found again from the caller's entry, as IsamNextKey
// finds it: the batch goes on after that entry.
TEST_F(BatchTest, ABatchGoesOnAfterTheCallersEntry) {
  Write(UsersBoard(1000, 5));
  IsamFileSet* set = Open();
  const std::vector<Entry> all = Walk(set, 1).entries;
  ASSERT_EQ(all.size(), 1000u);
  struct Collect final : EntrySink {
    std::vector<Entry> seen;
    bool Take(std::string_view key, std::int32_t reference) override {
      seen.emplace_back(std::string(key), reference);
      return true;
    }
  } collect;
  // A set opened afresh has no valid cursor.
  isam_.IsamCloseSet(set);
  set = Open();
  std::int32_t reference = all[499].second;
  std::string key = all[499].first;
  EXPECT_EQ(isam_.IsamNextKeys(set, 1, reference, key, 10, collect), 10);
  EXPECT_EQ(collect.seen, std::vector<Entry>(all.begin() + 500, all.begin() + 510));
  isam_.IsamCloseSet(set);
}

// The references a walk hands over, and how often each.
struct Notes final : ReferenceSink {
  std::map<std::int32_t, int> seen;
  void Take(std::int32_t reference) override { ++seen[reference]; }
};

// Whether the index's pages were viewed in mapped windows, or read, the walk meets each once.
TEST_F(BatchTest, TheWalkOverEveryPageNotesEveryReferenceOnce) {
  for (const bool mapped : {true, false}) {
    for (const int fill : {2, 7, 62}) {
      SCOPED_TRACE(::testing::Message() << "fill " << fill << (mapped ? " mapped" : " read"));
      const bw::Database database = UsersBoard(5000, fill, 20);
      Write(database);
      faulty_.ClearFaults();
      if (!mapped) {
        testing::Fault refused;  // every map of the index (no read is that long)
        refused.op = FaultOp::kRead;
        refused.name = "ALLUSERS.IX";
        refused.least_length = PageBuffer::kViewBytes;
        refused.times = 0;
        faulty_.Add(refused);
      }
      IsamFileSet* set = Open();
      ASSERT_TRUE(isam_.IsamOK());
      const std::size_t mark = faulty_.calls().size();
      Notes notes;
      std::int32_t pages = 0;
      int calls = 0;
      do {
        const std::int32_t met = isam_.IsamNoteReferences(set, 1, 4, notes);
        EXPECT_LE(met, 4);
        pages += met;
        ++calls;
      } while (isam_.IsamOK());
      EXPECT_EQ(isam_.IsamError(), 10250);
      const bw::DatabaseImage image = bw::BuildDatabase(database);
      EXPECT_EQ(pages, static_cast<std::int32_t>(image.indexes[0].pages.size()));
      EXPECT_GE(calls, pages / 4);
      ASSERT_EQ(notes.seen.size(), 5000u);
      for (const auto& [reference, times] : notes.seen) {
        EXPECT_EQ(times, 1) << reference;
        EXPECT_GE(reference, 1);
        EXPECT_LE(reference, 5000);
      }
      const auto views = std::count_if(
          faulty_.calls().begin() + static_cast<std::ptrdiff_t>(mark), faulty_.calls().end(),
          [](const testing::FileCall& c) {
            return c.op == FaultOp::kRead && c.length == PageBuffer::kViewBytes &&
                   c.result == platform::OsError::kNone;
          });
      EXPECT_EQ(views > 0, mapped);
      isam_.IsamCloseSet(set);
    }
  }
}

// Two sets walked by turns: one window serves one walk at a time, the other reads its pages,
// and each walk meets every page once.
TEST_F(BatchTest, WalksOfTwoSetsByTurnsEachNoteEveryReference) {
  const bw::Database database = UsersBoard(5000, 7, 20);
  Write(database);
  IsamFileSet* first = Open(true);
  IsamFileSet* second = Open(true);
  ASSERT_TRUE(isam_.IsamOK());
  Notes notes[2];
  bool ended[2] = {false, false};
  while (!ended[0] || !ended[1]) {
    for (int i = 0; i < 2; ++i) {
      if (ended[i]) continue;
      isam_.IsamNoteReferences(i == 0 ? first : second, 1, 16, notes[i]);
      if (!isam_.IsamOK()) {
        EXPECT_EQ(isam_.IsamError(), 10250);
        ended[i] = true;
      }
    }
  }
  for (const Notes& n : notes) {
    ASSERT_EQ(n.seen.size(), 5000u);
    EXPECT_TRUE(std::all_of(n.seen.begin(), n.seen.end(),
                            [](const auto& seen) { return seen.second == 1; }));
  }
  isam_.IsamCloseSet(second);
  isam_.IsamCloseSet(first);
}

// The index cut short under a window of the walk, at a page boundary of the host or within a
// page (whose cut bytes read as zeros without a fault). Whatever the walk made of the zeros, it
// ends with 10070, and a later walk reads the file as it now is.
TEST_F(BatchTest, AnIndexCutShortUnderTheWalksWindowIsAShortRead) {
  const bw::Database database = UsersBoard(5000, 7, 20);
  const std::size_t size = bw::BuildDatabase(database).ix.size();
  ASSERT_GT(size, PageBuffer::kViewBytes);  // the cut lies within the first window
  for (const std::size_t cut : {std::size_t{64} * 4096, std::size_t{100} * 4096 + 300}) {
    SCOPED_TRACE(cut);
    Write(database);
    faulty_.ClearFaults();
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    int acted = 0;
    testing::Fault fault;
    fault.op = FaultOp::kRead;
    fault.name = "ALLUSERS.IX";
    fault.least_length = PageBuffer::kViewBytes;
    fault.after = true;
    fault.action = [&] {
      ++acted;
      std::filesystem::resize_file(Path("ALLUSERS.IX"), cut);
    };
    faulty_.Add(fault);
    Notes notes;
    do {
      isam_.IsamNoteReferences(set, 1, 1 << 30, notes);
    } while (isam_.IsamOK());
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(isam_.IsamError(), 10070);
    Notes again;
    do {
      isam_.IsamNoteReferences(set, 1, 1 << 30, again);
    } while (isam_.IsamOK());
    EXPECT_NE(isam_.IsamError(), 10250);  // what is left is no whole index
    EXPECT_LT(again.seen.size(), 5000u);
    isam_.IsamCloseSet(set);
  }
}

// Records handed from one window are the records IsamGetRec reads, mapped or read, on a set
// of their own each (a set keeps its mapping from one call to the next); the data file's last
// record is cut short, so record 300 is not whole.
TEST_F(BatchTest, RecordsOfAWindowAreTheRecordsReadOneByOne) {
  Write(UsersBoard(300, 62));
  {
    std::vector<std::uint8_t> dat = Bytes("ALLUSERS.DAT");
    dat.resize(dat.size() - 100);
    Put("ALLUSERS.DAT", dat);
  }
  struct Keep final : RecordSink {
    std::map<std::int32_t, std::vector<std::uint8_t>> records;
    void Take(std::int32_t first, std::size_t size, std::span<const std::uint8_t> bytes) override {
      ASSERT_EQ(bytes.size() % size, 0u);
      for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        records[first + static_cast<std::int32_t>(at / size)].assign(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      }
    }
  };
  static const struct {
    const char* what;
    std::int32_t first, count, handed;
  } kShapes[] = {
      {"a hundred", 7, 100, 100},
      {"the first alone", 1, 1, 1},
      {"the last whole one alone", 299, 1, 1},
      {"the cut one alone", 300, 1, 0},
      {"to the file's end", 250, 100, 50},
      {"every whole one", 1, 299, 299},
      {"every one", 1, 300, 299},
      {"past the end", 400, 10, 0},
  };
  for (const bool map_refused : {false, true}) {
    for (const auto& c : kShapes) {
      SCOPED_TRACE(std::string(c.what) + (map_refused ? ", read where it cannot be mapped" : ""));
      faulty_.ClearFaults();
      if (map_refused) {
        testing::Fault refused;  // the map, then the read that takes its place
        refused.op = FaultOp::kRead;
        refused.name = "ALLUSERS.DAT";
        refused.least_length = 2 * 870;
        refused.error = platform::OsError::kOther;
        faulty_.Add(refused);
      }
      IsamFileSet* set = Open();
      const std::size_t calls_before = faulty_.calls().size();
      Keep keep;
      EXPECT_EQ(isam_.IsamVisitRecords(set, c.first, c.count, keep), c.handed);
      EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
      if (map_refused && c.count > 1 && c.first < 300) {
        const bool refused_met =
            std::any_of(faulty_.calls().begin() + static_cast<std::ptrdiff_t>(calls_before),
                        faulty_.calls().end(), [](const testing::FileCall& call) {
                          return call.length >= 2 * 870 && call.result != platform::OsError::kNone;
                        });
        EXPECT_TRUE(refused_met) << "the refused map was never asked for";
      }
      ASSERT_EQ(keep.records.size(), static_cast<std::size_t>(c.handed));
      for (const auto& [r, bytes] : keep.records) {
        std::vector<std::uint8_t> record(870);
        isam_.IsamGetRec(set, r, record, true);
        EXPECT_EQ(bytes, record) << r;
      }
      isam_.IsamCloseSet(set);
    }
  }
}

// Windows visited one after the other are read through one mapping of the data file (a map
// costs more than the pages it brings) as far as the caller says it will visit, and never
// beyond; each window's last record is read apart; what they hand is what one-by-one reads give.
TEST_F(BatchTest, ConsecutiveWindowsShareOneMappingAsFarAsTheyReach) {
  Write(UsersBoard(3000, 62));
  IsamFileSet* set = Open();
  const auto length = static_cast<std::uint64_t>(isam_.IsamRecordLength(set));
  struct Keep final : RecordSink {
    std::vector<std::int32_t> order;
    std::map<std::int32_t, std::vector<std::uint8_t>> records;
    void Take(std::int32_t first, std::size_t size, std::span<const std::uint8_t> bytes) override {
      for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        const std::int32_t r = first + static_cast<std::int32_t>(at / size);
        order.push_back(r);
        records[r].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      }
    }
  };
  const std::vector<std::pair<std::int32_t, std::int32_t>> windows = {
      {1, 1000}, {1001, 1410}, {2411, 590}};
  static const struct {
    const char* what;
    std::int32_t reach;  // none given (each window alone) or the records visited
    std::size_t maps;
  } kCases[] = {{"each window alone", 0, 3}, {"to the last window", 3001, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Keep keep;
    const std::size_t calls_before = faulty_.calls().size();
    for (const auto& [first, count] : windows) {
      EXPECT_EQ(isam_.IsamVisitRecords(set, first, count, keep, c.reach), count);
      EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    }
    std::vector<testing::FileCall> maps, reads;
    for (std::size_t i = calls_before; i < faulty_.calls().size(); ++i) {
      const testing::FileCall& call = faulty_.calls()[i];
      if (call.op != FaultOp::kRead || call.name.find("ALLUSERS.DAT") == std::string::npos) {
        continue;
      }
      (call.length > length ? maps : reads).push_back(call);
    }
    EXPECT_EQ(maps.size(), c.maps);
    for (const testing::FileCall& map : maps) {
      EXPECT_LE(map.offset + map.length, 3001 * length) << "mapped past what is visited";
    }
    ASSERT_EQ(reads.size(), 3u);  // the last record of each window
    EXPECT_EQ(reads[0].offset, 1000 * length);
    EXPECT_EQ(reads[1].offset, 2410 * length);
    EXPECT_EQ(reads[2].offset, 3000 * length);
    std::vector<std::int32_t> expected(3000);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(keep.order, expected);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(length));
    for (const std::int32_t r : {1, 999, 1000, 1001, 2410, 2411, 3000}) {
      isam_.IsamGetRec(set, r, record, true);
      EXPECT_EQ(keep.records[r], record) << r;
    }
  }
  isam_.IsamCloseSet(set);
}

// The data file cut short between the map and the reading of it: the records handed (every
// one but the last, which is read, not mapped) are not to be trusted, and the call says so with
// 10070.
TEST_F(BatchTest, AWindowCutShortUnderItsMapIsAShortRead) {
  Write(UsersBoard(3000, 62));
  IsamFileSet* set = Open();
  testing::Fault cut;
  cut.op = FaultOp::kRead;
  cut.name = "ALLUSERS.DAT";
  cut.least_length = 100 * 870;
  cut.after = true;
  cut.action = [this] { std::filesystem::resize_file(Path("ALLUSERS.DAT"), 870 * 50); };
  faulty_.Add(cut);
  struct Sum final : RecordSink {
    std::uint64_t sum = 0;
    void Take(std::int32_t, std::size_t, std::span<const std::uint8_t> bytes) override {
      for (const std::uint8_t b : bytes) sum += b;  // every page, the cut ones too
    }
  } sum;
  EXPECT_EQ(isam_.IsamVisitRecords(set, 1, 2000, sum), 1999);
  EXPECT_EQ(isam_.IsamError(), 10070);
  EXPECT_GT(sum.sum, 0u);
  isam_.IsamCloseSet(set);
}

// The resident pages of this process's mappings of ALLUSERS.DAT, in KiB.
std::size_t DataFileResidentKiB() {
  std::ifstream smaps("/proc/self/smaps");
  bool in_data = false;
  std::size_t kib = 0;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line: "start-end perms offset dev inode path".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ') && line.find(':') > 8) {
      in_data = line.find("ALLUSERS.DAT") != std::string::npos;
    } else if (in_data && line.rfind("Rss:", 0) == 0) {
      kib += static_cast<std::size_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
    }
  }
  return kib;
}

// The windows of 2 MiB as the scan reads them, twice over (the scan reads ahead again after a
// drop) through the kept mapping: each window's pages are let go of once it was read, in the
// second pass as in the first, so the mapping never holds more than about one window.
TEST_F(BatchTest, EveryPassOverTheWindowsLetsGoOfEachOne) {
  constexpr std::int32_t kUsers = 20000;  // 17 MB: one kept mapping covers them
  Write(UsersBoard(kUsers, 62));
  IsamFileSet* set = Open();
  struct Touch final : RecordSink {
    std::uint64_t sum = 0;
    std::size_t most_kib = 0;
    void Take(std::int32_t, std::size_t, std::span<const std::uint8_t> bytes) override {
      for (const std::uint8_t b : bytes) sum += b;
      most_kib = std::max(most_kib, DataFileResidentKiB());
    }
  };
  constexpr std::int64_t kWindow = 2 << 20;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    Touch touch;
    for (std::int64_t w = 0; w * kWindow < (kUsers + 1) * 870; ++w) {
      const std::int64_t first = (w * kWindow + 869) / 870;
      const std::int64_t end = std::min<std::int64_t>(kUsers + 1, ((w + 1) * kWindow + 869) / 870);
      const auto count = static_cast<std::int32_t>(end - first);
      EXPECT_EQ(isam_.IsamVisitRecords(set, static_cast<std::int32_t>(first), count, touch,
                                       kUsers + 1),
                count);
      EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    }
    EXPECT_GT(touch.sum, 0u);
    EXPECT_LE(touch.most_kib, 2048u + 128u);
  }
  isam_.IsamCloseSet(set);
}

// The file cut short beyond the window being read, not within it: its records are all there.
TEST_F(BatchTest, AFileCutShortPastTheWindowLeavesItWhole) {
  Write(UsersBoard(3000, 62));
  IsamFileSet* set = Open();
  struct Count final : RecordSink {
    std::size_t records = 0;
    void Take(std::int32_t, std::size_t size, std::span<const std::uint8_t> bytes) override {
      records += bytes.size() / size;
    }
  } count;
  EXPECT_EQ(isam_.IsamVisitRecords(set, 1, 1000, count, 3001), 1000);
  std::filesystem::resize_file(Path("ALLUSERS.DAT"), 870 * 2500);
  EXPECT_EQ(isam_.IsamVisitRecords(set, 1001, 1000, count, 3001), 1000);
  EXPECT_TRUE(isam_.IsamOK()) << isam_.IsamError();
  EXPECT_EQ(count.records, 2000u);
  isam_.IsamCloseSet(set);
}

TEST_F(BatchTest, AStepWithItsRecordFromTheEntryBefore) {
  Write(UsersBoard(200, 4));
  IsamFileSet* set = Open();
  const std::vector<Entry> all = Walk(set, 1).entries;
  std::vector<std::uint8_t> record(870);
  for (const std::size_t at : {std::size_t{0}, std::size_t{57}, std::size_t{198}}) {
    SCOPED_TRACE(at);
    std::int32_t reference = all[at].second;
    std::string key = all[at].first;
    isam_.IsamNextKeyRec(set, 1, reference, key, record);
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    EXPECT_EQ((Entry{key, reference}), all[at + 1]);
    std::vector<std::uint8_t> read(870);
    isam_.IsamGetRec(set, reference, read, true);
    EXPECT_EQ(record, read);
  }
  std::int32_t reference = all.back().second;
  std::string key = all.back().first;
  isam_.IsamNextKeyRec(set, 1, reference, key, record);
  EXPECT_EQ(isam_.IsamError(), 10250);
  isam_.IsamCloseSet(set);
}

// A walk over an index whose leaves lie in file order reads them in runs, not a page at a time;
// a run that cannot be read is read a page at a time instead.
TEST_F(BatchTest, LeavesInFileOrderAreReadInRuns) {
  const bw::Database database = UsersBoard(20000, 62);
  Write(database);
  const std::size_t pages = bw::BuildDatabase(database).indexes[0].pages.size();
  ASSERT_GT(pages, 300u);
  IsamFileSet* set = Open();
  const std::uint64_t before = isam_.IndexReadCount();
  const WalkResult walk = WalkInBatches(set, 1, 256);
  EXPECT_EQ(walk.entries.size(), 20000u);
  EXPECT_LT(isam_.IndexReadCount() - before, pages / 4);
  isam_.IsamCloseSet(set);

  testing::Fault runs;
  runs.op = FaultOp::kRead;
  runs.name = "ALLUSERS.IX";
  runs.least_length = 2 * PageSize(25);  // two page records or more: a run
  runs.times = 0;
  runs.error = platform::OsError::kOther;
  faulty_.Add(runs);
  set = Open();
  EXPECT_EQ(WalkInBatches(set, 1, 256).entries, walk.entries);
  isam_.IsamCloseSet(set);
}

}  // namespace
}  // namespace joinbul3::isam::test
