// The shared test helpers: other folders build their failure tests on these, so they are tested
// here against the real file system.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::File;
using platform::OsError;
using platform::Sharing;

// WriteAt takes unsigned bytes, so the text is converted here. A temporary made in the argument
// list lives until the whole call is done, so passing the result straight in is fine.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(ScopedTempDir, IsFreshAndRemovedWithEverythingInIt) {
  // The path is copied out of the inner block because the last check has to run after both
  // destructors.
  fs::path kept;
  {
    ScopedTempDir a;
    ScopedTempDir b;
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    fs::create_directories(a.path() / "x" / "y");
    WriteFileBytes(a.path() / "x" / "y" / "f", "data");
    // Without write permission on x, an ordinary user cannot remove y from it, so the cleanup has
    // to restore the permission before it deletes the tree. For root the mode makes no difference.
    fs::permissions(a.path() / "x", fs::perms::owner_read | fs::perms::owner_exec);
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScopedTempDir, CanBeMadeInAGivenDirectory) {
  ScopedTempDir parent;
  fs::path kept;
  {
    ScopedTempDir inner(parent.path());
    EXPECT_EQ(inner.path().parent_path(), parent.path());
    WriteFileBytes(inner.path() / "f", "data");
    kept = inner.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  // Nothing may stay behind in the parent, neither the inner directory nor a helper entry beside
  // it.
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(ScopedCurrentDir, ReturnsToThePreviousDirectory) {
  const fs::path before = fs::current_path();
  // Declared before the ScopedCurrentDir, so the directory is removed after the process has left
  // it.
  ScopedTempDir tmp;
  {
    ScopedCurrentDir cd(tmp.path());
    // current_path reports a resolved path, so this equality also needs path() to be free of
    // symbolic links.
    EXPECT_EQ(fs::current_path(), tmp.path());
  }
  EXPECT_EQ(fs::current_path(), before);
}

TEST(FileBytes, RoundTripsRawBytes) {
  ScopedTempDir tmp;
  // The explicit length is needed because the leading zero byte would end a C string at once.
  // Carriage return and line feed stand side by side to show up a newline translation.
  const std::string bytes("\x00\x1A\r\n\xFF", 5);
  WriteFileBytes(tmp.path() / "f", bytes);
  EXPECT_EQ(ReadFileBytes(tmp.path() / "f"), bytes);
  // A missing file throws, so a test cannot mistake it for an empty one.
  EXPECT_THROW(ReadFileBytes(tmp.path() / "missing"), std::runtime_error);
}

TEST(FakeRandom, ReplaysItsScriptWithinTheBound) {
  // Each call uses the next script value, reduced modulo the bound: 9 with bound 5 gives 4. The
  // fourth call wraps round to 3.
  FakeRandom random({3, 9, 1});
  EXPECT_EQ(random.Below(10), 3U);
  EXPECT_EQ(random.Below(5), 4U);  // 9 reduced below the bound
  EXPECT_EQ(random.Below(10), 1U);
  EXPECT_EQ(random.Below(10), 3U);  // starts over
  // The bounds are kept in call order, which lets a test check the range its code asked for as
  // well as what it did with the answer.
  EXPECT_EQ(random.bounds(), (std::vector<std::uint32_t>{10, 5, 10, 10}));
  FakeRandom fixed(6);
  // 7 is the smallest bound that leaves 6 unreduced. A single value is repeated on every call
  // here.
  EXPECT_EQ(fixed.Below(7), 6U);
  EXPECT_EQ(fixed.Below(7), 6U);
}

TEST(FakePause, RecordsEveryRequest) {
  FakePause pause;
  pause.Milliseconds(100);
  pause.Milliseconds(0);
  pause.Milliseconds(250);
  // A pause of zero is recorded as well, so the list shows how often the code asked and not just
  // how long it waited.
  EXPECT_EQ(pause.requests(), (std::vector<unsigned>{100, 0, 250}));
  EXPECT_EQ(pause.total_milliseconds(), 350U);
}

TEST(FakeEnvironmentAndClock, HoldWhatTheyAreGiven) {
  FakeEnvironment env{{"A", "1"}};
  env.Set("B", "");
  EXPECT_EQ(env.Get("A"), std::optional<std::string>("1"));
  // A variable set to the empty string is still set: Get returns an optional holding "", while an
  // unset one gives nullopt.
  EXPECT_EQ(env.Get("B"), std::optional<std::string>(""));
  env.Unset("A");
  EXPECT_EQ(env.Get("A"), std::nullopt);

  // With the time at the last hundredth of a year, a clock that ticked between the two reads would
  // carry over and no longer show 99.
  FakeClock clock({2026, 12, 31, 23, 59, 59, 99});
  EXPECT_EQ(clock.Now().year, 2026);
  EXPECT_EQ(clock.Now().hundredths, 99);
  clock.Set({1991, 3, 1, 0, 0, 0, 0});
  EXPECT_EQ(clock.Now().month, 3);
}

TEST(CapturingConsoleDevice, KeepsWrittenAndFlushedBytesApart) {
  CapturingConsoleDevice console;
  console.Write("ab");
  console.Flush();
  console.Write("cd");
  EXPECT_EQ(console.bytes(), "abcd");
  // flushed() stops at the last Flush, so "cd" is in bytes() but not here. A test can thus tell
  // output that was written but not yet pushed out.
  EXPECT_EQ(console.flushed(), "ab");
  EXPECT_EQ(console.flush_count(), 1);
  EXPECT_FALSE(console.IsTerminal());
  console.SetTerminal(true);
  console.SetSize(platform::TerminalSize{80, 25});
  EXPECT_TRUE(console.IsTerminal());
  EXPECT_EQ(console.Size()->rows, 25);
}

TEST(DosNameMatches, ComparesTheLastComponentAfterUpcasing) {
  static const struct {
    const char* dos_name;
    const char* name;
    bool matches;
  } kCases[] = {
      {"C:\\WC30\\ALLUSERS.DAT", "allusers.dat", true},
      {"c:allusers.dat", "ALLUSERS.DAT", true},
      {"data/AllUsers.Dat", "ALLUSERS.DAT", true},
      {"ALLUSERS.DAT", "ALLUSERS.DAT", true},
      {"C:\\WC30\\ALLUSERS.DATX", "ALLUSERS.DAT", false},
      {"C:\\ALLUSERS.DAT\\X", "ALLUSERS.DAT", false},
  };
  // Backslash, slash and colon all end a directory or drive part. The rest must match as a whole:
  // a longer name such as ALLUSERS.DATX fails, and so does a match in a directory further up.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.dos_name) + " / " + c.name);
    EXPECT_EQ(DosNameMatches(c.dos_name, c.name), c.matches);
  }
}

// Puts a FaultyFileSystem over the real one, in a fresh current directory. The files have
// mixed-case names, so the upper and lower case names in the tests also exercise the lookup that
// ignores case.
class FaultyFileSystemTest : public ::testing::Test {
 protected:
  FaultyFileSystemTest() : cd_(tmp_.path()), real_(env_), faulty_(real_) {
    // Each byte is the hexadecimal digit of its own offset, so expected contents can be read off
    // directly: four bytes from offset 10 are "ABCD".
    WriteFileBytes(tmp_.path() / "Data.Bin", "0123456789ABCDEF");
    fs::create_directory(tmp_.path() / "Sub");
    WriteFileBytes(tmp_.path() / "Sub" / "AllUsers.Dat", "users");
  }

  // Returns a value, so it cannot use the ASSERT macros; a failed open is noted and the test goes
  // on. Callers therefore check the pointer before using it.
  std::unique_ptr<File> Open(std::string_view name) {
    platform::OpenResult r = faulty_.Open(name, Access::kReadWrite, Sharing::kDenyNone);
    EXPECT_EQ(r.error, OsError::kNone) << name;
    return std::move(r.file);
  }

  // The order of these members matters. Each is built from those above it, and destruction in
  // reverse leaves the current directory before the temporary one is deleted.
  ScopedTempDir tmp_;
  ScopedCurrentDir cd_;
  FakeEnvironment env_;
  platform::PosixFileSystem real_;
  FaultyFileSystem faulty_;
};

TEST_F(FaultyFileSystemTest, PassesEverythingThroughWithoutFaults) {
  auto f = Open("DATA.BIN");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> buf(4);
  EXPECT_EQ(f->ReadAt(10, buf).count, 4U);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "ABCD");
  EXPECT_EQ(f->WriteAt(0, Bytes("xy")).count, 2U);
  EXPECT_EQ(f->Size().size, 16U);
  EXPECT_EQ(f->Close(), OsError::kNone);
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Data.Bin"), "xy23456789ABCDEF");
  EXPECT_EQ(faulty_.Open("NOPE.BIN", Access::kRead, Sharing::kCompatibility).error,
            OsError::kFileNotFound);
  // The failed open of NOPE.BIN counts too, which makes two.
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kOpen), 2);
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kRead, "data.bin"), 1);
  // Fatal on purpose, since back() on an empty list is undefined.
  ASSERT_FALSE(faulty_.calls().empty());
  EXPECT_EQ(faulty_.calls().back().result, OsError::kFileNotFound);
}

