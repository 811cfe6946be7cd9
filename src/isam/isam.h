#pragma once
// src/isam owns the board's user database: the file set with its open and close, one codec per
// file format beside its layout table (data_header, index_format, save_format, user_record), the
// index walk, the page buffers, the replay of the save file and the shared mode with the other
// stations. Whatever reads or writes those files by their layout goes here and nowhere else:
// the tools write boards with these codecs.
//
// The database layer: files of fixed-length records with B-tree indexes, as far as reading needs
// it. Every operation reports through IsamOK() and IsamError(); the first failure of an operation
// wins. All state (status, page buffers, open sets) lives in this object.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/pause.h"

namespace joinbul3::isam {

class IsamFileSet;  // an open file set; reached only through the pointer IsamOpenSet sets

// How a set is opened. Read-only for all implies read-only, and read-only turns save mode off.
struct OpenOptions {
  bool read_only = false;
  bool read_only_for_all = false;
  bool save_mode = false;  // keep the save file of an unshared set
  bool shared = false;     // share the set with other stations (network types 1 and 2)
};

class Layer {
 public:
  Layer(platform::FileSystem& files, platform::Pause& pause);
  ~Layer();  // the end-of-program step: closes what is still open if started
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  bool IsamOK() const;
  std::uint16_t IsamError() const;
  std::uint16_t IsamErrorClass() const;

  void SetNodeNumber(std::uint16_t node);
  std::uint16_t NodeNumber() const;

  // Starts the layer with a network type (0 none; 1 and 2 networked) and the page-buffer memory
  // (at least 2^30: minimum mode, 8 buffers and memory - 2^30 bytes left free); returns the
  // number of buffers made.
  std::int32_t IsamInit(std::uint8_t network_type, std::int32_t memory);
  void IsamExit();

  void IsamOpenSet(IsamFileSet*& set, std::string_view name, const OpenOptions& options);
  void IsamCloseSet(IsamFileSet*& set);

  // Reads record `reference` into `dest`. A record longer than `dest` is read only up to
  // dest.size() bytes; what a shorter record leaves of `dest` is zeroed.
  void IsamGetRec(IsamFileSet* set, std::int32_t reference, std::span<std::uint8_t> dest,
                  bool no_refresh);
  std::int32_t IsamRecordLength(IsamFileSet* set);
  // Reads the records from number `first` on, as many whole ones as `dest` holds, in one
  // transfer; returns how many came whole (fewer at the end of the file, 0 past it). For reading
  // a set from end to end; a record length of 0, or one above dest.size(), reads nothing. An
  // operating-system failure fails the call and delivers none.
  std::int32_t IsamGetRecs(IsamFileSet* set, std::int32_t first, std::span<std::uint8_t> dest);
  // How many whole records the data file holds now (slot 0, the header's, counted); 0 when the
  // call fails or the record length is 0.
  std::int64_t IsamRecordCount(IsamFileSet* set);

  // Searches index `index` for `key` (its first 30 bytes) and places the cursor there. Once
  // set and index are accepted, `reference` is set to 0 and then holds the reference of the
  // entry the search landed on, whenever it landed on one: the entry found, and on an index
  // with duplicates also the entry after the key when the call fails with 10200 (the new-user
  // scan starts from it). On an index without duplicates a failed search leaves 0.
  void IsamFindKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                   std::string_view key);
  void IsamNextKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                   std::string& key);

  // For tests and the benchmark.
  std::uint64_t PageReadCount() const;         // index pages read from disk so far
  std::uint64_t BoardFileChangeCount() const;  // writes and truncations of board files so far
  platform::OsError DiagnosticOsError() const;  // first OS failure of the last operation
  // The DOS name of the file that failure (or a short read) happened to; empty: none noted.
  const std::string& DiagnosticFile() const;
  std::int32_t PageBufferCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace joinbul3::isam
