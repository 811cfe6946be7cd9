#include "isam/isam.h"

#include <algorithm>
#include <new>
#include <vector>

#include "isam/file_set.h"
#include "isam/isam_codes.h"
#include "isam/os_error_map.h"
#include "isam/page_buffer.h"
#include "isam/save_file.h"
#include "isam/shared_mode.h"
#include "isam/traversal.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

using platform::OsError;

namespace {

constexpr std::size_t kPieceSize = 65520;
constexpr std::size_t kSearchKeyLimit = kMaxKeyLength;
// What the layer may take for page buffers when not in minimum mode.
constexpr std::uint64_t kAvailableMemory = 64ull << 20;

bool IsNotFound(OsError error) {
  return error == OsError::kFileNotFound || error == OsError::kPathNotFound;
}

}  // namespace

struct Isam::State final : SetServices {
  State(platform::FileSystem& f, platform::Pause& p) : files(f), pause(p) {}

  platform::FileSystem& files;
  platform::Pause& pause;

  bool ok = true;
  std::uint16_t error = 0;
  FileTrace trace;

  bool started = false;
  std::uint8_t network_type = 0;
  bool no_network = true;
  std::uint16_t node = 0;
  std::uint16_t largest_node_count = 0;
  std::unique_ptr<SharedMode> shared_mode;
  PageBuffer buffers;
  std::vector<std::unique_ptr<IsamFileSet>> open_sets;

  void Reset() {
    ok = true;
    error = 0;
    trace.first_error = OsError::kNone;
  }
  void Fail(IsamCode code) {
    if (!ok || code == IsamCode::kNone) return;
    ok = false;
    error = CodeValue(code);
  }

  // Compares pointer values only: a stale pointer is never dereferenced.
  bool IsOpenSet(const IsamFileSet* set) const {
    return std::any_of(open_sets.begin(), open_sets.end(),
                       [set](const auto& open) { return open.get() == set; });
  }

  // The entry step of every operation on a set; index 0 skips the index check.
  IsamCode Enter(IsamFileSet* set, int index, bool pre_step) {
    Reset();
    if (!started) return IsamCode::kNotStarted;
    if (set == nullptr || !IsOpenSet(set) || set->tag != kValidityTag) {
      return IsamCode::kInvalidSetPointer;
    }
    if (index != 0 && (index < 1 || index > set->key_count)) return IsamCode::kBadIndexNumber;
    if (pre_step && set->shared) return shared_mode->PreStep(*set, *this);
    return IsamCode::kNone;
  }

  // The exit step: the status becomes visible here.
  void Leave(IsamFileSet* set, IsamCode code) {
    if (started && code != IsamCode::kInvalidSetPointer && code != IsamCode::kNotStarted &&
        set != nullptr && IsOpenSet(set)) {
      if (code == IsamCode::kOsFailure && (set->read_only || set->shared)) {
        code = IsamCode::kReadOnlyOrSharedOsFailure;
      }
      if (set->shared) {
        const IsamCode exit = shared_mode->ExitStep(*set);
        if (code == IsamCode::kNone) code = exit;
      }
    }
    Fail(code);
  }

  // SetServices
  void DropCachedPages(IsamFileSet& set, int index) override { buffers.DropIndex(set, index); }
  IsamCode RereadHeader(IsamFileSet& set, int file) override;

  IsamCode OpenSet(IsamFileSet*& variable, std::string_view name, bool read_only,
                   bool read_only_for_all, bool save_mode, bool shared_flag);
  IsamCode OpenDataAndIndex(IsamFileSet& set, platform::Access access, platform::Sharing sharing);
  IsamCode CloseSet(IsamFileSet& set);
  IsamCode GetRec(IsamFileSet& set, std::int32_t reference, std::span<std::uint8_t> dest);
};

