#include "boardstation/station.h"

#include <array>
#include <optional>

#include "boardstation/board_files.h"
#include "boardstation/board_geometry.h"
#include "boardstation/index_edit.h"
#include "boardstation/save_log.h"
#include "boardstation/set_locks.h"
#include "boardwriter/data_file.h"
#include "isam/data_header.h"
#include "isam/index_format.h"
#include "isam/save_format.h"
#include "isam/user_record.h"
#include "platform/host_services.h"
#include "platform/posix_file_system.h"
#include "util/text.h"

namespace joinbul3::boardstation {

namespace {

std::string SlotName(std::int32_t slot) { return "slot " + std::to_string(slot); }

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "done";
    case Outcome::kNotFound:
      return "not found";
    case Outcome::kExists:
      return "exists";
    case Outcome::kStopped:
      return "stopped";
    case Outcome::kLockFailed:
      return "lock failed";
    case Outcome::kFailed:
      return "failed";
  }
  return "?";
}

std::string KeyOf(const boardwriter::User& user) {
  return user.key ? *user.key : UpcaseText(user.name);
}

struct Station::HostServices {
  platform::HostEnvironment environment;
  platform::PosixFileSystem files{environment};
  platform::HostPause pause;
};

// One update under the set lock: what the save file said, the headers, and the planned change,
// all in memory until Commit() writes it.
class Station::Operation {
 public:
  Operation(BoardFiles& files, int key_count, int node, int page_capacity)
      : files_(files), key_count_(key_count), node_(node), page_capacity_(page_capacity) {}

  // Replays an interrupted update left by another station, then reads the headers and keeps the
  // change bits of every station.
  void Prepare() {
    const std::uint64_t size = files_.Size(BoardFile::kSave);
    std::uint16_t state = 0;
    if (size >= isam::kStateWordOffset + 2) {
      std::array<std::uint8_t, isam::kLogWordSize> word{};
      files_.Read(BoardFile::kSave, isam::kStateWordOffset, word);
      state = isam::DecodeLogWord(word);
    }
    geometry_ = ReadGeometry(files_, key_count_);
    bits_.assign(
        static_cast<std::size_t>(isam::SlotAreaSize(key_count_, isam::kLargestNodeCount)), 0xFF);
    if (SaveFileInterrupted(size, state, key_count_)) {
      // The stations' bits went with the log: every station must refresh everything.
      ReplayLog(files_, geometry_);
      replayed_ = true;
      geometry_ = ReadGeometry(files_, key_count_);
    } else if (size != 1) {
      files_.Read(BoardFile::kSave, isam::kSlotAreaOffset, bits_);
    }
    // A new save file keeps every bit set, as the first station that opens the set announces.
  }

  const BoardGeometry& geometry() const { return geometry_; }
  bool replayed() const { return replayed_; }
  // The write that commits the update has been made (the write count only grows when a write
  // succeeds; a stop comes right after one).
  bool committed() const { return commit_write_ > 0 && files_.writes() >= commit_write_; }

  IndexEdit& Index(int k) {
    if (k < 1 || k > key_count_) throw StationError("the board has no index " + std::to_string(k));
    if (indexes_.empty()) {
      for (int i = 1; i <= key_count_; ++i) {
        indexes_.push_back(std::make_unique<IndexEdit>(files_, geometry_, i, page_capacity_));
      }
    }
    return *indexes_[static_cast<std::size_t>(k) - 1];
  }

  // Forgets every planned change (the entry was there already, or was not found).
  void Discard() {
    indexes_.clear();
    data_after_.reset();
    record_writes_.clear();
    link_write_.reset();
  }

