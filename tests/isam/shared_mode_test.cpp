// A shared set beside other stations: the save file's station area at open, the locks of every
// operation, the refresh that applies another station's change bits, the replay of an update
// another station left interrupted, read-only sets, and the close. Other stations are played by
// second opens of the save file (whose locks conflict with the layer's as another process's do)
// and by child processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "board_fixture.h"
#include "isam/index_format.h"
#include "isam/isam_codes.h"
#include "support/lock_holder.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;
using testing::FaultOp;

constexpr std::uint16_t kNode = 3;
constexpr std::uint64_t kOwnSlot = 6;  // 3 + d x 3 with d = 1

class SharedModeTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    shared_.SetNodeNumber(kNode);
    ASSERT_EQ(shared_.IsamInit(2, kMinimumMode), 8);
  }

  // One index of fill 2: 300 users make a tree of depth 6.
  static bw::Database Board(int users = 300, int seed = 1) {
    bw::Database database;
    database.users = MakeUsers(users, seed);
    database.free_slots = {7};
    database.indexes[0].items_per_page = 2;
    return database;
  }
  IsamFileSet* OpenShared(bool read_only = false) {
    IsamFileSet* set = nullptr;
    shared_.IsamOpenSet(set, Base(), {.read_only = read_only, .shared = true});
    return set;
  }

  // A consistent save file of a one-index set with change bits (station, bit).
  static std::vector<std::uint8_t> Consistent(std::vector<std::pair<int, int>> bits = {}) {
    bw::ConsistentSaveFile file;
    file.key_count = 1;
    file.change_bits = std::move(bits);
    return bw::BuildConsistentSaveFile(file);
  }

  // Board() beside the save file `save`, opened shared.
  IsamFileSet* OpenSharedBoard(const std::vector<std::uint8_t>& save = Consistent()) {
    WriteBoard(Board());
    PutSave(save);
    return OpenShared();
  }

  // The save file as an announce of every bit leaves it: every slot all ones but `node`'s.
  static std::vector<std::uint8_t> Announced(int key_count, int node) {
    const std::size_t d = static_cast<std::size_t>((key_count + 1) / 8 + 1);
    std::vector<std::uint8_t> bytes(3 + d * 51, 0xFF);
    bytes[0] = 0;
    bytes[1] = 2000 & 0xFF;
    bytes[2] = 2000 >> 8;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(3 + d * static_cast<std::size_t>(node)),
                d, 0);
    return bytes;
  }

  // Another station's open of the save file.
  std::unique_ptr<platform::File> OtherStation() {
    platform::OpenResult opened = files_.Open(Path("ALLUSERS.DIA").string(),
                                              platform::Access::kReadWrite,
                                              platform::Sharing::kDenyNone);
    EXPECT_NE(opened.file, nullptr);
    return std::move(opened.file);
  }
  // Whether another station could lock the whole save file: the layer holds no lock of it.
  bool SaveFileFree() {
    auto other = OtherStation();
    if (!other || other->LockRegion(0, 1 << 20) != OsError::kNone) return false;
    other->UnlockRegion(0, 1 << 20);
    return true;
  }

  // The calls on the save file from call number `from` on, one word each ("lock 6+1").
  std::vector<std::string> SaveTrace(std::size_t from) const {
    std::vector<std::string> trace;
    const auto& calls = faulty_.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      const testing::FileCall& call = calls[i];
      if (!testing::DosNameMatches(call.name, "ALLUSERS.DIA")) continue;
      std::string what;
      switch (call.op) {
        case FaultOp::kLock: what = call.shared ? "shared lock" : "lock"; break;
        case FaultOp::kUnlock: what = "unlock"; break;
        case FaultOp::kRead: what = "read"; break;
        case FaultOp::kWrite: what = "write"; break;
        case FaultOp::kTruncate: what = "truncate"; break;
        default: continue;  // opens, sizes, flushes, closes
      }
      what += " " + std::to_string(call.offset) + "+" + std::to_string(call.length);
      if (call.result != OsError::kNone) what += " refused";
      trace.push_back(what);
    }
    return trace;
  }
  static std::vector<std::string> Refresh() {
    return {"lock 6+1", "read 0+7", "unlock 6+1"};
  }
  int CountOp(FaultOp op, std::string_view name) const { return faulty_.CountCalls(op, name); }

  // IsamNextKey until it fails.
  void WalkOn(IsamFileSet* set, std::int32_t& reference, std::string& key,
              std::vector<Entry>& entries) {
    while (true) {
      shared_.IsamNextKey(set, 1, reference, key);
      if (!shared_.IsamOK()) break;
      entries.emplace_back(key, reference);
    }
  }

  // A complete log whose one entry restores the data header as it was before a station took
  // slot 7 off the free chain.
  static bw::SaveLogBuilder DataHeaderLog() {
    bw::SavedHeader header;
    header.file = 0;
    header.first_free = 0;
    header.free_count = 0;
    header.slot_count = 123;
    header.size = 870;
    header.key_count = 1;
    bw::SaveLogBuilder log;
    log.Header(header);
    return log;
  }
  void ExpectDataHeaderRestored() {
    const auto dat = Bytes("ALLUSERS.DAT");
    EXPECT_EQ(GetI32(dat, 0), 0);
    EXPECT_EQ(GetI32(dat, 4), 0);
    EXPECT_EQ(GetI32(dat, 8), 123);
    // Nothing else: the records and the rest of the header as they were.
    EXPECT_TRUE(std::equal(dat.begin() + 12, dat.end(), image_.dat.begin() + 12));
    EXPECT_EQ(Bytes("ALLUSERS.IX"), image_.ix);
  }

  Layer shared_{faulty_, pause_};
};