IsamCode Isam::State::RereadHeader(IsamFileSet& set, int file) {
  KeyDescriptor& key = set.key(file);
  if (file == 0) {
    std::array<std::uint8_t, kDataHeaderSize> bytes{};
    const auto read = set.data.ReadAt(0, bytes);
    if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
    if (read.count != bytes.size()) return IsamCode::kShortRead;
    const DataHeader header = DecodeDataHeader(bytes);
    key.first_free = header.first_free;
    key.free_count = header.free_count;
    key.slot_count = header.slot_count;
    key.length = header.record_length;
    return IsamCode::kNone;
  }
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  const auto read = set.index.ReadAt(key.slot_base, bytes);
  if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
  if (read.count != bytes.size()) return IsamCode::kShortRead;
  const IndexHeader header = DecodeIndexHeader(bytes);
  if (header.page_size != key.length) return IsamCode::kDamagedIndex;
  key.first_free = header.first_free;
  key.free_count = header.free_count;
  key.slot_count = header.slot_count;
  key.root = header.root;
  key.duplicates = header.duplicates;
  key.value22 = header.value22;
  key.cursor.valid = false;
  if (key.slot_count > set.largest_slot_count) set.largest_slot_count = key.slot_count;
  const auto size = set.index.Size();
  if (size.error != OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
  set.page_records = (size.size + set.page_record_size - 1) / set.page_record_size;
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
  const auto read = set.data.ReadAt(0, bytes);
  if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
  if (read.count != bytes.size()) return IsamCode::kShortRead;
  const DataHeader header = DecodeDataHeader(bytes);
  if (header.key_count < 0 || header.key_count > kMaxKeys) return IsamCode::kTooManyKeys;
  set.key_count = header.key_count;
  try {
    set.keys.assign(static_cast<std::size_t>(header.key_count) + 1, KeyDescriptor{});
  } catch (const std::bad_alloc&) {
    return IsamCode::kNoMemoryForDescriptors;
  }
  KeyDescriptor& data_key = set.key(0);
  data_key.first_free = header.first_free;
  data_key.free_count = header.free_count;
  data_key.slot_count = header.slot_count;
  data_key.length = header.record_length;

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
    const auto got = set.index.ReadAt(key.slot_base, raw);
    if (!got.ok()) return CodeForOsError(got.error, OsCall::kOther);
    if (got.count != raw.size()) return IsamCode::kShortRead;
    const IndexHeader index_header = DecodeIndexHeader(raw);
    switch (CheckPageSize(index_header.page_size, key.key_length)) {
      case PageSizeCheck::kNotSixPlusMultipleOf62:
        return IsamCode::kBadPageSize;
      case PageSizeCheck::kKeyLengthOutOfRange:
        return IsamCode::kBadKeyLength;
      case PageSizeCheck::kOk:
        break;
    }
    key.first_free = index_header.first_free;
    key.free_count = index_header.free_count;
    key.slot_count = index_header.slot_count;
    key.length = index_header.page_size;
    key.root = index_header.root;
    key.duplicates = index_header.duplicates;
    key.value22 = index_header.value22;
    set.page_record_size += static_cast<std::uint64_t>(index_header.page_size);
    if (key.slot_count > set.largest_slot_count) set.largest_slot_count = key.slot_count;
    key.cursor = IsamCursor{};
    key.header_changed = false;
    key.may_reestablish = true;
    key.cursor.valid = false;
  }
  if (set.key_count > 0) {
    const auto size = set.index.Size();
    if (size.error != OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
    set.page_records = (size.size + set.page_record_size - 1) / set.page_record_size;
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
      const auto written = fresh.WriteAt(0, std::span<const std::uint8_t>(&lock_byte, 1));
      const OsError closed = fresh.Close();
      if (!written.ok()) return CodeForOsError(written.error, OsCall::kOther);
      if (written.count != 1) return IsamCode::kOsFailure;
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
      return IsamCode::kNoMemoryForSet;
    }
  }

  if (state == SaveFileState::kInterrupted) {
    if (!may_write) return IsamCode::kReplayOnReadOnlySet;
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

IsamCode Isam::State::CloseSet(IsamFileSet& set) {
  IsamCode first = IsamCode::kNone;
  if (set.shared) first = shared_mode->ReleaseAtClose(set);

  if (!set.read_only && !set.save_mode && !set.shared) {
    if (IsamCode code = buffers.ReleaseSet(set); code != IsamCode::kNone) return code;
    for (int k = 1; k <= set.key_count; ++k) {
      KeyDescriptor& key = set.key(k);
      if (!key.header_changed) continue;
      const auto bytes = EncodeIndexHeader(IndexHeader{key.first_free, key.free_count,
                                                        key.slot_count, key.length, key.root,
                                                        key.duplicates, key.value22});
      const auto written = set.index.WriteAt(key.slot_base, bytes);
      if (!written.ok()) return CodeForOsError(written.error, OsCall::kOther);
      if (written.count != bytes.size()) return IsamCode::kOsFailure;
      key.header_changed = false;
    }
    if (IsamCode code = RewriteDataHeaderTail(set); code != IsamCode::kNone) return code;
  }

  bool close_failed = false;
  if (set.save.is_open()) close_failed = set.save.Close() != OsError::kNone;
  if (buffers.ReleaseSet(set) != IsamCode::kNone) close_failed = true;
  if (set.index.Close() != OsError::kNone) close_failed = true;
  if (set.data.Close() != OsError::kNone) close_failed = true;
  set.tag = 0;
  open_sets.erase(std::remove_if(open_sets.begin(), open_sets.end(),
                                 [&set](const auto& open) { return open.get() == &set; }),
                  open_sets.end());
  if (first != IsamCode::kNone) return first;
  return close_failed ? IsamCode::kCloseFailed : IsamCode::kNone;
}

IsamCode Isam::State::GetRec(IsamFileSet& set, std::int32_t reference,
                             std::span<std::uint8_t> dest) {
  const std::int32_t length = set.key(0).length;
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
  do {
    const std::size_t piece = std::min(kPieceSize, wanted - done);
    const auto read = set.data.ReadAt(offset + done, dest.subspan(done, piece));
    if (!read.ok()) return CodeForOsError(read.error, OsCall::kOther);
    if (read.count != piece) return IsamCode::kShortRead;
    done += piece;
  } while (done < wanted);
  return IsamCode::kNone;
}

Isam::Isam(platform::FileSystem& files, platform::Pause& pause)
    : state_(std::make_unique<State>(files, pause)) {}

Isam::~Isam() {
  if (!state_->started) return;
  while (!state_->open_sets.empty()) {
    IsamFileSet& set = *state_->open_sets.front();
    if (state_->CloseSet(set) != IsamCode::kNone && state_->IsOpenSet(&set)) {
      state_->buffers.DropIndex(set, 0);
      state_->open_sets.erase(state_->open_sets.begin());
    }
  }
  if (state_->shared_mode) state_->shared_mode->End();
}

bool Isam::IsamOK() const { return state_->ok; }
std::uint16_t Isam::IsamError() const { return state_->error; }
std::uint16_t Isam::IsamErrorClass() const { return ErrorClassOf(state_->error); }
void Isam::SetNodeNumber(std::uint16_t node) { state_->node = node; }
std::uint16_t Isam::NodeNumber() const { return state_->node; }

std::int32_t Isam::IsamInit(std::uint8_t network_type, std::int32_t memory, std::uint16_t) {
  State& s = *state_;
  if (s.started) {
    s.Reset();
    s.Fail(IsamCode::kAlreadyStarted);
    return 0;
  }
  s.Reset();
  s.open_sets.clear();
  NetworkStart network = StartNetwork(network_type, s.node);
  if (network.code != IsamCode::kNone) {
    s.Fail(network.code);
    return 0;
  }
  s.network_type = network_type;
  s.no_network = network_type == 0;
  s.node = network.node;
  s.shared_mode = std::move(network.mode);
  s.largest_node_count = s.shared_mode ? s.shared_mode->largest_node_count() : 0;
  if (IsamCode code = s.buffers.Create(memory, kAvailableMemory); code != IsamCode::kNone) {
    s.Fail(code);
    if (s.shared_mode) s.shared_mode->End();
    s.shared_mode.reset();
    return s.buffers.count();
  }
  s.started = true;
  return s.buffers.count();
}

void Isam::IsamExit() {
  State& s = *state_;
  s.Reset();
  if (!s.started) {
    s.Fail(IsamCode::kNotStarted);
    return;
  }
  IsamCode first = IsamCode::kNone;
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
  if (s.shared_mode) {
    if (s.shared_mode->End() != IsamCode::kNone) s.Fail(IsamCode::kNetworkEndFailed);
    s.shared_mode.reset();
  }
}

void Isam::IsamOpenSet(IsamFileSet*& set, std::string_view name, bool read_only,
                       bool read_only_for_all, bool save_mode, bool shared) {
  State& s = *state_;
  s.Reset();
  IsamCode code = s.OpenSet(set, name, read_only, read_only_for_all, save_mode, shared);
  if (code == IsamCode::kOsFailure && shared && s.shared_mode) code = IsamCode::kSharedOpenLocked;
  s.Fail(code);
}

void Isam::IsamCloseSet(IsamFileSet*& set) {
  State& s = *state_;
  IsamCode code = s.Enter(set, 0, false);
  if (code == IsamCode::kNone && !s.IsOpenSet(set)) code = IsamCode::kSetNotOpen;
  if (code != IsamCode::kNone) {
    s.Leave(set, code);
    return;
  }
  // The close may end with the set gone: apply the exit rules while it still exists.
  const bool read_only_or_shared = set->read_only || set->shared;
  code = s.CloseSet(*set);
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

void Isam::IsamGetRec(IsamFileSet* set, std::int32_t reference, std::span<std::uint8_t> dest,
                      bool no_refresh) {
  State& s = *state_;
  IsamCode code = s.Enter(set, 0, !no_refresh);
  if (code == IsamCode::kNone) code = s.GetRec(*set, reference, dest);
  s.Leave(set, code);
}

std::int32_t Isam::IsamRecordLength(IsamFileSet* set) {
  State& s = *state_;
  const IsamCode code = s.Enter(set, 0, false);
  const std::int32_t length = code == IsamCode::kNone ? set->key(0).length : 0;
  s.Leave(set, code);
  return s.ok ? length : 0;
}

void Isam::IsamFindKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                       std::string_view key) {
  State& s = *state_;
  const std::string_view search_key = key.substr(0, kSearchKeyLimit);
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  if (code == IsamCode::kNone) {
    reference = 0;
    bool found = false;
    code = SearchIndex(s.buffers, *set, index, search_key, 0, found, reference);
    if (code == IsamCode::kNone && !found && set->key(index).duplicates != 0) {
      // (key, 0) lies before every duplicate of key: the next entry is the first of them.
      std::string scratch;
      code = StepNext(s.buffers, *set, index, reference, scratch);
      found = code == IsamCode::kNone && scratch == search_key;
    }
    const std::uint16_t value = CodeValue(code);
    if (!found && (value == 0 || (value >= 10200 && value <= 10299))) {
      code = IsamCode::kKeyNotFound;
    }
  }
  s.Leave(set, code);
}

void Isam::IsamNextKey(IsamFileSet* set, std::uint16_t index, std::int32_t& reference,
                       std::string& key) {
  State& s = *state_;
  IsamCode code = s.Enter(set, index == 0 ? -1 : index, true);
  if (code == IsamCode::kNone) {
    KeyDescriptor& descriptor = set->key(index);
    if (!descriptor.cursor.valid) {
      if (!descriptor.may_reestablish) {
        code = IsamCode::kCursorLost;
      } else {
        bool found = false;
        std::int32_t ignored = 0;
        const std::string_view last_key = std::string_view(key).substr(0, kSearchKeyLimit);
        code = SearchIndex(s.buffers, *set, index, last_key, reference, found, ignored);
      }
    }
    if (code == IsamCode::kNone) code = StepNext(s.buffers, *set, index, reference, key);
  }
  s.Leave(set, code);
}

std::uint64_t Isam::PageReadCount() const { return state_->buffers.page_reads(); }
std::uint64_t Isam::BoardFileChangeCount() const { return state_->trace.changes; }
platform::OsError Isam::DiagnosticOsError() const { return state_->trace.first_error; }
std::int32_t Isam::PageBufferCount() const { return state_->buffers.count(); }

}  // namespace joinbul3::isam
