/*
 * Runs PosixFileSystem and the File objects it hands out against a real temporary directory, with
 * DOS names going in and host files checked afterwards. The fixture makes that directory both the
 * current one and drive C:, so relative and drive names reach the same tree. Most tests open or
 * create a file, act on it and compare the bytes, position or OsError. Those that change the user
 * id or the descriptor limit work in a forked child, which reports through its exit status.
 */
#include "platform/posix_file_system.h"
#include "platform/posix_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ReadFileBytes;
using testing::ScopedCurrentDir;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The count must not exceed the size of the bytes; callers pass the count of a read into that same
// buffer.
std::string Text(std::span<const std::uint8_t> bytes, std::size_t count) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Gives each test a fresh directory, a fake environment and a file system built on it.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystemTest() : cd_(tmp_.path()), files_(env_) {
    // This runs after files_ is constructed, so C: names resolve only if files_ consults env_ when
    // a name is used, not when it is built.
    env_.Set("JOINBUL3_DRIVE_C", tmp_.path().string());
  }

  // The order of these members matters: cd_ is initialised from tmp_ and files_ from env_, and
  // destruction runs backwards, so cd_ is done with the directory before tmp_ goes.
  ScopedTempDir tmp_;
  ScopedCurrentDir cd_;
  FakeEnvironment env_;
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, WritesAndReadsAtOffsetsAndInSequence) {
  OpenResult created = files_.CreateNew("DATA.BIN");
  ASSERT_EQ(created.error, OsError::kNone);
  File& f = *created.file;
  const auto hello = Bytes("HELLO, WORLD");
  EXPECT_EQ(f.WriteAt(0, hello).count, hello.size());
  // Offsets 7 to 11 held WORLD, so the five new bytes replace exactly that word and the length
  // stays 12.
  EXPECT_EQ(f.WriteAt(7, Bytes("BOARD")).count, 5U);
  EXPECT_EQ(f.Position(), 0U);  // offset transfers leave the position alone

  std::vector<std::uint8_t> buf(12);
  IoResult r = f.ReadAt(0, buf);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(Text(buf, r.count), "HELLO, BOARD");

  f.Seek(7);
  // Six bytes from offset 7 end at 13, so this write both overwrites and makes the file one byte
  // longer.
  EXPECT_EQ(f.Write(Bytes("WORLD!")).count, 6U);
  EXPECT_EQ(f.Position(), 13U);
  f.Seek(0);
  std::vector<std::uint8_t> first(5);
  r = f.Read(first);
  EXPECT_EQ(Text(first, r.count), "HELLO");
  EXPECT_EQ(f.Position(), 5U);
  // Asks for far more than is left: from position 5 of 13 only 8 bytes come, and that is still a
  // success.
  std::vector<std::uint8_t> rest(100);
  r = f.Read(rest);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(Text(rest, r.count), ", WORLD!");
  EXPECT_EQ(f.Position(), 13U);

  const SizeResult size = f.Size();
  EXPECT_EQ(size.error, OsError::kNone);
  EXPECT_EQ(size.size, 13U);
  EXPECT_EQ(f.Flush(), OsError::kNone);
  EXPECT_EQ(f.Truncate(5), OsError::kNone);
  EXPECT_EQ(f.Size().size, 5U);
  EXPECT_EQ(f.Close(), OsError::kNone);
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "DATA.BIN"), "HELLO");
}

TEST_F(PosixFileSystemTest, ReadsStopShortAtTheEndOfTheFile) {
  WriteFileBytes(tmp_.path() / "TEN.DAT", "0123456789");
  OpenResult opened = files_.Open("ten.dat", Access::kRead, Sharing::kCompatibility);
  ASSERT_EQ(opened.error, OsError::kNone);
  // The end of the file shows as a short count, not as an error: 8 bytes asked at offset 6 of 10
  // deliver 4, and an offset of 1000 delivers none.
  static const struct {
    std::uint64_t offset;
    std::size_t asked;
    const char* delivered;
  } kCases[] = {
      {0, 10, "0123456789"}, {6, 8, "6789"}, {9, 1, "9"},  {10, 4, ""},
      {1000, 4, ""},         {3, 0, ""},     {0, 11, "0123456789"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.asked));
    std::vector<std::uint8_t> buf(c.asked, 0xEE);
    const IoResult r = opened.file->ReadAt(c.offset, buf);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(Text(buf, r.count), c.delivered);
    // Bytes behind the delivered ones are left as they were.
    for (std::size_t i = r.count; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
  }
  opened.file->Seek(8);
  std::vector<std::uint8_t> buf(5);
  const IoResult r = opened.file->Read(buf);
  EXPECT_EQ(r.count, 2U);
  // The position moves by the 2 bytes delivered, not by the 5 asked for.
  EXPECT_EQ(opened.file->Position(), 10U);
}