std::vector<Entry> After(const std::vector<Entry>& entries, const Entry& last) {
  std::vector<Entry> after;
  for (const Entry& entry : entries) {
    if (CompareEntries(last.first, last.second, entry.first, entry.second, false) < 0) {
      after.push_back(entry);
    }
  }
  return after;
}

TEST_F(SharedModeTest, ANewSaveFileIsAnnouncedToEveryOtherStation) {
  static const struct {
    int key_count;
    std::uint16_t node;
    std::uint8_t network_type;
    bool one_byte_file;  // else none: the open creates it
    std::size_t size;
    std::size_t own_slot_at;
    std::size_t slot_size;
    std::vector<std::string> writes;  // past the lock byte, in pieces of at most 513 div d slots
  } kCases[] = {
      {4, 3, 2, true, 54, 6, 1, {"write 1+53"}},
      {4, 3, 1, false, 54, 6, 1, {"write 1+53"}},
      {7, 3, 2, true, 105, 9, 2, {"write 1+104"}},
      {7, 50, 2, false, 105, 103, 2, {"write 1+104"}},
      {100, 1, 2, true, 666, 16, 13, {"write 1+509", "write 510+156"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("K " + std::to_string(c.key_count) + " node " + std::to_string(c.node) +
                 " type " + std::to_string(c.network_type));
    bw::Database database;
    database.users = MakeUsers(20);
    database.indexes.assign(static_cast<std::size_t>(c.key_count), bw::Index{});
    for (bw::Index& index : database.indexes) index.key_length = 8;
    WriteBoard(database);
    std::filesystem::remove(Path("ALLUSERS.DIA"));
    if (c.one_byte_file) PutSave(bw::BuildNewSaveFile());
    Layer station(faulty_, pause_);
    station.SetNodeNumber(c.node);
    ASSERT_EQ(station.IsamInit(c.network_type, kMinimumMode), 8);
    const std::size_t from = faulty_.calls().size();
    IsamFileSet* set = nullptr;
    station.IsamOpenSet(set, Base(), {.shared = true});
    ASSERT_TRUE(station.IsamOK()) << station.IsamError();

    const auto save = Bytes("ALLUSERS.DIA");
    ASSERT_EQ(save.size(), c.size);
    EXPECT_EQ(LoadU16LE(save.data() + 1), 2000);
    for (std::size_t at = 3; at < save.size(); ++at) {
      const bool own = at >= c.own_slot_at && at < c.own_slot_at + c.slot_size;
      ASSERT_EQ(save[at], own ? 0 : 0xFF) << "byte " << at;
    }
    EXPECT_EQ(save, Announced(c.key_count, c.node));
    std::vector<std::string> writes;
    for (const std::string& call : SaveTrace(from)) {
      if (call.rfind("write ", 0) == 0 && call != "write 0+1") writes.push_back(call);
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_TRUE(SaveFileFree());

    station.IsamCloseSet(set);
    EXPECT_TRUE(station.IsamOK());
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), save);  // kept, as the stations share it
    ExpectBoardUntouched();
  }
}

TEST_F(SharedModeTest, AConsistentSaveFileIsReadAtOpenAndNotWritten) {
  IsamFileSet* set = OpenSharedBoard(Consistent({{5, 1}}));
  ASSERT_TRUE(shared_.IsamOK()) << shared_.IsamError();
  EXPECT_EQ(shared_.BoardFileChangeCount(), 0u);
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), Consistent({{5, 1}}));
  EXPECT_TRUE(SaveFileFree());
  shared_.IsamCloseSet(set);
}