TEST_F(FaultyFileSystemTest, FailsOpenCreateAndDeleteOfTheNamedFileOnly) {
  faulty_.FailOpen("allusers.dat", OsError::kTooManyOpenFiles);
  faulty_.FailCreate("NEW.DAT", OsError::kDiskFull);
  faulty_.FailDelete("data.bin", OsError::kAccessDenied);
  EXPECT_EQ(faulty_.Open("SUB\\ALLUSERS.DAT", Access::kRead, Sharing::kCompatibility).error,
            OsError::kTooManyOpenFiles);
  // The fault is tied to the last component, so another spelling of the path hits it as well, and
  // it still fires on this second open.
  EXPECT_EQ(faulty_.Open("sub/allusers.dat", Access::kRead, Sharing::kCompatibility).error,
            OsError::kTooManyOpenFiles);
  EXPECT_NE(Open("DATA.BIN"), nullptr);
  EXPECT_EQ(faulty_.CreateNew("new.dat").error, OsError::kDiskFull);
  // An injected failure must leave the disk as it was: no file is created here, and the refused
  // delete below keeps its file.
  EXPECT_FALSE(fs::exists(tmp_.path() / "new.dat"));
  EXPECT_EQ(faulty_.Delete("DATA.BIN"), OsError::kAccessDenied);
  EXPECT_TRUE(fs::exists(tmp_.path() / "Data.Bin"));
  // The open fault on this name does not touch its deletion; faults belong to one operation.
  EXPECT_EQ(faulty_.Delete("SUB\\ALLUSERS.DAT"), OsError::kNone);
  EXPECT_FALSE(fs::exists(tmp_.path() / "Sub" / "AllUsers.Dat"));
}

