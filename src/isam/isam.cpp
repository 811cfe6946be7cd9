/*
 * Carries out the layer's public calls on one shared State: start and end, opening and closing
 * sets, reading records and walking indexes. A call on an open set runs Enter, works only if that
 * returned kNone, and passes the final code to Leave; IsamOK and IsamError then report what the
 * state holds. Records are either copied one at a time by GetRec or handed to a sink in runs by
 * VisitRecords, which prefers a kept mapping of the data file and falls back to plain reads. Index
 * steps move a cursor stored with each index, found again from the caller's last entry when it is
 * no longer valid.
 */
#include "isam/isam.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "isam/isam_state.h"
#include "isam/os_error_map.h"
#include "isam/traversal.h"

namespace joinbul3::isam {

using platform::OsError;

namespace {

// The largest single read GetRec asks for. A record of 100000 bytes is read as 65520 and then
// 34480.
constexpr std::size_t kPieceSize = 65520;
constexpr std::size_t kSearchKeyLimit = kMaxKeyLength;
// What the layer may take for page buffers when not in minimum mode.
constexpr std::uint64_t kAvailableMemory = 64ull << 20;
// What one mapping of the data file covers for VisitRecords: mapping and unmapping a range cost
// about 8 microseconds, more than reading a window of 2 MiB through a kept mapping.
constexpr std::uint64_t kDataViewBytes = 64ull << 20;

}  // namespace

// Copies one record to the start of `dest`. With 100-byte records, reference 3 lies at byte 300; a
// 128-byte `dest` gets 28 zeros behind the record, and a 40-byte one gets the first 40 bytes,
// provided the file reaches byte 400. Reference 0 is accepted and reads slot 0, where the header
// lies. After a failure the start of `dest` may be partly filled.
IsamCode Layer::State::GetRec(IsamFileSet& set, std::int32_t reference,
                             std::span<std::uint8_t> dest) {
  const std::int32_t length = set.record_length();
  if (length < 0 || reference < 0) return IsamCode::kShortRead;
  const std::uint64_t record_length = static_cast<std::uint64_t>(length);
  const std::uint64_t offset = static_cast<std::uint64_t>(reference) * record_length;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(record_length, dest.size()));
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(wanted), dest.end(), 0);
  if (wanted < record_length) {
    // Only the start of the record fits; the record itself must still be whole in the file.
    const auto size = set.data.Size();
    if (size.error != OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
    if (size.size < offset + record_length) return IsamCode::kShortRead;
  }
  std::size_t done = 0;
  // Runs at least once, so an empty `dest` still makes one read, of zero bytes.
  do {
    const std::size_t piece = std::min(kPieceSize, wanted - done);
    if (IsamCode code = set.data.ReadExactly(offset + done, dest.subspan(done, piece));
        code != IsamCode::kNone) {
      return code;
    }
    done += piece;
  } while (done < wanted);
  return IsamCode::kNone;
}

// Gives a mapping that covers bytes `begin` to `end` of the data file, the kept one if it does,
// otherwise a new one. The state owns it: the pointer holds only until the view is replaced or
// dropped, and `begin` lies at begin - data_view.from within it. Null means no mapping could be
// had, which the caller answers with an ordinary read.
platform::MappedRange* Layer::State::DataViewFor(IsamFileSet& set, std::uint64_t begin,
                                                std::uint64_t end, std::uint64_t reach) {
  DataView& view = data_view;
  // The test of `begin` is needed beside the one of `end`: a range that starts before the view can
  // still end inside it.
  if (view.owner == &set && view.range && begin >= view.from &&
      end - view.from <= view.range->bytes().size()) {
    return view.range.get();
  }
  // Dropped before the new mapping is made, so the two are not held together and a failed attempt
  // leaves no view of another range behind.
  view = DataView{};
  // Mapped from a boundary the file system accepts, the bytes before `begin` never looked at.
  const std::uint64_t from = begin - begin % platform::File::kMapAlignment;
  // Maps ahead as far as `reach`, but no more than 64 MiB from the boundary unless `end` itself
  // lies further. From boundary 0 with `end` at 2 MiB, a reach of 500 MiB maps 64 MiB; a reach of
  // 0 maps just the 2 MiB.
  const std::uint64_t length = std::max(end, std::min(reach, from + kDataViewBytes)) - from;
  if (length > std::numeric_limits<std::size_t>::max()) return nullptr;
  platform::MapResult mapped = set.data.MapForReading(from, static_cast<std::size_t>(length));
  if (!mapped.range) return nullptr;
  view = DataView{&set, from, std::move(mapped.range)};
  return view.range.get();
}