TEST_F(SharedModeTest, AnOperationLocksReadsAndUnlocksOwnSlotAndNothingElse) {
  IsamFileSet* set = OpenSharedBoard();
  ASSERT_TRUE(shared_.IsamOK()) << shared_.IsamError();
  const std::uint64_t changes = shared_.BoardFileChangeCount();
  std::int32_t reference = 0;
  std::string key;
  std::array<std::uint8_t, 870> record{};
  static const struct {
    const char* operation;
    std::vector<std::string> trace;
  } kCases[] = {
      {"IsamFindKey", Refresh()},
      {"IsamNextKey", Refresh()},
      {"IsamGetRec refreshing", Refresh()},
      {"IsamGetRec without refresh", {}},
      {"IsamRecordLength", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.operation);
    const std::size_t from = faulty_.calls().size();
    const std::string operation = c.operation;
    if (operation == "IsamFindKey") {
      shared_.IsamFindKey(set, 1, reference, "");
      EXPECT_EQ(shared_.IsamError(), 10200);
    } else if (operation == "IsamNextKey") {
      shared_.IsamNextKey(set, 1, reference, key);
      EXPECT_TRUE(shared_.IsamOK());
    } else if (operation == "IsamGetRec refreshing") {
      shared_.IsamGetRec(set, reference, record, false);
      EXPECT_TRUE(shared_.IsamOK());
    } else if (operation == "IsamGetRec without refresh") {
      shared_.IsamGetRec(set, reference, record, true);
      EXPECT_TRUE(shared_.IsamOK());
    } else {
      EXPECT_EQ(shared_.IsamRecordLength(set), 870);
    }
    EXPECT_EQ(SaveTrace(from), c.trace);
    EXPECT_TRUE(SaveFileFree());
  }
  EXPECT_EQ(shared_.BoardFileChangeCount(), changes);
  shared_.IsamCloseSet(set);
}

