#include "userdb/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::userdb {
namespace {

std::vector<std::uint8_t> Record(std::size_t size) {
  std::vector<std::uint8_t> r(size, 0xEE);  // every unread byte is junk the decoder must skip
  return r;
}

void PutDir(std::vector<std::uint8_t>& r, std::string_view dir) {
  r[163] = static_cast<std::uint8_t>(dir.size());
  std::copy(dir.begin(), dir.end(), r.begin() + 164);
}

TEST(ConfigRec, FieldsAreDecodedByOffset) {
  auto r = Record(kConfigRecSize);
  PutDir(r, "C:\\WC30\\");
  r[380] = 2;
  r[381] = 2;
  r[794] = 250;
  r[803] = 25;  // N = 25, little-endian
  r[804] = 0;
  const ConfigRec c = DecodeConfigRec(r);
  EXPECT_EQ(c.database_dir, "C:\\WC30\\");
  EXPECT_EQ(c.network_type, 2);
  EXPECT_EQ(c.save_file_selector, 2);
  EXPECT_EQ(c.node_number, 250);
  EXPECT_EQ(c.user_rec_extra_count, 25);
  r[803] = 0x34;
  r[804] = 0x12;
  EXPECT_EQ(DecodeConfigRec(r).user_rec_extra_count, 0x1234);
}

TEST(ConfigRec, DirectoryKeepsBlanksAndCaseAndStopsAtItsField) {
  auto r = Record(kConfigRecSize);
  PutDir(r, " c:\\My Board\\");
  EXPECT_EQ(DecodeConfigRec(r).database_dir, " c:\\My Board\\");
  r[163] = 255;  // more than the 216 characters that fit before the network type
  EXPECT_EQ(DecodeConfigRec(r).database_dir.size(), kDatabaseDirCapacity);
  r[163] = 0;
  EXPECT_EQ(DecodeConfigRec(r).database_dir, "");
}

TEST(ConfigRec, MissingBytesCountAsZeros) {
  auto r = Record(800);  // ends before N
  PutDir(r, "X\\");
  r[794] = 7;
  const ConfigRec c = DecodeConfigRec(r);
  EXPECT_EQ(c.database_dir, "X\\");
  EXPECT_EQ(c.node_number, 7);
  EXPECT_EQ(c.user_rec_extra_count, 0);
  const ConfigRec empty = DecodeConfigRec({});
  EXPECT_EQ(empty.database_dir, "");
  EXPECT_EQ(empty.network_type, 0);
  EXPECT_EQ(empty.node_number, 0);
}

TEST(ConfigRec, ReadFromTheFileWhateverItsSize) {
  static const struct {
    const char* what;
    std::size_t size;  // no file when 0
    std::uint8_t node;
    std::uint16_t extra;
  } kCases[] = {
      {"missing", 0, 0, 0},
      {"ends before the node number", 700, 0, 0},
      {"ends inside N: its high byte counts as zero", 804, 9, 0x19},
      {"one record", kConfigRecSize, 9, 0x119},
      {"longer than a record", 6000, 9, 0x119},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    joinbul3::testing::ScopedTempDir dir;
    joinbul3::testing::ScopedCurrentDir cwd(dir.path());
    if (c.size != 0) {
      auto r = Record(c.size);
      PutDir(r, "C:\\WC30\\");
      // Only the bytes the file holds: the rest are what the reader must take as zeros.
      const auto put = [&r](std::size_t at, std::uint8_t value) {
        if (at < r.size()) r[at] = value;
      };
      put(380, 0);
      put(381, 2);
      put(794, 9);
      put(803, 0x19);  // N = 281
      put(804, 0x01);
      joinbul3::testing::WriteFileBytes(
          dir.path() / "makewild.dat",  // found as DOS finds it, whatever its case
          std::string(r.begin(), r.end()));
    }
    joinbul3::testing::FakeEnvironment env;
    platform::PosixFileSystem files(env);
    platform::OsError error = platform::OsError::kOther;
    const ConfigRec config = ReadConfigRec(files, error);
    EXPECT_EQ(error, platform::OsError::kNone);
    EXPECT_EQ(config.database_dir, c.size != 0 ? "C:\\WC30\\" : "");
    EXPECT_EQ(config.save_file_selector, c.size != 0 ? 2 : 0);
    EXPECT_EQ(config.node_number, c.node);
    EXPECT_EQ(config.user_rec_extra_count, c.extra);
  }
}

// A MAKEWILD.DAT that is there but cannot be read is not taken for zeros: the run would look for
// the database in the wrong place, or open a shared one without its locks. A read that merely
// ends early is a short file.
TEST(ConfigRec, AFileThatCannotBeReadIsReportedNotTakenForZeros) {
  using joinbul3::testing::Fault;
  using joinbul3::testing::FaultOp;
  using platform::OsError;
  static const struct {
    const char* what;
    FaultOp op;
    OsError error;
    std::optional<std::size_t> max_count;  // a short read
    OsError reported;
    const char* database_dir;  // read, when nothing is reported
  } kCases[] = {
      {"the open fails", FaultOp::kOpen, OsError::kOther, std::nullopt, OsError::kOther, ""},
      {"the open is refused", FaultOp::kOpen, OsError::kAccessDenied, std::nullopt,
       OsError::kAccessDenied, ""},
      {"the read fails", FaultOp::kRead, OsError::kOther, std::nullopt, OsError::kOther, ""},
      {"the read fails half way", FaultOp::kRead, OsError::kDiskFull, 200, OsError::kDiskFull,
       ""},
      {"the read ends early", FaultOp::kRead, OsError::kNone, 200, OsError::kNone, "BOARD\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    joinbul3::testing::ScopedTempDir dir;
    joinbul3::testing::ScopedCurrentDir cwd(dir.path());
    auto r = Record(kConfigRecSize);
    PutDir(r, "BOARD\\");
    joinbul3::testing::WriteFileBytes(dir.path() / "MAKEWILD.DAT", std::string(r.begin(), r.end()));
    joinbul3::testing::FakeEnvironment env;
    platform::PosixFileSystem posix(env);
    joinbul3::testing::FaultyFileSystem files(posix);
    Fault fault;
    fault.op = c.op;
    fault.name = "MAKEWILD.DAT";
    fault.error = c.error;
    fault.max_count = c.max_count;
    files.Add(fault);
    OsError error = OsError::kNone;
    const ConfigRec config = ReadConfigRec(files, error);
    EXPECT_EQ(error, c.reported);
    if (c.reported == OsError::kNone) {
      EXPECT_EQ(config.database_dir, c.database_dir);
    }
  }
}

}  // namespace
}  // namespace joinbul3::userdb
