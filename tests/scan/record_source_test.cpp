// The records the scan reads ahead give every visit what a read at the visit gives: the same
// user, the same failure, or, for a record that holds no new user, nothing at all.

#include "scan/record_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/isam.h"
#include "isam/page_buffer.h"
#include "isam/user_record.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace joinbul3::scan {
namespace {

namespace bw = boardwriter;
using testing::FaultOp;

constexpr std::uint16_t kMarch1991 = 33296;
const DayNumber kCutoff = BoardDateToDayNumber(kMarch1991);

// A board of `users` users, every third new, names of varying length.
bw::Database Board(int users) {
  bw::Database database;
  for (int i = 0; i < users; ++i) {
    bw::User user;
    user.name = "User " + std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(i);
    user.detail = "Town " + std::to_string(i * 13);
    user.join_date = static_cast<std::uint16_t>(i % 3 == 0 ? kMarch1991 + i % 40 : kMarch1991 - 1);
    database.users.push_back(user);
  }
  return database;
}

struct Seen {
  Fetched kind = Fetched::kUnreadable;
  std::string name, detail;
  std::uint16_t join_date = 0;
  std::uint16_t code = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class RecordSourceTest : public ::testing::Test {
 protected:
  struct Opened {
    explicit Opened(RecordSourceTest& test) : isam(test.faulty_, test.pause_) {
      isam.IsamInit(0, (1 << 30) + 200);
      isam.IsamOpenSet(set, "ALLUSERS", {});
      EXPECT_TRUE(isam.IsamOK()) << isam.IsamError();
    }
    ~Opened() {
      isam.IsamCloseSet(set);
      isam.IsamExit();
    }
    isam::Layer isam;
    isam::IsamFileSet* set = nullptr;
    std::array<std::uint8_t, isam::kUserRecBufferSize> buffer{};
  };

  static Seen Look(RecordSource& source, isam::Layer& isam, std::int32_t reference,
                   std::string_view key = {}) {
    Seen seen;
    seen.kind = source.Fetch(reference, key);
    if (seen.kind == Fetched::kUser) {
      seen.name = std::string(source.user().name);
      seen.detail = std::string(source.user().detail);
      seen.join_date = source.user().join_date;
    } else if (seen.kind == Fetched::kUnreadable) {
      seen.code = isam.IsamError();
    }
    return seen;
  }

  // How the read ahead is asked for the records: as the walk of index 1 visits them (in the
  // order of their keys, each with its key), or in record order without keys.
  enum class Order { kKeys, kRecords };

  // Every reference from -2 to a few past the end: read ahead (with `store_bytes`) against read
  // at the visit. Returns the data file's reads that the read ahead took; visit_reads_ gets
  // those that the visits of the file's records took after it.
  int Compare(std::size_t store_bytes, bool expect_ahead = true, Order order = Order::kKeys) {
    visit_reads_ = 0;
    std::vector<Seen> at_visit;
    std::int32_t key_length = 0;
    {
      Opened opened(*this);
      key_length = opened.isam.IsamKeyLength(opened.set, 1);
      RecordSource source(opened.isam, opened.set, opened.buffer, &faulty_);
      for (std::int32_t r = -2; r < records_ + 3; ++r) {
        at_visit.push_back(Look(source, opened.isam, r));
      }
    }
    // The visits: references with the keys index 1 gives their users' names.
    struct Visit {
      std::string key;
      std::int32_t reference;
    };
    std::vector<Visit> visits;
    for (std::int32_t r = -2; r < records_ + 3; ++r) {
      const Seen& seen = at_visit[static_cast<std::size_t>(r + 2)];
      const std::string key =
          order == Order::kKeys && seen.kind == Fetched::kUser
              ? UpcaseText(seen.name).substr(0, static_cast<std::size_t>(key_length))
              : std::string();
      visits.push_back({key, r});
    }
    std::stable_sort(visits.begin(), visits.end(),
                     [](const Visit& a, const Visit& b) { return a.key < b.key; });
    Opened opened(*this);
    RecordSource source(opened.isam, opened.set, opened.buffer, temporary_files_, store_bytes);
    const int before = faulty_.CountCalls(FaultOp::kRead, "ALLUSERS.DAT");
    EXPECT_EQ(source.ReadAhead(kCutoff, [](const auto& operation) { operation(); }), expect_ahead);
    const int reads = faulty_.CountCalls(FaultOp::kRead, "ALLUSERS.DAT") - before;
    for (const auto& [key, r] : visits) {
      SCOPED_TRACE("record " + std::to_string(r));
      const Seen& visit = at_visit[static_cast<std::size_t>(r + 2)];
      const std::size_t mark = faulty_.calls().size();
      const Seen ahead = Look(source, opened.isam, r, key);
      if (r >= 1 && r < records_) {  // the records of the users (record 0 is no entry's)
        visit_reads_ += faulty_.CountCalls(FaultOp::kRead, "ALLUSERS.DAT", mark);
      }
      if (ahead.kind == Fetched::kNotNewcomer) {
        // Passed by only where the record holds a user who is not new.
        EXPECT_EQ(visit.kind, Fetched::kUser);
        EXPECT_LT(BoardDateToDayNumber(visit.join_date), kCutoff);
      } else {
        EXPECT_EQ(ahead, visit);
      }
    }
    return reads;
  }

  void Write(const bw::Database& database) {
    image_ = bw::BuildDatabase(database);
    Put();
  }
  void Put() {
    bw::WriteDatabaseImage(dir_.path(), image_);
    records_ = static_cast<std::int32_t>(image_.dat.size() /
                                         static_cast<std::size_t>(image_.record_length));
  }

  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem posix_{env_};
  testing::FaultyFileSystem faulty_{posix_};
  testing::FakePause pause_;
  bw::DatabaseImage image_;
  std::int32_t records_ = 0;
  int visit_reads_ = 0;
  platform::FileSystem* temporary_files_ = &faulty_;  // where the store may spill
};

TEST_F(RecordSourceTest, ReadAheadGivesWhatAReadAtTheVisitGives) {
  Write(Board(700));
  // A few large reads, not one a record: 700 records of 870 bytes in 128 KiB pieces.
  EXPECT_LE(Compare(RecordSource::kStoreBytes), 6);
  EXPECT_EQ(visit_reads_, 0);
}

// A store too small for every new user: those it cannot take are read at their visits.
TEST_F(RecordSourceTest, NewUsersTheStoreCannotTakeAreReadAtTheVisit) {
  Write(Board(700));
  for (const std::size_t store_bytes : {std::size_t{0}, std::size_t{300}, std::size_t{3000}}) {
    SCOPED_TRACE(store_bytes);
    Compare(store_bytes);
    EXPECT_GT(visit_reads_, 0);
  }
}

// The new users' fields: a name's and a detail's bytes, their lengths and the date.
std::size_t NewUsersFields(const bw::Database& board) {
  std::size_t fields = 0;
  for (const bw::User& user : board.users) {
    if (user.join_date >= kMarch1991) fields += 1 + user.name.size() + 1 + user.detail.size() + 2;
  }
  return fields;
}

// The memory spends little beside the fields themselves: with no temporary file, a store 15 %
// larger than them, and 1 KiB for the notes of 3000 records, takes every new user.
TEST_F(RecordSourceTest, AStoreLittleLargerThanTheFieldsTakesEveryNewUser) {
  const bw::Database board = Board(3000);
  const std::size_t fields = NewUsersFields(board);
  Write(board);
  temporary_files_ = nullptr;
  Compare(fields * 115 / 100 + 1024);
  EXPECT_EQ(visit_reads_, 0);
  Compare(fields * 80 / 100);
  EXPECT_GT(visit_reads_, 0);
}

// What the memory cannot hold goes to a temporary file, sorted as the walk visits the users,
// and comes back from it in a few reads; when the file cannot be made, written or read, or the
// visits do not come in the walk's order, the records themselves are read at their visits.
TEST_F(RecordSourceTest, NewUsersBeyondTheMemoryGoToATemporaryFile) {
  const bw::Database board = Board(12000);  // 4000 new users, some 100 KB of fields
  const std::size_t memory = 48 * 1024;
  ASSERT_GT(NewUsersFields(board), 2 * memory);
  Write(board);
  const auto temporary = std::string(testing::FaultyFileSystem::kAnonymousScratch);

  Compare(memory);
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kCreate, temporary), 1);
  const int read_back = faulty_.CountCalls(FaultOp::kRead, temporary);
  EXPECT_GT(read_back, 0);
  EXPECT_LT(read_back * 8, 4000);  // not one a user: large pieces of the file, each many users
  EXPECT_EQ(visit_reads_, 0);