// Another station changes the board while the walk is half-way; the bits in this station's slot
// tell. The walk then returns the board as it is now, from just after the entry it returned
// last: entries added behind the cursor are seen, none is returned twice.
TEST_F(SharedModeTest, TheWalkSeesAnotherStationsChangesAndGoesOnAfterItsLastEntry) {
  const auto added = [](bw::Database database) {
    const std::vector<bw::User> more = MakeUsers(150, 7);
    for (bw::User user : more) {
      user.name = "N" + user.name;  // never one of the first users' names
      database.users.push_back(user);
    }
    return database;
  };
  static const struct {
    const char* what;
    int walked;  // entries returned before the change
    int change;  // 0 add users, 1 delete the last one returned, 2 delete all after it, 3 grow
  } kCases[] = {
      {"users added before and after the cursor", 120, 0},
      {"the entry returned last deleted", 77, 1},
      {"every entry after the cursor deleted", 200, 2},
      {"the tree one level deeper", 150, 3},
      {"changed before the first entry", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const bw::Database before = Board();
    WriteBoard(before);
    PutSave(Consistent({{5, 0}}));
    IsamFileSet* set = OpenShared();
    ASSERT_TRUE(shared_.IsamOK()) << shared_.IsamError();
    std::int32_t reference = 0;
    std::string key;
    shared_.IsamFindKey(set, 1, reference, key);
    std::vector<Entry> walked;
    for (int i = 0; i < c.walked; ++i) {
      shared_.IsamNextKey(set, 1, reference, key);
      ASSERT_TRUE(shared_.IsamOK());
      walked.emplace_back(key, reference);
    }
    const Entry last = walked.empty() ? Entry{"", 0} : walked.back();

    bw::Database after = before;
    if (c.change == 0) after = added(before);
    if (c.change == 1 || c.change == 2) {
      // The records stay where they were (freed slots); only the index forgets them.
      after.indexes[0].use_user_keys = false;
      for (const Entry& entry : EntriesOf(before, 0)) {
        const bool deleted =
            c.change == 1 ? entry == last
                          : CompareEntries(last.first, last.second, entry.first, entry.second,
                                           false) < 0;
        if (!deleted) after.indexes[0].entries.push_back(entry);
      }
    }
    if (c.change == 3) {
      after = Board(800);  // depth 7 instead of 6; the first 300 users the same
    }
    const std::uint64_t reads = shared_.PageReadCount();
    WriteBoard(after);
    PutSave(Consistent({{kNode, 0}, {kNode, 1}, {5, 0}}));

    std::vector<Entry> rest;
    WalkOn(set, reference, key, rest);
    EXPECT_EQ(shared_.IsamError(), 10250);
    EXPECT_EQ(rest, After(EntriesOf(after, 0), last));
    EXPECT_GT(shared_.PageReadCount(), reads);  // the cached pages were dropped
    std::set<Entry> seen(walked.begin(), walked.end());
    for (const Entry& entry : rest) EXPECT_TRUE(seen.insert(entry).second) << entry.first;
    // Own slot cleared, the other station's bits left for it.
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), Consistent({{5, 0}}));
    EXPECT_TRUE(SaveFileFree());
    shared_.IsamCloseSet(set);
  }
}

TEST_F(SharedModeTest, OwnSlotIsTriedTwiceFiftyMillisecondsApart) {
  static const struct {
    int refusals;
    std::uint16_t error;
    std::vector<std::string> trace;
  } kCases[] = {
      {1, 0, {"lock 6+1 refused", "lock 6+1", "read 0+7", "unlock 6+1"}},
      {2, 10399, {"lock 6+1 refused", "lock 6+1 refused"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.refusals) + " refusals");
    IsamFileSet* set = OpenSharedBoard();
    ASSERT_TRUE(shared_.IsamOK());
    std::int32_t reference = 0;
    std::string key;
    shared_.IsamFindKey(set, 1, reference, key);
    testing::Fault fault;
    fault.op = FaultOp::kLock;
    fault.name = "ALLUSERS.DIA";
    fault.offset = kOwnSlot;
    fault.times = c.refusals;
    fault.error = OsError::kLockViolation;
    faulty_.Add(fault);
    const std::size_t from = faulty_.calls().size();
    const std::size_t pauses = pause_.requests().size();
    shared_.IsamNextKey(set, 1, reference, key);
    EXPECT_EQ(shared_.IsamError(), c.error);
    EXPECT_EQ(SaveTrace(from), c.trace);
    EXPECT_EQ(std::vector<unsigned>(pause_.requests().begin() + static_cast<std::ptrdiff_t>(pauses),
                                    pause_.requests().end()),
              std::vector<unsigned>{50});
    if (c.error != 0) {
      EXPECT_EQ(shared_.IsamErrorClass(), 2);
      // Repeated, the step returns the first entry all the same.
      shared_.IsamNextKey(set, 1, reference, key);
      EXPECT_TRUE(shared_.IsamOK());
    }
    EXPECT_EQ((Entry{key, reference}), EntriesOf(Board(), 0).front());
    EXPECT_TRUE(SaveFileFree());
    shared_.IsamCloseSet(set);
    faulty_.ClearFaults();
  }
}

