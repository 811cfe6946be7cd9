#pragma once
// Every status code the database layer reports, each with its class (what repeating the
// operation may do) and its meaning in words, in one table.

#include <cstdint>

namespace joinbul3::isam {

enum class IsamCode : std::uint16_t {
  kNone = 0,
  kTooManyOpenFiles = 9901,
  kFileNotFound = 9903,
  kInvalidHandle = 9904,
  kInvalidAccess = 9908,
  kNoPageBuffers = 10000,
  kDataHeaderFlagSet = 10010,  // also: the index file could not be opened
  kNoMemoryForDescriptors = 10030,
  kTooManyKeys = 10060,
  kShortRead = 10070,
  kNoMemoryForSet = 10100,
  kDriveNotReady = 10110,
  kBadKeyLength = 10120,
  kBadPageSize = 10121,
  kOsFailure = 10140,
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

// The classes callers test: 0 no error; 1 something was not found (a file, a key, the end of an
// index); 2 a lock conflict or a drive that is not ready, which may pass when the operation is
// repeated; 4 a failure repeating will not cure. (Class 3 is a class of its own, which no code
// of this layer is in.)
inline constexpr std::uint16_t kClassNotFound = 1;
inline constexpr std::uint16_t kClassRepeatable = 2;
inline constexpr std::uint16_t kClassLasting = 4;

struct CodeMeaning {
  IsamCode code;
  std::uint16_t error_class;
  const char* words;  // for the run's failure line
};

inline constexpr CodeMeaning kCodeMeanings[] = {
    {IsamCode::kTooManyOpenFiles, kClassLasting, "too many open files"},
    {IsamCode::kFileNotFound, kClassNotFound, "no such file"},
    {IsamCode::kInvalidHandle, kClassLasting, "invalid file handle"},
    {IsamCode::kInvalidAccess, kClassLasting, "access mode refused"},
    {IsamCode::kNoPageBuffers, kClassLasting, "too little memory for the page buffers"},
    {IsamCode::kDataHeaderFlagSet, kClassLasting,
     "the data file was left inconsistent (its header's save flag is set)"},
    {IsamCode::kNoMemoryForDescriptors, kClassLasting,
     "too little memory for the index descriptors"},
    {IsamCode::kTooManyKeys, kClassLasting,
     "the data file's header gives a key count outside 0 to 100"},
    {IsamCode::kShortRead, kClassLasting,
     "a file is shorter than its contents say (damaged or cut off)"},
    {IsamCode::kNoMemoryForSet, kClassLasting, "too little memory for the file set"},
    {IsamCode::kDriveNotReady, kClassRepeatable, "the drive is not ready"},
    {IsamCode::kBadKeyLength, kClassLasting, "the index file's page size fits no key length"},
    {IsamCode::kBadPageSize, kClassLasting, "the index file's page size fits no key length"},
    {IsamCode::kOsFailure, kClassLasting,
     "an operating-system call failed or moved fewer bytes than asked"},
    {IsamCode::kCloseFailed, kClassLasting, "a file could not be closed"},
    {IsamCode::kBadIndexNumber, kClassLasting,
     "the database has no index 1 (its header gives no keys)"},
    {IsamCode::kSaveLogDamaged, kClassLasting,
     "the save file's log of an interrupted update is damaged"},
    {IsamCode::kDamagedIndex, kClassLasting, "the index is damaged"},
    {IsamCode::kKeyNotFound, kClassNotFound, "the key is not in the index"},
    {IsamCode::kNoNextKey, kClassNotFound, "the index has no further entry"},
    {IsamCode::kNetworkStartFailed, kClassLasting,
     "the network type or node number cannot be used"},
    {IsamCode::kSetLockFailed, kClassRepeatable, "another station holds the database locked"},
    {IsamCode::kSetUnlockFailed, kClassLasting, "a lock of the save file could not be released"},
    {IsamCode::kOwnSlotUnlockFailed, kClassLasting,
     "a lock of the save file could not be released"},
    {IsamCode::kOpenByteUnlockFailed, kClassLasting,
     "a lock of the save file could not be released"},
    {IsamCode::kSharedOpenLocked, kClassRepeatable, "another station holds the database locked"},
    {IsamCode::kNoMemoryForSharedState, kClassLasting, "too little memory for the shared state"},
    {IsamCode::kReadOnlyOrSharedOsFailure, kClassRepeatable,
     "an operating-system failure on a shared database"},
    {IsamCode::kRefreshLocked, kClassRepeatable, "a lock conflict with another station"},
    {IsamCode::kReplayOnReadOnlySet, kClassLasting,
     "an interrupted update must be replayed first, and the database may not be written"},
    {IsamCode::kReadOnlySaveFileNotConsistent, kClassLasting,
     "its save file is missing, new or holds an interrupted update, and the database may not be "
     "written to put it right"},
    {IsamCode::kInvalidSetPointer, kClassLasting, "the database is not open"},
    {IsamCode::kAlreadyStarted, kClassLasting, "the database layer is started already"},
    {IsamCode::kNotStarted, kClassLasting, "the database layer is not started"},
};

// The table's entry for `code`; null for 0 and for a code the layer does not have.
constexpr const CodeMeaning* MeaningOf(std::uint16_t code) {
  for (const CodeMeaning& meaning : kCodeMeanings) {
    if (CodeValue(meaning.code) == code) return &meaning;
  }
  return nullptr;
}

// The class of `code`: 0 for no error; a code the layer does not have counts as a failure that
// repeating will not cure.
constexpr std::uint16_t ErrorClassOf(std::uint16_t code) {
  if (code == 0) return 0;
  const CodeMeaning* meaning = MeaningOf(code);
  return meaning != nullptr ? meaning->error_class : kClassLasting;
}

// What `code` means, in words; null when the layer has no such code.
constexpr const char* CodeWords(std::uint16_t code) {
  const CodeMeaning* meaning = MeaningOf(code);
  return meaning != nullptr ? meaning->words : nullptr;
}

}  // namespace joinbul3::isam
