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

// Where IsamNextKeys hands the entries it steps to. The key views stay valid only during Take.
class EntrySink {
 public:
  // Once the operation has refreshed the set, before its first step: the data changes the set
  // has seen by then (IsamDataChanges as it would answer after the operation).
  virtual void Begin(std::uint64_t data_changes) { (void)data_changes; }
  // False: no further step after this one.
  virtual bool Take(std::string_view key, std::int32_t reference) = 0;

 protected:
  ~EntrySink() = default;
};

// Where IsamNoteReferences hands the references it meets.
class ReferenceSink {
 public:
  virtual void Take(std::int32_t reference) = 0;

 protected:
  ~ReferenceSink() = default;
};

// Where IsamVisitRecords hands the records it reads: record `first` + i at i x `length` of
// `bytes`, which holds whole records only. The bytes stay valid only during Take.
class RecordSink {
 public:
  virtual void Take(std::int32_t first, std::size_t length,
                    std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~RecordSink() = default;
};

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
  // Hands the records `first` to `first + count - 1`, as far as the data file holds them whole,
  // to `sink` in record order, from one transfer: mapped where the file allows it (bytes that
  // `sink` never looks at are then never read), else read. On a shared set the records are read
  // under one refresh, the station's own slot locked: no other station is in the middle of an
  // update while they are read (a mapped range is brought into memory before the lock is
  // taken). Returns how many were handed. A failure after some were handed (10070: the file was
  // cut short under the mapping) means that none of them is to be trusted. The mapping is kept
  // for the calls that follow and may reach to record `reach` (exclusive), which the caller
  // means to visit next; never beyond it, nor beyond these records where it is smaller.
  std::int32_t IsamVisitRecords(IsamFileSet* set, std::int32_t first, std::int32_t count,
                                RecordSink& sink, std::int32_t reach = 0);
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
  // Up to `most` IsamNextKey steps under one refresh, each entry handed to `sink`: on a shared
  // set they equal as many steps with their refreshes between which no other station changed
  // the set, since none can while the station's own slot is locked. Within a leaf the entries
  // follow each other without a fetch of the page. Returns how many entries were handed;
  // `reference` and `key` hold the last. The status is the step's that ended the batch: OK after
  // `most` steps or when `sink` stopped it, 10250 at the end of the index (after the entries
  // before it), or the failure.
  std::int32_t IsamNextKeys(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                            std::string& key, std::int32_t most, EntrySink& sink);
  // Goes on with a walk over every page of index `index` (from its root, when none is under
  // way) for up to `most_pages` pages under one refresh, handing the reference of every entry
  // of each page to `sink`: for noting which records an index references, in the order of its
  // pages, whose runs in file order are read in large pieces. The walk keeps the pages of its
  // path as it read them and takes no notice of other stations' changes between calls, and it
  // checks no key order: a scan lists users by IsamNextKey, never by this. Returns the pages
  // met; the status is 10250 once the walk is done, 10190 when a page was met twice (or more
  // often than the file holds pages), a path went deeper than 8 levels or a page was no page.
  std::int32_t IsamNoteReferences(IsamFileSet* set, std::uint16_t index, std::int32_t most_pages,
                                  ReferenceSink& sink);
  // The step after the entry (`key`, `reference`), found again from them whatever the cursor
  // says, and the record of the entry it steps to read into `dest` (as IsamGetRec does), both
  // under one refresh: no other station can change the set between the step and the read.
  void IsamNextKeyRec(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                      std::string& key, std::span<std::uint8_t> dest);

  // How many refreshes so far found the data file changed by another station (0 for a set that
  // is not shared). A set open only for reading never clears its change bits, so for it every
  // refresh after the first change counts.
  std::uint64_t IsamDataChanges(IsamFileSet* set);
  // The key length of index `index` (0 when the call fails).
  std::int32_t IsamKeyLength(IsamFileSet* set, std::uint16_t index);
  bool IsamReadOnly(IsamFileSet* set);

  // For tests and the benchmark.
  std::uint64_t PageReadCount() const;         // index pages read into the buffers so far
  std::uint64_t IndexReadCount() const;        // reads of index files so far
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