TEST_F(SharedModeTest, ARefreshThatFailsHalfWayMakesTheNextReadEverything) {
  bw::Database database = Board();
  database.indexes.push_back(bw::Index{});
  database.indexes[1].key_length = 10;
  WriteBoard(database);
  bw::ConsistentSaveFile save;
  save.key_count = 2;
  save.change_bits = {{kNode, 2}};
  PutSave(bw::BuildConsistentSaveFile(save));
  IsamFileSet* set = OpenShared();
  ASSERT_TRUE(shared_.IsamOK());
  const std::uint64_t second_header = static_cast<std::uint64_t>(image_.indexes[1].slot_base);
  testing::Fault fault;
  fault.op = FaultOp::kRead;
  fault.name = "ALLUSERS.IX";
  fault.offset = second_header;
  faulty_.Add(fault);
  std::int32_t reference = 0;
  std::string key;
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(shared_.IsamError(), 10397);  // 10140 on a shared set
  EXPECT_EQ(shared_.IsamErrorClass(), 2);
  EXPECT_EQ(Bytes("ALLUSERS.DIA")[kOwnSlot], 0);  // cleared before the headers were read

  const auto header_reads = [&](std::size_t from) {
    std::vector<std::string> reads;
    const auto& calls = faulty_.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].op != FaultOp::kRead) continue;
      if (testing::DosNameMatches(calls[i].name, "ALLUSERS.DAT") && calls[i].offset == 0) {
        reads.push_back("data header");
      }
      if (testing::DosNameMatches(calls[i].name, "ALLUSERS.IX") &&
          (calls[i].offset == 0 || calls[i].offset == second_header) && calls[i].length == 26) {
        reads.push_back("index header at " + std::to_string(calls[i].offset));
      }
    }
    return reads;
  };
  std::size_t from = faulty_.calls().size();
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_TRUE(shared_.IsamOK()) << shared_.IsamError();
  EXPECT_EQ(header_reads(from),
            (std::vector<std::string>{"data header", "index header at 0",
                                      "index header at " + std::to_string(second_header)}));
  from = faulty_.calls().size();
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_TRUE(shared_.IsamOK());
  EXPECT_TRUE(header_reads(from).empty());
  EXPECT_EQ((Entry{key, reference}), EntriesOf(database, 0)[1]);
  shared_.IsamCloseSet(set);
}

TEST_F(SharedModeTest, AnUpdateLeftInterruptedIsReplayedUnderTheSetLock) {
  static const struct {
    const char* what;
    bool complete;
    bool damaged;
    std::uint16_t error;
  } kCases[] = {
      {"complete log", true, false, 0},
      {"log cut short", false, false, 0},
      {"damaged log", false, true, 10180},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    IsamFileSet* set = OpenSharedBoard();
    ASSERT_TRUE(shared_.IsamOK());
    std::int32_t reference = 0;
    std::string key;
    shared_.IsamFindKey(set, 1, reference, key);
    bw::SaveLogBuilder log = DataHeaderLog();
    if (c.damaged) log.Word(7777);
    if (c.complete) log.End();
    PutSave(log.bytes());
    const std::size_t from = faulty_.calls().size();
    shared_.IsamNextKey(set, 1, reference, key);
    EXPECT_EQ(shared_.IsamError(), c.error);
    const std::vector<std::string> trace = SaveTrace(from);
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 5),
              (std::vector<std::string>{"lock 6+1", "read 0+7", "unlock 6+1", "lock 0+1",
                                        "lock 3+51"}));
    if (c.error == 0) {
      EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()),
                (std::vector<std::string>{"unlock 3+51", "unlock 0+1", "lock 6+1",
                                          "unlock 6+1"}));
      if (c.complete) {
        ExpectDataHeaderRestored();
      } else {
        ExpectBoardUntouched();
      }
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), Announced(1, kNode));
      EXPECT_EQ((Entry{key, reference}), EntriesOf(Board(), 0).front());
      EXPECT_EQ(CountOp(FaultOp::kFlush, "ALLUSERS.DAT"), 0);  // the stations' own affair
    } else {
      EXPECT_EQ(shared_.IsamErrorClass(), 4);
      ExpectBoardUntouched();
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), log.bytes());
    }
    EXPECT_TRUE(SaveFileFree());
    shared_.IsamCloseSet(set);
  }
}

