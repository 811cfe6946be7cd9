#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ScopedCurrentDir;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

// The board tree the cases below look up:
//   WC30/BULL/bull1.bbs
//   Data/AllUsers.Dat, Data/allusers.ix, Data/ALLUSERS.IX, Data/AllUsers.Ix
//   Data/aLLusers.dia, Data/AllUsers.DIA (no exact spelling of ALLUSERS.DIA exists)
//   Data/<cp437 a-umlaut>ber.txt
//   wc30 is a directory, Wc30 is a file: the byte-wise smallest match decides
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    fs::create_directories(root_ / "WC30" / "BULL");
    WriteFileBytes(root_ / "WC30" / "BULL" / "bull1.bbs", "x");
    fs::create_directories(root_ / "Data");
    for (const char* name : {"AllUsers.Dat", "allusers.ix", "ALLUSERS.IX", "AllUsers.Ix",
                             "aLLusers.dia", "AllUsers.DIA", "\x84" "ber.txt"}) {
      WriteFileBytes(root_ / "Data" / name, name);
    }
    env_.Set("JOINBUL3_DRIVE_C", root_.string());
  }

  ScopedTempDir tmp_;
  fs::path root_;
  FakeEnvironment env_;
};

TEST_F(DosPathTest, MapsDriveNamesCaseInsensitively) {
  static const struct {
    const char* dos_name;
    const char* host_under_root;  // expected host path below the drive directory
    bool exists;
  } kCases[] = {
      {"C:\\WC30\\BULL\\BULL1.BBS", "WC30/BULL/bull1.bbs", true},
      {"c:\\wc30\\bull\\bull1.bbs", "WC30/BULL/bull1.bbs", true},
      // A drive without a separator still means the drive's directory.
      {"C:WC30\\BULL\\Bull1.Bbs", "WC30/BULL/bull1.bbs", true},
      {"C:WC30/BULL/BULL1.BBS", "WC30/BULL/bull1.bbs", true},
      {"C:\\WC30/bull\\BULL1.BBS", "WC30/BULL/bull1.bbs", true},
      {"C:\\\\WC30//BULL\\\\bull1.bbs", "WC30/BULL/bull1.bbs", true},
      {"C:\\WC30\\BULL\\", "WC30/BULL", true},
      // Exact spelling wins over the smaller case-insensitive match.
      {"C:\\DATA\\allusers.ix", "Data/allusers.ix", true},
      {"C:\\DATA\\AllUsers.Ix", "Data/AllUsers.Ix", true},
      // No exact spelling: the byte-wise smallest of the matches ('A' 0x41 < 'a' 0x61).
      {"C:\\DATA\\Allusers.IX", "Data/ALLUSERS.IX", true},
      {"C:\\DATA\\ALLUSERS.DIA", "Data/AllUsers.DIA", true},
      {"C:\\DATA\\ALLUSERS.DAT", "Data/AllUsers.Dat", true},
      // Code page 437 bytes: upper-case A-umlaut (8Eh) finds lower-case a-umlaut (84h).
      {"C:\\DATA\\\x8E" "BER.TXT", "Data/\x84" "ber.txt", true},
      // A missing last component keeps the name as given.
      {"C:\\WC30\\BULL\\NewOne.Bbs", "WC30/BULL/NewOne.Bbs", false},
      {"C:\\wc30\\bull\\NewOne.Bbs", "WC30/BULL/NewOne.Bbs", false},
  };
  const DosPathMapper mapper(env_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dos_name);
    const MappedPath m = mapper.Map(c.dos_name);
    EXPECT_EQ(m.error, OsError::kNone);
    EXPECT_EQ(m.exists, c.exists);
    EXPECT_EQ(m.host_path, (root_ / c.host_under_root).string());
  }
}

TEST_F(DosPathTest, BytesBehindNulAreIgnored) {
  const DosPathMapper mapper(env_);
  const std::string dos("C:\\WC30\\BULL\\BULL1.BBS\0\\junk", 28);
  ASSERT_EQ(dos.size(), 28U);
  const MappedPath m = mapper.Map(dos);
  EXPECT_EQ(m.error, OsError::kNone);
  EXPECT_TRUE(m.exists);
  EXPECT_EQ(m.host_path, (root_ / "WC30/BULL/bull1.bbs").string());
}

TEST_F(DosPathTest, SmallestMatchDecidesEvenWhenItIsNotADirectory) {
  fs::create_directories(root_ / "Dirs" / "wc30");
  WriteFileBytes(root_ / "Dirs" / "Wc30", "file");
  const DosPathMapper mapper(env_);
  // "Wc30" (0x57) sorts before "wc30" (0x77): the file is the match, so it cannot be a directory.
  EXPECT_EQ(mapper.Map("C:\\DIRS\\WC30\\X").error, OsError::kPathNotFound);
  const MappedPath file = mapper.Map("C:\\DIRS\\WC30");
  EXPECT_EQ(file.error, OsError::kNone);
  EXPECT_EQ(file.host_path, (root_ / "Dirs" / "Wc30").string());
  // The exact spelling still reaches the directory.
  const MappedPath dir = mapper.Map("C:\\DIRS\\wc30\\X");
  EXPECT_EQ(dir.error, OsError::kNone);
  EXPECT_EQ(dir.host_path, (root_ / "Dirs" / "wc30" / "X").string());
}

