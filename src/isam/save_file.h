#pragma once
// The save file's state at an open, and the replay of the log an interrupted update left in it
// (the layout is in save_format.h).

#include <cstddef>
#include <cstdint>

#include "isam/isam_codes.h"

namespace joinbul3::isam {

class IsamFileSet;
class PageBuffer;

// The replay reads the log through one buffer of kSaveLogPieceSize bytes, the pieces following
// each other from offset 0, so its memory does not grow with the log. A save file longer than
// kLargestSaveLog is no log an update writes: it is refused unread.
inline constexpr std::size_t kSaveLogPieceSize = 64 << 10;
inline constexpr std::uint64_t kLargestSaveLog = 64ull << 20;

enum class SaveFileState : std::uint8_t { kConsistent = 0, kNew = 1, kInterrupted = 2 };

// The state of an open save file; `code` set when it could not be read.
SaveFileState DetermineSaveFileState(IsamFileSet& set, std::uint16_t largest_node_count,
                                     IsamCode& code);

// Replays the log of an interrupted update in two passes over the save file. The first checks
// every entry and writes nothing: a log that ends before its end word is dropped without
// touching the data and index files, a damaged one is refused with 10180 and nothing written.
// The second applies a complete log in log order, each entry checked again as it is applied;
// then the files are flushed and the save file cut back to its lock byte.
IsamCode ReplaySaveFile(IsamFileSet& set, PageBuffer& buffers);

}  // namespace joinbul3::isam
