// Whole runs in this process, each with one file-system call failing: for every call N of a
// clean run, the N-th call fails once, and in another run every call from the N-th on fails,
// with an I/O error, a full disk, or a transfer cut to half. The calls include the system calls
// by which the host file system publishes the bulletins and clears what an earlier publication
// left (each flush, link, rename and removal). Whatever fails, the run ends in one of its
// documented ways, leaks no descriptor or lock, leaves the database as it was (bar the header
// bytes a close settles and an interrupted update it replays), keeps the previous bulletins
// unless it completed with the right ones (or says which one is new), and the next clean run is
// right.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "driver/run.h"
#include "isam/index_format.h"
#include "isam/save_format.h"
#include "platform/posix_file_system.h"
#include "isam/user_record.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::driver {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;
using platform::OsError;
using testing::Checkpoint;
using testing::Fault;
using testing::FaultOp;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

const std::string kOldBbs = "the old .BBS\r\n";
const std::string kOldScr = "the old .SCR\r\n";
const std::string kLeftAlone = "; the bulletins were left as they were";

// The names in `dir`, hidden ones included.
std::set<std::string> ListFilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The loop makes a few thousand runs, each flushing what it writes to the disk. On a memory file
// system, where the host has one, those flushes cost nothing, and nothing the loop checks depends
// on the disk.
fs::path ScratchParent() {
  const fs::path memory = "/dev/shm";
  std::error_code ignored;
  if (fs::is_directory(memory, ignored) && ::access(memory.c_str(), W_OK | X_OK) == 0) {
    return memory;
  }
  return fs::temp_directory_path();
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// 40 users, every third new in March 1991 on a day of its own, in an index of four items a page
// (three levels), in the directory BOARD that MAKEWILD.DAT names, with records of 870 + 4 x 1
// bytes: a run that took its configuration for zeros would not find them, nor accept their
// length. The data header carries junk in bytes 17 to 19, which the run settles. The
// last leaf claims 63 items, and ALLUSERS.DIA holds the log of an interrupted update that saves
// that page as it should be, and the index header as it is: a run that does not replay the log
// cannot walk the index.
struct Board {
  Board() {
    bw::Database database;
    database.user_rec_extra_count = 1;
    for (int i = 0; i < 40; ++i) {
      bw::User user;
      user.name = "User " + std::to_string(1000 + i);
      user.detail = "Town " + std::to_string(i);
      user.join_date = static_cast<std::uint16_t>(i % 3 == 0 ? 33296 + (i / 3 * 5) % 14 : 33000);
      database.users.push_back(user);
    }
    database.indexes[0].items_per_page = 4;
    database.header_bytes_17_to_19 = {0x5A, 0xA5, 0x01};
    sound = bw::BuildDatabase(database);
    const bw::IndexLayout& layout = sound.indexes[0];
    std::int32_t last_leaf = 0;
    for (const bw::TreePage& page : layout.pages) {
      if (page.level == layout.depth) last_leaf = std::max(last_leaf, page.number);
    }
    damaged_ix = sound.ix;
    bw::SetU16(damaged_ix, bw::IndexPageOffset(sound, 1, last_leaf), 63);

    const isam::IndexHeader header = isam::DecodeIndexHeader(
        std::span<const std::uint8_t, isam::kIndexHeaderSize>(sound.ix.data(),
                                                              isam::kIndexHeaderSize));
    const bw::SavedHeader saved = isam::SavedHeaderOf(1, header);
    log = bw::SaveLogBuilder()
              .Page(bw::SavedPageFromImage(sound, 1, last_leaf))
              .Header(saved)
              .End()
              .bytes();
    bw::Config config;
    config.database_dir = "BOARD\\";
    config.user_rec_extra_count = 1;
    makewild = bw::BuildMakewild(config);
  }

  bw::DatabaseImage sound;
  std::vector<std::uint8_t> damaged_ix;
  std::vector<std::uint8_t> log;
  std::vector<std::uint8_t> makewild;
};

// What one run did.
struct Outcome {
  int status = -1;
  std::string errors;  // standard error
  std::vector<Checkpoint> checkpoints;
  std::vector<testing::FileCall> calls;
};

// The three ways a call fails.
struct FailureKind {
  const char* what;
  OsError error;
  bool half;  // a transfer cut to half, reported as done
  const char* reason;  // what the stderr line says of a write that failed so
};
constexpr FailureKind kKinds[] = {
    {"I/O error", OsError::kIoError, false, "input/output error"},
    {"disk full", OsError::kDiskFull, false, "no space left on the device"},
    {"half a transfer", OsError::kNone, true, "no space left on the device"},
};

bool NameIs(const std::string& dos_name, std::string_view name) {
  return testing::DosNameMatches(dos_name, name);
}

// The exit status a failure of this call may end the run with, besides 0 where the run recovers
// or the failure does not matter: 4 for the configuration, 2 for the database, 3 for the run's
// own files and the bulletins.
int FailureStatus(const Checkpoint& call) {
  if (NameIs(call.name, "MAKEWILD.DAT")) return 4;
  for (const char* database : {"ALLUSERS.DAT", "ALLUSERS.IX", "ALLUSERS.DIA"}) {
    if (NameIs(call.name, database)) return 2;
  }
  return 3;
}

class FaultLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    Restore();
    for (const int type : {1, 2, 3}) {
      const Outcome clean = Run(type, std::nullopt);
      ASSERT_EQ(clean.status, 0) << clean.errors;
      ASSERT_EQ(clean.errors, "");
      bulletins_[type] = {ReadFileBytes(dir_.path() / "BULL1.BBS"),
                          ReadFileBytes(dir_.path() / "BULL1.SCR")};
      checkpoints_[type] = clean.checkpoints;
      ExpectCleanState(std::to_string(type));
      Restore();
    }
    ASSERT_NE(bulletins_[1].bbs.find("There have been 14 New Users"), std::string::npos)
        << bulletins_[1].bbs;
    // Types 2 and 3 share the layout; only the order differs.
    ASSERT_NE(bulletins_[2].bbs, bulletins_[3].bbs);
  }

  // The board as it was before any run, the previous bulletins beside it, nothing else.
  void Restore() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    fs::create_directory(db_);
    bw::WriteFile(dir_.path() / "MAKEWILD.DAT", board_.makewild);
    bw::WriteFile(db_ / "ALLUSERS.DAT", board_.sound.dat);
    bw::WriteFile(db_ / "ALLUSERS.IX", board_.damaged_ix);
    bw::WriteFile(db_ / "ALLUSERS.DIA", board_.log);
    WriteFileBytes(dir_.path() / "BULL1.BBS", kOldBbs);
    WriteFileBytes(dir_.path() / "BULL1.SCR", kOldScr);
  }

  Outcome Run(int screen_type, const std::optional<Fault>& fault,
              const std::optional<Fault>& also = std::nullopt) {
    testing::FaultyFileSystem files(posix_);
    files.Attach(calls_);
    if (also) files.Add(*also);
    if (fault) files.Add(*fault);
    testing::FakeClock clock(platform::LocalDateTime{1991, 3, 15, 10, 0, 0, 0});
    testing::FakePause pause;
    testing::FakeRandom random;
    testing::CapturingConsoleDevice console;
    testing::CapturingConsoleDevice errors;
    platform::Platform platform{files, clock, pause, random, env_, console, errors};
    const std::vector<std::string> arguments = {std::to_string(screen_type), "BULL1"};
    Outcome outcome;
    outcome.status = driver::Run(arguments, platform);
    outcome.errors = errors.bytes();
    outcome.checkpoints = files.checkpoints();
    outcome.calls = files.calls();
    return outcome;
  }

  // After a complete run: the log replayed and the save file gone, the index sound, the data
  // file as built but for the settled bytes 16 to 20, nothing of the run left.
  void ExpectCleanState(const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(bw::ReadFile(db_ / "ALLUSERS.IX"), board_.sound.ix);
    ExpectDataFileKept();
    EXPECT_EQ(ListFilesIn(dir_.path()),
              (std::set<std::string>{"BOARD", "BULL1.BBS", "BULL1.SCR", "MAKEWILD.DAT"}));
    EXPECT_EQ(ListFilesIn(db_), (std::set<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX"}));
  }

  // Each of bytes 16 to 20 holds what was built or what the settled tail (K = 1 as 32 bits,
  // then 0) puts there: a write of the tail cut short leaves some of each. Every other byte is
  // as built.
  void ExpectDataFileKept() {
    std::vector<std::uint8_t> dat = bw::ReadFile(db_ / "ALLUSERS.DAT");
    ASSERT_EQ(dat.size(), board_.sound.dat.size());
    const std::array<std::uint8_t, 5> settled = {1, 0, 0, 0, 0};
    for (std::size_t i = 0; i < settled.size(); ++i) {
      const std::uint8_t byte = dat[16 + i];
      EXPECT_TRUE(byte == board_.sound.dat[16 + i] || byte == settled[i]) << "byte " << 16 + i;
      dat[16 + i] = board_.sound.dat[16 + i];
    }
    EXPECT_TRUE(dat == board_.sound.dat) << "the data file changed beyond bytes 16 to 20";
  }

  struct Bulletins {
    std::string bbs, scr;
  };

  // Checks one faulty run of `type` and the clean run after it. `first` is the failing call;
  // `from_on` makes every call after it fail too.
  void CheckFaultyRun(int type, const FailureKind& kind, std::size_t first, bool from_on) {
    const std::vector<Checkpoint>& clean = checkpoints_[type];
    const Checkpoint& call = clean[first - 1];
    SCOPED_TRACE(std::string(kind.what) + (from_on ? " from" : " at") + " call " +
                 std::to_string(first) + " of type " + std::to_string(type) + ": " +
                 OpName(call.op) + " " + call.name);
    Fault fault;
    fault.any_op = true;
    fault.first = static_cast<int>(first);
    fault.times = from_on ? 0 : 1;
    fault.error = kind.error;
    fault.half = kind.half;

    const std::size_t descriptors = OpenDescriptors();
    const Outcome run = Run(type, fault);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";

    // The statuses the failing calls allow, 0 always among them.
    std::set<int> allowed = {0};
    for (std::size_t i = first; i <= (from_on ? clean.size() : first); ++i) {
      const Checkpoint& c = clean[i - 1];
      if (kind.half && c.op != FaultOp::kRead && c.op != FaultOp::kWrite) continue;
      allowed.insert(FailureStatus(c));
    }
    // An unreadable configuration, reading a record, writing the work file or a bulletin is
    // never cured by going on: the run must say it failed. A read of the data file that belongs
    // to the read ahead is: its records are read again at their visits. So is a refused start
    // of a bulletin's writeback, a hint: the flush after it decides.
    const bool read_ahead = call.op == FaultOp::kRead && ReadsAhead(type, first);
    if (!from_on && !kind.half && first < PublicationOf(type) &&
        (NameIs(call.name, "MAKEWILD.DAT") ||
         (NameIs(call.name, "ALLUSERS.DAT") && call.op == FaultOp::kRead && !read_ahead) ||
         (NameIs(call.name, "JOINBUL3.DAT") && call.op != FaultOp::kRead) ||
         ((NameIs(call.name, "BULL1.BBS") || NameIs(call.name, "BULL1.SCR")) &&
          call.op != FaultOp::kWriteback))) {
      allowed.erase(0);
    }
    EXPECT_TRUE(allowed.count(run.status) == 1) << "exit status " << run.status << "\n"
                                                << run.errors;
    // The date order falls back on the scan's order when it cannot sort: types 2 and 3 then
    // list the same users in the same order.
    const bool fallback_allowed =
        type == 2 && (from_on || NameIs(call.name, "JOINBUL3.DAT") ||
                      NameIs(call.name, "JOINBUL3.$$$"));

    const std::string bbs = ReadFileBytes(dir_.path() / "BULL1.BBS");
    const std::string scr = ReadFileBytes(dir_.path() / "BULL1.SCR");
    const std::vector<std::uint8_t> ix = bw::ReadFile(db_ / "ALLUSERS.IX");
    const bool replayed = ix == board_.sound.ix;
    EXPECT_TRUE(replayed || ix == board_.damaged_ix) << "the index changed otherwise";
    const fs::path dia = db_ / "ALLUSERS.DIA";
    if (fs::exists(dia)) {
      const std::vector<std::uint8_t> save = bw::ReadFile(dia);
      EXPECT_TRUE(save == board_.log || save == std::vector<std::uint8_t>{0})
          << "the save file holds " << save.size() << " bytes";
      if (save.size() == 1) {
        EXPECT_TRUE(replayed) << "the log went without its replay";
      }
    } else {
      EXPECT_TRUE(replayed) << "the save file went without its replay";
    }
    ExpectDataFileKept();
    EXPECT_EQ(bw::ReadFile(dir_.path() / "MAKEWILD.DAT"), board_.makewild);

    if (run.status == 0) {
      // A date order that fell back on the scan's order says so, in one line; nothing else is
      // said by a complete run.
      const bool fell_back = run.errors.rfind("joinbul3: the date sort could not use ", 0) == 0;
      if (fell_back) {
        EXPECT_TRUE(fallback_allowed) << run.errors;
        EXPECT_EQ(Lines(run.errors).size(), 1u) << run.errors;
        EXPECT_TRUE(run.errors.ends_with("; the bulletins list the new users in index order\n"))
            << run.errors;
        EXPECT_TRUE(bbs == bulletins_[3].bbs && scr == bulletins_[3].scr) << bbs;
      } else {
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(bbs == bulletins_[type].bbs && scr == bulletins_[type].scr)
            << "a complete run published other bulletins:\n"
            << bbs;
      }
      EXPECT_FALSE(fs::exists(dia)) << "a complete run kept the save file";
      EXPECT_FALSE(fs::exists(dir_.path() / "ERROR.LOG"));
    } else {
      // Only where putting the first bulletin back failed too is it new, and the line says so.
      const bool first_is_new =
          run.errors.find("; the new BULL1.BBS is already in place, and the next run completes "
                          "the pair\n") != std::string::npos;
      EXPECT_EQ(bbs, first_is_new ? bulletins_[type].bbs : kOldBbs);
      EXPECT_EQ(scr, kOldScr);
      // The last line says what failed; lines before it only that ERROR.LOG could not be
      // written, which a single failing call cannot cause.
      std::vector<std::string> lines = Lines(run.errors);
      ASSERT_FALSE(lines.empty());
      const std::string& last = lines.back();
      EXPECT_EQ(last.rfind("joinbul3: ", 0), 0u) << last;
      EXPECT_TRUE(first_is_new || last.ends_with(kLeftAlone)) << last;
      // A failed write of the work file or a bulletin is told as what it was.
      if (!from_on && call.op == FaultOp::kWrite &&
          (NameIs(call.name, "JOINBUL3.DAT") || NameIs(call.name, "BULL1.BBS") ||
           NameIs(call.name, "BULL1.SCR"))) {
        EXPECT_NE(last.find(kind.reason), std::string::npos) << last;
      }
      lines.pop_back();
      if (!from_on) {
        EXPECT_TRUE(lines.empty()) << run.errors;
      }
      for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("joinbul3: cannot write ERROR.LOG", 0), 0u) << line;
      }
      ExpectErrorLog(run, from_on);
    }

    // Nothing of the run is left, but a scratch file whose deletion was the failing call.
    std::set<std::string> expected = {"BOARD", "BULL1.BBS", "BULL1.SCR", "MAKEWILD.DAT"};
    if (fs::exists(dir_.path() / "ERROR.LOG")) expected.insert("ERROR.LOG");
    // A pair left half put in place keeps what the next run needs to complete it.
    if (run.errors.find("is already in place") != std::string::npos) {
      expected.insert({".BULL1.BBS.joinbul3-old", ".BULL1.SCR.joinbul3-new"});
    }
    std::set<std::string> present = ListFilesIn(dir_.path());
    for (auto it = present.begin(); it != present.end();) {
      it = DeleteFailed(run, *it) ? present.erase(it) : std::next(it);
    }
    EXPECT_EQ(present, expected);
    std::set<std::string> database = {"ALLUSERS.DAT", "ALLUSERS.IX"};
    if (fs::exists(dia)) database.insert("ALLUSERS.DIA");
    EXPECT_EQ(ListFilesIn(db_), database);

    ExpectNothingHeld();

    // The next run, on what this one left, is right.
    const std::string error_log = fs::exists(dir_.path() / "ERROR.LOG")
                                      ? ReadFileBytes(dir_.path() / "ERROR.LOG")
                                      : std::string();
    const Outcome next = Run(type, std::nullopt);
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(next.errors, "");
    EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.BBS"), bulletins_[type].bbs);
    EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.SCR"), bulletins_[type].scr);
    if (!error_log.empty()) {
      EXPECT_EQ(ReadFileBytes(dir_.path() / "ERROR.LOG"), error_log);
      fs::remove(dir_.path() / "ERROR.LOG");
    }
    ExpectCleanState("the next run");
    Restore();
  }

  // A failed run that read the database in vain says so in ERROR.LOG, in one documented line;
  // one that failed on its own files writes nothing there.
  void ExpectErrorLog(const Outcome& run, bool from_on) {
    const fs::path path = dir_.path() / "ERROR.LOG";
    if (run.status != 2) {
      EXPECT_FALSE(fs::exists(path)) << "only the database's failures are logged";
      return;
    }
    if (from_on) return;  // the log's own calls fail too: it may be missing or cut short
    ASSERT_TRUE(fs::exists(path));
    const std::vector<std::string> lines = Lines(ReadFileBytes(path));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    bool documented = false;
    for (const char* message : {"Unable to open user database  IsamError = ",
                                "Unable to read user database  IsamError = ",
                                "Unreadable user records skipped: 1  IsamError = "}) {
      documented = documented || line.rfind(message, 0) == 0;
    }
    EXPECT_TRUE(documented) << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }

  // No lock of the run survives it: the work file and the bulletins can be taken again at once.
  // A work file left behind is put back as it was, for the next run to meet.
  void ExpectNothingHeld() {
    const fs::path work = dir_.path() / "JOINBUL3.DAT";
    const std::optional<std::string> left =
        fs::exists(work) ? std::optional<std::string>(ReadFileBytes(work)) : std::nullopt;
    platform::OpenResult scratch = posix_.CreateLockedScratch("JOINBUL3.DAT");
    EXPECT_EQ(scratch.error, OsError::kNone) << "the work file is still locked";
    if (scratch.file) {
      posix_.Delete("JOINBUL3.DAT");
      scratch.file->Close();
    }
    if (left) WriteFileBytes(work, *left);
    const fs::path lock = dir_.path() / ".BULL1.BBS.joinbul3-lock";
    if (fs::exists(lock)) {
      const int fd = ::open(lock.c_str(), O_RDWR);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &probe), 0) << "the bulletins are still being replaced";
      ::close(fd);
    }
  }

  // Whether call `number` of the clean run of `type` reads the data file for the read ahead.
  // The read ahead maps the data file first (a read of more than one record), then reads the
  // last record of each window apart; a record is read at its visit only where the read ahead
  // failed, which a clean run never meets. So every read of the data file from its first map
  // on belongs to the read ahead.
  bool ReadsAhead(int type, std::size_t number) const {
    const std::vector<Checkpoint>& clean = checkpoints_.at(type);
    if (!NameIs(clean[number - 1].name, "ALLUSERS.DAT")) return false;
    for (std::size_t i = 0; i < number; ++i) {
      if (clean[i].op == FaultOp::kRead && NameIs(clean[i].name, "ALLUSERS.DAT") &&
          clean[i].length > isam::ExpectedUserRecordLength(1)) {
        return true;
      }
    }
    return false;
  }

  // The first checkpoint after the publication of the bulletins: the rename of the .SCR into
  // its place.
  std::size_t PublicationOf(int type) const {
    const std::vector<Checkpoint>& clean = checkpoints_.at(type);
    for (std::size_t i = 0; i < clean.size(); ++i) {
      if (clean[i].op == FaultOp::kRename && NameIs(clean[i].name, "BULL1.SCR")) return i + 2;
    }
    return clean.size() + 1;
  }

  // A name the run tried to remove, in vain: a scratch file, or a name it left beside the
  // bulletins.
  static bool DeleteFailed(const Outcome& run, std::string_view name) {
    return std::any_of(run.calls.begin(), run.calls.end(), [&](const testing::FileCall& c) {
      return (c.op == FaultOp::kDelete || c.op == FaultOp::kUnlink) && NameIs(c.name, name) &&
             c.result != OsError::kNone;
    });
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
  }

  static std::string OpName(FaultOp op) {
    static const char* const kNames[] = {"open",  "create",   "delete", "rename", "read",
                                         "write", "lock",     "unlock", "size",   "truncate",
                                         "flush", "close",    "link",   "unlink", "writeback"};
    return kNames[static_cast<std::size_t>(op)];
  }

  void LoopOver(int type) {
    const std::size_t calls = checkpoints_[type].size();
    for (const FailureKind& kind : kKinds) {
      for (std::size_t n = 1; n <= calls; ++n) {
        const Checkpoint& call = checkpoints_[type][n - 1];
        const bool transfer = call.op == FaultOp::kRead || call.op == FaultOp::kWrite;
        for (const bool from_on : {false, true}) {
          if (kind.half && !from_on && !transfer) continue;  // no transfer to cut
          CheckFaultyRun(type, kind, n, from_on);
          if (HasFatalFailure()) return;
        }
      }
    }
  }

  Board board_;
  testing::ScopedTempDir dir_{ScratchParent()};
  testing::ScopedCurrentDir cwd_{dir_.path()};
  const fs::path db_ = dir_.path() / "BOARD";
  testing::FakeEnvironment env_;
  testing::FaultySystemCalls calls_;
  platform::PosixFileSystem posix_{env_, nullptr, calls_};
  std::map<int, Bulletins> bulletins_;
  std::map<int, std::vector<Checkpoint>> checkpoints_;
};