TEST_F(FaultyFileSystemTest, ShortReadDeliversRealBytesOnTheNthReadOnly) {
  // The second read is cut to 3 bytes.
  faulty_.ShortRead("data.bin", 2, 3);
  auto f = Open("DATA.BIN");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> buf(5, '.');
  platform::IoResult r = f->Read(buf);
  EXPECT_EQ(r.count, 5U);
  EXPECT_TRUE(r.ok());
  // Refilled so that the tail shows what the short read left alone. Otherwise "34" from the first
  // read would still be there.
  std::fill(buf.begin(), buf.end(), '.');
  r = f->Read(buf);
  EXPECT_EQ(r.count, 3U);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "567..");
  // The position moves by the bytes delivered: 5 + 3 = 8.
  EXPECT_EQ(f->Position(), 8U);
  r = f->ReadAt(0, buf);
  EXPECT_EQ(r.count, 5U);
}

TEST_F(FaultyFileSystemTest, ReadAndWriteErrors) {
  faulty_.FailRead("DATA.BIN", 1, OsError::kDriveNotReady);
  // Reads and writes are counted apart. The two reads below do not use up the count, so the write
  // of "bcd" is the second write and fails.
  faulty_.FailWrite("DATA.BIN", 2, OsError::kDiskFull);
  auto f = Open("DATA.BIN");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> buf(4, '.');
  platform::IoResult r = f->ReadAt(0, buf);
  EXPECT_EQ(r.error, OsError::kDriveNotReady);
  EXPECT_EQ(r.count, 0U);
  // A failed read leaves the caller's buffer untouched.
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "....");
  EXPECT_TRUE(f->ReadAt(0, buf).ok());

  EXPECT_TRUE(f->WriteAt(0, Bytes("a")).ok());
  r = f->WriteAt(1, Bytes("bcd"));
  EXPECT_EQ(r.error, OsError::kDiskFull);
  EXPECT_EQ(r.count, 0U);
  EXPECT_TRUE(f->WriteAt(4, Bytes("e")).ok());
  EXPECT_EQ(f->Close(), OsError::kNone);
  // Offsets 1 to 3 keep "123" because the refused write reached nothing, while the writes around
  // it landed.
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Data.Bin"), "a123e56789ABCDEF");
}