  // Takes a slot for a new record: the head of the free chain, else a new slot at the end.
  std::int32_t TakeSlot() {
    isam::DataHeader& after = DataAfter();
    if (after.first_free == 0) {
      const std::int32_t slot = std::max(after.slot_count, 1);
      after.slot_count = slot + 1;
      return slot;
    }
    const std::int32_t slot = after.first_free;
    CheckSlotInFile(slot, "the free chain's head");
    std::array<std::uint8_t, isam::kChainLinkSize> link{};
    files_.Read(BoardFile::kData, geometry_.SlotOffset(slot), link);
    const std::int32_t next = isam::DecodeChainLink(link);
    if (next != 0) CheckSlotInFile(next, "the link of free " + SlotName(slot));
    after.first_free = next;
    after.free_count -= 1;
    data_chain_link_ = next;
    return slot;
  }

  // Puts `slot` at the head of the free chain; its link is written after the indexes.
  void FreeSlot(std::int32_t slot) {
    CheckSlotInFile(slot, "the record to delete");
    isam::DataHeader& after = DataAfter();
    const auto link = isam::EncodeChainLink(after.first_free);
    link_write_ = std::make_pair(slot, std::vector<std::uint8_t>(link.begin(), link.end()));
    after.first_free = slot;
    after.free_count += 1;
  }

  // A whole record, written before the indexes change.
  void WriteRecord(std::int32_t slot, std::vector<std::uint8_t> bytes) {
    record_writes_.emplace_back(slot, std::move(bytes));
  }