// Hands up to `count` records from `first` on to the sink and counts them in `handed`. The sink
// may be called twice for one visit, first with the mapped records and then with the last one
// alone, in ascending order. A file that ends early is no failure by itself: fewer records are
// handed and the code can still be kNone, so callers must go by `handed`. Its value also counts
// when the call fails.
IsamCode Layer::State::VisitRecords(IsamFileSet& set, std::int32_t first, std::int32_t count,
                                   std::int32_t reach, RecordSink& sink, std::int32_t& handed) {
  handed = 0;
  const std::int32_t length = set.record_length();
  if (length <= 0 || first < 0 || count <= 0) return IsamCode::kNone;
  const auto record_length = static_cast<std::uint64_t>(length);
  const auto size = static_cast<std::size_t>(record_length);
  const std::uint64_t begin = static_cast<std::uint64_t>(first) * record_length;
  const std::uint64_t end = begin + static_cast<std::uint64_t>(count) * record_length;
  platform::MappedRange* view =
      DataViewFor(set, begin, end, static_cast<std::uint64_t>(std::max(reach, 0)) * record_length);
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;  // of `begin` in the view
  std::size_t whole = 0;
  // Where every record is there, the last one is read, not mapped: it runs into the pages of
  // the records after these, which the mapping then need not hold beside these ones.
  bool read_last = false;
  if (view != nullptr) {
    at = static_cast<std::size_t>(begin - data_view.from);
    bytes = view->bytes();
    // The view can end before `begin` when the file is shorter than the request; the window is
    // then empty and no subspan is taken beyond the end.
    bytes = bytes.size() > at ? bytes.subspan(at, std::min<std::uint64_t>(bytes.size() - at,
                                                                          end - begin))
                              : std::span<const std::uint8_t>();
    // A partial record at the end is left out. If 350 bytes of a window of five 100-byte records
    // are there, `whole` is 3 and read_last stays false, so all three come from the mapping.
    whole = std::min(bytes.size() / size, static_cast<std::size_t>(count));
    read_last = whole == static_cast<std::size_t>(count);
    // Brought into memory before the lock, not while it is held.
    if (set.shared) view->Prefetch(at, (read_last ? whole - 1 : whole) * size);
  }
  if (IsamCode code = set.shared ? PreStep(set) : IsamCode::kNone; code != IsamCode::kNone) {
    return code;
  }
  // Without a mapping the whole window is read in one go. A short read is cut down to its whole
  // records here as well.
  if (view == nullptr) {
    try {
      visit_buffer.resize(static_cast<std::size_t>(end - begin));
    } catch (const std::bad_alloc&) {
      return IsamCode::kNoMemoryForSet;
    }
    const platform::IoResult read = set.data.ReadAt(begin, visit_buffer);
    if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
    bytes = std::span<const std::uint8_t>(visit_buffer).first(read.count);
    whole = std::min(bytes.size() / size, static_cast<std::size_t>(count));
    if (whole > 0) sink.Take(first, size, bytes.first(whole * size));
    handed = static_cast<std::int32_t>(whole);
    return IsamCode::kNone;
  }
  // For five 100-byte records starting at byte 1000, four are taken from the mapping and the fifth
  // is read from byte 1400. A visit of one record uses no mapped bytes at all.
  const std::size_t mapped = read_last ? whole - 1 : whole;
  if (read_last) {
    // Read before any record is handed: a failure here, which the caller may repeat, leaves
    // nothing handed twice.
    try {
      visit_buffer.resize(size);
    } catch (const std::bad_alloc&) {
      return IsamCode::kNoMemoryForSet;
    }
    const platform::IoResult read = set.data.ReadAt(begin + mapped * size, visit_buffer);
    if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
    read_last = read.count == size;  // else the file was cut short since it was mapped
  }
  if (mapped > 0) sink.Take(first, size, bytes.first(mapped * size));
  handed = static_cast<std::int32_t>(mapped);
  // Asked only after the sink has gone through the mapped bytes, so a mapping that failed
  // meanwhile is noticed. Those records were already handed and stay counted in `handed`, although
  // the call fails. Dropping the view makes the next visit map afresh.
  if (!view->Intact(at + mapped * size)) {
    data_view = DataView{};
    return IsamCode::kShortRead;
  }
  // Must follow the sink's use of the mapping and the check above. What remains to be handed lies
  // in visit_buffer.
  view->Release(at, whole * size);
  if (!read_last) return IsamCode::kNone;
  sink.Take(first + static_cast<std::int32_t>(mapped), size,
            std::span<const std::uint8_t>(visit_buffer).first(size));
  ++handed;
  return IsamCode::kNone;
}

