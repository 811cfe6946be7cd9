// Record reads: offsets, lengths against the buffer, pieces, and read failures.

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "isam/isam_codes.h"
#include "isam/user_record.h"

namespace joinbul3::isam::test {
namespace {

using platform::OsError;
using GetRecTest = BoardTest;

// Without a record length the choice is left to the database builder, and the tests below then
// count on 870 bytes. A given length is passed on unchanged, so 0 and negative lengths can be
// asked for too.
bw::Database Board(int users, std::optional<std::int32_t> record_length = std::nullopt) {
  bw::Database database;
  database.users = MakeUsers(users);
  database.record_length = record_length;
  return database;
}

// Walks index 1 and uses the reference from IsamNextKey as the record number for IsamGetRec, so
// that index and data file are checked against each other.
TEST_F(GetRecTest, ReadsEveryRecordOfTheWalk) {
  const bw::Database database = Board(120);
  Write(database);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  EXPECT_EQ(isam_.IsamRecordLength(set), 870);
  std::vector<std::uint8_t> record(kUserRecBufferSize);
  std::int32_t reference = 0;
  std::string key;
  int read = 0;
  while (true) {
    isam_.IsamNextKey(set, 1, reference, key);
    // The walk ends only through a failed IsamNextKey, whose code is not looked at here. An error
    // halfway would leave the loop too; the count of 120 at the end is what catches it.
    if (!isam_.IsamOK()) break;
    isam_.IsamGetRec(set, reference, record, true);
    ASSERT_TRUE(isam_.IsamOK());
    // Record 0 is the header slot, so the users start at record 1: reference 1 is users[0] and
    // reference 120 is users[119].
    const bw::User& user = database.users[static_cast<std::size_t>(reference - 1)];
    EXPECT_EQ(UserName(record), user.name);
    EXPECT_EQ(UserDetail(record), user.detail);
    EXPECT_EQ(UserJoinDate(record), user.join_date);
    ++read;
  }
  EXPECT_EQ(read, 120);
}

// Record n starts at n times the record length. Ten users of 870 bytes fill slots 0 to 10, which
// is 11 * 870 = 9570 bytes: record 10 takes 8700 to 9569 and record 11 would start at the end. A
// negative length fails even for record 0, while length 0 succeeds even for record INT32_MAX.
TEST_F(GetRecTest, RecordNumbersAndLengths) {
  static const struct {
    const char* what;
    std::optional<std::int32_t> length;
    std::int32_t record;
    std::size_t buffer;
    std::uint16_t error;
  } kCases[] = {
      {"record 0 is the header slot", std::nullopt, 0, 4870, 0},
      {"last record", std::nullopt, 10, 4870, 0},
      {"one beyond the end", std::nullopt, 11, 4870, 10070},
      {"far beyond the end", std::nullopt, INT32_MAX, 4870, 10070},
      {"negative record", std::nullopt, -1, 4870, 10070},
      {"most negative record", std::nullopt, INT32_MIN, 4870, 10070},
      {"record length 0", 0, 5, 4870, 0},
      {"record length 0, beyond the end", 0, INT32_MAX, 4870, 0},
      {"negative record length", -5, 0, 4870, 10070},
      {"negative record length, record 1", -870, 1, 4870, 10070},
      {"record longer than the buffer", 6000, 3, 4870, 0},
      {"last record longer than the buffer", 6000, 10, 4870, 0},
      {"record longer than the buffer beyond the end", 6000, 11, 4870, 10070},
      {"record longer than 65520 bytes", 70000, 2, 70000, 0},
      {"record longer than 65520 bytes into a small buffer", 70000, 10, 4870, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Write(Board(10, c.length));
    const std::vector<std::uint8_t> dat = Bytes("ALLUSERS.DAT");
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    // The 0xAA filling makes the zeroing visible: an 870 byte record fills the first 870 of 4870
    // bytes, and the other 4000 must have turned to 0.
    std::vector<std::uint8_t> record(c.buffer, 0xAA);
    isam_.IsamGetRec(set, c.record, record, true);
    EXPECT_EQ(isam_.IsamError(), c.error);
    if (c.error == 0) {
      const std::int64_t length = c.length.value_or(870);
      // Only what fits is delivered: 4870 bytes of a 6000 byte record, but all of one with 870.
      // The cast holds because the rows with a negative length expect an error and do not get
      // here.
      const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(length), c.buffer);
      const std::size_t offset =
          length == 0 ? 0 : static_cast<std::size_t>(c.record) * static_cast<std::size_t>(length);
      ASSERT_LE(offset + taken, dat.size());
      EXPECT_TRUE(std::equal(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(taken),
                             dat.begin() + static_cast<std::ptrdiff_t>(offset)));
      // What the record does not fill is zeroed: no bytes of an earlier record stay behind.
      EXPECT_TRUE(std::all_of(record.begin() + static_cast<std::ptrdiff_t>(taken), record.end(),
                              [](std::uint8_t b) { return b == 0; }));
    }
    isam_.IsamCloseSet(set);
  }
}

// Four users give slots 0 to 4, so record 4 would span 24000 to 29999, but the file is cut to
// 29000 bytes. The buffer needs only 24000 to 28869, which exist, and the read must still fail.
// Record 3 ends at 23999 and can be read.
TEST_F(GetRecTest, ARecordBiggerThanTheBufferMustStillEndInsideTheFile) {
  Write(Board(4, 6000));
  std::vector<std::uint8_t> dat = Bytes("ALLUSERS.DAT");
  dat.resize(4 * 6000 + 5000);  // record 4 starts inside, its 4870 first bytes are there
  Put("ALLUSERS.DAT", dat);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  std::vector<std::uint8_t> record(4870);
  isam_.IsamGetRec(set, 4, record, true);
  EXPECT_EQ(isam_.IsamError(), 10070);
  isam_.IsamGetRec(set, 3, record, true);
  EXPECT_TRUE(isam_.IsamOK());
}

// A record of 70000 bytes is read in pieces of 65520 and 4480. The second is cut to 100 bytes, so
// the call fails, yet 65620 bytes are in the buffer and match the file from 70000, where record 1
// starts.
TEST_F(GetRecTest, AShortPieceFailsAndKeepsWhatWasDelivered) {
  Write(Board(3, 70000));
  const std::vector<std::uint8_t> dat = Bytes("ALLUSERS.DAT");
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  faulty_.ShortRead("ALLUSERS.DAT", 2, 100);  // the second piece of the next read
  std::vector<std::uint8_t> record(70000, 0xAA);
  isam_.IsamGetRec(set, 1, record, true);
  EXPECT_EQ(isam_.IsamError(), 10070);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 65520 + 100, dat.begin() + 70000));
  isam_.IsamGetRec(set, 1, record, true);  // the set stays usable
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), dat.begin() + 70000));
}