// A save file too short for the state word and own slot: a station made it new and has not
// announced it (or crashed first). It is put right under the set lock, as after an interrupted
// update, instead of failing every step on a short read.
TEST_F(SharedModeTest, ASaveFileTooShortForOwnSlotIsAnnouncedUnderTheSetLock) {
  static const struct {
    const char* what;
    std::vector<std::uint8_t> save;
  } kCases[] = {
      {"new", bw::BuildNewSaveFile()},
      {"state word, slots cut off", {0, 2000 & 0xFF, 2000 >> 8, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    IsamFileSet* set = OpenSharedBoard();
    ASSERT_TRUE(shared_.IsamOK());
    PutSave(c.save);
    std::int32_t reference = 0;
    std::string key;
    shared_.IsamNextKey(set, 1, reference, key);
    EXPECT_TRUE(shared_.IsamOK()) << shared_.IsamError();
    EXPECT_EQ((Entry{key, reference}), EntriesOf(Board(), 0).front());
    EXPECT_EQ(Bytes("ALLUSERS.DIA"), Announced(1, kNode));
    ExpectBoardUntouched();
    EXPECT_TRUE(SaveFileFree());
    shared_.IsamCloseSet(set);
  }
}

TEST_F(SharedModeTest, ARefreshThatCannotTakeTheSetFailsWith10330) {
  IsamFileSet* set = OpenSharedBoard();
  ASSERT_TRUE(shared_.IsamOK());
  PutSave(DataHeaderLog().End().bytes());
  auto other = OtherStation();
  ASSERT_EQ(other->LockRegion(0, 1), OsError::kNone);  // another station opening the set
  const std::size_t from = faulty_.calls().size();
  std::int32_t reference = 0;
  std::string key;
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(shared_.IsamError(), 10330);
  EXPECT_EQ(shared_.IsamErrorClass(), 2);
  EXPECT_EQ(SaveTrace(from),
            (std::vector<std::string>{"lock 6+1", "read 0+7", "unlock 6+1", "lock 0+1 refused",
                                      "lock 0+1 refused", "lock 0+1 refused"}));
  EXPECT_EQ(pause_.requests(), (std::vector<unsigned>{50, 50}));
  ExpectBoardUntouched();
  EXPECT_EQ(other->LockRegion(3, 51), OsError::kNone);  // nothing of the slot area kept
  other.reset();
  shared_.IsamNextKey(set, 1, reference, key);  // the other station is done: replayed now
  EXPECT_TRUE(shared_.IsamOK());
  ExpectDataHeaderRestored();
  shared_.IsamCloseSet(set);
}

TEST_F(SharedModeTest, AFailedUnlockAtTheExitStepIs10341) {
  IsamFileSet* set = OpenSharedBoard();
  ASSERT_TRUE(shared_.IsamOK());
  testing::Fault fault;
  fault.op = FaultOp::kUnlock;
  fault.name = "ALLUSERS.DIA";
  fault.offset = kOwnSlot;
  fault.error = OsError::kOther;
  faulty_.Add(fault);
  std::int32_t reference = 0;
  std::string key;
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(shared_.IsamError(), 10341);
  shared_.IsamCloseSet(set);
  EXPECT_TRUE(SaveFileFree());  // the close lets go of it all the same
}

TEST_F(SharedModeTest, TheOpenTakesTheLockByteWithOneAttempt) {
  WriteBoard(Board());
  PutSave(Consistent());
  auto other = OtherStation();
  ASSERT_EQ(other->LockRegion(0, 1), OsError::kNone);
  EXPECT_EQ(OpenShared(), nullptr);
  EXPECT_EQ(shared_.IsamError(), 10355);
  EXPECT_EQ(shared_.IsamErrorClass(), 2);
  EXPECT_EQ(CountOp(FaultOp::kLock, "ALLUSERS.DIA"), 1);
  EXPECT_TRUE(pause_.requests().empty());
  EXPECT_EQ(OpenHandles(faulty_), 0);
  EXPECT_EQ(shared_.BoardFileChangeCount(), 0u);
  other.reset();
  IsamFileSet* set = OpenShared();
  EXPECT_TRUE(shared_.IsamOK());
  shared_.IsamCloseSet(set);
}

TEST_F(SharedModeTest, AnUpdateInterruptedBeforeTheOpenIsReplayedOnceTheSlotAreaIsFree) {
  static const struct {
    int refusals;  // of the slot area
    std::uint16_t error;
    std::size_t pauses;
  } kCases[] = {{0, 0, 0}, {5, 0, 5}, {40, 0, 40}, {41, 10355, 40}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.refusals) + " refusals");
    WriteBoard(Board());
    const std::vector<std::uint8_t> log = DataHeaderLog().End().bytes();
    PutSave(log);
    faulty_.ClearFaults();
    testing::Fault fault;
    fault.op = FaultOp::kLock;
    fault.name = "ALLUSERS.DIA";
    fault.offset = 3;
    fault.times = c.refusals;
    fault.error = OsError::kLockViolation;
    if (c.refusals > 0) faulty_.Add(fault);
    const std::size_t pauses = pause_.requests().size();
    IsamFileSet* set = OpenShared();
    EXPECT_EQ(shared_.IsamError(), c.error);
    EXPECT_EQ(pause_.requests().size() - pauses, c.pauses);
    if (c.error == 0) {
      ExpectDataHeaderRestored();
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), Announced(1, kNode));
      shared_.IsamCloseSet(set);
    } else {
      EXPECT_EQ(shared_.IsamErrorClass(), 2);
      ExpectBoardUntouched();
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), log);
    }
    EXPECT_TRUE(SaveFileFree());
  }
}