Layer::Layer(platform::FileSystem& files, platform::Pause& pause)
    : state_(std::make_unique<State>(files, pause)) {}

// Each pass has to shorten the list, or the loop would not end. CloseSet removes the set even when
// closing a file fails, but returns early with the set still listed when the header's tail cannot
// be settled. Such a set is dropped here without that step, its buffers first, because they refer
// to it.
Layer::~Layer() {
  if (!state_->started) return;
  while (!state_->open_sets.empty()) {
    IsamFileSet& set = *state_->open_sets.front();
    if (state_->CloseSet(set) != IsamCode::kNone && state_->IsOpenSet(&set)) {
      state_->buffers.DropIndex(set, 0);
      state_->open_sets.erase(state_->open_sets.begin());
    }
  }
}

bool Layer::IsamOK() const { return state_->ok; }
std::uint16_t Layer::IsamError() const { return state_->error; }
std::uint16_t Layer::IsamErrorClass() const { return ErrorClassOf(state_->error); }
void Layer::SetNodeNumber(std::uint16_t node) { state_->node = node; }
std::uint16_t Layer::NodeNumber() const { return state_->node; }

// Starts the network mode, then the page buffers, and returns the number of buffers. SetNodeNumber
// has to come before this call, since the network start takes the node from the state. When too
// few buffers can be made, the call fails but returns how many were possible, so a result above 0
// does not prove success; ask IsamOK.
std::int32_t Layer::IsamInit(std::uint8_t network_type, std::int32_t memory) {
  State& s = *state_;
  if (s.started) {
    s.Reset();
    s.Fail(IsamCode::kAlreadyStarted);
    return 0;
  }
  s.Reset();
  s.open_sets.clear();
  NetworkStart network = StartNetwork(network_type, s.node, s.pause);
  if (network.code != IsamCode::kNone) {
    s.Fail(network.code);
    return 0;
  }
  s.node = network.node;
  s.shared_mode = std::move(network.mode);
  s.largest_node_count = s.shared_mode ? s.shared_mode->largest_node_count() : 0;
  std::int32_t made = 0;
  if (IsamCode code = s.buffers.Create(memory, kAvailableMemory, made);
      code != IsamCode::kNone) {
    // The buffers are gone again; the caller still learns how many could be made.
    s.Fail(code);
    // Undoes the network start. `started` is still false, so IsamInit can be called again, perhaps
    // with other memory.
    s.shared_mode.reset();
    return made;
  }
  s.started = true;
  return s.buffers.count();
}

// Tries to close every open set, even after one has failed, and reports the first failure. After a
// failure the layer stays started and keeps its buffers, so that a set still open can be closed by
// another call.
void Layer::IsamExit() {
  State& s = *state_;
  s.Reset();
  if (!s.started) {
    s.Fail(IsamCode::kNotStarted);
    return;
  }
  IsamCode first = IsamCode::kNone;
  // The pointers are copied first because CloseSet erases from open_sets, which would upset a loop
  // running over that list.
  std::vector<IsamFileSet*> sets;
  for (const auto& set : s.open_sets) sets.push_back(set.get());
  for (IsamFileSet* set : sets) {
    const IsamCode code = s.CloseSet(*set);
    if (code != IsamCode::kNone && first == IsamCode::kNone) first = code;
  }
  if (first != IsamCode::kNone) {
    s.Fail(first);
    return;
  }
  s.started = false;
  s.buffers.Release();
  s.shared_mode.reset();  // the byte-range locks need no ending
}

void Layer::IsamOpenSet(IsamFileSet*& set, std::string_view name, const OpenOptions& options) {
  State& s = *state_;
  s.Reset();
  IsamCode code = s.OpenSet(set, name, options);
  // Turns a general system failure of a shared open into the code for a locked set when another
  // station could be the cause, judged by the first system error noted. Other failures, and those
  // of unshared opens, keep their code.
  if (code == IsamCode::kOsFailure && options.shared && s.shared_mode &&
      !platform::NoStationExplains(s.trace.first_error)) {
    code = IsamCode::kSharedOpenLocked;
  }
  s.Fail(code);
}

