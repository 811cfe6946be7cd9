/*
 * Test doubles for pauses, random numbers, the environment, and above all a file system and system
 * calls that fail on request. A call through FaultyFileSystem, or through a file it handed out,
 * first asks State::Check whether a planned fault applies, then returns the fault's error or goes
 * on to the wrapped object, and finally goes into the log with State::Record. Files, replacements
 * and the file system share one State, so faults count calls across them in the order they happen.
 * FaultySystemCalls joins the same State through Attach and fails calls by setting errno.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <utility>

#include "util/text.h"

namespace joinbul3::testing {

using platform::Access;
using platform::File;
using platform::IoResult;
using platform::OpenResult;
using platform::OsError;
using platform::Sharing;
using platform::SizeResult;

// The 0ULL start value makes the sum run in unsigned long long; a plain 0 would add up in int.
unsigned long long FakePause::total_milliseconds() const {
  return std::accumulate(requests_.begin(), requests_.end(), 0ULL);
}

FakeRandom::FakeRandom(std::vector<std::uint32_t> script) : script_(std::move(script)) {
  // Below indexes the script and takes a remainder by its size, so it must hold at least one
  // value.
  if (script_.empty()) script_.push_back(0);
}

// The script repeats from its start when used up, and each value is reduced to the range asked
// for: with the script 5, 10, three calls of Below(4) give 1, 2 and 1. A bound of 0 gives 0 but
// still uses up a value and is still noted in bounds_.
std::uint32_t FakeRandom::Below(std::uint32_t n) {
  bounds_.push_back(n);
  const std::uint32_t value = script_[next_];
  next_ = (next_ + 1) % script_.size();
  return n == 0 ? 0 : value % n;
}

std::optional<std::string> FakeEnvironment::Get(std::string_view name) const {
  auto it = vars_.find(name);
  // An unset variable gives nullopt, which keeps it distinct from one set to an empty text.
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

// Only `dos_name` is cut after its last backslash, slash or colon, so `name` must be a bare file
// name: "C:\DATA\A.TXT" and "C:A.TXT" both match "a.txt", but a `name` with a path matches
// nothing.
bool DosNameMatches(std::string_view dos_name, std::string_view name) {
  const std::size_t cut = dos_name.find_last_of("\\/:");
  const std::string_view last = cut == std::string_view::npos ? dos_name : dos_name.substr(cut + 1);
  return UpcaseText(last) == UpcaseText(name);
}

// Held by shared pointer in the file system, its files and its replacements, so a file that
// outlives the file system can still check faults and record calls.
struct FaultyFileSystem::State {
  struct Slot {
    Fault fault;
    // Counts the calls that passed this fault's own filters, not the calls in total.
    int seen = 0;
  };
  std::vector<Slot> faults;
  std::vector<FileCall> calls;
  std::vector<Checkpoint> checkpoints;
  std::function<void()> before_publish;

  // Counts the call against every fault that watches it; returns the first one that fires.
  // `length` is the size of a transfer, for the checkpoint.
  std::optional<Fault> Check(FaultOp op, std::string_view dos_name, std::uint64_t offset,
                             std::optional<Access> access = std::nullopt,
                             std::uint64_t length = 0) {
    // Noted before any fault is looked at, so a call that is then refused has its checkpoint too.
    // An operation that checks several ops leaves one for each.
    checkpoints.push_back(Checkpoint{op, std::string(dos_name), length});
    const bool transfer = op == FaultOp::kRead || op == FaultOp::kWrite;
    std::optional<Fault> fired;
    for (Slot& slot : faults) {
      const Fault& f = slot.fault;
      if (!f.any_op && f.op != op) continue;
      // An empty name watches every file.
      if (!f.name.empty() && !DosNameMatches(dos_name, f.name)) continue;
      if (f.offset && *f.offset != offset) continue;
      // Calls that are not transfers pass a length of 0, so a fault with a least length above 0
      // skips them.
      if (length < f.least_length) continue;
      // A call that states no access is not filtered by access.
      if (f.access && access && *f.access != *access) continue;
      // The counter goes up even when an earlier fault has already fired for this call, so each
      // fault keeps its own true count.
      const int n = ++slot.seen;
      // A fault on any op that only shortens transfers has nothing to shorten in an open or a
      // delete. Such calls still count towards `first`, but it does not fire on them.
      const bool transfers_only = f.any_op && (f.half || f.max_count);
      // The window starts at `first` and lasts `times` calls, without end when `times` is 0. With
      // first = 2 and times = 3 it covers the second, third and fourth matching calls.
      const bool fires = n >= f.first && (f.times == 0 || n < f.first + f.times) &&
                         (transfer || !transfers_only);
      if (fires && !fired) fired = f;
    }
    return fired;
  }

  void Record(FaultOp op, std::string_view name, std::uint64_t offset, std::uint64_t length,
              OsError result) {
    // `length` is what the caller asked for; a shortened transfer is not logged with its smaller
    // count.
    calls.push_back(FileCall{op, std::string(name), offset, length, result});
  }
};

namespace {

using State = FaultyFileSystem::State;

// The call, with the action of the fault that fired (if any) before or after it.
template <typename Op>
auto Acted(const std::optional<Fault>& f, Op&& perform) {
  if (f && f->action && !f->after) f->action();
  auto result = perform();
  if (f && f->action && f->after) f->action();
  return result;
}

// Wraps one file and sends its operations through the shared State under a fixed name, by which
// faults find it.
class FaultyFile : public File {
 public:
  // owned_ is declared before inner_, so it already holds the file when inner_ takes the pointer
  // from it. `inner` itself is empty by then.
  FaultyFile(std::unique_ptr<File> inner, std::string name, std::shared_ptr<State> state)
      : owned_(std::move(inner)),
        inner_(owned_.get()),
        name_(std::move(name)),
        state_(std::move(state)) {}
  // Over a file that someone else owns (a member of a replacement).
  FaultyFile(File& inner, std::string name, std::shared_ptr<State> state)
      : inner_(&inner), name_(std::move(name)), state_(std::move(state)) {}

  IoResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
    // The real read is passed as a function of a byte count, so that Transfer can carry out only
    // the first part of the request.
    return Transfer(FaultOp::kRead, offset, dest.size(), [&](std::size_t n) {
      return inner_->ReadAt(offset, dest.first(n));
    });
  }
  IoResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> src) override {
    return Transfer(FaultOp::kWrite, offset, src.size(), [&](std::size_t n) {
      return inner_->WriteAt(offset, src.first(n));
    });
  }
  // Moving or asking the position is neither checked nor recorded, so it does not shift the count
  // of any fault.
  void Seek(std::uint64_t offset) override { inner_->Seek(offset); }
  std::uint64_t Position() const override { return inner_->Position(); }
  IoResult Read(std::span<std::uint8_t> dest) override {
    // The position is taken before the transfer moves it, so faults and log see the offset where
    // the read starts, just as with ReadAt.
    return Transfer(FaultOp::kRead, inner_->Position(), dest.size(),
                    [&](std::size_t n) { return inner_->Read(dest.first(n)); });
  }
  IoResult Write(std::span<const std::uint8_t> src) override {
    return Transfer(FaultOp::kWrite, inner_->Position(), src.size(),
                    [&](std::size_t n) { return inner_->Write(src.first(n)); });
  }

  SizeResult Size() override {
    std::optional<Fault> f = state_->Check(FaultOp::kSize, name_, 0);
    if (f && !f->action) {
      state_->Record(FaultOp::kSize, name_, 0, 0, f->error);
      return SizeResult{0, f->error};
    }
    SizeResult r = Acted(f, [&] { return inner_->Size(); });
    state_->Record(FaultOp::kSize, name_, 0, 0, r.error);
    return r;
  }
  platform::MapResult MapForReading(std::uint64_t offset, std::size_t length) override {
    platform::MapResult result;
    std::optional<Fault> f = state_->Check(FaultOp::kRead, name_, offset, std::nullopt, length);
    if (f && !f->action) {
      // With neither `half` nor `max_count` set this is 0.
      const std::size_t allowed = f->half ? length / 2 : std::min(length, f->max_count.value_or(0));
      // An error fault gives no mapping at all, while a fault without an error maps only the
      // allowed front part. Mapping counts as kRead, so the nth read of a file includes its
      // mappings.
      if (f->error != OsError::kNone) {
        result.error = f->error;
      } else {
        result = inner_->MapForReading(offset, allowed);
      }
    } else {
      result = Acted(f, [&] { return inner_->MapForReading(offset, length); });
    }
    state_->Record(FaultOp::kRead, name_, offset, length, result.error);
    return result;
  }
  OsError Truncate(std::uint64_t length) override {
    // The new length takes the place of the offset, both in the log and for faults limited to an
    // offset.
    return Simple(FaultOp::kTruncate, length, 0, [&] { return inner_->Truncate(length); });
  }
  OsError Flush() override {
    return Simple(FaultOp::kFlush, 0, 0, [&] { return inner_->Flush(); });
  }
  OsError LockRegion(std::uint64_t offset, std::uint64_t length) override {
    return Simple(FaultOp::kLock, offset, length,
                  [&] { return inner_->LockRegion(offset, length); });
  }
  // Refused by the faults of kLock too; recorded with `shared` set.
  OsError LockRegionShared(std::uint64_t offset, std::uint64_t length) override {
    const OsError result = Simple(FaultOp::kLock, offset, length,
                                  [&] { return inner_->LockRegionShared(offset, length); });
    // Simple has just appended this call as its last step, so the last entry is the right one to
    // mark. Recording anything in between would mark the wrong call.
    state_->calls.back().shared = true;
    return result;
  }
  OsError UnlockRegion(std::uint64_t offset, std::uint64_t length) override {
    return Simple(FaultOp::kUnlock, offset, length,
                  [&] { return inner_->UnlockRegion(offset, length); });
  }
  OsError Close() override {
    // A failed close still closes: the wrapped file is closed either way.
    const OsError real = inner_->Close();
    if (auto f = state_->Check(FaultOp::kClose, name_, 0)) {
      state_->Record(FaultOp::kClose, name_, 0, 0, f->error);
      return f->error;
    }
    state_->Record(FaultOp::kClose, name_, 0, 0, real);
    return real;
  }

 private:
  // A fired fault lets through half of the request, or up to max_count bytes, or nothing if
  // neither is set, and then reports its error. With half set, a write of 100 bytes puts 50 in the
  // file before it fails. With the error kNone the result is a short transfer that counts as
  // successful.
  template <typename Op>
  IoResult Transfer(FaultOp op, std::uint64_t offset, std::size_t asked, Op&& perform) {
    IoResult result;
    std::optional<Fault> f = state_->Check(op, name_, offset, std::nullopt, asked);
    if (f && !f->action) {
      const std::size_t allowed = f->half ? asked / 2 : std::min(asked, f->max_count.value_or(0));
      if (allowed > 0) result = perform(allowed);
      // If the partial transfer itself fails, its real error is kept.
      if (result.ok()) result.error = f->error;
    } else {
      result = Acted(f, [&] { return perform(asked); });
    }
    state_->Record(op, name_, offset, asked, result.error);
    return result;
  }

  // For operations that move no data: a fault either replaces the call completely or runs its
  // action around it. No length is passed to Check, so least_length sees 0 even for locks.
  template <typename Op>
  OsError Simple(FaultOp op, std::uint64_t offset, std::uint64_t length, Op&& perform) {
    OsError result;
    std::optional<Fault> f = state_->Check(op, name_, offset);
    if (f && !f->action) {
      result = f->error;
    } else {
      result = Acted(f, perform);
    }
    state_->Record(op, name_, offset, length, result);
    return result;
  }

  // Empty when the file belongs to a replacement; inner_ is then only borrowed.
  std::unique_ptr<File> owned_;
  File* inner_;
  std::string name_;
  std::shared_ptr<State> state_;
};

// A replacement whose members' files take the faults of their names, and whose publication is
// refused (another process publishing the group) when a kLock fault fires for its first member.
class FaultyReplacement : public platform::Replacement {
 public:
  FaultyReplacement(std::unique_ptr<platform::Replacement> inner, std::vector<std::string> names,
                    std::shared_ptr<State> state)
      : inner_(std::move(inner)), names_(std::move(names)), state_(std::move(state)) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // The members are used here rather than the parameters, which have been moved from. Each
      // wrapper borrows a file that inner_ owns.
      files_.push_back(std::make_unique<FaultyFile>(inner_->file(i), names_[i], state_));
    }
  }
  std::size_t size() const override { return inner_->size(); }
  // After a refusal the wrapped replacement was not asked to publish, so these three answer as if
  // nothing was placed and nobody is known to hold the lock.
  std::size_t placed() const override { return refused_ ? 0 : inner_->placed(); }
  long lock_holder() const override { return refused_ ? 0 : inner_->lock_holder(); }
  platform::Culprit culprit() const override {
    return refused_ ? platform::Culprit{} : inner_->culprit();
  }
  File& file(std::size_t member) override { return *files_[member]; }
  OsError Publish(std::size_t& failed) override {
    // Cleared on each try, so that a publication that succeeds after a refused one reports the
    // results of the wrapped replacement again.
    refused_ = false;
    if (!names_.empty()) {
      if (auto f = state_->Check(FaultOp::kLock, names_.front(), 0)) {
        state_->Record(FaultOp::kLock, names_.front(), 0, 0, f->error);
        refused_ = true;
        // The first member stands for the whole group, as its name is the one the fault was
        // checked against.
        failed = 0;
        return f->error;
      }
    }
    // Runs after the refusal check and directly before the real publication, so a refused try does
    // not trigger it.
    if (state_->before_publish) state_->before_publish();
    return inner_->Publish(failed);
  }

 private:
  std::unique_ptr<platform::Replacement> inner_;
  std::vector<std::string> names_;
  std::shared_ptr<State> state_;
  // Declared after inner_ and so destroyed before it, which keeps the borrowed files alive as long
  // as their wrappers.
  std::vector<std::unique_ptr<FaultyFile>> files_;
  bool refused_ = false;
};

// An open or create of the inner file system, unless a fault of one of `ops` fires for `name`
// first (each checked in turn, so each counts the call). The call is recorded under the op
// that fired, else under the first of `ops`; a file it gives takes the faults of `name`.
template <typename Perform>
OpenResult OpenWithFaults(const std::shared_ptr<State>& state,
                          std::initializer_list<FaultOp> ops, std::string_view name,
                          std::optional<Access> access, Perform&& perform) {
  // A fault on a later op also refuses the call before the inner file system is touched, so a
  // refused lock leaves no file behind.
  for (const FaultOp op : ops) {
    if (auto f = state->Check(op, name, 0, access)) {
      state->Record(op, name, 0, 0, f->error);
      return OpenResult{nullptr, f->error};
    }
  }
  OpenResult r = perform();
  state->Record(*ops.begin(), name, 0, 0, r.error);
  if (r.file) r.file = std::make_unique<FaultyFile>(std::move(r.file), std::string(name), state);
  return r;
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(platform::FileSystem& inner)
    : inner_(inner), state_(std::make_shared<State>()) {}

void FaultyFileSystem::BeforePublish(std::function<void()> action) {
  // There is one such action at a time; a second call replaces the first.
  state_->before_publish = std::move(action);
}

FaultyFileSystem::~FaultyFileSystem() = default;

// Counting starts here at 0, so the nth call of a fault means the nth since it was added.
void FaultyFileSystem::Add(const Fault& fault) { state_->faults.push_back({fault, 0}); }

// The recorded calls and checkpoints stay.
void FaultyFileSystem::ClearFaults() { state_->faults.clear(); }

namespace {

Fault MakeFault(FaultOp op, std::string_view name, OsError error) {
  Fault f;
  f.op = op;
  f.name = std::string(name);
  f.error = error;
  return f;
}

}  // namespace

Fault FaultOn(FaultOp op, std::string_view name, OsError error) { return MakeFault(op, name, error); }

bool WriteText(File& file, std::string_view text) {
  const IoResult written = file.Write(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // A short write can come back without an error, so the count is checked as well.
  return written.ok() && written.count == text.size();
}

// Writes each text into the member at the same position and leaves the publishing to the caller.
// There must be no more texts than names; with fewer, the remaining members are not written.
std::unique_ptr<platform::Replacement> WrittenReplacement(
    platform::FileSystem& files, std::span<const std::string> names,
    std::initializer_list<std::string_view> texts) {
  platform::ReplacementResult begun = files.BeginReplacement(names);
  EXPECT_EQ(begun.error, OsError::kNone);
  // This function returns a value, so the fatal ASSERT macros cannot be used; a failed start is
  // reported by the EXPECT above and gives null.
  if (!begun.replacement) return nullptr;
  std::size_t member = 0;
  for (const std::string_view text : texts) {
    EXPECT_TRUE(WriteText(begun.replacement->file(member++), text));
  }
  return std::move(begun.replacement);
}

void FaultyFileSystem::FailOpen(std::string_view name, OsError error) {
  Fault f = MakeFault(FaultOp::kOpen, name, error);
  // A `times` of 0 makes the failure lasting, until ClearFaults.
  f.times = 0;
  Add(f);
}

void FaultyFileSystem::FailCreate(std::string_view name, OsError error) {
  Fault f = MakeFault(FaultOp::kCreate, name, error);
  f.times = 0;
  Add(f);
}

void FaultyFileSystem::FailDelete(std::string_view name, OsError error) {
  Fault f = MakeFault(FaultOp::kDelete, name, error);
  f.times = 0;
  Add(f);
}

void FaultyFileSystem::ShortRead(std::string_view name, int nth, std::size_t count) {
  // The error kNone makes the read a success with too few bytes: ShortRead(name, 2, 10) lets the
  // second read of that file deliver at most 10.
  Fault f = MakeFault(FaultOp::kRead, name, OsError::kNone);
  f.first = nth;
  f.max_count = count;
  Add(f);
}

void FaultyFileSystem::FailRead(std::string_view name, int nth, OsError error) {
  // No max_count is set, so the failing read delivers no bytes at all.
  Fault f = MakeFault(FaultOp::kRead, name, error);
  f.first = nth;
  Add(f);
}

void FaultyFileSystem::FailWrite(std::string_view name, int nth, OsError error) {
  Fault f = MakeFault(FaultOp::kWrite, name, error);
  f.first = nth;
  Add(f);
}

void FaultyFileSystem::RefuseLock(std::string_view name, int times) {
  // The same fault also refuses a replacement whose first member has this name, and the creation
  // of a locked scratch file. With `times` at 0 the refusal does not end.
  Fault f = MakeFault(FaultOp::kLock, name, OsError::kLockViolation);
  f.times = times;
  Add(f);
}

// This is the live log, not a copy: it grows with later calls, which can also invalidate iterators
// into it.
const std::vector<FileCall>& FaultyFileSystem::calls() const { return state_->calls; }

const std::vector<Checkpoint>& FaultyFileSystem::checkpoints() const {
  return state_->checkpoints;
}

// `from` skips the calls already in the log at some earlier point, so a test can count just those
// of its second half. A value beyond the end is cut to the size and gives 0; an empty name counts
// every file.
int FaultyFileSystem::CountCalls(FaultOp op, std::string_view name, std::size_t from) const {
  const auto first = state_->calls.begin() +
                     static_cast<std::ptrdiff_t>(std::min(from, state_->calls.size()));
  return static_cast<int>(std::count_if(
      first, state_->calls.end(), [&](const FileCall& c) {
        return c.op == op && (name.empty() || DosNameMatches(c.name, name));
      }));
}

OpenResult FaultyFileSystem::Open(std::string_view dos_name, Access access, Sharing sharing) {
  return OpenWithFaults(state_, {FaultOp::kOpen}, dos_name, access,
                        [&] { return inner_.Open(dos_name, access, sharing); });
}

OpenResult FaultyFileSystem::CreateNew(std::string_view dos_name) {
  return OpenWithFaults(state_, {FaultOp::kCreate}, dos_name, std::nullopt,
                        [&] { return inner_.CreateNew(dos_name); });
}

OpenResult FaultyFileSystem::OpenForAppend(std::string_view dos_name, bool& created) {
  // Set first because a fault returns before the inner call could write it.
  created = false;
  // Appending is checked as read-write access, so a fault limited to another access lets it pass.
  return OpenWithFaults(state_, {FaultOp::kOpen}, dos_name, Access::kReadWrite,
                        [&] { return inner_.OpenForAppend(dos_name, created); });
}

OsError FaultyFileSystem::Delete(std::string_view dos_name) {
  OsError result;
  if (auto f = state_->Check(FaultOp::kDelete, dos_name, 0)) {
    result = f->error;
  } else {
    result = inner_.Delete(dos_name);
  }
  state_->Record(FaultOp::kDelete, dos_name, 0, 0, result);
  return result;
}

OpenResult FaultyFileSystem::CreateScratch(std::string_view dos_name) {
  return OpenWithFaults(state_, {FaultOp::kCreate}, dos_name, std::nullopt,
                        [&] { return inner_.CreateScratch(dos_name); });
}

OpenResult FaultyFileSystem::CreateLockedScratch(std::string_view dos_name) {
  // Both ops are checked before the file is made, and a success is logged once, as kCreate.
  return OpenWithFaults(state_, {FaultOp::kCreate, FaultOp::kLock}, dos_name, std::nullopt,
                        [&] { return inner_.CreateLockedScratch(dos_name); });
}

OpenResult FaultyFileSystem::CreateAnonymousScratch() {
  // The file has no name of its own, so faults and log use this constant in its place.
  return OpenWithFaults(state_, {FaultOp::kCreate}, kAnonymousScratch, std::nullopt,
                        [&] { return inner_.CreateAnonymousScratch(); });
}

platform::ReplacementResult FaultyFileSystem::BeginReplacement(
    std::span<const std::string> dos_names) {
  // Each member is checked as a creation of its own, and the first refusal ends the attempt with
  // that member's index in `failed`, before anything is begun. Members that pass leave a
  // checkpoint but no entry in the log.
  for (std::size_t i = 0; i < dos_names.size(); ++i) {
    if (auto f = state_->Check(FaultOp::kCreate, dos_names[i], 0)) {
      state_->Record(FaultOp::kCreate, dos_names[i], 0, 0, f->error);
      platform::ReplacementResult failed;
      failed.error = f->error;
      failed.failed = i;
      return failed;
    }
  }
  platform::ReplacementResult r = inner_.BeginReplacement(dos_names);
  // The whole group is one entry under its first name, so counting creations by the name of a
  // later member finds none.
  state_->Record(FaultOp::kCreate, dos_names.empty() ? "" : dos_names.front(), 0, 0, r.error);
  if (r.replacement) {
    r.replacement = std::make_unique<FaultyReplacement>(
        std::move(r.replacement), std::vector<std::string>(dos_names.begin(), dos_names.end()),
        state_);
  }
  return r;
}

// Forwarded without a check or a record, as is Explain, so both leave the fault counts alone.
std::string FaultyFileSystem::HostPath(std::string_view dos_name) {
  return inner_.HostPath(dos_name);
}

platform::Culprit FaultyFileSystem::Explain(std::string_view dos_name, OsError error) {
  return inner_.Explain(dos_name, error);
}

// From here on both objects feed one log and one set of faults, so the order of file calls and
// system calls can be compared.
void FaultyFileSystem::Attach(FaultySystemCalls& calls) { calls.state_ = state_; }

int ErrnoFor(OsError error) {
  // The switch has no default, so a compiler that warns about unhandled enumerators points here
  // when a new OsError is added.
  switch (error) {
    case OsError::kNone: return 0;
    case OsError::kFileNotFound: return ENOENT;
    case OsError::kPathNotFound: return ENOTDIR;
    case OsError::kTooManyOpenFiles: return EMFILE;
    case OsError::kAccessDenied: return EACCES;
    case OsError::kInvalidHandle: return EBADF;
    case OsError::kInvalidAccess: return EINVAL;
    case OsError::kDriveNotReady: return ENOMEDIUM;
    case OsError::kSharingViolation: return ETXTBSY;
    case OsError::kLockViolation: return EAGAIN;
    case OsError::kDiskFull: return ENOSPC;
    case OsError::kIsDirectory: return EISDIR;
    case OsError::kNotAFile: return ENXIO;
    case OsError::kAlreadyExists: return EEXIST;
    case OsError::kReadOnlyFileSystem: return EROFS;
    case OsError::kIoError: return EIO;
    case OsError::kLinkRefused: return ELOOP;
    case OsError::kOwnedByOther: return EPERM;
    case OsError::kOther: break;
  }
  return EBADMSG;  // one that means nothing more particular here
}

bool FaultySystemCalls::Fails(FaultOp op, const char* name) {
  // The link is weak: once the file system and the files it gave out are gone, or when Attach was
  // not called, the calls run unchecked and unrecorded.
  const std::shared_ptr<FaultyFileSystem::State> state = state_.lock();
  if (!state) return false;
  if (auto f = state->Check(op, name, 0)) {
    state->Record(op, name, 0, 0, f->error);
    // Set as the last step, since recording allocates memory and could change errno.
    errno = ErrnoFor(f->error);
    return true;
  }
  // Logged before the real call runs, so kNone here means only that no fault fired, not that the
  // call succeeded.
  state->Record(op, name, 0, 0, OsError::kNone);
  return false;
}

int FaultySystemCalls::LinkAt(int from_dir, const char* from, int to_dir, const char* to,
                              int flags) {
  // The fault is matched against the new name, not the source. RenameAt does the same.
  if (Fails(FaultOp::kLink, to)) return -1;
  return SystemCalls::LinkAt(from_dir, from, to_dir, to, flags);
}

int FaultySystemCalls::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  if (Fails(FaultOp::kRename, to)) return -1;
  return SystemCalls::RenameAt(from_dir, from, to_dir, to);
}

int FaultySystemCalls::UnlinkAt(int dir, const char* name, int flags) {
  // kUnlink is separate from kDelete, so a fault made by FailDelete does not reach this call.
  if (Fails(FaultOp::kUnlink, name)) return -1;
  return SystemCalls::UnlinkAt(dir, name, flags);
}

int FaultySystemCalls::StartWriteback(int fd, off_t offset, off_t length, const char* name) {
  if (Fails(FaultOp::kWriteback, name)) return -1;
  return SystemCalls::StartWriteback(fd, offset, length, name);
}

int FaultySystemCalls::SyncData(int fd, const char* name) {
  if (Fails(FaultOp::kFlush, name)) return -1;
  return SystemCalls::SyncData(fd, name);
}

int FaultySystemCalls::SyncDirectory(int fd, const char* name) {
  // File flushes, SyncData and SyncDirectory all count as kFlush; only the name tells a fault
  // which one is meant.
  if (Fails(FaultOp::kFlush, name)) return -1;
  return SystemCalls::SyncDirectory(fd, name);
}

OsError FaultyFileSystem::Rename(std::string_view from_dos_name, std::string_view to_dos_name) {
  OsError result;
  // Matched and logged by the old name, unlike RenameAt, which goes by the new one.
  if (auto f = state_->Check(FaultOp::kRename, from_dos_name, 0)) {
    result = f->error;
  } else {
    result = inner_.Rename(from_dos_name, to_dos_name);
  }
  state_->Record(FaultOp::kRename, from_dos_name, 0, 0, result);
  return result;
}

}  // namespace joinbul3::testing
