#include "platform/posix_mapped_range.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>

namespace joinbul3::platform {

namespace {

// Why a file cut short under a view cannot end the process.
//
// A read of a mapped page that lies wholly beyond the file's end raises SIGBUS. While any view
// is alive, this process catches SIGBUS. Every live view has a slot below that gives its
// addresses; the handler looks the faulting address up there. In a view's range it maps
// a run of anonymous zero pages over the faulting page and every page after it to the view's end
// (MAP_FIXED replaces the file's pages in place, the one call being a plain system call that is
// safe in a handler), marks the view as cut, and returns: the interrupted read is made again and
// now reads a zero. Nothing else of the process changes, so the reader carries on to the end of
// what it is doing and then learns from Intact() that the view's bytes cannot be trusted. A page
// of the range that was never read keeps the file's page, and a later read of a page cut off later
// faults again, which the handler treats the same way. A fault at an address outside every view is
// no business of ours: the handler puts back the disposition that was there before it and returns,
// and the faulting read then meets that one (by default the end of the process, as without this
// handler). A SIGBUS that another process sent is raised again under the same disposition.
//
// The last page that still holds the file's end is not cut: the kernel keeps it, zeros after the
// end. Intact() therefore also measures the file: a view whose range the file no longer holds is
// not intact, whether or not a page faulted.
constexpr std::size_t kSlots = 16;

struct Slot {
  std::atomic<std::uintptr_t> begin{0};  // zero while the slot is free
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};

std::array<Slot, kSlots> g_slots;
std::uintptr_t g_page_mask = 0;
struct sigaction g_previous;
int g_live = 0;  // views alive; the handler is in place while there are any
// Whether the handler is in place; it clears this itself when it puts the previous one back.
volatile std::sig_atomic_t g_installed = 0;

void OnBusError(int signal_number, siginfo_t* info, void* /*context*/) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // raised by a faulting access, not sent
    for (Slot& slot : g_slots) {
      const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
      if (begin == 0 || at < begin || at >= end) continue;
      const std::uintptr_t page = at & g_page_mask;
      const long zeros = ::syscall(SYS_mmap, page, end - page, PROT_READ,
                                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (zeros != -1) {
        slot.cut.store(true, std::memory_order_release);
        return;
      }
      break;
    }
  }
  ::sigaction(SIGBUS, &g_previous, nullptr);
  g_installed = 0;
  if (info->si_code <= 0) ::raise(signal_number);
}

bool Install() {
  if (g_installed != 0) return true;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &g_previous) != 0) return false;
  g_installed = 1;
  return true;
}

void UninstallWhenUnused() {
  if (g_live == 0 && g_installed != 0) {
    ::sigaction(SIGBUS, &g_previous, nullptr);
    g_installed = 0;
  }
}

// Takes a slot for [begin, end) and installs the handler with the first one; -1 when every slot
// is taken or the handler cannot be installed.
int Guard(std::uintptr_t begin, std::uintptr_t end) {
  if (g_page_mask == 0) {
    g_page_mask = ~(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
  }
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.begin.load(std::memory_order_acquire) != 0) continue;
    if (!Install()) return -1;
    ++g_live;
    slot.cut.store(false, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_release);
    slot.begin.store(begin, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void Unguard(int index) {
  g_slots[static_cast<std::size_t>(index)].begin.store(0, std::memory_order_release);
  --g_live;
  UninstallWhenUnused();
}

class PosixMappedRange final : public MappedRange {
 public:
  PosixMappedRange(int fd, std::uint64_t offset, std::uint8_t* base, std::size_t length,
                   int slot)
      : fd_(fd), offset_(offset), base_(base), length_(length), slot_(slot) {}
  ~PosixMappedRange() override {
    if (base_ != nullptr) {
      ::munmap(base_, length_);
      Unguard(slot_);
    }
  }
  PosixMappedRange(const PosixMappedRange&) = delete;
  PosixMappedRange& operator=(const PosixMappedRange&) = delete;

  std::span<const std::uint8_t> bytes() const override { return {base_, length_}; }

  void Prefetch(std::size_t offset, std::size_t length) override {
    if (base_ == nullptr || offset >= length_) return;
    const std::size_t from = offset & g_page_mask;
    const std::size_t size = std::min(length, length_ - offset) + (offset - from);
    // Populating a page beyond the file's end fails the call instead of raising a signal.
    if (::madvise(base_ + from, size, MADV_POPULATE_READ) != 0 && errno == EINVAL) {
      ::madvise(base_ + from, size, MADV_WILLNEED);  // a kernel without it: read ahead at least
    }
  }

  void Release(std::size_t offset, std::size_t length) override {
    if (base_ == nullptr || offset >= length_) return;
    const std::size_t from = offset & g_page_mask;
    const std::size_t until = (offset + std::min(length, length_ - offset)) & g_page_mask;
    // A shared mapping of a file: its pages stay in the page cache, only this mapping lets go.
    if (until > from) ::madvise(base_ + from, until - from, MADV_DONTNEED);
  }

  using MappedRange::Intact;
  bool Intact(std::size_t length) override {
    if (base_ == nullptr) return true;  // nothing of the file in it
    if (g_slots[static_cast<std::size_t>(slot_)].cut.load(std::memory_order_acquire)) {
      return false;
    }
    struct stat st;
    return ::fstat(fd_, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) >= offset_ + std::min(length, length_);
  }

 private:
  int fd_;  // borrowed
  std::uint64_t offset_;
  std::uint8_t* base_;  // null for an empty range
  std::size_t length_;
  int slot_;
};

}  // namespace

MapResult MapPosixRange(int fd, std::uint64_t offset, std::size_t length) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return MapResult{nullptr, OsErrorFromErrno(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) return MapResult{nullptr, OsError::kOther};
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return MapResult{nullptr, OsError::kOther};
  }
  const std::size_t held =
      offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
  if (held == 0) {
    return MapResult{std::make_unique<PosixMappedRange>(fd, offset, nullptr, 0, -1),
                     OsError::kNone};
  }
  void* base = ::mmap(nullptr, held, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    const OsError error = errno == EACCES || errno == ENODEV ? OsError::kOther
                                                             : OsErrorFromErrno(errno);
    return MapResult{nullptr, error};
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const int slot = Guard(begin, begin + held);
  if (slot < 0) {
    ::munmap(base, held);
    return MapResult{nullptr, OsError::kOther};
  }
  return MapResult{std::make_unique<PosixMappedRange>(fd, offset, static_cast<std::uint8_t*>(base),
                                                      held, slot),
                   OsError::kNone};
}

}  // namespace joinbul3::platform