TEST_F(FaultyFileSystemTest, GeneralFaultsCountRangesAndOffsets) {
  // A short write of 2 bytes that then reports the disk full, on every write from the second on.
  Fault partial;
  partial.op = FaultOp::kWrite;
  partial.name = "data.bin";
  partial.first = 2;
  // Zero means without end: the fault fires on each matching call from `first` on.
  partial.times = 0;
  partial.error = OsError::kDiskFull;
  partial.max_count = 2;
  faulty_.Add(partial);
  // Reads at offset 8 fail; reads elsewhere do not.
  Fault at_offset;
  // No name is given, so the fault applies to any file, and no error is set, which the reads below
  // see as kOther.
  at_offset.op = FaultOp::kRead;
  at_offset.times = 0;
  at_offset.offset = 8;
  faulty_.Add(at_offset);

  auto f = Open("Data.Bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->WriteAt(0, Bytes("ab")).count, 2U);
  // Repeated to show that the fault does not wear off after one hit.
  for (int i = 0; i < 3; ++i) {
    const platform::IoResult r = f->WriteAt(4, Bytes("WXYZ"));
    EXPECT_EQ(r.count, 2U);
    EXPECT_EQ(r.error, OsError::kDiskFull);
  }
  std::vector<std::uint8_t> buf(2);
  EXPECT_EQ(f->ReadAt(8, buf).error, OsError::kOther);
  // The match is on where a call starts, not on what it covers: this read includes byte 8 and
  // still passes.
  EXPECT_TRUE(f->ReadAt(7, buf).ok());
  f->Seek(8);
  // Read has no offset argument, so the current position is what gets compared. The failed call
  // does not move it.
  EXPECT_EQ(f->Read(buf).error, OsError::kOther);
  EXPECT_EQ(f->Position(), 8U);
  EXPECT_EQ(f->Close(), OsError::kNone);
  // Of "WXYZ" just two bytes arrived, at offsets 4 and 5; the file keeps 6 and 7.
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Data.Bin"), "ab23WX6789ABCDEF");
}

TEST_F(FaultyFileSystemTest, RefusesLocksAGivenNumberOfTimes) {
  faulty_.RefuseLock("ALLUSERS.DAT", 2);
  auto f = Open("Sub\\ALLUSERS.DAT");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->LockRegion(0, 4), OsError::kLockViolation);
  EXPECT_EQ(f->LockRegion(0, 4), OsError::kLockViolation);
  EXPECT_EQ(f->LockRegion(0, 4), OsError::kNone);  // the real lock
  EXPECT_EQ(f->UnlockRegion(0, 4), OsError::kNone);
  // Refused and real attempts are counted alike, 2 + 1.
  EXPECT_EQ(faulty_.CountCalls(FaultOp::kLock, "allusers.dat"), 3);

  Fault one_region;
  one_region.op = FaultOp::kLock;
  one_region.times = 0;
  one_region.offset = 100;
  one_region.error = OsError::kLockViolation;
  faulty_.Add(one_region);
  EXPECT_EQ(f->LockRegion(100, 1), OsError::kLockViolation);
  // Starts one byte further on, so the fault for offset 100 does not apply.
  EXPECT_EQ(f->LockRegion(101, 1), OsError::kNone);
}

