// Opening a file set: the save file, the data and index files, the save-file state and replay,
// in the designed order, every step undone in reverse when a later one fails.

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

// An index header's fields into its descriptor, at open and when it is read again.
void TakeIndexHeader(KeyDescriptor& key, const IndexHeader& header) {
  key.first_free = header.first_free;
  key.free_count = header.free_count;
  key.slot_count = header.slot_count;
  key.root = header.root;
  key.duplicates = header.duplicates;
  key.value22 = header.value22;
}

// The data header's fields into the data file's descriptor, at open and when it is read again.
void TakeDataHeader(KeyDescriptor& key, const DataHeader& header) {
  key.first_free = header.first_free;
  key.free_count = header.free_count;
  key.slot_count = header.slot_count;
  key.length = header.record_length;
}

}  // namespace

IsamCode Isam::State::RereadHeader(IsamFileSet& set, int file) {
  KeyDescriptor& key = set.key(file);
  if (file == 0) {
    std::array<std::uint8_t, kDataHeaderSize> bytes{};
    if (IsamCode code = set.data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
    TakeDataHeader(key, DecodeDataHeader(bytes));
    return IsamCode::kNone;
  }
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  if (IsamCode code = set.index.ReadExactly(key.slot_base, bytes); code != IsamCode::kNone) {
    return code;
  }
  const IndexHeader header = DecodeIndexHeader(bytes);
  if (header.page_size != key.length) return IsamCode::kDamagedIndex;
  TakeIndexHeader(key, header);
  key.cursor.valid = false;
  if (key.slot_count > set.largest_slot_count) set.largest_slot_count = key.slot_count;
  if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
  buffers.DropIndex(set, file);
  return IsamCode::kNone;
}

IsamCode Isam::State::OpenDataAndIndex(IsamFileSet& set, platform::Access access,
                                       platform::Sharing sharing) {
  platform::OpenResult data = files.Open(set.names.data, access, sharing);
  if (!data.file) {
    trace.Note(data.error);
    return CodeForOsError(data.error, OsCall::kOpen);
  }
  set.data = BoardFile(std::move(data.file), &trace);

  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  if (IsamCode code = set.data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
  const DataHeader header = DecodeDataHeader(bytes);
  if (header.key_count < 0 || header.key_count > kMaxKeys) return IsamCode::kTooManyKeys;
  set.key_count = header.key_count;
  try {
    set.keys.assign(static_cast<std::size_t>(header.key_count) + 1, KeyDescriptor{});
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForDescriptors;
  }
  TakeDataHeader(set.key(0), header);

  if (set.key_count > 0) {
    platform::OpenResult index = files.Open(set.names.index, access, sharing);
    if (!index.file) {
      trace.Note(index.error);
      const IsamCode code = CodeForOsError(index.error, OsCall::kOpen);
      return code == IsamCode::kTooManyOpenFiles || code == IsamCode::kDriveNotReady
                 ? code
                 : IsamCode::kDataHeaderFlagSet;
    }
    set.index = BoardFile(std::move(index.file), &trace);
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
    const IndexHeader index_header = DecodeIndexHeader(raw);
    switch (CheckPageSize(index_header.page_size, key.key_length)) {
      case PageSizeCheck::kNotSixPlusMultipleOf62:
        return IsamCode::kBadPageSize;
      case PageSizeCheck::kKeyLengthOutOfRange:
        return IsamCode::kBadKeyLength;
      case PageSizeCheck::kOk:
        break;
    }
    TakeIndexHeader(key, index_header);
    key.length = index_header.page_size;
    set.page_record_size += static_cast<std::uint64_t>(index_header.page_size);
    if (key.slot_count > set.largest_slot_count) set.largest_slot_count = key.slot_count;
    key.cursor = IsamCursor{};
    key.header_changed = false;
    key.may_reestablish = true;
    key.cursor.valid = false;
  }
  if (set.key_count > 0) {
    if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
  }
  if (header.save_flag != 0) return IsamCode::kDataHeaderFlagSet;
  return IsamCode::kNone;
}

namespace {

// Owns a set while it is being opened; if the open does not complete, undoes its steps in
// reverse order: the open-byte lock, the cached pages, the files, a save file this open created.
class OpenInProgress {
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

  std::unique_ptr<IsamFileSet> release() { return std::move(set); }

  std::unique_ptr<IsamFileSet> set;
  bool created_save_file = false;
  SharedMode* unlock_on_failure = nullptr;

 private:
  platform::FileSystem& files_;
  PageBuffer& buffers_;
};

}  // namespace

IsamCode Isam::State::OpenSet(IsamFileSet*& variable, std::string_view name, bool read_only,
                              bool read_only_for_all, bool save_mode, bool shared_flag) {
  if (!started) return IsamCode::kNotStarted;
  if (read_only_for_all) read_only = true;
  if (read_only) save_mode = false;

  OpenInProgress open(files, buffers);
  try {
    open.set = std::make_unique<IsamFileSet>();
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForSet;
  }
  IsamFileSet& set = *open.set;
  set.names = DeriveFileNames(name.substr(0, kSetNameLimit));
  set.read_only = read_only;
  set.read_only_for_all = read_only_for_all;
  set.save_mode = save_mode;
  set.keeps_save_file = shared_flag ? !read_only_for_all : save_mode;
  const bool shared = shared_flag && shared_mode != nullptr;
  const bool locks = shared && !read_only_for_all;
  // Without its locks a shared set must not change what other stations are using.
  const bool may_write = !shared || shared_mode->may_write_shared_files();
  const platform::Access access = read_only ? platform::Access::kRead : platform::Access::kReadWrite;
  const platform::Sharing sharing =
      shared ? platform::Sharing::kDenyNone : platform::Sharing::kCompatibility;

  // The save file: opened, or created when the set keeps one, or gone without.
  platform::OpenResult save = files.Open(set.names.save, access, sharing);
  const bool save_existed = save.file != nullptr;
  if (!save.file) {
    // A missing save file is the usual case, not a failure.
    if (!IsNotFound(save.error)) {
      trace.Note(save.error);
      return CodeForOsError(save.error, OsCall::kOpen);
    }
    if (set.keeps_save_file && may_write) {
      if (read_only) return IsamCode::kReadOnlySaveFileNotConsistent;
      platform::OpenResult created = files.Create(set.names.save);
      if (!created.file) {
        trace.Note(created.error);
        return CodeForOsError(created.error, OsCall::kOpen);
      }
      open.created_save_file = true;
      BoardFile fresh(std::move(created.file), &trace);
      const std::uint8_t lock_byte = 0;
      const IsamCode written = fresh.WriteExactly(0, std::span<const std::uint8_t>(&lock_byte, 1));
      const OsError closed = fresh.Close();
      if (written != IsamCode::kNone) return written;
      if (closed != OsError::kNone) return CodeForOsError(closed, OsCall::kOther);
      save = files.Open(set.names.save, access, sharing);
      if (!save.file) {
        trace.Note(save.error);
        return CodeForOsError(save.error, OsCall::kOpen);
      }
    }
  }
  if (save.file) set.save = BoardFile(std::move(save.file), &trace);

  if (locks) {
    if (IsamCode code = shared_mode->LockOpenByte(set); code != IsamCode::kNone) return code;
    open.unlock_on_failure = shared_mode.get();
  }

  if (IsamCode code = OpenDataAndIndex(set, access, sharing); code != IsamCode::kNone) return code;

  IsamCode code = IsamCode::kNone;
  SaveFileState state = DetermineSaveFileState(set, largest_node_count, code);
  if (code != IsamCode::kNone) return code;
  if (read_only && state != SaveFileState::kConsistent &&
      !(state == SaveFileState::kNew && set.keeps_save_file)) {
    return IsamCode::kReadOnlySaveFileNotConsistent;
  }

  if (shared) {
    try {
      set.shared = shared_mode->CreateState(set);
    } catch (const std::bad_alloc&) {
      return IsamCode::kNoMemoryForSharedState;
    }
  }

  if (state == SaveFileState::kInterrupted) {
    if (!may_write) return IsamCode::kReplayOnReadOnlySet;
    if (locks) {
      if (code = shared_mode->SettleSlotArea(set); code != IsamCode::kNone) return code;
    }
    if (code = ReplaySaveFile(set, buffers); code != IsamCode::kNone) return code;
    state = SaveFileState::kNew;
  }

  if (shared) {
    code = shared_mode->PrepareStation(set, *this, state == SaveFileState::kNew);
    if (code != IsamCode::kNone) return code;
  }
  if (locks) {
    open.unlock_on_failure = nullptr;
    if (code = shared_mode->UnlockOpenByte(set); code != IsamCode::kNone) return code;
  }

  if (!set.keeps_save_file && set.save.is_open()) {
    set.save.Close();
    if (save_existed && !read_only && may_write) {
      if (const OsError deleted = files.Delete(set.names.save); deleted != OsError::kNone) {
        trace.Note(deleted);
        return CodeForOsError(deleted, OsCall::kOther);
      }
    }
  }

  try {
    open_sets.reserve(open_sets.size() + 1);
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForSet;
  }
  open.created_save_file = false;
  std::unique_ptr<IsamFileSet> opened = open.release();
  opened->tag = kValidityTag;
  variable = opened.get();
  open_sets.push_back(std::move(opened));
  return IsamCode::kNone;
}

}  // namespace joinbul3::isam
