// Opening a file set: the save file, the data and index files with their headers, the save
// file's state and its replay, and the registration of the set, each a step of its own; a step
// that fails undoes the ones before it in reverse order.

#include <new>

#include "isam/isam_state.h"
#include "isam/os_error_map.h"
#include "isam/save_file.h"

namespace joinbul3::isam {

using platform::OsError;

namespace {

bool IsNotFound(OsError error) {
  return error == OsError::kFileNotFound || error == OsError::kPathNotFound;
}

}  // namespace

// Owns a set while it is being opened, with what the open decided from its options; if the open
// does not complete, undoes its steps in reverse order: the open-byte lock, the cached pages, the
// files, a save file this open created.
class Layer::State::OpenInProgress {
 public:
  OpenInProgress(platform::FileSystem& files, PageBuffer& buffers)
      : files_(files), buffers_(buffers) {}
  ~OpenInProgress() {
    if (!set) return;
    if (unlock_on_failure != nullptr) unlock_on_failure->UnlockOpenByte(*set);
    buffers_.DropIndex(*set, 0);
    set->index.Close();
    set->data.Close();
    set->save.Close();
    if (created_save_file) files_.Delete(set->names.save);
  }
  OpenInProgress(const OpenInProgress&) = delete;
  OpenInProgress& operator=(const OpenInProgress&) = delete;

  std::unique_ptr<IsamFileSet> release() {
    created_save_file = false;
    unlock_on_failure = nullptr;
    return std::move(set);
  }

  std::unique_ptr<IsamFileSet> set;
  bool shared = false;     // the layer runs a network and the open asked for sharing
  bool locks = false;      // shared and not read-only for all
  platform::Access access = platform::Access::kReadWrite;
  platform::Sharing sharing = platform::Sharing::kCompatibility;
  bool save_existed = false;
  bool created_save_file = false;
  SharedMode* unlock_on_failure = nullptr;