TEST_F(DosPathTest, ReportsPathNotFound) {
  env_.Set("JOINBUL3_DRIVE_E", "");
  env_.Set("JOINBUL3_DRIVE_F", (root_ / "no-such-dir").string());
  static const char* const kCases[] = {
      "D:\\WC30\\BULL\\BULL1.BBS",       // no JOINBUL3_DRIVE_D
      "d:BULL1.BBS",                     // lower-case drive letter, same variable
      "E:\\X.DAT",                       // empty variable names no directory
      "F:\\X.DAT",                       // the drive's directory does not exist
      "F:",                              //   ... also without a name
      "C:\\NOPE\\BULL1.BBS",             // missing middle directory
      "C:\\NOPE\\DEEPER\\BULL1.BBS",     // missing directories further on
      "C:\\DATA\\ALLUSERS.DAT\\X",       // a file used as a directory
  };
  const DosPathMapper mapper(env_);
  for (const char* dos : kCases) {
    SCOPED_TRACE(dos);
    EXPECT_EQ(mapper.Map(dos).error, OsError::kPathNotFound);
  }
}

TEST_F(DosPathTest, DriveLetterUsesItsUpperCaseVariable) {
  env_.Unset("JOINBUL3_DRIVE_C");
  env_.Set("JOINBUL3_DRIVE_c", root_.string());  // not the name to use
  const DosPathMapper mapper(env_);
  EXPECT_EQ(mapper.Map("c:\\WC30").error, OsError::kPathNotFound);
  env_.Set("JOINBUL3_DRIVE_C", root_.string());
  EXPECT_EQ(mapper.Map("c:\\WC30").error, OsError::kNone);
}

TEST_F(DosPathTest, DriveAloneIsItsDirectory) {
  const DosPathMapper mapper(env_);
  for (const char* dos : {"C:", "C:\\", "c:/"}) {
    SCOPED_TRACE(dos);
    const MappedPath m = mapper.Map(dos);
    EXPECT_EQ(m.error, OsError::kNone);
    EXPECT_TRUE(m.exists);
    EXPECT_EQ(m.host_path, root_.string());
  }
}

TEST_F(DosPathTest, LeadingSeparatorIsAHostPathFromTheRoot) {
  std::string backslashed = root_.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const DosPathMapper mapper(env_);
  static const struct {
    const char* suffix;
    const char* host_under_root;
    bool exists;
  } kCases[] = {
      {"/wc30/bull/BULL1.BBS", "WC30/BULL/bull1.bbs", true},
      {"\\Wc30\\Bull\\bull1.bbs", "WC30/BULL/bull1.bbs", true},
      {"/data/allusers.IX", "Data/ALLUSERS.IX", true},
      {"/WC30/", "WC30", true},
      {"/WC30/BULL/NEW.SCR", "WC30/BULL/NEW.SCR", false},
  };
  for (const std::string& prefix : {root_.string(), backslashed}) {
    for (const auto& c : kCases) {
      const std::string dos = prefix + c.suffix;
      SCOPED_TRACE(dos);
      const MappedPath m = mapper.Map(dos);
      EXPECT_EQ(m.error, OsError::kNone);
      EXPECT_EQ(m.exists, c.exists);
      EXPECT_EQ(m.host_path, (root_ / c.host_under_root).string());
    }
  }
  const MappedPath slash = mapper.Map("\\");
  EXPECT_EQ(slash.error, OsError::kNone);
  EXPECT_EQ(slash.host_path, "/");
}

TEST_F(DosPathTest, NameWithoutDriveIsRelativeToTheCurrentDirectory) {
  const ScopedCurrentDir cd(root_ / "WC30");
  const DosPathMapper mapper(env_);
  static const struct {
    const char* dos_name;
    const char* host_path;
    bool exists;
    OsError error;
  } kCases[] = {
      {"bull\\BULL1.BBS", "BULL/bull1.bbs", true, OsError::kNone},
      {"Bull/Bull1.bbs", "BULL/bull1.bbs", true, OsError::kNone},
      {"JOINBUL3.DAT", "JOINBUL3.DAT", false, OsError::kNone},
      {"BULL\\JOINBUL3.DAT", "BULL/JOINBUL3.DAT", false, OsError::kNone},
      {"..\\DATA\\ALLUSERS.IX", "../Data/ALLUSERS.IX", true, OsError::kNone},
      {"NOPE\\JOINBUL3.DAT", "NOPE/JOINBUL3.DAT", false, OsError::kPathNotFound},
      {"", ".", true, OsError::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dos_name);
    const MappedPath m = mapper.Map(c.dos_name);
    EXPECT_EQ(m.error, c.error);
    if (c.error != OsError::kNone) continue;
    EXPECT_EQ(m.exists, c.exists);
    EXPECT_EQ(m.host_path, c.host_path);
  }
}

TEST_F(DosPathTest, ColonElsewhereIsPartOfTheName) {
  const ScopedCurrentDir cd(root_);
  const DosPathMapper mapper(env_);
  const MappedPath digit = mapper.Map("1:ABC");
  EXPECT_EQ(digit.error, OsError::kNone);
  EXPECT_EQ(digit.host_path, "1:ABC");
  const MappedPath late = mapper.Map("WC30\\A:B");
  EXPECT_EQ(late.error, OsError::kNone);
  EXPECT_EQ(late.host_path, "WC30/A:B");
}

}  // namespace
}  // namespace joinbul3::platform
