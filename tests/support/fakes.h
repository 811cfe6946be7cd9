#pragma once
// Test doubles for the platform services: a settable clock, a pause that only records, scripted
// random numbers, an environment from a map, a console that captures its bytes, and a file system
// wrapper that injects faults (failed opens, short reads, I/O errors, refused locks).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/pause.h"
#include "platform/random_source.h"
#include "platform/system_calls.h"

namespace joinbul3::testing {

class FakeClock : public platform::Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(const platform::LocalDateTime& now) : now_(now) {}
  void Set(const platform::LocalDateTime& now) { now_ = now; }
  platform::LocalDateTime Now() override { return now_; }

 private:
  platform::LocalDateTime now_{1991, 3, 15, 10, 0, 0, 0};
};

// Returns at once; remembers every requested pause in order.
class FakePause : public platform::Pause {
 public:
  void Milliseconds(unsigned milliseconds) override { requests_.push_back(milliseconds); }
  const std::vector<unsigned>& requests() const { return requests_; }
  unsigned long long total_milliseconds() const;

 private:
  std::vector<unsigned> requests_;
};

// Returns the scripted values in order, starting over after the last one; a value not below the
// requested bound is reduced modulo the bound, so the result always keeps the contract. Every
// bound asked for is recorded.
class FakeRandom : public platform::RandomSource {
 public:
  explicit FakeRandom(std::uint32_t fixed = 0) : script_{fixed} {}
  explicit FakeRandom(std::vector<std::uint32_t> script);
  std::uint32_t Below(std::uint32_t n) override;
  const std::vector<std::uint32_t>& bounds() const { return bounds_; }

 private:
  std::vector<std::uint32_t> script_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> bounds_;
};