  std::vector<std::uint8_t> ReadRecord(std::int32_t slot) {
    CheckSlotInFile(slot, "the record");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(geometry_.data.record_length));
    files_.Read(BoardFile::kData, geometry_.SlotOffset(slot), bytes);
    return bytes;
  }

  // Writes the log, the change and the announce. Without a change, only a replay is announced.
  void Commit() {
    std::vector<IndexEdit*> changed;
    for (auto& edit : indexes_) {
      edit->Finish();
      if (edit->changed()) changed.push_back(edit.get());
    }
    const bool data_header_changed = data_after_ && !(*data_after_ == geometry_.data);
    const bool data_changed = data_header_changed || !record_writes_.empty() || link_write_;
    if (changed.empty() && !data_changed) {
      if (replayed_) Announce({}, 1);
      return;
    }

    // The log of before-images.
    files_.Truncate(BoardFile::kSave, 1);
    std::uint64_t end = 1;
    auto append = [&](std::span<const std::uint8_t> entry) {
      files_.Write(BoardFile::kSave, end, entry);
      end += entry.size();
    };
    for (IndexEdit* edit : changed) {
      for (const SavedPage& page : edit->SavedPages()) {
        append(isam::EncodeSavedPage(static_cast<std::uint16_t>(page.index), page.page,
                                     page.packed));
      }
      if (edit->header_changed()) append(isam::EncodeSavedHeader(edit->SavedHeaderBefore()));
    }
    if (data_header_changed) {
      isam::SavedHeader saved = isam::SavedHeaderOf(geometry_.data);
      saved.chain_link = data_chain_link_;
      append(isam::EncodeSavedHeader(saved));
    }
    append(isam::EncodeLogWord(isam::kLogEnd));
    files_.Flush(BoardFile::kSave);

    // The change: records first, so an index never names a record not yet written; a freed
    // slot's link last, after no index names it any more.
    const bool in_place = changed.empty() && !data_header_changed && !link_write_;
    for (const auto& [slot, bytes] : record_writes_) {
      if (in_place && commit_write_ == 0) commit_write_ = files_.writes() + 1;
      files_.Write(BoardFile::kData, geometry_.SlotOffset(slot), bytes);
    }
    for (IndexEdit* edit : changed) {
      for (const PageWrite& write : edit->PageWrites()) {
        files_.Write(BoardFile::kIndex, geometry_.PageOffset(IndexNumber(*edit), write.page),
                     write.bytes);
      }
      if (edit->header_changed()) {
        files_.Write(BoardFile::kIndex, geometry_.PageOffset(IndexNumber(*edit), 0),
                     isam::EncodeIndexHeader(edit->header()));
      }
    }
    if (link_write_) {
      files_.Write(BoardFile::kData, geometry_.SlotOffset(link_write_->first), link_write_->second);
    }
    if (data_header_changed) {
      // The station leaves the set consistent: its header's save flag is 0.
      isam::DataHeader written = *data_after_;
      written.save_flag = 0;
      files_.Write(BoardFile::kData, 0, isam::EncodeDataHeader(written));
    }
    files_.Flush(BoardFile::kData);
    if (!changed.empty()) files_.Flush(BoardFile::kIndex);

    std::vector<int> bits;
    if (data_changed) bits.push_back(0);
    for (IndexEdit* edit : changed) bits.push_back(IndexNumber(*edit));
    Announce(bits, end);
  }

 private:
  isam::DataHeader& DataAfter() {
    if (!data_after_) data_after_ = geometry_.data;
    return *data_after_;
  }

  int IndexNumber(const IndexEdit& edit) const {
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].get() == &edit) return static_cast<int>(i) + 1;
    }
    throw StationError("an index edit of another operation");
  }

  void CheckSlotInFile(std::int32_t slot, const std::string& what) const {
    const std::uint64_t length = static_cast<std::uint64_t>(geometry_.data.record_length);
    if (slot < 1 || geometry_.SlotOffset(slot) + length > geometry_.data_size) {
      throw StationError(what + " is " + SlotName(slot) + ", outside the data file");
    }
  }

  // ORs the bits of the changed files (and the summary bit K + 1) into every other station's
  // slot, clears this station's slot, and writes them with the state word. `save_size` is the
  // save file's length before: a log longer than the consistent file is cut off after.
  void Announce(const std::vector<int>& changed_files, std::uint64_t save_size) {
    const std::size_t d = static_cast<std::size_t>(isam::SlotSize(key_count_));
    std::vector<std::uint8_t> mask(d, 0);
    auto set_bit = [&](int bit) {
      mask[static_cast<std::size_t>(bit) / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    };
    for (int file : changed_files) set_bit(file);
    if (!changed_files.empty()) set_bit(key_count_ + 1);
    for (int station = 0; station <= isam::kLargestNodeCount; ++station) {
      for (std::size_t j = 0; j < d; ++j) {
        std::uint8_t& byte = bits_[static_cast<std::size_t>(station) * d + j];
        byte = station == node_ ? 0 : static_cast<std::uint8_t>(byte | mask[j]);
      }
    }
    const auto word = isam::EncodeLogWord(isam::kStateWordConsistent);
    std::vector<std::uint8_t> bytes(word.begin(), word.end());
    bytes.insert(bytes.end(), bits_.begin(), bits_.end());
    if (commit_write_ == 0) commit_write_ = files_.writes() + 1;
    files_.Write(BoardFile::kSave, isam::kStateWordOffset, bytes);
    const std::uint64_t consistent =
        isam::ConsistentSaveFileSize(key_count_, isam::kLargestNodeCount);
    if (save_size > consistent) files_.Truncate(BoardFile::kSave, consistent);
    files_.Flush(BoardFile::kSave);
  }

  BoardFiles& files_;
  int key_count_;
  int node_;
  int page_capacity_;
  BoardGeometry geometry_;
  std::vector<std::uint8_t> bits_;  // the slot area, station 0 first
  bool replayed_ = false;
  int commit_write_ = 0;  // the number of the write that commits the update, 0 before it is known
  std::vector<std::unique_ptr<IndexEdit>> indexes_;
  std::optional<isam::DataHeader> data_after_;
  std::int32_t data_chain_link_ = isam::kNoChainLink;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> record_writes_;
  std::optional<std::pair<std::int32_t, std::vector<std::uint8_t>>> link_write_;
};

