#pragma once
// What a networked start changes: the station's part of the protocol by which the stations that
// share a set coordinate through byte-range locks on its save file and the change bits in it
// (layout in save_format.h). The layer calls the SharedMode at fixed points of its operations:
// around an open (the lock byte, the slot area before a replay, the announce of a new save
// file), before an operation (the refresh), after it (the exit step) and at the close. A set is
// shared only when the layer runs a network type other than 0 and the open asked for sharing.
//
// Locks are never waited for: a refused lock is tried again after a pause of 50 ms, a bounded
// number of times (own slot twice, the lock byte three times, the slot area 41 times). A set
// open only for reading cannot take an exclusive lock on this host; it takes the same regions
// shared, which keep out a writing station just as well, and it never writes the save file.

#include <cstdint>
#include <memory>
#include <vector>

#include "isam/isam_codes.h"
#include "isam/save_format.h"
#include "platform/pause.h"

namespace joinbul3::isam {

class IsamFileSet;

inline constexpr unsigned kLockPauseMilliseconds = 50;
inline constexpr int kOwnSlotAttempts = 2;
inline constexpr int kLockByteAttempts = 3;
inline constexpr int kSlotAreaAttempts = 41;
// The announce writes the slot area in pieces of at most this many bytes' worth of slots.
inline constexpr std::uint64_t kAnnouncePieceBytes = 513;

// The shared-mode state of one set.
class SharedState {
 public:
  SharedState(int key_count, std::uint16_t node);

 private:
  friend class SharedMode;
  std::uint64_t slot_size_;  // d
  std::uint64_t slot_area_size_;  // d x (largest node count + 1)
  std::uint64_t own_slot_offset_;
  bool temporary_lock_ = false;   // own slot is locked for the current operation
  bool force_full_refresh_ = false;  // the last refresh failed half-way
  // The refresh's one read: lock byte, state word and the slots up to and including own slot.
  std::vector<std::uint8_t> head_;
};

// Operations of the layer the shared mode uses to bring a set up to date.
class SetServices {
 public:
  // Reads the header of file `file` again (0 the data file, k index k); for an index it also
  // invalidates the cursor, drops the cached pages and updates the largest slot count.
  virtual IsamCode RereadHeader(IsamFileSet& set, int file) = 0;
  // Replays the log of an interrupted update from the save file.
  virtual IsamCode Replay(IsamFileSet& set) = 0;

 protected:
  ~SetServices() = default;
};

class SharedMode {
 public:
  SharedMode(platform::Pause& pause, std::uint16_t node) : pause_(pause), node_(node) {}

  std::uint16_t largest_node_count() const { return kLargestNodeCount; }

  std::unique_ptr<SharedState> CreateState(IsamFileSet& set) const;

  // The open: the lock byte taken for it (one attempt, 10355); before an interrupted update is
  // replayed, the slot area taken and let go at once, so no station is still in an operation
  // (10355); a new save file announced with every change bit; the lock byte let go (10342).
  IsamCode LockOpenByte(IsamFileSet& set);
  IsamCode SettleSlotArea(IsamFileSet& set);
  IsamCode AnnounceNewSaveFile(IsamFileSet& set);
  IsamCode UnlockOpenByte(IsamFileSet& set);

  // The refresh before an operation: own slot locked and held until the exit step; the change
  // bits in it applied; an update another station left interrupted replayed under the set lock.
  IsamCode PreStep(IsamFileSet& set, SetServices& services);
  // Lets go of own slot if the pre-step took it (10341).
  IsamCode ExitStep(IsamFileSet& set);

 private:
  // Tries `attempts` times, pausing between the tries; the last result.
  template <typename Lock>
  bool Attempt(int attempts, Lock lock);
  bool LockRange(IsamFileSet& set, std::uint64_t offset, std::uint64_t length);
  bool UnlockRange(IsamFileSet& set, std::uint64_t offset, std::uint64_t length);

  IsamCode LockOwnSlot(IsamFileSet& set);    // 10140 after two refusals
  IsamCode UnlockOwnSlot(IsamFileSet& set);  // 10140
  IsamCode LockSet(IsamFileSet& set);        // 10330, nothing left taken
  IsamCode UnlockSet(IsamFileSet& set);      // 10340
  // Every change bit into every other station's slot, own slot cleared, state word 2000.
  IsamCode AnnounceAll(IsamFileSet& set);
  IsamCode ApplyBits(IsamFileSet& set, SetServices& services, const std::uint8_t* bits);
  IsamCode RefreshAfterInterruption(IsamFileSet& set, SetServices& services);

  platform::Pause& pause_;
  std::uint16_t node_;
};

struct NetworkStart {
  std::unique_ptr<SharedMode> mode;  // null for network type 0
  IsamCode code = IsamCode::kNone;   // 10310 when the type cannot start
  std::uint16_t node = 0;            // this station's number after the start
};

// Type 0: no network, node 0. Types 1 and 2: the node set before the start must be 1 to 50 (this
// host has no network shell to ask for a connection number); both lock byte ranges the same way.
// Any other type fails with 10310.
NetworkStart StartNetwork(std::uint8_t network_type, std::uint16_t node, platform::Pause& pause);

}  // namespace joinbul3::isam