class FakeEnvironment : public platform::Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void Unset(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> Get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// Collects everything written. bytes() is all that was written, flushed() the part that a Flush
// has pushed out so far.
class CapturingConsoleDevice : public platform::ConsoleDevice {
 public:
  void Write(std::string_view bytes) override { bytes_.append(bytes); }
  void Flush() override {
    flushed_size_ = bytes_.size();
    ++flush_count_;
  }
  bool IsTerminal() const override { return terminal_; }
  std::optional<platform::TerminalSize> Size() const override { return size_; }

  void SetTerminal(bool terminal) { terminal_ = terminal; }
  void SetSize(std::optional<platform::TerminalSize> size) { size_ = size; }
  const std::string& bytes() const { return bytes_; }
  std::string flushed() const { return bytes_.substr(0, flushed_size_); }
  int flush_count() const { return flush_count_; }
  void Clear() {
    bytes_.clear();
    flushed_size_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t flushed_size_ = 0;
  int flush_count_ = 0;
  bool terminal_ = false;
  std::optional<platform::TerminalSize> size_;
};

// The operations a fault can hit. kRead covers ReadAt, Read and MapForReading (the map of a range
// is a read of it: a transferring fault shortens the view, an error fails the map), kWrite covers
// WriteAt and Write. The system calls of a host file system given a FaultySystemCalls table count
// too: linkat is kLink, renameat kRename, unlinkat kUnlink, fdatasync and a directory's fsync
// kFlush, the start of a file's writeback (sync_file_range) kWriteback.
enum class FaultOp : std::uint8_t {
  kOpen, kCreate, kDelete, kRename, kRead, kWrite, kLock, kUnlock, kSize, kTruncate, kFlush, kClose,
  kLink, kUnlink, kWriteback,
};

// One injected fault (fill the fields one by one: GCC warns about designated initializers that
// leave members out). It watches the calls of its operation on files whose name matches and
// fires on the matching calls number `first` to `first + times - 1` (counted from 1 by this
// fault alone); `times` 0 means every matching call from `first` on.
struct Fault {
  FaultOp op = FaultOp::kRead;
  // The last component of the DOS name, compared after UpcaseText ("allusers.dat" matches
  // "C:\WC30\ALLUSERS.DAT"). Empty: every file.
  std::string name;
  int first = 1;
  int times = 1;
  // Only calls at this offset (reads and writes: the start of the transfer; locks: the start of
  // the region). Empty: any offset.
  std::optional<std::uint64_t> offset;
  // Reads and writes: only those of at least this many bytes (a read ahead of many records, say).
  std::size_t least_length = 0;
  // What the call reports. kNone with `max_count` set is a plain short transfer.
  platform::OsError error = platform::OsError::kOther;
  // Reads and writes: transfer at most this many bytes (really, through the wrapped file) before
  // reporting. Empty: transfer nothing.
  std::optional<std::size_t> max_count;
  // Opens only: only those asking for this access. Empty: any.
  std::optional<platform::Access> access;
  // Reads and writes: transfer the first half of what was asked (rounded down) before reporting,
  // in place of max_count; so a fault from a call on shortens every transfer after it.
  bool half = false;
  // Watches every call, whatever `op` says, so that `first` counts all calls the file system
  // and its files see (see checkpoints()). A transferring fault (max_count or half) then fires
  // only on reads and writes; the other calls still count.
  bool any_op = false;
  // Run when the fault fires, in place of failing the call, which then goes on as it would:
  // before it, or after it when `after` is set (a map: once the view is made, before the caller
  // reads from it). For changing the files at that very moment.
  std::function<void()> action;
  bool after = false;
};

// A place where a fault could have fired: one per call, except that a call made of several
// steps (a locked scratch file: create, lock; a replacement: create and lock per member; a
// publication: a flush per member) has one per step.
struct Checkpoint {
  FaultOp op;
  std::string name;          // the DOS name of the file
  std::uint64_t length = 0;  // bytes asked for by a read or write
};

// One call seen by FaultyFileSystem or one of its files, for tests that check what was done.
struct FileCall {
  FaultOp op;
  std::string name;          // the DOS name as passed to Open/Create/Delete
  std::uint64_t offset = 0;  // reads, writes, locks
  std::uint64_t length = 0;  // bytes asked for, or the lock length
  platform::OsError result = platform::OsError::kNone;
  bool shared = false;  // a shared lock (LockRegionShared)
};

class FaultySystemCalls;

// Wraps a real (or any) file system and injects the faults it is given; everything else passes
// through. The files it hands out may outlive it. Scratch files count as creates (a locked one
// also takes kLock faults, kLockViolation standing for another holder); a replacement's members
// take kCreate faults when it begins, their files take the faults of their names, and its first
// member takes kLock faults when it is published (another process publishing the group). The
// steps of the publication itself (the flushes, links, renames and removals of the real one)
// are reached through a FaultySystemCalls table that the wrapped file system was given and this
// one is attached to.
class FaultyFileSystem : public platform::FileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& inner);
  ~FaultyFileSystem() override;

  void Add(const Fault& fault);
  void ClearFaults();
  // From now on the calls made through `calls` are checked against the faults of this file
  // system, recorded among its calls and counted among its checkpoints (until it is destroyed
  // or another one is attached).
  void Attach(FaultySystemCalls& calls);
  // Runs `action` when a replacement is about to put its members in place (after its flush
  // faults): for changing the files under it at that moment.
  void BeforePublish(std::function<void()> action);

  // Shorthands for the usual cases.
  void FailOpen(std::string_view name, platform::OsError error);
  void FailCreate(std::string_view name, platform::OsError error);
  void FailDelete(std::string_view name, platform::OsError error);
  // The nth read of the file delivers at most `count` bytes and no error.
  void ShortRead(std::string_view name, int nth, std::size_t count);
  // The nth read of the file delivers nothing and reports `error`.
  void FailRead(std::string_view name, int nth, platform::OsError error);
  void FailWrite(std::string_view name, int nth, platform::OsError error);
  // The next `times` lock requests on the file (0: all of them) are refused with kLockViolation.
  void RefuseLock(std::string_view name, int times = 0);

  const std::vector<FileCall>& calls() const;
  // Every checkpoint met so far, in order: the N-th of a run is what an any_op fault with
  // first = N hits.
  const std::vector<Checkpoint>& checkpoints() const;
  // How many calls of `op` on files matching `name` (empty: any) were made, from the call
  // numbered `from` (0: the first; calls().size() marks where the next one will be).
  int CountCalls(FaultOp op, std::string_view name = {}, std::size_t from = 0) const;

  platform::OpenResult Open(std::string_view dos_name, platform::Access access,
                            platform::Sharing sharing) override;
  platform::OpenResult CreateNew(std::string_view dos_name) override;
  // Matched and recorded as kOpen.
  platform::OpenResult OpenForAppend(std::string_view dos_name, bool& created) override;
  platform::OsError Delete(std::string_view dos_name) override;
  // Matched and recorded under the source name.
  platform::OsError Rename(std::string_view from_dos_name, std::string_view to_dos_name) override;
  platform::OpenResult CreateScratch(std::string_view dos_name) override;
  platform::OpenResult CreateLockedScratch(std::string_view dos_name) override;
  // Matched and recorded as kCreate of kAnonymousScratch.
  platform::OpenResult CreateAnonymousScratch() override;
  static constexpr std::string_view kAnonymousScratch = "(temporary)";
  platform::ReplacementResult BeginReplacement(std::span<const std::string> dos_names) override;
  std::string HostPath(std::string_view dos_name) override;
  platform::Culprit Explain(std::string_view dos_name, platform::OsError error) override;

  struct State;

 private:
  platform::FileSystem& inner_;
  std::shared_ptr<State> state_;
  FaultySystemCalls* attached_ = nullptr;
};

// A table of system calls for a host file system (PosixFileSystem) whose calls a FaultyFileSystem
// checks once attached: a fault that fires makes the call fail with the errno of its error
// without making it. Unattached, every call is made as it is.
class FaultySystemCalls : public platform::SystemCalls {
 public:
  int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) override;
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int UnlinkAt(int dir, const char* name, int flags) override;
  int StartWriteback(int fd, off_t offset, off_t length, const char* name) override;
  int SyncData(int fd, const char* name) override;
  int SyncDirectory(int fd, const char* name) override;

 private:
  friend class FaultyFileSystem;
  // Checks and records the call; true (errno set) when a fault fires.
  bool Fails(FaultOp op, const char* name);
  std::weak_ptr<FaultyFileSystem::State> state_;
};

// The errno a system call would give for `error`.
int ErrnoFor(platform::OsError error);

// A fault of `op` on the file or name `name` that fires once, on its first call, with `error`.
Fault FaultOn(FaultOp op, std::string_view name, platform::OsError error);

// Writes all of `text` at the file's position; false when it did not.
bool WriteText(platform::File& file, std::string_view text);

// A replacement of `names` in `files` with `texts` written to its members, not yet published
// (null, with a test failure, where it could not be begun).
std::unique_ptr<platform::Replacement> WrittenReplacement(
    platform::FileSystem& files, std::span<const std::string> names,
    std::initializer_list<std::string_view> texts);

// True when the last component of `dos_name` equals `name` after UpcaseText.
bool DosNameMatches(std::string_view dos_name, std::string_view name);

}  // namespace joinbul3::testing