TEST_F(SharedModeTest, ADamagedLogAtTheOpenIsRefusedAndNothingWritten) {
  WriteBoard(Board());
  const std::vector<std::uint8_t> log = DataHeaderLog().Word(7777).End().bytes();
  PutSave(log);
  EXPECT_EQ(OpenShared(), nullptr);
  EXPECT_EQ(shared_.IsamError(), 10180);
  ExpectBoardUntouched();
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), log);
  EXPECT_EQ(OpenHandles(faulty_), 0);
}

// The driver opens the set read-only when the operating system refuses writing. Such a set
// locks its save file shared, writes nothing, and accepts only a consistent save file: it could
// neither replay a log nor announce a new file.
TEST_F(SharedModeTest, AReadOnlySetLocksSharedAndWritesNothing) {
  static const struct {
    const char* what;
    std::optional<std::vector<std::uint8_t>> save;
    std::uint16_t error;
  } kCases[] = {
      {"consistent, own bits set", Consistent({{kNode, 0}, {kNode, 1}}), 0},
      {"consistent", Consistent(), 0},
      {"new", bw::BuildNewSaveFile(), 10440},
      {"none", std::nullopt, 10440},
      {"interrupted", DataHeaderLog().End().bytes(), 10440},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBoard(Board());
    std::filesystem::remove(Path("ALLUSERS.DIA"));
    if (c.save) PutSave(*c.save);
    const std::size_t from = faulty_.calls().size();
    const std::uint64_t changes = shared_.BoardFileChangeCount();
    IsamFileSet* set = OpenShared(true);
    EXPECT_EQ(shared_.IsamError(), c.error);
    if (set != nullptr) {
      std::int32_t reference = 0;
      std::string key;
      shared_.IsamFindKey(set, 1, reference, key);
      std::vector<Entry> entries;
      WalkOn(set, reference, key, entries);
      EXPECT_EQ(shared_.IsamError(), 10250);
      EXPECT_EQ(entries, EntriesOf(Board(), 0));
      shared_.IsamCloseSet(set);
    }
    EXPECT_EQ(shared_.BoardFileChangeCount(), changes);
    ExpectBoardUntouched();
    EXPECT_EQ(SaveExists(), c.save.has_value());
    if (c.save) {
      EXPECT_EQ(Bytes("ALLUSERS.DIA"), *c.save);
    }
    for (const std::string& call : SaveTrace(from)) {
      if (call.find("lock") == 0) ADD_FAILURE() << "an exclusive lock: " << call;
    }
    if (SaveExists()) {
      EXPECT_TRUE(SaveFileFree());
    }
  }
}