  Compare(memory, true, Order::kRecords);
  EXPECT_GT(visit_reads_, 0);

  struct Failing {
    FaultOp op;
    int first;  // the failing call among those of its kind
  };
  for (const Failing failing : {Failing{FaultOp::kCreate, 1}, Failing{FaultOp::kWrite, 1},
                                Failing{FaultOp::kWrite, 2}, Failing{FaultOp::kRead, 5}}) {
    SCOPED_TRACE(static_cast<int>(failing.op) * 10 + failing.first);
    faulty_.ClearFaults();
    testing::Fault fault = testing::FaultOn(failing.op, temporary, platform::OsError::kOther);
    fault.first = failing.first;
    fault.times = 0;
    faulty_.Add(fault);
    Compare(memory);
    EXPECT_GT(visit_reads_, 0);
  }
}

// Records the file does not hold whole, and a piece that could not be read, give at their
// visits the failure a read at the visit gives.
TEST_F(RecordSourceTest, WhatCannotBeReadAheadIsReadAtTheVisit) {
  Write(Board(500));
  bw::Truncate(image_.dat, image_.dat.size() - 400);  // the last record cut short
  Put();
  Compare(RecordSource::kStoreBytes);

  testing::Fault fault;  // the window fails; only the read ahead reads more than a record
  fault.op = FaultOp::kRead;
  fault.name = "ALLUSERS.DAT";
  fault.least_length = 2 * 870;
  fault.times = 0;
  fault.error = platform::OsError::kOther;
  faulty_.Add(fault);
  Compare(RecordSource::kStoreBytes);
}

