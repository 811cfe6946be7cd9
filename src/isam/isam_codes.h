#pragma once
// Every status code the database layer reports, and the classes callers test to decide whether
// repeating an operation may help.

#include <cstdint>

namespace joinbul3::isam {

enum class IsamCode : std::uint16_t {
  kNone = 0,
  kNotFound = 9900,
  kTooManyOpenFiles = 9901,
  kFileNotFound = 9903,
  kInvalidHandle = 9904,
  kInvalidAccess = 9908,
  kNoPageBuffers = 10000,
  kDataHeaderFlagSet = 10010,  // also: the index file could not be opened
  kNoMemoryForDescriptors = 10030,
  kTooManyKeys = 10060,
  kShortRead = 10070,
  kSetNotOpen = 10080,
  kNoMemoryForSet = 10100,
  kDriveNotReady = 10110,
  kBadKeyLength = 10120,
  kBadPageSize = 10121,
  kOsFailure = 10140,
  kSharedFlushFailed = 10150,
  kCloseFailed = 10160,
  kBadIndexNumber = 10164,
  kSaveLogDamaged = 10180,
  // An index file whose pages cannot form a sound B-tree: a path deeper than the cursor holds, a
  // child cycle, an item count above 62, a child page outside the file, or a key length byte
  // above the index's key length. Refused rather than followed.
  kDamagedIndex = 10190,
  kKeyNotFound = 10200,
  kNoNextKey = 10250,
  kNetworkStartFailed = 10310,
  kNetworkEndFailed = 10315,
  kSetLockFailed = 10330,
  kSetUnlockFailed = 10340,
  kOwnSlotUnlockFailed = 10341,
  kOpenByteUnlockFailed = 10342,
  kSharedOpenLocked = 10355,
  kNoMemoryForSharedState = 10356,
  kReadOnlyOrSharedOsFailure = 10397,
  kRefreshLocked = 10399,  // 10140 inside the refresh: own slot could not be locked, or read
  kReplayOnReadOnlySet = 10430,
  kReadOnlySaveFileNotConsistent = 10440,
  kInvalidSetPointer = 10445,
  kAlreadyStarted = 10450,
  kNotStarted = 10455,
};

constexpr std::uint16_t CodeValue(IsamCode code) { return static_cast<std::uint16_t>(code); }

// 0 no error; 1 not found; 2 lock conflict or drive not ready (may succeed when repeated);
// 3 a class of its own; 4 everything repeating will not cure.
constexpr std::uint16_t ErrorClassOf(std::uint16_t code) {
  if (code == 0) return 0;
  if (code == 9900 || code == 9903 || (code >= 10200 && code <= 10299) || code == 10410) return 1;
  switch (code) {
    case 10110: case 10305: case 10330: case 10332: case 10335: case 10355: case 10397: case 10399:
      return 2;
    default:
      break;
  }
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

}  // namespace joinbul3::isam