TEST_F(FaultyFileSystemTest, FilesOutliveTheFileSystem) {
  std::unique_ptr<File> f;
  {
    FaultyFileSystem scoped(real_);
    // Set on the second read, so the first shows that the file still works and the next that its
    // faults and counts survived the wrapper.
    scoped.FailRead("data.bin", 2, OsError::kOther);
    f = scoped.Open("data.bin", Access::kRead, Sharing::kCompatibility).file;
  }
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> buf(1);
  EXPECT_TRUE(f->ReadAt(0, buf).ok());
  EXPECT_EQ(f->ReadAt(0, buf).error, OsError::kOther);
}

// A fault over every call counts them all: the checkpoints say which call the N-th was, and a
// fault with first = N hits exactly that one, whatever its operation.
TEST_F(FaultyFileSystemTest, AnyOperationFaultsCountEveryCheckpoint) {
  // Each run gets its own wrapper, so call numbers start at 1 again. The sequence is open, read,
  // write, size, close, with one result per call made.
  const auto run = [this](std::optional<Fault> fault) {
    FaultyFileSystem faulty(real_);
    if (fault) faulty.Add(*fault);
    std::vector<OsError> results;
    platform::OpenResult opened = faulty.Open("DATA.BIN", Access::kReadWrite, Sharing::kDenyNone);
    results.push_back(opened.error);
    if (opened.file) {
      std::vector<std::uint8_t> buf(6);
      const platform::IoResult read = opened.file->ReadAt(0, buf);
      // A short transfer carries no error, so it is recorded as kDiskFull to make it visible in
      // the results. The write below is treated the same way.
      results.push_back(!read.ok() || read.count == 6 ? read.error : OsError::kDiskFull);
      const platform::IoResult written = opened.file->WriteAt(0, Bytes("abcdef"));
      results.push_back(!written.ok() || written.count == 6 ? written.error : OsError::kDiskFull);
      results.push_back(opened.file->Size().error);
      results.push_back(opened.file->Close());
    }
    return std::make_pair(results, faulty.checkpoints());
  };
  const auto [clean, checkpoints] = run(std::nullopt);
  // Fatal, because the loop below indexes five entries.
  ASSERT_EQ(checkpoints.size(), 5u);
  const FaultOp kOps[] = {FaultOp::kOpen, FaultOp::kRead, FaultOp::kWrite, FaultOp::kSize,
                          FaultOp::kClose};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(checkpoints[i].op, kOps[i]) << i;
    EXPECT_TRUE(DosNameMatches(checkpoints[i].name, "data.bin")) << i;
    EXPECT_EQ(clean[i], OsError::kNone) << i;
  }
  // The length is the number of bytes asked for.
  EXPECT_EQ(checkpoints[1].length, 6u);
  // Starts at 2 because a failed open yields no file and so just one result, not the five checked
  // below.
  for (int n = 2; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Fault once;
    once.any_op = true;
    once.first = n;
    const auto [results, seen] = run(once);
    ASSERT_EQ(results.size(), 5u);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(results[static_cast<std::size_t>(i - 1)],
                i == n ? OsError::kOther : OsError::kNone) << i;
    }
  }
  // Halved transfers from the second call on: the open, size and close still count but pass.
  Fault halved;
  halved.any_op = true;
  halved.first = 2;
  halved.times = 0;
  // No error together with `half` gives a transfer that is cut in two but reports success.
  halved.error = OsError::kNone;
  halved.half = true;
  // The earlier runs wrote "abcdef" over the start. With the digits back, a halved write is plain
  // to see: 3 of 6 bytes give "abc345".
  WriteFileBytes(tmp_.path() / "Data.Bin", "0123456789ABCDEF");
  const auto [results, seen] = run(halved);
  EXPECT_EQ(results, (std::vector<OsError>{OsError::kNone, OsError::kDiskFull,
                                           OsError::kDiskFull, OsError::kNone, OsError::kNone}));
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "Data.Bin"), "abc3456789ABCDEF");
}

