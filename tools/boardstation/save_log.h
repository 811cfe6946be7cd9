#pragma once
// The log in the save file: reading it back, and replaying the update of a station that
// stopped half-way (the layout is in isam/save_format.h).

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "boardstation/board_files.h"
#include "boardstation/board_geometry.h"
#include "isam/save_format.h"

namespace joinbul3::boardstation {

// A saved page: the before-image of page `page` of index `index`, its meaningful bytes (item
// count, leftmost child, items) exactly as they lay in the index file.
struct SavedPage {
  int index = 0;  // 1..K
  std::int32_t page = 0;
  std::vector<std::uint8_t> packed;
  friend bool operator==(const SavedPage&, const SavedPage&) = default;
};

using LogEntry = std::variant<SavedPage, isam::SavedHeader>;

struct ParsedLog {
  std::vector<LogEntry> entries;  // in log order
  bool complete = false;          // the end word was reached
};

// Reads the entries of a save file's bytes (lock byte first) up to the end word or the end of
// the bytes. Throws StationError for an unknown word or an entry this board cannot take: an
// index or file number beyond K, a page outside the index file, a saved header whose sizes or key
// count differ from the board's, or a chain link for a slot or page outside its file.
ParsedLog ParseLog(std::span<const std::uint8_t> bytes, const BoardGeometry& geometry);

// True when the save file's bytes are neither the new file (the lock byte alone) nor a
// consistent one (the state word 2000 and exactly the slot area).
bool SaveFileInterrupted(std::uint64_t size, std::uint16_t state_word, int key_count);

// Replays the save file: a complete log is written back in log order (a saved page as the
// meaningful bytes of that page, a saved header as its chain link and then the header) and the
// data and index files are flushed; a log cut short is dropped, since its station had not
// touched either file yet. Either way the save file is cut to its lock byte and flushed. The
// whole log is read and checked before anything is written. Returns whether a log was applied.
bool ReplayLog(BoardFiles& files, const BoardGeometry& geometry);

}  // namespace joinbul3::boardstation
