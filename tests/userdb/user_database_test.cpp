// The program's side of the database: the open with its retry rule, the record-length check and
// the lines they leave in ERROR.LOG.

#include "userdb/user_database.h"

#include <gtest/gtest.h>

#include "boardwriter/board_writer.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace joinbul3::userdb {
namespace {

namespace bw = boardwriter;
using platform::OsError;

// Start and open go through faulty_, which sits on files_, so a test can refuse one file and count
// the calls made. The order of the members matters: dir_ comes before cwd_, files_ before faulty_,
// and faulty_ before log_, since each later one is built from the earlier.
class UserDatabaseTest : public ::testing::Test {
 protected:
  // Both arguments go to the board writer, so a test can make a file whose record length differs
  // from the one its config leads the program to expect.
  void WriteBoard(std::uint16_t extra_count = 0, std::optional<std::int32_t> length = {}) {
    bw::Database database;
    database.user_rec_extra_count = extra_count;
    database.record_length = length;
    for (int i = 0; i < 5; ++i) {
      bw::User user;
      user.name = "USER " + std::to_string(i);
      database.users.push_back(user);
    }
    bw::WriteDatabase(dir_.path(), database);
  }
  ConfigRec Config(std::uint8_t network_type, std::uint8_t node = 1) {
    ConfigRec config;
    config.database_dir = dir_.path().string() + "/";
    config.network_type = network_type;
    config.node_number = node;
    return config;
  }
  // Starts the layer and opens the database as the run does.
  std::unique_ptr<UserDatabase> StartAndOpen(const ConfigRec& config) {
    // A failed start returns null and leaves opening_ as it was. A database that is not null may
    // still have failed to open: the tests look at users or opening_ for that.
    auto database = StartUserDatabase(console_, faulty_, pause_, config).database;
    if (database) opening_ = OpenUserDatabase(*database, log_, pause_, random_, config);
    return database;
  }
  std::string Log() {
    const auto path = dir_.path() / "ERROR.LOG";
    // The marker tells a log that was never made from one that is empty.
    return std::filesystem::exists(path) ? testing::ReadFileBytes(path) : std::string("<none>");
  }

  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  testing::FaultyFileSystem faulty_{files_};
  testing::FakePause pause_;
  // The values sit at the edges of a draw below 500: 0 is the smallest, 499 the largest, and 1234
  // lies beyond it and counts as 234.
  testing::FakeRandom random_{std::vector<std::uint32_t>{0, 499, 1234}};
  testing::RecordingConsole console_;
  testing::CapturingConsoleDevice errors_;
  ErrorLog log_{faulty_, errors_};
  DatabaseOpening opening_;
};

// A record takes 870 bytes plus 4 for each extra: 25 extras give 870 + 100 = 970. A mismatch is
// logged as 888 but the database stays open. The length 870 + 65536 has the same low 16 bits as
// 870, so it catches a comparison that looks at 16 bits only.
TEST_F(UserDatabaseTest, OpensAndChecksTheRecordLength) {
  static const struct {
    std::uint16_t extra_in_config;
    std::uint16_t extra_in_file;
    std::optional<std::int32_t> length;
    const char* log;
  } kCases[] = {
      {0, 0, std::nullopt, "<none>"},
      {25, 25, std::nullopt, "<none>"},  // 970-byte records
      {25, 0, std::nullopt, "User record size mismatch  IsamError = 888\r\n"},
      {0, 0, 870 + 65536, "User record size mismatch  IsamError = 888\r\n"},
      {1000, 1000, std::nullopt, "<none>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extra_in_config);
    // Lines are appended, so a log left by the previous case would spoil the comparison.
    std::filesystem::remove(dir_.path() / "ERROR.LOG");
    WriteBoard(c.extra_in_file, c.length);
    ConfigRec config = Config(0);
    config.user_rec_extra_count = c.extra_in_config;
    auto database = StartAndOpen(config);
    ASSERT_NE(database, nullptr);
    EXPECT_NE(database->users, nullptr);
    EXPECT_TRUE(opening_.opened);
    EXPECT_EQ(opening_.record_length_matches, std::string(c.log) == "<none>");
    EXPECT_EQ(Log(), c.log);
    EXPECT_TRUE(pause_.requests().empty());
    CloseUserDatabase(*database);
    // Closing clears the pointer, so a closed database looks the same to callers as one that did
    // not open.
    EXPECT_EQ(database->users, nullptr);
  }
}

TEST_F(UserDatabaseTest, ALockedSharedDatabaseIsTriedFiftyOneTimesThenLogged) {
  WriteBoard();
  // Another station holds the data file: a sharing violation, 10355 for a shared set.
  faulty_.FailOpen("ALLUSERS.DAT", OsError::kSharingViolation);
  auto database = StartAndOpen(Config(2));
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->users, nullptr);
  // One first attempt and 50 retries. The 50 pauses lie between the attempts, and none follows the
  // last.
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kOpen, "ALLUSERS.DAT"), 51);
  ASSERT_EQ(pause_.requests().size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    // A pause is 500 ms plus a draw below 500: 0 gives 500, 499 gives 999, and 1234 % 500 = 234
    // gives 734. The three draws repeat in turn, so the last pause, i = 49, is 999.
    static const unsigned kPauses[] = {500, 999, 734};
    EXPECT_EQ(pause_.requests()[i], kPauses[i % 3]);
  }
  EXPECT_EQ(random_.bounds(), std::vector<std::uint32_t>(50, 500));
  // No record-length line: a database that did not open has no length to compare.
  EXPECT_EQ(Log(),
            "Unable to lock file   IsamError = 10355\r\n"
            "Unable to open user database  IsamError = 10355\r\n");
  EXPECT_FALSE(opening_.opened);
  EXPECT_TRUE(opening_.lock_retries_used_up);
  EXPECT_EQ(opening_.code, 10355);
  // Every later operation fails cleanly on the null pointer.
  std::int32_t reference = 0;
  database->isam.IsamFindKey(database->users, 1, reference, "");
  EXPECT_EQ(database->isam.IsamError(), 10445);
}

