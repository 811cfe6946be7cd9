#pragma once
// A writing station of a shared board, as the board software on another station of the network
// runs it: every update locks the set, replays a log that a crashed station left behind, logs
// the before-images of what it will change in the save file, changes the data and index files,
// announces the change bits to every other station and unlocks the set. Tests use it to change a
// board under a reader, in this process or, through the boardstation command, in others.
//
// One update, with the writes it makes (each counted for StopAfterWrite):
//   lock the lock byte (3 attempts), then the slot area (41 attempts), 50 ms apart;
//   if the save file is neither new nor consistent: replay its log (its writes are counted too);
//   keep the slot area in memory (all bits set after a replay or in a new save file);
//   truncate the save file to its lock byte; one write per log entry; the end word; flush;
//   the record write of an insert or update; per index, its page writes and its header; the
//   data header; a delete's chain link into the freed slot comes after the indexes; flush;
//   the state word 2000 and the slot area in one write (the bits of this update ORed into every
//   other station's slot, this station's slot cleared); a truncation to the consistent length
//   when the log was longer; flush; unlock.
// A crash before the announce leaves a log that replays to the board before the update; from
// the announce on, the board holds the update. An update in place has nothing to log (the log
// has no entry for a record): its one record write is the point from which the board holds it.
// What a replay cannot restore, because the log has no entry for it, means nothing to a reader:
// the first 4 bytes of a deleted user's record (its chain link, which records in use do not give
// a meaning), the rest of a slot or page the update had taken off a free chain or added at the
// end, and the length of a file that grew.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/index_format.h"
#include "platform/file_system.h"
#include "platform/pause.h"

namespace joinbul3::boardstation {

class BoardFiles;

struct StationOptions {
  platform::FileSystem* files = nullptr;  // null: the host's file system
  platform::Pause* pause = nullptr;       // null: the host's pause, real 50 ms waits
  // Pages split when they would hold more items than this, 2..62. The board software uses 62;
  // a smaller value makes splits, merges and deep trees with a handful of users (a test knob).
  int page_capacity = isam::kItemsPerPage;
};

enum class Outcome : std::uint8_t {
  kDone,        // the update is on the board and announced
  kNotFound,    // no entry with that key in index 1: nothing changed (beyond a replay)
  kExists,      // an index without duplicates holds the key already: nothing changed
  kStopped,     // stopped right after the write StopAfterWrite named, as a crash there would
  kLockFailed,  // the set (or the lock to hold) could not be had: nothing changed
  kFailed,      // a file failed or the board holds what this station will not change; the
                // files are as a crash at that point would leave them
};
const char* OutcomeName(Outcome outcome);

struct OperationResult {
  Outcome outcome = Outcome::kFailed;
  std::string message;         // what failed, for kFailed and kLockFailed
  std::int32_t record = 0;     // the record inserted, deleted or updated
  int writes = 0;              // writes and truncations of the three files, replay included
  bool replayed = false;       // another station's interrupted update was replayed first
  bool committed = false;      // the board holds the update whatever a replay does: the
                               // announce was written, or for an update in place its record
  int lock_byte_attempts = 0;  // attempts at the lock byte
  int slot_area_attempts = 0;  // attempts at the slot area, or at a station slot held
};

enum class LockTarget : std::uint8_t {
  kLockByte,     // offset 0, length 1; 3 attempts
  kSlotArea,     // offset 3, length d x 51; 41 attempts
  kSet,          // both, in that order
  kStationSlot,  // offset 3 + d x station, length d; 2 attempts (a reader's own-slot lock)
};

// An entry of an index: the key as stored (cut to the key length) and the record it names.
struct IndexEntry {
  std::string key;
  std::int32_t ref = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The key of `user` in every index, before it is cut to an index's key length: `user.key` when
// given, else the name upper-cased (code page 437), as the board writer makes it.
std::string KeyOf(const boardwriter::User& user);

class Station {
 public:
  // Opens the board in `dir` as station `node` (1..50): ALLUSERS.DAT, ALLUSERS.IX when the data
  // header names keys, and ALLUSERS.DIA, created as the lock byte alone when missing. Throws
  // std::runtime_error (StationError) when a file cannot be opened or the node is out of range.
  Station(const std::filesystem::path& dir, int node, const StationOptions& options = {});
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  int node() const { return node_; }
  int key_count() const { return key_count_; }
  // The key length of index k at entry k - 1, as the headers said when the station opened.
  const std::vector<int>& key_lengths() const { return key_lengths_; }

  // A new record (the head of the free chain, else a new slot at the end) and its key in every
  // index. kExists when an index without duplicates has the key (cut) already.
  OperationResult InsertUser(const boardwriter::User& user);
  // The first entry of index 1 with `key` (cut) names the record; its entry leaves every index
  // and its slot goes onto the free chain.
  OperationResult DeleteUser(std::string_view key);
  // Rewrites the Detail of the record the first entry of index 1 with `key` names, in place.
  OperationResult UpdateDetail(std::string_view key, std::string_view detail);
  // Locks the set and replays an interrupted update if there is one, then announces every bit
  // to every other station; without one it changes nothing.
  OperationResult Recover();
  // Every entry of index 1 in key order, read under the set lock (after a replay if needed).
  OperationResult ListEntries(std::vector<IndexEntry>& entries);

  // Takes the lock (`station` 0..50 names the slot for kStationSlot), calls `on_held`, pauses
  // `milliseconds` through the station's pause and releases it. kDone or kLockFailed.
  OperationResult HoldLock(LockTarget target, unsigned milliseconds, int station = 0,
                           const std::function<void()>& on_held = {});

  // The next update that gets the set stops right after its k-th write (k >= 1), as a crash
  // would; 0 clears it.
  void StopAfterWrite(int k) { stop_after_ = k; }

 private:
  class Operation;
  OperationResult Run(const std::function<void(Operation&, OperationResult&)>& body);

  struct HostServices;
  std::unique_ptr<HostServices> host_;
  platform::Pause* pause_;
  std::unique_ptr<BoardFiles> files_;
  int node_;
  int key_count_ = 0;
  std::vector<int> key_lengths_;
  int page_capacity_;
  int stop_after_ = 0;
};

}  // namespace joinbul3::boardstation