Station::Station(const std::filesystem::path& dir, int node, const StationOptions& options)
    : node_(node), page_capacity_(options.page_capacity) {
  if (node < 1 || node > isam::kLargestNodeCount) {
    throw StationError("node " + std::to_string(node) + " is not 1 to 50");
  }
  if (page_capacity_ < 2 || page_capacity_ > isam::kItemsPerPage) {
    throw StationError("page capacity " + std::to_string(page_capacity_) + " is not 2 to 62");
  }
  if (options.files == nullptr || options.pause == nullptr)
    host_ = std::make_unique<HostServices>();
  platform::FileSystem& files = options.files != nullptr ? *options.files : host_->files;
  pause_ = options.pause != nullptr ? options.pause : &host_->pause;
  files_ = std::make_unique<BoardFiles>(files, dir);
  key_count_ = ReadKeyCount(*files_);
  if (key_count_ > 0) files_->OpenIndex();
  for (const IndexGeometry& index : ReadGeometry(*files_, key_count_).indexes) {
    key_lengths_.push_back(index.key_length);
  }
}

Station::~Station() = default;

OperationResult Station::Run(const std::function<void(Operation&, OperationResult&)>& body) {
  OperationResult result;
  SetLockAttempts attempts;
  const std::string lock_failure = LockSet(files_->save(), *pause_, key_count_, attempts);
  result.lock_byte_attempts = attempts.lock_byte;
  result.slot_area_attempts = attempts.slot_area;
  if (!lock_failure.empty()) {
    result.outcome = Outcome::kLockFailed;
    result.message = lock_failure;
    return result;
  }
  // A stop asked for belongs to the next update that gets the set.
  files_->StartOperation(std::exchange(stop_after_, 0));
  Operation operation(*files_, key_count_, node_, page_capacity_);
  try {
    operation.Prepare();
    result.replayed = operation.replayed();
    result.outcome = Outcome::kDone;
    body(operation, result);
    if (result.outcome != Outcome::kDone) operation.Discard();
    operation.Commit();
    result.committed = operation.committed();
  } catch (const StoppedAfterWrite&) {
    result.outcome = Outcome::kStopped;
    result.replayed = operation.replayed();
    result.committed = operation.committed();
  } catch (const StationError& e) {
    result.outcome = Outcome::kFailed;
    result.message = e.what();
    result.replayed = operation.replayed();
    result.committed = operation.committed();
  }
  const std::string unlock_failure = UnlockSet(files_->save(), key_count_);
  if (!unlock_failure.empty() && result.outcome != Outcome::kFailed) {
    result.outcome = Outcome::kFailed;
    result.message = unlock_failure;
  }
  result.writes = files_->writes();
  return result;
}

OperationResult Station::InsertUser(const boardwriter::User& user) {
  return Run([&](Operation& op, OperationResult& result) {
    const BoardGeometry& g = op.geometry();
    // The slot is known before any index takes its reference; nothing is planned for the data
    // file until every index has taken the key.
    const std::int32_t slot =
        g.data.first_free != 0 ? g.data.first_free : std::max(g.data.slot_count, 1);
    for (int k = 1; k <= key_count_; ++k) {
      if (!op.Index(k).Insert(KeyOf(user), slot)) {
        result.outcome = Outcome::kExists;
        result.message = "index " + std::to_string(k) + " holds the key already";
        return;
      }
    }
    if (op.TakeSlot() != slot) throw StationError("the free chain changed under the lock");
    std::vector<std::uint8_t> record(static_cast<std::size_t>(g.data.record_length), 0);
    boardwriter::EncodeUserRecord(user, record);
    op.WriteRecord(slot, std::move(record));
    result.record = slot;
  });
}

OperationResult Station::DeleteUser(std::string_view key) {
  return Run([&](Operation& op, OperationResult& result) {
    const std::optional<std::int32_t> ref = op.Index(1).FindFirst(std::string(key));
    if (!ref) {
      result.outcome = Outcome::kNotFound;
      return;
    }
    for (int k = 1; k <= key_count_; ++k) {
      if (!op.Index(k).Remove(std::string(key), *ref)) {
        throw StationError("index " + std::to_string(k) + " has no entry for record " +
                           std::to_string(*ref) + " under that key");
      }
    }
    op.FreeSlot(*ref);
    result.record = *ref;
  });
}