// A short read gives 10070 with either access. For a failed read the access can matter: kOther is
// 10140 on a normal set and 10397 on a read-only one.
TEST_F(GetRecTest, ReadFailuresByMeaningAndSetAccess) {
  static const struct {
    bool short_read;
    OsError error;
    bool read_only;
    std::uint16_t code;
  } kCases[] = {
      {true, OsError::kNone, false, 10070},
      {true, OsError::kNone, true, 10070},
      {false, OsError::kOther, false, 10140},
      {false, OsError::kOther, true, 10397},  // the exit step of a read-only set
      {false, OsError::kInvalidHandle, false, 9904},
      {false, OsError::kDriveNotReady, false, 10110},
      {false, OsError::kDiskFull, true, 10397},
  };
  Write(Board(5));
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(platform::OsReason(c.error)) + (c.read_only ? " read-only" : ""));
    IsamFileSet* set = Open(c.read_only);
    ASSERT_TRUE(isam_.IsamOK());
    if (c.short_read) {
      // The fault is set after Open, so the reads of the opening do not count and 1 means the
      // first read of IsamGetRec.
      faulty_.ShortRead("ALLUSERS.DAT", 1, 10);
    } else {
      faulty_.FailRead("ALLUSERS.DAT", 1, c.error);
    }
    std::vector<std::uint8_t> record(4870);
    isam_.IsamGetRec(set, 2, record, true);
    EXPECT_EQ(isam_.IsamError(), c.code);
    EXPECT_EQ(isam_.IsamErrorClass(), ErrorClassOf(c.code));
    // With the faults gone the same record must be readable through the same set, so a failed read
    // may not leave the set unusable.
    faulty_.ClearFaults();
    isam_.IsamGetRec(set, 2, record, false);
    EXPECT_TRUE(isam_.IsamOK());
    isam_.IsamCloseSet(set);
  }
}

}  // namespace
}  // namespace joinbul3::isam::test
