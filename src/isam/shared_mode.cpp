/*
 * Keeps a station's view of a shared set current. Before an operation PreStep locks the station's
 * own slot in the save file, and ApplyBits re-reads the headers its change bits name; ExitStep
 * lets the slot go afterwards. When the state word is not the consistent one, or the read came up
 * short, RefreshAfterInterruption takes over under the set lock and informs the other stations
 * through AnnounceAll. SharedState carries the slot's lock flag from PreStep to ExitStep, so the
 * two calls belong together. StartNetwork decides whether a station has a SharedMode.
 */
#include "isam/shared_mode.h"

#include <algorithm>
#include <array>
#include <span>

#include "isam/file_set.h"
#include "isam/save_format.h"

namespace joinbul3::isam {

namespace {

constexpr std::size_t kLargestSlotSize = SlotSize(kMaxKeys);

// Bits count from the low end of each byte: n = 10 tests byte 1 with mask 4.
bool BitSet(const std::uint8_t* bits, int n) {
  return (bits[n / 8] & (1u << (n % 8))) != 0;
}

}  // namespace

// head_ is sized from own_slot_offset_ and slot_size_, so it must stay declared after them in the
// class. A higher node number makes for a longer read, because the slots of the lower nodes lie in
// front.
SharedState::SharedState(int key_count, std::uint16_t node)
    : slot_size_(SlotSize(key_count)),
      slot_area_size_(SlotAreaSize(key_count, kLargestNodeCount)),
      own_slot_offset_(kSlotAreaOffset + slot_size_ * node),
      head_(static_cast<std::size_t>(own_slot_offset_ + slot_size_)) {}

std::unique_ptr<SharedState> SharedMode::CreateState(IsamFileSet& set) const {
  return std::make_unique<SharedState>(set.key_count, node_);
}

template <typename Lock>
bool SharedMode::Attempt(int attempts, Lock lock) {
  // No pause follows the last refusal: 41 attempts make 40 pauses, 2 seconds at 50 ms. The count
  // must be at least 1, since the loop gives up only on that exact number.
  for (int attempt = 1;; ++attempt) {
    if (lock()) return true;
    if (attempt == attempts) return false;
    pause_.Milliseconds(kLockPauseMilliseconds);
  }
}

bool SharedMode::LockRange(IsamFileSet& set, std::uint64_t offset, std::uint64_t length) {
  // A set open for reading only holds its save file for reading only.
  return set.save.Lock(offset, length, set.read_only) == platform::OsError::kNone;
}

bool SharedMode::UnlockRange(IsamFileSet& set, std::uint64_t offset, std::uint64_t length) {
  return set.save.Unlock(offset, length) == platform::OsError::kNone;
}

IsamCode SharedMode::LockOwnSlot(IsamFileSet& set) {
  const SharedState& s = *set.shared;
  return Attempt(kOwnSlotAttempts,
                 [&] { return LockRange(set, s.own_slot_offset_, s.slot_size_); })
             ? IsamCode::kNone
             : IsamCode::kOsFailure;
}

IsamCode SharedMode::UnlockOwnSlot(IsamFileSet& set) {
  const SharedState& s = *set.shared;
  return UnlockRange(set, s.own_slot_offset_, s.slot_size_) ? IsamCode::kNone
                                                            : IsamCode::kOsFailure;
}

// Takes the lock byte first, the same byte an open takes, and then the whole slot area. The pauses
// before giving up add up to at most 2 x 50 + 40 x 50 = 2100 ms.
IsamCode SharedMode::LockSet(IsamFileSet& set) {
  const SharedState& s = *set.shared;
  if (!Attempt(kLockByteAttempts, [&] { return LockRange(set, 0, 1); })) {
    return IsamCode::kSetLockFailed;
  }
  if (!Attempt(kSlotAreaAttempts,
               [&] { return LockRange(set, kSlotAreaOffset, s.slot_area_size_); })) {
    // Otherwise the failed call would leave the lock byte held and keep other stations from
    // opening the set.
    UnlockRange(set, 0, 1);
    return IsamCode::kSetLockFailed;
  }
  return IsamCode::kNone;
}

IsamCode SharedMode::UnlockSet(IsamFileSet& set) {
  // Both unlocks run before either result is looked at; called inside the && expression, a failure
  // on the area would skip the byte and leave it locked.
  const bool area = UnlockRange(set, kSlotAreaOffset, set.shared->slot_area_size_);
  const bool byte = UnlockRange(set, 0, 1);
  return area && byte ? IsamCode::kNone : IsamCode::kSetUnlockFailed;
}

IsamCode SharedMode::LockOpenByte(IsamFileSet& set) {
  return LockRange(set, 0, 1) ? IsamCode::kNone : IsamCode::kSharedOpenLocked;
}

IsamCode SharedMode::SettleSlotArea(IsamFileSet& set) {
  const std::uint64_t area = set.shared->slot_area_size_;
  if (!Attempt(kSlotAreaAttempts, [&] { return LockRange(set, kSlotAreaOffset, area); })) {
    return IsamCode::kOsFailure;
  }
  return UnlockRange(set, kSlotAreaOffset, area) ? IsamCode::kNone : IsamCode::kOsFailure;
}

IsamCode SharedMode::AnnounceNewSaveFile(IsamFileSet& set) { return AnnounceAll(set); }

IsamCode SharedMode::UnlockOpenByte(IsamFileSet& set) {
  return UnlockRange(set, 0, 1) ? IsamCode::kNone : IsamCode::kOpenByteUnlockFailed;
}

// The state word and the slot area written in pieces, the first one leading with the word.
IsamCode SharedMode::AnnounceAll(IsamFileSet& set) {
  const SharedState& s = *set.shared;
  const std::uint64_t d = s.slot_size_;
  const std::uint64_t slots = std::uint64_t{kLargestNodeCount} + 1;
  // Offsets in this buffer count from the state word: two bytes for the word, then slot n at 2 + d
  // * n.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(2 + s.slot_area_size_), 0xFF);
  const auto word = EncodeLogWord(kStateWordConsistent);
  std::copy(word.begin(), word.end(), area.begin());
  std::fill_n(area.begin() + static_cast<std::ptrdiff_t>(2 + d * node_), d, 0);
  // With d = 20 a piece holds 513 / 20 = 25 slots, so 51 slots go out as bytes 0-501, 502-1001 and
  // 1002-1021. No slot is split between two writes. The loop advances only while d is at most 513.
  const std::uint64_t piece_slots = kAnnouncePieceBytes / d;
  for (std::uint64_t first = 0; first < slots; first += piece_slots) {
    const std::uint64_t begin = first == 0 ? 0 : 2 + d * first;
    const std::uint64_t end = 2 + d * std::min(slots, first + piece_slots);
    const auto piece = std::span<const std::uint8_t>(area).subspan(
        static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    if (IsamCode code = set.save.WriteExactly(kStateWordOffset + begin, piece);
        code != IsamCode::kNone) {
      return code;
    }
  }
  return IsamCode::kNone;
}

// Bit key_count + 1 is a summary: while it is 0, the others are not looked at. With 3 keys, bits 0
// to 3 stand for the data file and the indexes, and bit 4 is the summary. The caller must hold a
// lock covering own slot, since the slot is rewritten here.
IsamCode SharedMode::ApplyBits(IsamFileSet& set, SetServices& services,
                               const std::uint8_t* bits) {
  SharedState& s = *set.shared;
  if (!BitSet(bits, set.key_count + 1)) return IsamCode::kNone;
  IsamCode code = IsamCode::kNone;
  if (!set.read_only) {
    // A set that may not write leaves its bits standing and so re-reads at every operation.
    static constexpr std::array<std::uint8_t, kLargestSlotSize> kCleared{};
    code = set.save.WriteExactly(s.own_slot_offset_,
                                 std::span(kCleared).first(static_cast<std::size_t>(s.slot_size_)));
  }
  for (int file = 0; code == IsamCode::kNone && file <= set.key_count; ++file) {
    if (BitSet(bits, file)) code = services.RereadHeader(set, file);
  }
  // The bits may already be cleared in the file, so this flag is what makes the next PreStep treat
  // every one of them as set.
  if (code != IsamCode::kNone) s.force_full_refresh_ = true;
  return code;
}

IsamCode SharedMode::PreStep(IsamFileSet& set, SetServices& services) {
  // A set read-only for all keeps no save file, and so has nothing to refresh from.
  if (!set.save.is_open()) return IsamCode::kNone;
  SharedState& s = *set.shared;
  if (LockOwnSlot(set) != IsamCode::kNone) return IsamCode::kRefreshLocked;
  // The state word and own slot in one read.
  const platform::IoResult read = set.save.ReadAt(0, s.head_);
  // temporary_lock_ is not set yet, so ExitStep would not release the slot; it has to be done
  // here.
  if (!read.ok()) {
    UnlockOwnSlot(set);
    const IsamCode code = CodeForOsError(read.error, OsCall::kOther);
    return code == IsamCode::kOsFailure ? IsamCode::kRefreshLocked : code;
  }
  const auto state_word =
      std::span<const std::uint8_t>(s.head_).subspan<kStateWordOffset, kLogWordSize>();
  if (read.count == s.head_.size() && DecodeLogWord(state_word) == kStateWordConsistent) {
    // Set before the bits are applied: if ApplyBits fails, the slot is still held and ExitStep
    // must still be called.
    s.temporary_lock_ = true;
    std::uint8_t* bits = s.head_.data() + s.own_slot_offset_;
    // Filling with ones also sets the summary bit, without which ApplyBits would return at once.
    // ApplyBits raises the flag again if a re-read fails.
    if (s.force_full_refresh_) {
      std::fill_n(bits, s.slot_size_, 0xFF);
      s.force_full_refresh_ = false;
    }
    return ApplyBits(set, services, bits);
  }
  // A log, or a file too short for the state word and own slot (a new one whose announce has
  // not been written): the station area is put right under the set lock.
  if (UnlockOwnSlot(set) != IsamCode::kNone) return IsamCode::kRefreshLocked;
  return RefreshAfterInterruption(set, services);
}

// Another station's update was interrupted: its log is replayed, and every station, this one
// included, learns that every file may have changed.
IsamCode SharedMode::RefreshAfterInterruption(IsamFileSet& set, SetServices& services) {
  SharedState& s = *set.shared;
  // The range locked here includes own slot, which is why PreStep lets go of it before calling.
  IsamCode code = LockSet(set);
  if (code != IsamCode::kNone) return code;
  code = set.read_only ? IsamCode::kReplayOnReadOnlySet : services.Replay(set);
  if (code == IsamCode::kNone) {
    std::array<std::uint8_t, kLargestSlotSize> all{};
    all.fill(0xFF);
    s.force_full_refresh_ = false;
    code = ApplyBits(set, services, all.data());
  }
  // Comes last because it writes the consistent state word, which sends other stations down the
  // short path in PreStep.
  if (code == IsamCode::kNone) code = AnnounceAll(set);
  // Runs after a failure too, so the set never stays locked for want of trying; an unlock error is
  // returned only if nothing failed earlier.
  const IsamCode unlocked = UnlockSet(set);
  if (code == IsamCode::kNone) code = unlocked;
  if (code != IsamCode::kNone) return code;
  if (LockOwnSlot(set) != IsamCode::kNone) return IsamCode::kRefreshLocked;
  s.temporary_lock_ = true;
  return IsamCode::kNone;
}

IsamCode SharedMode::ExitStep(IsamFileSet& set) {
  SharedState& s = *set.shared;
  if (!s.temporary_lock_) return IsamCode::kNone;
  // Dropped before the unlock is tried, so a second call does nothing even when the first one
  // failed.
  s.temporary_lock_ = false;
  return UnlockOwnSlot(set) == IsamCode::kNone ? IsamCode::kNone
                                               : IsamCode::kOwnSlotUnlockFailed;
}

// Both type 0 and a failed start leave mode null, so the code tells them apart. Type 0 forces the
// node to 0, while a failure keeps the number passed in.
NetworkStart StartNetwork(std::uint8_t network_type, std::uint16_t node, platform::Pause& pause) {
  NetworkStart start;
  start.node = node;
  switch (network_type) {
    case 0:
      start.node = 0;
      return start;
    case 1:
    case 2:
      if (node < 1 || node > kLargestNodeCount) {
        start.code = IsamCode::kNetworkStartFailed;
        return start;
      }
      start.mode = std::make_unique<SharedMode>(pause, node);
      return start;
    default:
      start.code = IsamCode::kNetworkStartFailed;
      return start;
  }
}

}  // namespace joinbul3::isam