// The index cut short under the window the first walk views it in: nothing it noted is
// trusted, and every record is read at its visit.
TEST_F(RecordSourceTest, AnIndexCutShortUnderTheFirstWalkLeavesEveryRecordToItsVisit) {
  Write(Board(3000));
  for (const std::size_t cut : {image_.ix.size() / 2, image_.ix.size() - 10}) {
    SCOPED_TRACE(cut);
    Put();
    faulty_.ClearFaults();
    int acted = 0;
    testing::Fault fault;  // the first window of the index: no read of it is that long
    fault.op = FaultOp::kRead;
    fault.name = "ALLUSERS.IX";
    fault.least_length = isam::PageBuffer::kViewBytes;
    fault.after = true;
    fault.action = [&] {
      ++acted;
      std::filesystem::resize_file(dir_.path() / "ALLUSERS.IX", cut);
    };
    faulty_.Add(fault);
    EXPECT_EQ(Compare(RecordSource::kStoreBytes, false), 0);
    EXPECT_EQ(acted, 1);
  }
}

TEST_F(RecordSourceTest, RecordsTooLongForAWindowAreReadAtTheVisit) {
  bw::Database database = Board(3);
  database.record_length = RecordSource::kWindowBytes / 2 + 1;
  Write(database);
  Compare(RecordSource::kStoreBytes, /*expect_ahead=*/false);
}

TEST_F(RecordSourceTest, RecordsTooShortToHoldADateHoldNoNewUser) {
  bw::Database database = Board(60);
  database.record_length = 600;  // no join date at 808: read as 0, 1 January 1900
  Write(database);
  Compare(RecordSource::kStoreBytes);
}

}  // namespace
}  // namespace joinbul3::scan