TEST_F(SharedModeTest, AReadOnlySetThatMeetsALogInTheRefreshFailsWith10430) {
  WriteBoard(Board());
  PutSave(Consistent());
  IsamFileSet* set = OpenShared(true);
  ASSERT_TRUE(shared_.IsamOK());
  const std::vector<std::uint8_t> log = DataHeaderLog().End().bytes();
  PutSave(log);
  std::int32_t reference = 0;
  std::string key;
  shared_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(shared_.IsamError(), 10430);
  ExpectBoardUntouched();
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), log);
  EXPECT_TRUE(SaveFileFree());
  shared_.IsamCloseSet(set);
}

TEST_F(SharedModeTest, TheCloseWritesNoHeaderAndLetsGoOfTheSaveFile) {
  bw::Database database = Board();
  database.header_bytes_17_to_19 = {9, 9, 9};  // an unshared close would rewrite these
  WriteBoard(database);
  PutSave(bw::BuildNewSaveFile());
  IsamFileSet* set = OpenShared();
  ASSERT_TRUE(shared_.IsamOK());
  std::int32_t reference = 0;
  std::string key;
  shared_.IsamNextKey(set, 1, reference, key);
  shared_.IsamCloseSet(set);
  EXPECT_TRUE(shared_.IsamOK());
  EXPECT_EQ(set, nullptr);
  ExpectBoardUntouched();
  EXPECT_EQ(Bytes("ALLUSERS.DIA"), Announced(1, kNode));
  EXPECT_EQ(OpenHandles(faulty_), 0);
  EXPECT_TRUE(SaveFileFree());
}

// A board running in a DOS emulator on this host locks as a classic POSIX program or with
// open-file-description locks; either keeps the layer out of the region it holds.
TEST_F(SharedModeTest, LocksOfAnotherProcessKeepTheLayerOut) {
  for (const testing::LockKind kind : {testing::LockKind::kOfd, testing::LockKind::kClassic}) {
    SCOPED_TRACE(testing::LockKindName(kind));
    WriteBoard(Board());
    PutSave(Consistent());
    {
      testing::LockHolder opening(Path("ALLUSERS.DIA"), kind, 0, 1);
      ASSERT_TRUE(opening.held());
      EXPECT_EQ(OpenShared(), nullptr);
      EXPECT_EQ(shared_.IsamError(), 10355);
    }
    IsamFileSet* set = OpenShared();
    ASSERT_TRUE(shared_.IsamOK());
    std::int32_t reference = 0;
    std::string key;
    {
      testing::LockHolder updating(Path("ALLUSERS.DIA"), kind, 3, 51);
      ASSERT_TRUE(updating.held());
      shared_.IsamNextKey(set, 1, reference, key);
      EXPECT_EQ(shared_.IsamError(), 10399);
    }
    shared_.IsamNextKey(set, 1, reference, key);
    EXPECT_TRUE(shared_.IsamOK());
    shared_.IsamCloseSet(set);
  }
}

}  // namespace
}  // namespace joinbul3::isam::test