// Another station holds the save file's lock byte throughout: every one of the 51 opens is
// refused at its one attempt.
TEST_F(UserDatabaseTest, ALockByteHeldThroughoutIsTriedFiftyOneTimes) {
  WriteBoard();
  bw::WriteSaveFile(dir_.path(), bw::BuildConsistentSaveFile({}));
  // The other station opens through files_ and not faulty_, so its own lock is not among the
  // counted calls. The result stays in scope to the end of the test, which keeps the lock held
  // during all attempts.
  platform::OpenResult other = files_.Open((dir_.path() / "ALLUSERS.DIA").string(),
                                           platform::Access::kReadWrite,
                                           platform::Sharing::kDenyNone);
  ASSERT_NE(other.file, nullptr);
  ASSERT_EQ(other.file->LockRegion(0, 1), OsError::kNone);
  auto database = StartAndOpen(Config(2, 3));
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->users, nullptr);
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kLock, "ALLUSERS.DIA"), 51);
  EXPECT_EQ(pause_.requests().size(), 50u);  // the retry rule's, none of 50 ms
  EXPECT_EQ(Log(),
            "Unable to lock file   IsamError = 10355\r\n"
            "Unable to open user database  IsamError = 10355\r\n");
  EXPECT_TRUE(opening_.lock_retries_used_up);
  const std::vector<std::uint8_t> consistent = bw::BuildConsistentSaveFile({});
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "ALLUSERS.DIA"),
            std::string(consistent.begin(), consistent.end()));  // nothing written
}

// The fault is the one of the shared test, but with type 0 it becomes 10140 instead of 10355. That
// code is not taken for a lock, so there is one attempt, no pause and no lock line.
TEST_F(UserDatabaseTest, WithoutSharingTheSameViolationIsNotRepeated) {
  WriteBoard();
  faulty_.FailOpen("ALLUSERS.DAT", OsError::kSharingViolation);
  auto database = StartAndOpen(Config(0));
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kOpen, "ALLUSERS.DAT"), 1);
  EXPECT_TRUE(pause_.requests().empty());
  EXPECT_EQ(Log(), "Unable to open user database  IsamError = 10140\r\n");
  EXPECT_EQ(opening_.os_error, OsError::kSharingViolation);
}

TEST_F(UserDatabaseTest, AMissingDatabaseIsLoggedOnce) {
  // No board was written, so the files are not there. Code 9903 is not a lock either, and waiting
  // would not help.
  auto database = StartAndOpen(Config(0));
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(pause_.requests().empty());
  EXPECT_EQ(Log(), "Unable to open user database  IsamError = 9903\r\n");
  EXPECT_EQ(opening_.code, 9903);
}

// The code decides about the retry, not the sharing: 10110 is retried here with network type 0,
// where 10140 is not.
TEST_F(UserDatabaseTest, ADriveThatIsNotReadyIsRetriedAsALock) {
  WriteBoard();
  faulty_.FailOpen("ALLUSERS.DAT", OsError::kDriveNotReady);
  auto database = StartAndOpen(Config(0));
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(pause_.requests().size(), 50u);
  EXPECT_EQ(Log(),
            "Unable to lock file   IsamError = 10110\r\n"
            "Unable to open user database  IsamError = 10110\r\n");
}

TEST_F(UserDatabaseTest, ALockThatGoesAwayEndsTheRetriesAndResetsTheCounter) {
  WriteBoard();
  testing::Fault fault;
  fault.op = testing::FaultOp::kOpen;
  fault.name = "ALLUSERS.DAT";
  fault.error = OsError::kSharingViolation;
  // The first three opens are refused and the fourth gets through, which makes three pauses.
  fault.times = 3;
  faulty_.Add(fault);
  auto database = StartAndOpen(Config(1, 4));
  ASSERT_NE(database, nullptr);
  EXPECT_NE(database->users, nullptr);
  EXPECT_EQ(pause_.requests().size(), 3u);
  // The counter returns to 0, so a later wait starts with its full number of tries. The lock line
  // is written when the tries run out, which is why this log does not exist.
  EXPECT_EQ(database->retry_counter, 0);
  EXPECT_EQ(Log(), "<none>");
}

