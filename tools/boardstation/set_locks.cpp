/*
 * Computes the save file's lock ranges and takes or releases them. LockSet runs both of its locks
 * through LockWithAttempts, lock byte first, and gives the byte back if the slot area stays
 * refused, so a caller holds both or neither is kept on purpose. Errors come back as text, with
 * empty meaning success.
 */
#include "boardstation/set_locks.h"

#include "isam/save_format.h"

namespace joinbul3::boardstation {

namespace {

using platform::OsError;

std::string Failure(const char* what, int attempts, OsError error) {
  return std::string("locking the ") + what + " failed after " + std::to_string(attempts) +
         (attempts == 1 ? " attempt: " : " attempts: ") + platform::OsReason(error);
}

}  // namespace

LockRange LockByteRange() { return LockRange{0, 1}; }

LockRange SlotAreaRange(int key_count) {
  return LockRange{isam::kSlotAreaOffset, isam::SlotAreaSize(key_count, isam::kLargestNodeCount)};
}

// Slots lie end to end by station number from 0: with 1-byte slots and the area at offset 3,
// station 2 gets offset 5, length 1.
LockRange StationSlotRange(int key_count, int station) {
  return LockRange{
      isam::kSlotAreaOffset + isam::SlotSize(key_count) * static_cast<std::uint64_t>(station),
      isam::SlotSize(key_count)};
}

OsError LockWithAttempts(platform::File& file, platform::Pause& pause, LockRange range,
                         int max_attempts, int& attempts) {
  // The caller's counter drives the loop, so it is right at every return. The last refusal returns
  // without a pause: 3 attempts wait twice, 100 ms in all.
  for (attempts = 1;; ++attempts) {
    const OsError error = file.LockRegion(range.offset, range.length);
    if (error == OsError::kNone) return error;
    // Only a lock held by someone else goes away by waiting.
    if (error != OsError::kLockViolation || attempts >= max_attempts) return error;
    pause.Milliseconds(kLockPauseMilliseconds);
  }
}

std::string LockSet(platform::File& save, platform::Pause& pause, int key_count,
                    SetLockAttempts& attempts) {
  // Resetting first leaves slot_area at 0 when the lock byte is refused.
  attempts = SetLockAttempts{};
  const OsError byte =
      LockWithAttempts(save, pause, LockByteRange(), kLockByteAttempts, attempts.lock_byte);
  if (byte != OsError::kNone) return Failure("lock byte", attempts.lock_byte, byte);
  const OsError area = LockWithAttempts(save, pause, SlotAreaRange(key_count), kSlotAreaAttempts,
                                        attempts.slot_area);
  if (area != OsError::kNone) {
    const LockRange range = LockByteRange();
    (void)save.UnlockRegion(range.offset, range.length);  // the failure to report is the lock's
    return Failure("slot area", attempts.slot_area, area);
  }
  return {};
}

std::string UnlockSet(platform::File& save, int key_count) {
  const LockRange area = SlotAreaRange(key_count);
  // Both unlocks run before either error is checked, so a failure here still releases the lock
  // byte; if both fail, only this one is reported.
  const OsError area_error = save.UnlockRegion(area.offset, area.length);
  const LockRange byte = LockByteRange();
  const OsError byte_error = save.UnlockRegion(byte.offset, byte.length);
  if (area_error != OsError::kNone) {
    return std::string("unlocking the slot area failed: ") + platform::OsReason(area_error);
  }
  if (byte_error != OsError::kNone) {
    return std::string("unlocking the lock byte failed: ") + platform::OsReason(byte_error);
  }
  return {};
}

}  // namespace joinbul3::boardstation
