#pragma once
// The byte-range locks of a shared set, all on the save file: the lock byte (offset 0) reserves
// the set, the slot area (offset 3, d x 51 bytes) keeps readers out of the change bits while an
// update runs, and each station locks its own slot for the length of one reading operation.
// Lock order: the lock byte before the slot area. Waits are bounded attempts 50 ms apart: 3 for
// the lock byte, 41 for the slot area (a reader's slot lock lasts one operation), 2 for a slot.

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/pause.h"

namespace joinbul3::boardstation {

inline constexpr int kLockByteAttempts = 3;
inline constexpr int kSlotAreaAttempts = 41;
inline constexpr int kStationSlotAttempts = 2;
inline constexpr unsigned kLockPauseMilliseconds = 50;

struct LockRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

LockRange LockByteRange();
LockRange SlotAreaRange(int key_count);
LockRange StationSlotRange(int key_count, int station);

// Tries to lock `range` up to `max_attempts` times, pausing between attempts while the lock is
// refused. `attempts` says how many were made. Returns kNone or the last failure.
platform::OsError LockWithAttempts(platform::File& file, platform::Pause& pause, LockRange range,
                                   int max_attempts, int& attempts);

struct SetLockAttempts {
  int lock_byte = 0;
  int slot_area = 0;
};

// The lock byte, then the slot area; when either cannot be had, releases what was taken. Returns
// an empty text on success, else what failed.
std::string LockSet(platform::File& save, platform::Pause& pause, int key_count,
                    SetLockAttempts& attempts);
// Unlocks the slot area and the lock byte; returns what failed, or an empty text.
std::string UnlockSet(platform::File& save, int key_count);

}  // namespace joinbul3::boardstation
