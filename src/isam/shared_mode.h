#pragma once
// What a networked start changes. The layer calls a SharedMode at fixed points of its operations
// (locking and unlocking the save file's lock byte around an open, preparing the station once
// the save file's state is known, the entry pre-step, the exit step, the close) and offers it the
// services it needs to refresh a set. A set is shared only when the layer runs a network type
// other than 0 and the open asked for sharing; network type 0 never consults a SharedMode.
//
// The mode that exists today starts network types 1 and 2 with their station rules and takes no
// locks: every lock call succeeds, and the layer writes nothing to a shared set's files (no
// replay, no save-file creation or deletion, no header rewrite), because without the locks a
// write could collide with a station that is updating the files.

#include <cstdint>
#include <memory>

#include "isam/isam_codes.h"

namespace joinbul3::isam {

class IsamFileSet;

// Per-set state of the shared mode (change bits, slot size, record locks).
class SharedState {
 public:
  virtual ~SharedState() = default;
};

// Operations of the layer a shared mode uses to bring a set up to date.
class SetServices {
 public:
  // Forgets every cached page of index `index` of the set (0: of every index).
  virtual void DropCachedPages(IsamFileSet& set, int index) = 0;
  // Reads the header of file `file` again (0 the data file, k index k); for an index it also
  // invalidates the cursor and updates the largest slot count.
  virtual IsamCode RereadHeader(IsamFileSet& set, int file) = 0;

 protected:
  ~SetServices() = default;
};

class SharedMode {
 public:
  virtual ~SharedMode() = default;

  virtual std::uint16_t largest_node_count() const = 0;
  // False while the mode cannot coordinate writes with other stations.
  virtual bool may_write_shared_files() const = 0;

  virtual std::unique_ptr<SharedState> CreateState(IsamFileSet& set) = 0;
  // Reserves the set for an open: the save file's lock byte.
  virtual IsamCode LockOpenByte(IsamFileSet& set) = 0;
  // Before an interrupted update is replayed at open: waits until no station holds the slot
  // area (taking and releasing it).
  virtual IsamCode SettleSlotArea(IsamFileSet& set) = 0;
  // Once the data and index files are open and any interrupted update replayed: the station's
  // part of the save file, announced to every other station when the save file is new.
  virtual IsamCode PrepareStation(IsamFileSet& set, SetServices& services,
                                  bool save_file_new) = 0;
  virtual IsamCode UnlockOpenByte(IsamFileSet& set) = 0;
  virtual IsamCode PreStep(IsamFileSet& set, SetServices& services) = 0;
  virtual IsamCode ExitStep(IsamFileSet& set) = 0;
  virtual IsamCode ReleaseAtClose(IsamFileSet& set) = 0;  // record locks and the set lock
  virtual IsamCode End() = 0;
};

struct NetworkStart {
  std::unique_ptr<SharedMode> mode;  // null for network type 0
  IsamCode code = IsamCode::kNone;   // 10310 when the type cannot start
  std::uint16_t node = 0;            // this station's number after the start
};

// Type 0: no network, node 0. Types 1 and 2: the node set before the start must be 1 to 50 (this
// host has no network shell to ask for a connection number). Any other type fails with 10310.
NetworkStart StartNetwork(std::uint8_t network_type, std::uint16_t node);

}  // namespace joinbul3::isam