// Sets the caller's pointer to null once the set has left the list, also when closing one of its
// files failed. If the set is still open after a failure, the pointer stays and the close can be
// tried again.
void Layer::IsamCloseSet(IsamFileSet*& set) {
  State& s = *state_;
  // A set not in the list of open sets is refused by Enter already (10445).
  IsamCode code = s.Enter(set, 0, false);
  if (code != IsamCode::kNone) {
    s.Leave(set, code);
    return;
  }
  // The close may end with the set gone: apply the exit rules while it still exists.
  const bool read_only_or_shared = set->read_only || set->shared;
  code = s.CloseSet(*set);
  // From here on the set may no longer exist, so it must not be touched, and Leave, which takes
  // the set, is called only where it is still open.
  if (!s.IsOpenSet(set)) {
    set = nullptr;
    if (code == IsamCode::kOsFailure && read_only_or_shared) {
      code = IsamCode::kReadOnlyOrSharedOsFailure;
    }
    s.Fail(code);
    return;
  }
  s.Leave(set, code);
}

void Layer::IsamGetRec(IsamFileSet* set, std::int32_t reference, std::span<std::uint8_t> dest,
                      bool no_refresh) {
  State& s = *state_;
  IsamCode code = s.Enter(set, 0, !no_refresh);
  if (code == IsamCode::kNone) code = s.GetRec(*set, reference, dest);
  s.Leave(set, code);
}

std::int32_t Layer::IsamVisitRecords(IsamFileSet* set, std::int32_t first, std::int32_t count,
                                    RecordSink& sink, std::int32_t reach) {
  State& s = *state_;
  IsamCode code = s.Enter(set, 0, false);
  std::int32_t handed = 0;
  if (code == IsamCode::kNone) code = s.VisitRecords(*set, first, count, reach, sink, handed);
  s.Leave(set, code);
  return handed;
}

// Counts slots by file size, not records in use. A file of 1050 bytes with 100-byte records gives
// 10: slot 0 and free slots are included, the partial last one is not. A failed call gives 0, as
// an empty file does.
std::int64_t Layer::IsamRecordCount(IsamFileSet* set) {
  State& s = *state_;
  IsamCode code = s.Enter(set, 0, false);
  std::int64_t records = 0;
  if (code == IsamCode::kNone) {
    const platform::SizeResult size = set->data.Size();
    const std::int32_t length = set->record_length();
    if (size.error != OsError::kNone) {
      code = CodeForOsError(size.error, OsCall::kOther);
    } else if (length > 0) {
      records = static_cast<std::int64_t>(size.size / static_cast<std::uint64_t>(length));
    }
  }
  s.Leave(set, code);
  return s.ok ? records : 0;
}

std::int32_t Layer::IsamRecordLength(IsamFileSet* set) {
  State& s = *state_;
  const IsamCode code = s.Enter(set, 0, false);
  const std::int32_t length = code == IsamCode::kNone ? set->record_length() : 0;
  s.Leave(set, code);
  return s.ok ? length : 0;
}

// Finds the first entry with exactly this key, of which at most 30 bytes are used. On an index
// with duplicates holding (SMITH, 4) and (SMITH, 9), it gives reference 4. After a miss
// `reference` may hold the number of the entry that follows, so use it only when IsamOK is true.
void Layer::IsamFindKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                       std::string_view key) {
  State& s = *state_;
  const std::string_view search_key = key.substr(0, kSearchKeyLimit);
  // Calls that concern the whole set pass 0 to Enter, so a caller's index 0 is changed to -1 to be
  // told apart from them.
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  if (code == IsamCode::kNone) {
    reference = 0;
    bool found = false;
    code = SearchIndex(s.buffers, *set, index, search_key, 0, found, reference);
    if (code == IsamCode::kNone && !found && set->key(index).header.duplicates != 0) {
      // (key, 0) lies before every duplicate of key: the next entry is the first of them.
      std::string scratch;
      code = StepNext(s.buffers, *set, index, reference, scratch);
      found = code == IsamCode::kNone && scratch == search_key;
    }
    // A search that ended without the key, or at the end of the index, reports the key
    // missing; any other failure stands.
    if (!found && ErrorClassOf(CodeValue(code)) <= kClassNotFound) code = IsamCode::kKeyNotFound;
  }
  s.Leave(set, code);
}