 private:
  platform::FileSystem& files_;
  PageBuffer& buffers_;
};

IsamCode Layer::State::OpenSet(IsamFileSet*& variable, std::string_view name,
                              const OpenOptions& options) {
  if (!started) return IsamCode::kNotStarted;
  OpenInProgress open(files, buffers);
  if (IsamCode code = NewSet(open, name, options); code != IsamCode::kNone) return code;
  using Step = IsamCode (State::*)(OpenInProgress&);
  static constexpr Step kSteps[] = {
      &State::OpenSaveFile,   &State::LockForOpen,     &State::OpenDataFile,
      &State::OpenIndexFile,  &State::SettleSaveFile,  &State::UnlockAfterOpen,
      &State::LetGoOfUnkeptSaveFile,
  };
  for (const Step step : kSteps) {
    if (IsamCode code = (this->*step)(open); code != IsamCode::kNone) return code;
  }
  return Register(open, variable);
}

// The set's record, its file names and flags, and what the open will do.
IsamCode Layer::State::NewSet(OpenInProgress& open, std::string_view name, OpenOptions options) {
  if (options.read_only_for_all) options.read_only = true;
  if (options.read_only) options.save_mode = false;
  try {
    open.set = std::make_unique<IsamFileSet>();
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForSet;
  }
  IsamFileSet& set = *open.set;
  set.names = DeriveFileNames(name.substr(0, kSetNameLimit));
  set.read_only = options.read_only;
  set.read_only_for_all = options.read_only_for_all;
  set.save_mode = options.save_mode;
  set.keeps_save_file = options.shared ? !options.read_only_for_all : options.save_mode;
  open.shared = options.shared && shared_mode != nullptr;
  open.locks = open.shared && !options.read_only_for_all;
  open.access = options.read_only ? platform::Access::kRead : platform::Access::kReadWrite;
  open.sharing = open.shared ? platform::Sharing::kDenyNone : platform::Sharing::kCompatibility;
  return IsamCode::kNone;
}

// The save file: opened, or created holding its lock byte when the set keeps one, or gone
// without. A missing save file is the usual case, not a failure.
IsamCode Layer::State::OpenSaveFile(OpenInProgress& open) {
  IsamFileSet& set = *open.set;
  platform::OpenResult save = files.Open(set.names.save, open.access, open.sharing);
  open.save_existed = save.file != nullptr;
  if (!save.file) {
    if (!IsNotFound(save.error)) {
      trace.Note(save.error, set.names.save);
      return CodeForOsError(save.error, OsCall::kOpen);
    }
    if (!set.keeps_save_file) return IsamCode::kNone;
    if (set.read_only) return IsamCode::kReadOnlySaveFileNotConsistent;
    // Made in one step that never follows a link, and used through the descriptor it was made
    // with: never opened again by name.
    platform::OpenResult created = files.CreateNew(set.names.save);
    if (!created.file) {
      trace.Note(created.error, set.names.save);
      return CodeForOsError(created.error, OsCall::kOpen);
    }
    open.created_save_file = true;
    set.save = BoardFile(std::move(created.file), set.names.save, &trace);
    const std::uint8_t lock_byte = 0;
    return set.save.WriteExactly(0, std::span<const std::uint8_t>(&lock_byte, 1));
  }
  set.save = BoardFile(std::move(save.file), set.names.save, &trace);
  return IsamCode::kNone;
}

// A locking set reserves the set for the open with the save file's lock byte.
IsamCode Layer::State::LockForOpen(OpenInProgress& open) {
  if (!open.locks) return IsamCode::kNone;
  if (IsamCode code = shared_mode->LockOpenByte(*open.set); code != IsamCode::kNone) return code;
  open.unlock_on_failure = shared_mode.get();
  return IsamCode::kNone;
}

// The data file, its header and the descriptors for the key count it gives.
IsamCode Layer::State::OpenDataFile(OpenInProgress& open) {
  IsamFileSet& set = *open.set;
  platform::OpenResult data = files.Open(set.names.data, open.access, open.sharing);
  if (!data.file) {
    trace.Note(data.error, set.names.data);
    return CodeForOsError(data.error, OsCall::kOpen);
  }
  set.data = BoardFile(std::move(data.file), set.names.data, &trace);

  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  if (IsamCode code = set.data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
  const DataHeader header = DecodeDataHeader(bytes);
  if (header.key_count < 0 || header.key_count > kMaxKeys) return IsamCode::kTooManyKeys;
  set.key_count = header.key_count;
  try {
    set.keys.assign(static_cast<std::size_t>(header.key_count), KeyDescriptor{});
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForDescriptors;
  }
  set.data_header = header;
  return IsamCode::kNone;
}

// The index file (none when K is 0) and the header of every index, which gives its page size,
// key length and place in the page records. The data header's save flag is judged last.
IsamCode Layer::State::OpenIndexFile(OpenInProgress& open) {
  IsamFileSet& set = *open.set;
  if (set.key_count > 0) {
    platform::OpenResult index = files.Open(set.names.index, open.access, open.sharing);
    if (!index.file) {
      trace.Note(index.error, set.names.index);
      const IsamCode code = CodeForOsError(index.error, OsCall::kOpen);
      return code == IsamCode::kTooManyOpenFiles || code == IsamCode::kDriveNotReady
                 ? code
                 : IsamCode::kDataHeaderFlagSet;
    }
    set.index = BoardFile(std::move(index.file), set.names.index, &trace);
  }
  set.page_record_size = 0;
  set.largest_slot_count = 0;
  for (int k = 1; k <= set.key_count; ++k) {
    KeyDescriptor& key = set.key(k);
    key.slot_base = set.page_record_size;
    std::array<std::uint8_t, kIndexHeaderSize> raw{};
    if (IsamCode code = set.index.ReadExactly(key.slot_base, raw); code != IsamCode::kNone) {
      return code;
    }
    const IndexHeader header = DecodeIndexHeader(raw);
    switch (CheckPageSize(header.page_size, key.key_length)) {
      case PageSizeCheck::kNotSixPlusMultipleOf62:
        return IsamCode::kBadPageSize;
      case PageSizeCheck::kKeyLengthOutOfRange:
        return IsamCode::kBadKeyLength;
      case PageSizeCheck::kOk:
        break;
    }
    key.header = header;
    set.page_record_size += static_cast<std::uint64_t>(header.page_size);
    if (header.slot_count > set.largest_slot_count) set.largest_slot_count = header.slot_count;
    key.cursor = IsamCursor{};
  }
  if (set.key_count > 0) {
    if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
  }
  if (set.data_header.save_flag != 0) return IsamCode::kDataHeaderFlagSet;
  return IsamCode::kNone;
}

// The save file's state once the data and index files are open: a read-only set accepts only a
// consistent one; an interrupted update is replayed; a new save file of a shared set is then
// announced to every station.
IsamCode Layer::State::SettleSaveFile(OpenInProgress& open) {
  IsamFileSet& set = *open.set;
  IsamCode code = IsamCode::kNone;
  SaveFileState state = DetermineSaveFileState(set, largest_node_count, code);
  if (code != IsamCode::kNone) return code;
  // A new save file that the set keeps would be fine to read beside, were it not for the
  // announce every station owes a new one: a set that may not write can neither replay nor
  // announce.
  if (set.read_only && state != SaveFileState::kConsistent) {
    return IsamCode::kReadOnlySaveFileNotConsistent;
  }
  if (open.shared) {
    try {
      set.shared = shared_mode->CreateState(set);
    } catch (const std::bad_alloc&) {
      return IsamCode::kNoMemoryForSharedState;
    }
  }
  if (state == SaveFileState::kInterrupted) {
    if (open.locks) {
      if (code = shared_mode->SettleSlotArea(set); code != IsamCode::kNone) return code;
    }
    if (code = ReplaySaveFile(set, buffers); code != IsamCode::kNone) return code;
    state = SaveFileState::kNew;
  }
  if (!open.shared || state != SaveFileState::kNew) return IsamCode::kNone;
  return shared_mode->AnnounceNewSaveFile(set);
}

IsamCode Layer::State::UnlockAfterOpen(OpenInProgress& open) {
  if (!open.locks) return IsamCode::kNone;
  open.unlock_on_failure = nullptr;
  return shared_mode->UnlockOpenByte(*open.set);
}

// A set that keeps no save file closes it, and removes one left behind by a crash once any
// update in it has been replayed.
IsamCode Layer::State::LetGoOfUnkeptSaveFile(OpenInProgress& open) {
  IsamFileSet& set = *open.set;
  if (set.keeps_save_file || !set.save.is_open()) return IsamCode::kNone;
  set.save.Close();
  if (!open.save_existed || set.read_only) return IsamCode::kNone;
  if (const OsError deleted = files.Delete(set.names.save); deleted != OsError::kNone) {
    trace.Note(deleted, set.names.save);
    return CodeForOsError(deleted, OsCall::kOther);
  }
  return IsamCode::kNone;
}

// The set joins the list of open sets and the caller's pointer is set, last of all.
IsamCode Layer::State::Register(OpenInProgress& open, IsamFileSet*& variable) {
  try {
    open_sets.reserve(open_sets.size() + 1);
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForSet;
  }
  std::unique_ptr<IsamFileSet> opened = open.release();
  opened->tag = kValidityTag;
  variable = opened.get();
  open_sets.push_back(std::move(opened));
  return IsamCode::kNone;
}

IsamCode Layer::State::Replay(IsamFileSet& set) { return ReplaySaveFile(set, buffers); }

IsamCode Layer::State::RereadHeader(IsamFileSet& set, int file) {
  if (file == 0) {
    std::array<std::uint8_t, kDataHeaderSize> bytes{};
    if (IsamCode code = set.data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
    set.data_header = DecodeDataHeader(bytes);
    return IsamCode::kNone;
  }
  KeyDescriptor& key = set.key(file);
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  if (IsamCode code = set.index.ReadExactly(key.slot_base, bytes); code != IsamCode::kNone) {
    return code;
  }
  const IndexHeader header = DecodeIndexHeader(bytes);
  if (header.page_size != key.header.page_size) return IsamCode::kDamagedIndex;
  key.header = header;
  key.cursor.valid = false;
  if (header.slot_count > set.largest_slot_count) set.largest_slot_count = header.slot_count;
  if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
  buffers.DropIndex(set, file);
  return IsamCode::kNone;
}

}  // namespace joinbul3::isam
