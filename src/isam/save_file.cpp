#include "isam/save_file.h"

#include <variant>
#include <vector>

#include "isam/file_set.h"
#include "isam/os_error_map.h"
#include "isam/page_buffer.h"
#include "util/le_codec.h"

namespace joinbul3::isam {

namespace {

// A save file beyond this is not a log this layer wrote: refuse rather than read it whole.
constexpr std::uint64_t kLargestLog = 64ull << 20;

struct SavedPage {
  int index = 0;
  std::int32_t page = 0;
  std::vector<std::uint8_t> packed;  // count, leftmost child, items: as the page lies on disk
};

struct SavedHeader {
  int file = 0;
  std::int32_t first_free = 0;
  std::int32_t free_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t length = 0;
  std::int8_t key_count = 0;
  std::int32_t root = 0;
  std::uint8_t duplicates = 0;
  std::int32_t value22 = 0;
  std::int32_t chain_link = kNoChainLink;
};

// The entries in log order: a header's chain link and a saved page can cover the same bytes, so
// the later entry must land last.
struct Log {
  std::vector<std::variant<SavedPage, SavedHeader>> entries;
  bool complete = false;
};

IsamCode ReadWhole(BoardFile& file, std::vector<std::uint8_t>& bytes) {
  const auto size = file.Size();
  if (size.error != platform::OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
  if (size.size > kLargestLog) return IsamCode::kSaveLogDamaged;
  bytes.assign(static_cast<std::size_t>(size.size), 0);
  return file.ReadExactly(0, bytes);
}

// Checks every entry against the set; an entry cut off by the end of the file leaves the log
// incomplete.
IsamCode ParseEntries(IsamFileSet& set, std::span<const std::uint8_t> bytes, Log& log) {
  ByteReader reader(bytes);
  if (!reader.Skip(1)) return IsamCode::kNone;
  const int key_count = set.key_count;
  while (true) {
    const auto word = reader.GetU16();
    if (!word) return IsamCode::kNone;
    if (*word == kLogEnd) {
      log.complete = true;
      return IsamCode::kNone;
    }
    if (*word >= 1 && *word <= kItemsPerPage) {
      const auto index = reader.GetU16();
      if (!index) return IsamCode::kNone;
      if (*index < 1 || *index > key_count) return IsamCode::kSaveLogDamaged;
      const int key_length = set.key(*index).key_length;
      const std::size_t items = *word * ItemSize(key_length);
      if (!reader.Skip(2)) return IsamCode::kNone;
      const auto item_bytes = reader.GetBytes(items);
      const auto page = item_bytes ? reader.GetI32() : std::nullopt;
      const auto leftmost = page ? reader.GetI32() : std::nullopt;
      if (!leftmost) return IsamCode::kNone;
      if (*page <= 0) return IsamCode::kSaveLogDamaged;  // page 0 is the header
      SavedPage saved;
      saved.index = *index;
      saved.page = *page;
      saved.packed.assign(kPageHeadSize + items, 0);
      StoreU16LE(saved.packed.data(), *word);
      StoreI32LE(saved.packed.data() + 2, *leftmost);
      std::copy(item_bytes->begin(), item_bytes->end(), saved.packed.begin() + kPageHeadSize);
      log.entries.emplace_back(std::move(saved));
      continue;
    }
    if (*word == kLogSavedHeader) {
      const auto raw = reader.GetBytes(kSavedHeaderSize);
      if (!raw) return IsamCode::kNone;
      const std::uint8_t* p = raw->data();
      SavedHeader header;
      header.file = LoadU16LE(p);
      header.first_free = LoadI32LE(p + 2);
      header.free_count = LoadI32LE(p + 6);
      header.slot_count = LoadI32LE(p + 10);
      header.length = LoadI32LE(p + 14);
      header.key_count = LoadI8(p + 18);
      header.root = LoadI32LE(p + 18);
      header.duplicates = LoadU8(p + 22);
      header.value22 = LoadI32LE(p + 24);
      header.chain_link = LoadI32LE(p + 28);
      if (header.file > key_count) return IsamCode::kSaveLogDamaged;
      // A replay restores contents; it cannot reshape the set under the open descriptors.
      if (header.file == 0 && header.key_count != set.key_count) return IsamCode::kSaveLogDamaged;
      if (header.file > 0 && header.length != set.key(header.file).length) {
        return IsamCode::kSaveLogDamaged;
      }
      if (header.chain_link != kNoChainLink && header.first_free <= 0) {
        return IsamCode::kSaveLogDamaged;
      }
      if (header.file == 0 && header.chain_link != kNoChainLink && set.key(0).length < 4) {
        return IsamCode::kSaveLogDamaged;
      }
      log.entries.emplace_back(header);
      continue;
    }
    return IsamCode::kSaveLogDamaged;
  }
}

// A replay may extend the index file by the pages it logs, no further, and relinks only slots
// the data file has (or the one just beyond it): a larger number would write far beyond the end.
IsamCode CheckPlaces(IsamFileSet& set, const Log& log) {
  std::uint64_t logged_pages = 0;
  for (const auto& entry : log.entries) logged_pages += std::holds_alternative<SavedPage>(entry);
  const std::uint64_t page_limit = set.page_records + logged_pages;
  const auto page_in_reach = [page_limit](std::int32_t page) {
    return static_cast<std::uint64_t>(page) < page_limit;
  };
  std::uint64_t slot_limit = 0;
  bool slot_limit_known = false;
  for (const auto& entry : log.entries) {
    if (const auto* page = std::get_if<SavedPage>(&entry)) {
      if (!page_in_reach(page->page)) return IsamCode::kSaveLogDamaged;
      continue;
    }
    const SavedHeader& header = std::get<SavedHeader>(entry);
    if (header.chain_link == kNoChainLink) continue;
    if (header.file > 0) {
      if (!page_in_reach(header.first_free)) return IsamCode::kSaveLogDamaged;
      continue;
    }
    if (!slot_limit_known) {
      const auto size = set.data.Size();
      if (size.error != platform::OsError::kNone) {
        return CodeForOsError(size.error, OsCall::kOther);
      }
      slot_limit = size.size / static_cast<std::uint64_t>(set.key(0).length) + 1;
      slot_limit_known = true;
    }
    if (static_cast<std::uint64_t>(header.first_free) >= slot_limit) {
      return IsamCode::kSaveLogDamaged;
    }
  }
  return IsamCode::kNone;
}

IsamCode ParseLog(IsamFileSet& set, std::span<const std::uint8_t> bytes, Log& log) {
  if (IsamCode code = ParseEntries(set, bytes, log); code != IsamCode::kNone) return code;
  return CheckPlaces(set, log);
}

// Any failure to write a logged entry leaves the log for the next open: 10180.
IsamCode WriteLogged(BoardFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return file.WriteExactly(offset, bytes) == IsamCode::kNone ? IsamCode::kNone
                                                             : IsamCode::kSaveLogDamaged;
}

IsamCode ApplyHeader(IsamFileSet& set, const SavedHeader& saved) {
  KeyDescriptor& key = set.key(saved.file);
  BoardFile& file = saved.file == 0 ? set.data : set.index;
  if (saved.chain_link != kNoChainLink) {
    std::uint8_t link[4];
    StoreI32LE(link, saved.chain_link);
    const std::uint64_t offset =
        saved.file == 0
            ? static_cast<std::uint64_t>(saved.first_free) * static_cast<std::uint64_t>(key.length)
            : set.PageOffset(saved.file, saved.first_free);
    if (IsamCode code = WriteLogged(file, offset, link); code != IsamCode::kNone) return code;
  }
  key.first_free = saved.first_free;
  key.free_count = saved.free_count;
  key.slot_count = saved.slot_count;
  key.length = saved.length;
  if (saved.file == 0) {
    DataHeader header{key.first_free, key.free_count, key.slot_count, key.length,
                      set.key_count, 0};
    return WriteLogged(set.data, 0, EncodeDataHeader(header));
  }
  key.root = saved.root;
  key.duplicates = saved.duplicates;
  key.value22 = saved.value22;
  key.cursor.valid = false;
  if (key.slot_count > set.largest_slot_count) set.largest_slot_count = key.slot_count;
  IndexHeader header{key.first_free, key.free_count, key.slot_count, key.length,
                     key.root,       key.duplicates, key.value22};
  return WriteLogged(set.index, key.slot_base, EncodeIndexHeader(header));
}

IsamCode FlushFile(BoardFile& file) {
  if (!file.is_open()) return IsamCode::kNone;
  const platform::OsError error = file.Flush();
  return error == platform::OsError::kNone ? IsamCode::kNone
                                           : CodeForOsError(error, OsCall::kOther);
}

// Bytes 16 to 20 of the data header as a consistent set leaves them, written only where the file
// differs; bytes 0 to 15 belong to whoever last updated the file.
IsamCode SettleDataHeaderTail(IsamFileSet& set) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  if (IsamCode code = set.data.ReadExactly(0, bytes); code != IsamCode::kNone) return code;
  const auto tail = ConsistentHeaderTail(set.key_count);
  if (std::equal(tail.begin(), tail.end(), bytes.begin() + kDataKeyCountOffset)) {
    return IsamCode::kNone;
  }
  return set.data.WriteExactly(kDataKeyCountOffset, tail);
}

}  // namespace

IsamCode RewriteDataHeaderTail(IsamFileSet& set) { return SettleDataHeaderTail(set); }

std::uint64_t SlotSize(int key_count) { return static_cast<std::uint64_t>((key_count + 1) / 8 + 1); }

SaveFileState DetermineSaveFileState(IsamFileSet& set, std::uint16_t largest_node_count,
                                     IsamCode& code) {
  code = IsamCode::kNone;
  if (!set.save.is_open()) {
    return set.keeps_save_file ? SaveFileState::kNew : SaveFileState::kConsistent;
  }
  const auto size = set.save.Size();
  if (size.error != platform::OsError::kNone) {
    code = CodeForOsError(size.error, OsCall::kOther);
    return SaveFileState::kInterrupted;
  }
  if (size.size == 1) return SaveFileState::kNew;
  const std::uint64_t consistent_size =
      3 + SlotSize(set.key_count) * (static_cast<std::uint64_t>(largest_node_count) + 1);
  if (size.size != consistent_size) return SaveFileState::kInterrupted;
  std::uint8_t word[2];
  code = set.save.ReadExactly(1, word);
  if (code != IsamCode::kNone) return SaveFileState::kInterrupted;
  return LoadU16LE(word) == kStateWordConsistent ? SaveFileState::kConsistent
                                                 : SaveFileState::kInterrupted;
}

IsamCode ReplaySaveFile(IsamFileSet& set, PageBuffer& buffers) {
  buffers.DropIndex(set, 0);
  std::vector<std::uint8_t> bytes;
  if (IsamCode code = ReadWhole(set.save, bytes); code != IsamCode::kNone) return code;
  Log log;
  if (IsamCode code = ParseLog(set, bytes, log); code != IsamCode::kNone) return code;
  if (log.complete) {
    bool data_header_saved = false;
    for (const auto& entry : log.entries) {
      IsamCode code = IsamCode::kNone;
      if (const auto* page = std::get_if<SavedPage>(&entry)) {
        code = WriteLogged(set.index, set.PageOffset(page->index, page->page), page->packed);
      } else {
        const SavedHeader& header = std::get<SavedHeader>(entry);
        code = ApplyHeader(set, header);
        data_header_saved = data_header_saved || header.file == 0;
      }
      if (code != IsamCode::kNone) return code;
    }
    // A shared set leaves the header to the stations' own protocol and flushes nothing here.
    const bool shared = set.shared != nullptr;
    if (!shared && !data_header_saved && !set.save_mode) {
      if (IsamCode code = SettleDataHeaderTail(set); code != IsamCode::kNone) return code;
    }
    if (!shared) {
      if (IsamCode code = FlushFile(set.data); code != IsamCode::kNone) return code;
      if (IsamCode code = FlushFile(set.index); code != IsamCode::kNone) return code;
    }
    // Pages written beyond the old end of the index file are part of it now.
    if (set.index.is_open()) {
      if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
    }
  }
  if (set.save.Truncate(1) != platform::OsError::kNone) return IsamCode::kSaveLogDamaged;
  return set.shared != nullptr ? IsamCode::kNone : FlushFile(set.save);
}

}  // namespace joinbul3::isam