namespace {

// A cursor that is not valid is found again from the entry the caller holds: the walk goes on
// after it.
IsamCode Reestablished(PageBuffer& buffers, IsamFileSet& set, std::uint16_t index,
                       std::int32_t reference, const std::string& key) {
  if (set.key(index).cursor.valid) return IsamCode::kNone;
  bool found = false;
  std::int32_t ignored = 0;
  const std::string_view last_key = std::string_view(key).substr(0, kSearchKeyLimit);
  // `found` is not looked at, because an entry that is gone is no failure: the cursor then stands
  // where it would have been, and the next step gives the entry after that place.
  return SearchIndex(buffers, set, index, last_key, reference, found, ignored);
}

}  // namespace

// `reference` and `key` are both input and output. Pass them back unchanged from the last call:
// they are what the walk resumes from when the cursor has become invalid.
void Layer::IsamNextKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                       std::string& key) {
  State& s = *state_;
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  if (code == IsamCode::kNone) code = Reestablished(s.buffers, *set, index, reference, key);
  if (code == IsamCode::kNone) code = StepNext(s.buffers, *set, index, reference, key);
  s.Leave(set, code);
}

// The batch form of IsamNextKey, with the same rule for `reference` and `key`. The number taken is
// returned even when the call fails, so check both.
std::int32_t Layer::IsamNextKeys(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                                std::string& key, std::int32_t most, EntrySink& sink) {
  State& s = *state_;
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  std::int32_t taken = 0;
  if (code == IsamCode::kNone) code = Reestablished(s.buffers, *set, index, reference, key);
  if (code == IsamCode::kNone) {
    // The sink learns the data change count before it gets an entry, so it can set entries of this
    // batch against a later IsamDataChanges.
    sink.Begin(set->data_changes);
    code = StepAlong(s.buffers, *set, index, most, sink, reference, key, taken);
  }
  s.Leave(set, code);
  return taken;
}

// Takes no key to resume from and so does not find the cursor again first. The page count is
// returned on failure too.
std::int32_t Layer::IsamNoteReferences(IsamFileSet* set, std::uint16_t index,
                                      std::int32_t most_pages, ReferenceSink& sink) {
  State& s = *state_;
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  std::int32_t pages = 0;
  if (code == IsamCode::kNone) {
    code = WalkReferences(s.buffers, *set, index, most_pages, sink, pages);
  }
  s.Leave(set, code);
  return pages;
}

void Layer::IsamNextKeyRec(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                          std::string& key, std::span<std::uint8_t> dest) {
  State& s = *state_;
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  if (code == IsamCode::kNone) {
    // Forces a fresh search, so the step starts from the entry the caller passes in and not from
    // wherever earlier calls left the cursor.
    set->key(index).cursor.valid = false;
    code = Reestablished(s.buffers, *set, index, reference, key);
  }
  if (code == IsamCode::kNone) code = StepNext(s.buffers, *set, index, reference, key);
  // By now `reference` and `key` have moved on. If this read fails, a caller who simply repeats
  // the call gets the entry after this one.
  if (code == IsamCode::kNone) code = s.GetRec(*set, reference, dest);
  s.Leave(set, code);
}

// Gives 0 when Enter refuses the set, which looks the same as no changes.
std::uint64_t Layer::IsamDataChanges(IsamFileSet* set) {
  State& s = *state_;
  const IsamCode code = s.Enter(set, 0, false);
  const std::uint64_t changes = code == IsamCode::kNone ? set->data_changes : 0;
  s.Leave(set, code);
  return changes;
}

std::int32_t Layer::IsamKeyLength(IsamFileSet* set, std::uint16_t index) {
  State& s = *state_;
  const IsamCode code = s.Enter(set, index == 0 ? -1 : index, false);
  const std::int32_t length = code == IsamCode::kNone ? set->key(index).key_length : 0;
  s.Leave(set, code);
  return s.ok ? length : 0;
}

bool Layer::IsamReadOnly(IsamFileSet* set) {
  State& s = *state_;
  const IsamCode code = s.Enter(set, 0, false);
  const bool read_only = code == IsamCode::kNone && set->read_only;
  s.Leave(set, code);
  return read_only;
}

std::uint64_t Layer::PageReadCount() const { return state_->buffers.page_reads(); }
std::uint64_t Layer::IndexReadCount() const { return state_->buffers.index_reads(); }
// FileTrace::Reset clears the noted error and file name but not this count, so the changes made by
// one operation are the difference between two readings.
std::uint64_t Layer::BoardFileChangeCount() const { return state_->trace.changes; }
platform::OsError Layer::DiagnosticOsError() const { return state_->trace.first_error; }
const std::string& Layer::DiagnosticFile() const { return state_->trace.failed_file; }
std::int32_t Layer::PageBufferCount() const { return state_->buffers.count(); }

}  // namespace joinbul3::isam