OperationResult Station::UpdateDetail(std::string_view key, std::string_view detail) {
  return Run([&](Operation& op, OperationResult& result) {
    const std::optional<std::int32_t> ref = op.Index(1).FindFirst(std::string(key));
    if (!ref) {
      result.outcome = Outcome::kNotFound;
      return;
    }
    std::vector<std::uint8_t> record = op.ReadRecord(*ref);
    // Name and JoinDate are laid again as they were, over the new Detail: a name longer than
    // its field runs into Detail as it did before.
    isam::UserFields fields = isam::DecodeUserRecord(record);
    const std::string name(fields.name);
    fields.name = name;
    fields.detail = detail;
    isam::EncodeUserRecord(fields, record);
    op.WriteRecord(*ref, std::move(record));
    result.record = *ref;
  });
}

OperationResult Station::Recover() {
  return Run([](Operation&, OperationResult&) {});
}

OperationResult Station::ListEntries(std::vector<IndexEntry>& entries) {
  entries.clear();
  return Run([&](Operation& op, OperationResult& result) {
    if (key_count_ == 0) {
      result.outcome = Outcome::kNotFound;
      return;
    }
    op.Index(1).ForEach([&](const Item& item) {
      entries.push_back(IndexEntry{item.key, item.ref});
    });
  });
}

OperationResult Station::HoldLock(LockTarget target, unsigned milliseconds, int station,
                                  const std::function<void()>& on_held) {
  OperationResult result;
  platform::File& save = files_->save();
  LockRange range;
  int max_attempts = 0;
  switch (target) {
    case LockTarget::kLockByte:
      range = LockByteRange();
      max_attempts = kLockByteAttempts;
      break;
    case LockTarget::kSlotArea:
      range = SlotAreaRange(key_count_);
      max_attempts = kSlotAreaAttempts;
      break;
    case LockTarget::kStationSlot:
      if (station < 0 || station > isam::kLargestNodeCount) {
        result.message = "station " + std::to_string(station) + " is not 0 to 50";
        return result;
      }
      range = StationSlotRange(key_count_, station);
      max_attempts = kStationSlotAttempts;
      break;
    case LockTarget::kSet:
      break;
  }
  if (target == LockTarget::kSet) {
    SetLockAttempts attempts;
    result.message = LockSet(save, *pause_, key_count_, attempts);
    result.lock_byte_attempts = attempts.lock_byte;
    result.slot_area_attempts = attempts.slot_area;
  } else {
    int attempts = 0;
    const platform::OsError error = LockWithAttempts(save, *pause_, range, max_attempts, attempts);
    (target == LockTarget::kLockByte ? result.lock_byte_attempts : result.slot_area_attempts) =
        attempts;
    if (error != platform::OsError::kNone) {
      result.message = std::string("locking failed after ") + std::to_string(attempts) +
                       " attempts: " + platform::OsReason(error);
    }
  }
  if (!result.message.empty()) {
    result.outcome = Outcome::kLockFailed;
    return result;
  }
  if (on_held) on_held();
  pause_->Milliseconds(milliseconds);
  std::string unlock_failure;
  if (target == LockTarget::kSet) {
    unlock_failure = UnlockSet(save, key_count_);
  } else if (const platform::OsError error = save.UnlockRegion(range.offset, range.length);
             error != platform::OsError::kNone) {
    unlock_failure = std::string("unlocking failed: ") + platform::OsReason(error);
  }
  result.outcome = unlock_failure.empty() ? Outcome::kDone : Outcome::kFailed;
  result.message = unlock_failure;
  return result;
}

}  // namespace joinbul3::boardstation