// A board of another account, or on a read-only mount: opening for writing is refused, reading
// is not. The database is read without a write; the header is not rewritten at the close. Shared,
// it is read beside a consistent save file (read-only, it could not announce a new one).
TEST_F(UserDatabaseTest, ADatabaseThatMayNotBeWrittenIsOpenedForReading) {
  for (const char* refused : {"ALLUSERS.DAT", "ALLUSERS.IX"}) {
    for (const std::uint8_t network_type : {0, 2}) {
      SCOPED_TRACE(std::string(refused) + " type " + std::to_string(network_type));
      std::filesystem::remove(dir_.path() / "ERROR.LOG");
      WriteBoard();
      // The save file is removed and then made again for type 2 alone, so the type 0 rounds also
      // show that an unshared open needs none.
      std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
      if (network_type != 0) bw::WriteSaveFile(dir_.path(), bw::BuildConsistentSaveFile({}));
      const std::string before = testing::ReadFileBytes(dir_.path() / "ALLUSERS.DAT");
      // Without this the refusal of ALLUSERS.DAT would still be in force in the rounds meant for
      // ALLUSERS.IX.
      faulty_.ClearFaults();
      testing::Fault fault;
      fault.op = testing::FaultOp::kOpen;
      fault.name = refused;
      // The fault fires even with a count of 0. The access below limits it to read-write opens, so
      // a second open for reading gets through.
      fault.times = 0;
      fault.access = platform::Access::kReadWrite;
      fault.error = OsError::kAccessDenied;
      faulty_.Add(fault);
      auto database = StartAndOpen(Config(network_type));
      ASSERT_NE(database, nullptr);
      EXPECT_TRUE(opening_.opened);
      EXPECT_TRUE(opening_.read_only);
      EXPECT_TRUE(pause_.requests().empty());  // refused writing is not a lock to wait for
      EXPECT_EQ(Log(), "<none>");
      CloseUserDatabase(*database);
      EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "ALLUSERS.DAT"), before);
    }
  }
}

// The refusal is the same as in the test before, but here the shared set has no save file. The
// open then ends with 10440 instead of going on read-only, and it does not create the missing
// file.
TEST_F(UserDatabaseTest, ASharedDatabaseThatMayNotBeWrittenNeedsAConsistentSaveFile) {
  WriteBoard();
  std::filesystem::remove(dir_.path() / "ALLUSERS.DIA");
  testing::Fault fault;
  fault.op = testing::FaultOp::kOpen;
  fault.name = "ALLUSERS.DAT";
  fault.times = 0;
  fault.access = platform::Access::kReadWrite;
  fault.error = OsError::kAccessDenied;
  faulty_.Add(fault);
  auto database = StartAndOpen(Config(2));
  ASSERT_NE(database, nullptr);
  EXPECT_FALSE(opening_.opened);
  EXPECT_EQ(opening_.code, 10440);
  EXPECT_TRUE(pause_.requests().empty());
  EXPECT_EQ(Log(), "Unable to open user database  IsamError = 10440\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ALLUSERS.DIA"));
}

TEST_F(UserDatabaseTest, ALogThatCannotBeWrittenIsSaidOnStandardError) {
  faulty_.FailOpen("ERROR.LOG", OsError::kAccessDenied);
  auto database = StartAndOpen(Config(0));  // no board: the open fails with 9903
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(Log(), "<none>");
  // Position 0 means that nothing stands before this text on standard error. The lost line is
  // quoted there with a bare newline in place of the log's CR LF.
  EXPECT_EQ(errors_.bytes().find("joinbul3: cannot write ERROR.LOG"), 0u) << errors_.bytes();
  EXPECT_NE(errors_.bytes().find("the line was: Unable to open user database  IsamError = 9903\n"),
            std::string::npos)
      << errors_.bytes();
}

TEST_F(UserDatabaseTest, TheRunStopsAtAStartThatFails) {
  WriteBoard();
  // Type 2 does not accept node 0, so the start fails and OpenUserDatabase is not reached. This is
  // why no file is opened, no log is made and the console line is the sole trace.
  EXPECT_EQ(StartAndOpen(Config(2, 0)), nullptr);
  EXPECT_EQ(console_.lines(), std::vector<std::string>{"Insufficient memory for pagestack 10310"});
  EXPECT_EQ(faulty_.CountCalls(testing::FaultOp::kOpen), 0);
  EXPECT_EQ(Log(), "<none>");
}

}  // namespace
}  // namespace joinbul3::userdb