// A publication whose second rename always fails puts the first bulletin back: every call of
// that publication and of its way back fails in turn (once, and from there on). The run ends 3
// with the old pair, or, where the way back failed too, says that the .BBS is new; the next
// clean run completes the pair and leaves nothing behind.
TEST_F(FaultLoop, EveryCallOfAPublicationThatPutsTheFirstBack) {
  const int type = 1;
  Fault second_rename;
  second_rename.op = FaultOp::kRename;
  second_rename.name = "BULL1.SCR";
  second_rename.times = 0;
  second_rename.error = OsError::kIoError;
  const Outcome base = Run(type, std::nullopt, second_rename);
  ASSERT_EQ(base.status, 3) << base.errors;
  ASSERT_TRUE(base.errors.ends_with(kLeftAlone + std::string("\n"))) << base.errors;
  Restore();
  std::size_t start = 0;
  while (start < base.checkpoints.size() && !(base.checkpoints[start].op == FaultOp::kFlush &&
                                              NameIs(base.checkpoints[start].name, "BULL1.BBS"))) {
    ++start;
  }
  ASSERT_LT(start, base.checkpoints.size());
  int rounds = 0;
  for (const FailureKind& kind : kKinds) {
    if (kind.half) continue;  // a publication transfers nothing
    for (std::size_t n = start + 1; n <= base.checkpoints.size(); ++n) {
      for (const bool from_on : {false, true}) {
        const Checkpoint& call = base.checkpoints[n - 1];
        SCOPED_TRACE(std::string(kind.what) + (from_on ? " from" : " at") + " call " +
                     std::to_string(n) + ": " + OpName(call.op) + " " + call.name);
        Fault fault;
        fault.any_op = true;
        fault.first = static_cast<int>(n);
        fault.times = from_on ? 0 : 1;
        fault.error = kind.error;
        const std::size_t descriptors = OpenDescriptors();
        const Outcome run = Run(type, fault, second_rename);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        EXPECT_EQ(run.status, 3) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_EQ(lines.size(), 1u) << run.errors;
        const bool first_is_new =
            lines[0].ends_with("; the new BULL1.BBS is already in place, and the next run "
                               "completes the pair");
        EXPECT_TRUE(first_is_new || lines[0].ends_with(kLeftAlone)) << lines[0];
        EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.BBS"),
                  first_is_new ? bulletins_[type].bbs : kOldBbs);
        EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.SCR"), kOldScr);
        ExpectNothingHeld();
        const Outcome next = Run(type, std::nullopt);
        EXPECT_EQ(next.status, 0) << next.errors;
        EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.BBS"), bulletins_[type].bbs);
        EXPECT_EQ(ReadFileBytes(dir_.path() / "BULL1.SCR"), bulletins_[type].scr);
        ExpectCleanState("the next run");
        Restore();
        ++rounds;
        if (HasFatalFailure()) return;
      }
    }
  }
  std::printf("[ faults   ] %d runs failing a call of a publication that puts the .BBS back\n",
              rounds);
}

TEST_F(FaultLoop, EveryCallOfAThreePerLineRun) { LoopOver(1); }

TEST_F(FaultLoop, EveryCallOfADateOrderRun) { LoopOver(2); }

}  // namespace
}  // namespace joinbul3::driver