// A new file is new: an existing one (found as DOS finds it), a link or a directory of the name
// is left as it is, and nothing is made through a link.
TEST_F(PosixFileSystemTest, CreateNewNeverTakesAnExistingName) {
  fs::create_directory(tmp_.path() / "Bull");
  WriteFileBytes(tmp_.path() / "Bull" / "Bull1.Bbs", "old contents");
  // The link's target does not exist. Creating through the link would make "elsewhere", which the
  // last check looks for.
  fs::create_symlink(tmp_.path() / "elsewhere", tmp_.path() / "Bull" / "LINK.DAT");
  // The names differ in case from those on disk, so an exclusive create of the exact spelling
  // would succeed and put a second file beside Bull1.Bbs.
  for (const char* name : {"C:\\BULL\\BULL1.BBS", "C:\\BULL\\LINK.DAT", "C:\\BULL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_.CreateNew(name).error, OsError::kAlreadyExists);
  }
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Bull" / "Bull1.Bbs"), "old contents");
  EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere"));
}

TEST_F(PosixFileSystemTest, CreateNewMakesAFileWithTheNameAsGiven) {
  fs::create_directory(tmp_.path() / "Bull");
  // The directory part is matched without regard to case, so "bull" finds "Bull", while the new
  // last part keeps its spelling.
  OpenResult created = files_.CreateNew("bull\\NewOne.Scr");
  ASSERT_EQ(created.error, OsError::kNone);
  EXPECT_EQ(created.file->Close(), OsError::kNone);
  EXPECT_EQ(testing::EntryNames(tmp_.path() / "Bull"), std::vector<std::string>{"NewOne.Scr"});
  // Mode 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A process can only read its umask by setting it, hence the change to 0 and straight back. With
  // a mask of 022 the file must have 0644.
  const auto perms = fs::status(tmp_.path() / "Bull" / "NewOne.Scr").permissions();
  EXPECT_EQ(static_cast<mode_t>(perms), 0666 & ~mask);
}

TEST_F(PosixFileSystemTest, OpenFailuresCarryTheirDosMeaning) {
  fs::create_directory(tmp_.path() / "Dir");
  WriteFileBytes(tmp_.path() / "FILE.DAT", "x");
  // A missing file and a missing directory must be told apart although the host reports ENOENT for
  // both, which the errno mapping alone would make kFileNotFound.
  static const struct {
    const char* dos_name;
    OsError expected;
  } kCases[] = {
      {"MISSING.DAT", OsError::kFileNotFound},
      {"DIR\\MISSING.DAT", OsError::kFileNotFound},
      {"NODIR\\FILE.DAT", OsError::kPathNotFound},
      {"FILE.DAT\\X", OsError::kPathNotFound},
      {"Q:\\FILE.DAT", OsError::kPathNotFound},
      {"DIR", OsError::kIsDirectory},
  };
  for (const auto& c : kCases) {
    // Both modes matter for DIR: POSIX lets a directory be opened for reading, so the refusal
    // there cannot come from a failed open alone.
    for (Access access : {Access::kRead, Access::kReadWrite}) {
      SCOPED_TRACE(std::string(c.dos_name) + (access == Access::kRead ? " read" : " read/write"));
      const OpenResult r = files_.Open(c.dos_name, access, Sharing::kDenyNone);
      EXPECT_EQ(r.error, c.expected);
      EXPECT_EQ(r.file, nullptr);
    }
  }
  EXPECT_EQ(files_.CreateNew("NODIR\\NEW.DAT").error, OsError::kPathNotFound);
  EXPECT_EQ(files_.CreateNew("DIR").error, OsError::kAlreadyExists);
}

TEST_F(PosixFileSystemTest, PermissionsAreAccessDenied) {
  WriteFileBytes(tmp_.path() / "LOCKED.DAT", "x");
  fs::permissions(tmp_.path() / "LOCKED.DAT", fs::perms::none);
  fs::create_directory(tmp_.path() / "RO");
  fs::permissions(tmp_.path() / "RO", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  // Root ignores permissions: the checks run in a child that has given up root (as "nobody").
  fs::permissions(tmp_.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  // The child reports by exit status because a failed gtest expectation in it would not reach the
  // parent, and it leaves by _exit so that the fixture's destructors do not run twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Status
    // 10 lies outside the sums of the bits below.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    int failures = 0;
    if (files_.Open("LOCKED.DAT", Access::kRead, Sharing::kCompatibility).error !=
        OsError::kAccessDenied) {
      // Each check has its own bit, so one status can tell of several: 5 means that the first and
      // the third went wrong.
      failures |= 1;
    }
    if (files_.Open("LOCKED.DAT", Access::kReadWrite, Sharing::kCompatibility).error !=
        OsError::kAccessDenied) {
      failures |= 2;
    }
    if (files_.CreateNew("RO\\NEW.DAT").error != OsError::kAccessDenied) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: open, 2: open to write, 4: create in a read-only dir";
  EXPECT_FALSE(fs::exists(tmp_.path() / "RO" / "NEW.DAT"));
}

TEST_F(PosixFileSystemTest, ReadOnlyFileRefusesChanges) {
  WriteFileBytes(tmp_.path() / "RO.DAT", "abc");
  OpenResult opened = files_.Open("RO.DAT", Access::kRead, Sharing::kCompatibility);
  ASSERT_EQ(opened.error, OsError::kNone);
  File& f = *opened.file;
  // On a read-only descriptor the host answers a write with EBADF, which maps to kInvalidHandle;
  // kAccessDenied therefore has to come from the access the file was opened with.
  EXPECT_EQ(f.WriteAt(0, Bytes("x")).error, OsError::kAccessDenied);
  EXPECT_EQ(f.Write(Bytes("x")).error, OsError::kAccessDenied);
  EXPECT_EQ(f.Position(), 0U);
  EXPECT_EQ(f.Truncate(0), OsError::kAccessDenied);
  EXPECT_EQ(f.LockRegion(0, 1), OsError::kAccessDenied);
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "RO.DAT"), "abc");
}

TEST_F(PosixFileSystemTest, ClosedFileIsAnInvalidHandle) {
  OpenResult created = files_.CreateNew("X.DAT");
  ASSERT_EQ(created.error, OsError::kNone);
  File& f = *created.file;
  EXPECT_EQ(f.Close(), OsError::kNone);
  std::vector<std::uint8_t> buf(1);
  // A second close must be reported and not passed on, because the host may already have given the
  // same descriptor number to another file.
  EXPECT_EQ(f.Close(), OsError::kInvalidHandle);
  EXPECT_EQ(f.ReadAt(0, buf).error, OsError::kInvalidHandle);
  EXPECT_EQ(f.Read(buf).error, OsError::kInvalidHandle);
  EXPECT_EQ(f.WriteAt(0, buf).error, OsError::kInvalidHandle);
  EXPECT_EQ(f.Size().error, OsError::kInvalidHandle);
  EXPECT_EQ(f.Truncate(0), OsError::kInvalidHandle);
  EXPECT_EQ(f.Flush(), OsError::kInvalidHandle);
  EXPECT_EQ(f.LockRegion(0, 1), OsError::kInvalidHandle);
  EXPECT_EQ(f.UnlockRegion(0, 1), OsError::kInvalidHandle);
}

TEST_F(PosixFileSystemTest, DeleteFindsTheFileAsDosWould) {
  WriteFileBytes(tmp_.path() / "SoWrk.$$$", "x");
  WriteFileBytes(tmp_.path() / "keep.dat", "x");
  EXPECT_EQ(files_.Delete("SOWRK.$$$"), OsError::kNone);
  EXPECT_EQ(testing::EntryNames(tmp_.path()), std::vector<std::string>{"keep.dat"});
  EXPECT_EQ(files_.Delete("SOWRK.$$$"), OsError::kFileNotFound);
  EXPECT_EQ(files_.Delete("NODIR\\SOWRK.$$$"), OsError::kPathNotFound);
  fs::create_directory(tmp_.path() / "Dir");
  EXPECT_EQ(files_.Delete("DIR"), OsError::kIsDirectory);
}

TEST_F(PosixFileSystemTest, RenameReplacesTheMatchingTarget) {
  WriteFileBytes(tmp_.path() / "new.tmp", "new");
  WriteFileBytes(tmp_.path() / "Joinbul3.Dat", "old");
  // The target is found without regard to case and keeps its spelling on disk. Renaming to the
  // name as asked would leave JOINBUL3.DAT and Joinbul3.Dat side by side.
  EXPECT_EQ(files_.Rename("NEW.TMP", "JOINBUL3.DAT"), OsError::kNone);
  EXPECT_EQ(testing::EntryNames(tmp_.path()), std::vector<std::string>{"Joinbul3.Dat"});
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Joinbul3.Dat"), "new");
  EXPECT_EQ(files_.Rename("NEW.TMP", "JOINBUL3.DAT"), OsError::kFileNotFound);
  // With no matching target, the new name is used just as given.
  EXPECT_EQ(files_.Rename("JOINBUL3.DAT", "Fresh.Dat"), OsError::kNone);
  EXPECT_EQ(testing::EntryNames(tmp_.path()), std::vector<std::string>{"Fresh.Dat"});
  EXPECT_EQ(files_.Rename("FRESH.DAT", "NODIR\\X.DAT"), OsError::kPathNotFound);
}

TEST_F(PosixFileSystemTest, FullDeviceIsDiskFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Not a file, so the file system opens it for nobody; the file itself is tried here.
  EXPECT_EQ(files_.Open("\\dev\\full", Access::kReadWrite, Sharing::kCompatibility).error,
            OsError::kNotAFile);
  // Built by hand from a raw descriptor, because Open refuses devices. Writes to /dev/full fail
  // with ENOSPC, which stands in for a disk that has filled up.
  OpenResult opened{std::make_unique<PosixFile>(::open("/dev/full", O_RDWR), Access::kReadWrite),
                    OsError::kNone};
  const IoResult r = opened.file->Write(Bytes("data"));
  EXPECT_EQ(r.error, OsError::kDiskFull);
  EXPECT_EQ(r.count, 0U);
  EXPECT_EQ(opened.file->Position(), 0U);
  // Nothing to put on a disk: a character device flushes successfully.
  EXPECT_EQ(opened.file->Flush(), OsError::kNone);
}

TEST_F(PosixFileSystemTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  WriteFileBytes(tmp_.path() / "ONE.DAT", "x");
  // In a child, so that the lowered limit and the open files do not reach other tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The loop below tries 64 opens against a limit of 32, so it must meet the limit before it
    // ends.
    struct rlimit limit {32, 32};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    // Keeps the results alive; if each were dropped, its descriptor would be free again and the
    // limit never reached.
    std::vector<OpenResult> open;
    for (int i = 0; i < 64; ++i) {
      open.push_back(files_.Open("ONE.DAT", Access::kRead, Sharing::kCompatibility));
      if (open.back().error == OsError::kTooManyOpenFiles) {
        // Also when the name has to be searched for in the directory listing.
        const OsError searched = files_.Open("one.dat", Access::kRead, Sharing::kCompatibility).error;
        ::_exit(searched == OsError::kTooManyOpenFiles ? 0 : 5);
      }
      if (open.back().error != OsError::kNone) ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 2 means that the limit could not be lowered.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: other error, 4: no limit met, 5: searched name";
}

// The anonymous scratch file goes to $TMPDIR (an absolute one), holds what is written, and has
// no name anywhere: the board's directory and the temporary one stay as they were.
TEST_F(PosixFileSystemTest, AnonymousScratchHasNoNameAndFollowsTmpdir) {
  const fs::path temporary = tmp_.path() / "tmp";
  fs::create_directory(temporary);
  const auto entries = [](const fs::path& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator{});
  };
  // The relative value must not lead into the board's directory, which is the current one; the
  // empty entry stands for TMPDIR not being set.
  for (const std::string& tmpdir : {temporary.string(), std::string("relative"), std::string()}) {
    SCOPED_TRACE(tmpdir);
    if (tmpdir.empty()) {
      env_.Unset("TMPDIR");
    } else {
      env_.Set("TMPDIR", tmpdir);
    }
    const auto board_entries = entries(tmp_.path());
    OpenResult made = files_.CreateAnonymousScratch();
    if (!made.file) GTEST_SKIP() << "no O_TMPFILE where the temporary files go";
    const std::vector<std::uint8_t> text = Bytes("kept for later");
    // Starting at 5 leaves a gap in front, so the matching read also shows that offsets are kept.
    EXPECT_EQ(made.file->WriteAt(5, text).count, text.size());
    std::vector<std::uint8_t> back(text.size());
    EXPECT_EQ(made.file->ReadAt(5, back).count, text.size());
    EXPECT_EQ(back, text);
    EXPECT_EQ(entries(tmp_.path()), board_entries);
    // The scratch file is still open here, so an empty directory means that it never had a name,
    // not that it was removed in time.
    EXPECT_EQ(entries(temporary), 0);
  }
  // An absolute directory that does not exist is an error; no other place is tried in its stead.
  env_.Set("TMPDIR", (tmp_.path() / "missing").string());
  const OpenResult missing = files_.CreateAnonymousScratch();
  EXPECT_EQ(missing.file, nullptr);
  EXPECT_NE(missing.error, OsError::kNone);
}

}  // namespace
}  // namespace joinbul3::platform
