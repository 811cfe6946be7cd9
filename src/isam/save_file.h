#pragma once
// The save file (DIA). Offset 0 is the lock byte: its value means nothing, locking it reserves
// the set. While consistent, offset 1 holds the state word 2000 and offset 3 + d x s the slot of
// station s, for s = 0 to the largest node count (slot 0 is not used), d = (K + 1) div 8 + 1.
// Bit i of a slot (byte i div 8, value 2^(i mod 8)) is set when another station changed file i
// (0 the data file, k index k) since station s last looked; bit K + 1 when any of them is. A
// freshly created file is the lock byte alone. While an update is in progress the bytes from
// offset 1 on are a log of 16-bit-word-led entries:
//
// Word     Entry after the word
// 1..62    saved page: index number (16), 2 bytes unused, C packed items of that index,
//          page number (32), leftmost child (32); C is the word
// 1000     saved header, 32 bytes:
//            +0 file number (16; 0 the data file)   +2 first free   +6 free count
//            +10 slot count   +14 record length or page size   (32 each)
//            +18 key count (8, data file) or root (32, index)   +22 duplicates flag (8)
//            +23 unused   +24 index-header value at 22 (32)   +28 chain link (32; -2 none)
// 2000     end of the log

#include <cstddef>
#include <cstdint>

#include "isam/isam_codes.h"

namespace joinbul3::isam {

class IsamFileSet;
class PageBuffer;

inline constexpr std::uint16_t kStateWordConsistent = 2000;
inline constexpr std::uint16_t kLogSavedHeader = 1000;
inline constexpr std::uint16_t kLogEnd = 2000;
inline constexpr std::size_t kSavedHeaderSize = 32;
inline constexpr std::int32_t kNoChainLink = -2;
// The replay reads the log through one buffer of kSaveLogPieceSize bytes, the pieces following
// each other from offset 0, so its memory does not grow with the log. A save file longer than
// kLargestSaveLog is no log an update writes: it is refused unread.
inline constexpr std::size_t kSaveLogPieceSize = 64 << 10;
inline constexpr std::uint64_t kLargestSaveLog = 64ull << 20;

enum class SaveFileState : std::uint8_t { kConsistent = 0, kNew = 1, kInterrupted = 2 };

std::uint64_t SlotSize(int key_count);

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

namespace joinbul3::isam {
// Bytes 16 to 20 of the data header set to the key count as 32 bits and 0, written only when
// the file holds something else there; bytes 0 to 15 are never written.
IsamCode RewriteDataHeaderTail(IsamFileSet& set);
}  // namespace joinbul3::isam