TEST_F(FaultyFileSystemTest, ClearedFaultsStopFiring) {
  faulty_.FailOpen("data.bin", OsError::kAccessDenied);
  faulty_.ClearFaults();
  EXPECT_NE(Open("data.bin"), nullptr);
}

// The fuzz targets tell a fault they caused from one the layer made up by these two.
TEST(MemoryFileSystem, FailsTheChosenCallAsItsFaultSays) {
  static const struct {
    const char* name;
    MemoryFault fault;
    OsError error;
    std::size_t moved;
  } kCases[] = {
      {"I/O error", MemoryFault::kIoError, OsError::kOther, 0},
      {"drive not ready", MemoryFault::kDriveNotReady, OsError::kDriveNotReady, 0},
      {"access denied", MemoryFault::kAccessDenied, OsError::kAccessDenied, 0},
      {"short transfer", MemoryFault::kShortTransfer, OsError::kNone, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.Put("DATA.BIN", std::string(8, 'x'));
    // Calls are numbered across operations, so the fault can be aimed without naming one.
    files.FailCall(2, c.fault);  // the open is call 1, the read call 2
    const platform::OpenResult opened = files.Open("data.bin", Access::kRead,
                                                   Sharing::kCompatibility);
    ASSERT_NE(opened.file, nullptr);
    EXPECT_FALSE(files.fault_fired());
    std::array<std::uint8_t, 8> buffer{};
    const platform::IoResult failed = opened.file->ReadAt(0, buffer);
    EXPECT_EQ(failed.error, c.error);
    // A short transfer moves half of the 8 bytes asked for and reports no error, so the count is
    // what tells it from a full read.
    EXPECT_EQ(failed.count, c.moved);
    EXPECT_TRUE(files.fault_fired());
    EXPECT_EQ(opened.file->ReadAt(0, buffer).count, 8u);  // the calls after it go through
  }
}

TEST(MemoryFileSystem, RefusesAndNotesTheFirstWritePastItsLimit) {
  MemoryFileSystem files;
  files.LimitFileSize(10);
  const platform::OpenResult created = files.CreateNew("DATA.BIN");
  ASSERT_NE(created.file, nullptr);
  const std::array<std::uint8_t, 4> four{1, 2, 3, 4};
  // 6 + 4 = 10 lands exactly on the limit, which is still allowed.
  EXPECT_EQ(created.file->WriteAt(6, four).count, 4u);  // up to the limit
  EXPECT_EQ(files.refused_write_end(), 0u);
  const platform::IoResult refused = created.file->WriteAt(8, four);
  EXPECT_EQ(refused.error, OsError::kDiskFull);
  EXPECT_EQ(refused.count, 0u);
  // The end the refused write would have reached, 8 + 4. The later refusal at 100 does not replace
  // it.
  EXPECT_EQ(files.refused_write_end(), 12u);
  EXPECT_EQ(created.file->WriteAt(100, four).error, OsError::kDiskFull);
  EXPECT_EQ(files.refused_write_end(), 12u);
  // Growing a file by Truncate is held to the same limit.
  EXPECT_EQ(created.file->Truncate(11), OsError::kDiskFull);
  // Bytes 0 to 5 are the zero-filled gap before the first write. The 3 and 4 at the end show that
  // the refused write did not fill even the two bytes that would have fitted.
  EXPECT_EQ(files.Get("data.bin"), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace joinbul3::testing
