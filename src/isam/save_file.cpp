#include "isam/save_file.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "isam/file_set.h"
#include "isam/os_error_map.h"
#include "isam/page_buffer.h"
#include "isam/save_format.h"

namespace joinbul3::isam {

namespace {

// Reads the save file forward through one piece buffer; the pieces follow each other from
// offset 0 and an entry may span two of them.
class LogReader {
 public:
  LogReader(BoardFile& file, std::uint64_t size, std::span<std::uint8_t> piece)
      : file_(file), size_(size), piece_(piece) {}

  // Fills `dest` from the reading position on; sets `ended` instead when the file ends first.
  IsamCode Read(std::span<std::uint8_t> dest, bool& ended) {
    ended = size_ - position_ < dest.size();
    if (ended) return IsamCode::kNone;
    while (!dest.empty()) {
      if (position_ == piece_start_ + piece_length_) {
        piece_start_ = position_;
        piece_length_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), size_ - position_));
        if (IsamCode code = file_.ReadExactly(piece_start_, piece_.first(piece_length_));
            code != IsamCode::kNone) {
          return code;
        }
      }
      const std::size_t at = static_cast<std::size_t>(position_ - piece_start_);
      const std::size_t n = std::min(dest.size(), piece_length_ - at);
      std::copy_n(piece_.begin() + static_cast<std::ptrdiff_t>(at), n, dest.begin());
      dest = dest.subspan(n);
      position_ += n;
    }
    return IsamCode::kNone;
  }

 private:
  BoardFile& file_;
  std::uint64_t size_;
  std::span<std::uint8_t> piece_;
  std::uint64_t piece_start_ = 0;
  std::size_t piece_length_ = 0;
  std::uint64_t position_ = 0;
};

// One entry of the log, decoded into storage of a fixed size: no entry holds more than a page
// of the longest key.
struct LogEntry {
  enum class Kind : std::uint8_t { kPage, kHeader, kEnd, kCutShort };
  Kind kind = Kind::kCutShort;
  // A saved page: its index and number, and the page as it lies on disk (count, leftmost child,
  // items) in the first `packed_size` bytes of `packed`.
  int index = 0;
  std::int32_t page = 0;
  std::size_t packed_size = 0;
  std::array<std::uint8_t, PageSize(kMaxKeyLength)> packed{};
  SavedHeader header;
  // The entry as read, from its word on.
  std::array<std::uint8_t, SavedPageEntrySize(kItemsPerPage, kMaxKeyLength)> raw{};

  std::span<const std::uint8_t> packed_page() const {
    return std::span<const std::uint8_t>(packed).first(packed_size);
  }
};

// Reads the entry at the reading position: kCutShort when the file ends inside it. A word that
// leads no entry, or a page of an index the set does not have (whose items have no known
// size), is damage.
IsamCode ReadEntry(LogReader& log, IsamFileSet& set, LogEntry& entry) {
  entry.kind = LogEntry::Kind::kCutShort;
  IsamCode code = IsamCode::kNone;
  bool ended = false;
  const auto read = [&](std::span<std::uint8_t> dest) {
    code = log.Read(dest, ended);
    return code == IsamCode::kNone && !ended;
  };
  const std::span<std::uint8_t> raw(entry.raw);
  if (!read(raw.first(kLogWordSize))) return code;
  const std::uint16_t word = DecodeLogWord(raw.first<kLogWordSize>());  // a page's item count
  if (word == kLogEnd) {
    entry.kind = LogEntry::Kind::kEnd;
    return IsamCode::kNone;
  }
  if (word == kLogSavedHeader) {
    const auto header = raw.subspan<kLogWordSize, kSavedHeaderSize>();
    if (!read(header)) return code;
    entry.header = DecodeSavedHeader(header);
    entry.kind = LogEntry::Kind::kHeader;
    return IsamCode::kNone;
  }
  if (word < 1 || word > kItemsPerPage) return IsamCode::kSaveLogDamaged;
  // The index number is judged before the unused bytes after it are read.
  if (!read(raw.subspan(kLogWordSize, 2))) return code;
  entry.index = SavedPageIndex(raw);
  if (entry.index < 1 || entry.index > set.key_count) return IsamCode::kSaveLogDamaged;
  if (!read(raw.subspan(kLogWordSize + 2, 2))) return code;
  const std::size_t size = SavedPageEntrySize(word, set.key(entry.index).key_length);
  if (!read(raw.subspan(kSavedPageHeadSize, size - kSavedPageHeadSize))) return code;
  entry.packed_size = size - kSavedPageHeadSize - kSavedPageTailSize + kPageHeadSize;
  entry.page = DecodeSavedPage(raw.first(size), entry.packed).page;
  entry.kind = LogEntry::Kind::kPage;
  return IsamCode::kNone;
}

// What a log may hold and where it may write. Each entry is judged with the descriptor values
// the entries before it leave; as no entry may change a record length, page size or key count,
// the places it writes are those of the set as it was opened. R is the page records the index
// file holds (a partial last one counted), P the saved pages of the whole log, n the whole slots
// the data file holds, L its record length.
//
// Saved page of index k: k is 1 to K, the page number p at least 1 (page 0 is the header) and
//   below R + P: the replay extends the index file by at most as many page records as the log
//   names pages.
// Saved header of the data file: key count K and record length L as opened. The first free
//   slot, free-slot count and slot count are not negative; a first free slot of 0 is an empty
//   chain, the usual before-image of a file without free slots.
// Saved header of index k: page size (and with it key length) as opened. The first free page,
//   free-page count, slot count and root are not negative; a root other than 0 is a page of the
//   index file as the log leaves it: below max(R, 1 + the largest saved page number).
// Chain link (any value but -2, which restores none): a slot number, so not negative, written
//   into slot f, the header's first free slot, with 1 <= f <= the saved slot count. Whether
//   that count includes slot 0 is not settled, and this bound takes the reading that refuses
//   no sound header. For the data file also f <= n, and L >= 4 so the link stays in its slot:
//   at most the slot just past the file is linked, whose 4 bytes are then all the file grows
//   by. For an index, f is a page of the index file as the log leaves it, like a root.
//
// The first pass checks every entry and notes how far the log reaches; the reach is judged once
// the whole log is known. The second pass checks each entry again before it is applied, against
// what the first pass found, so that nothing the replay writes has escaped the checks.
class LogBounds {
 public:
  explicit LogBounds(IsamFileSet& set) : set_(set), record_length_(set.record_length()) {}

  // The first pass: the entry's values checked and how far it reaches noted.
  IsamCode CheckAndNote(const LogEntry& entry) {
    if (entry.kind == LogEntry::Kind::kHeader && LinksData(entry.header) && !data_slots_known_) {
      const platform::SizeResult size = set_.data.Size();
      if (size.error != platform::OsError::kNone) {
        return CodeForOsError(size.error, OsCall::kOther);
      }
      if (record_length_ > 0) data_slots_ = size.size / static_cast<std::uint64_t>(record_length_);
      data_slots_known_ = true;
    }
    if (!ValuesHold(entry)) return IsamCode::kSaveLogDamaged;
    if (entry.kind == LogEntry::Kind::kPage) {
      ++saved_pages_;
      page_reach_ = std::max(page_reach_, static_cast<std::uint64_t>(entry.page) + 1);
    } else if (entry.header.file > 0) {
      index_reach_ = std::max(index_reach_, IndexReach(entry.header));
    }
    return IsamCode::kNone;
  }

  // After the first pass: the saved pages, roots and page links within reach.
  bool ReachIsWithinFiles() const {
    return page_reach_ <= set_.page_records + saved_pages_ && index_reach_ <= RecordsAfter();
  }

  // The second pass: the entry may be applied, judged against what the first pass found.
  bool AllowsApplying(const LogEntry& entry) const {
    if (!ValuesHold(entry)) return false;
    if (entry.kind == LogEntry::Kind::kPage) {
      return static_cast<std::uint64_t>(entry.page) < page_reach_;
    }
    return entry.header.file == 0 || IndexReach(entry.header) <= RecordsAfter();
  }

 private:
  static bool LinksData(const SavedHeader& header) {
    return header.file == 0 && header.chain_link != kNoChainLink;
  }

  // The page records an index header's root and chain link need; 0 for neither.
  static std::uint64_t IndexReach(const SavedHeader& header) {
    std::uint64_t reach = header.root > 0 ? static_cast<std::uint64_t>(header.root) + 1 : 0;
    if (header.chain_link != kNoChainLink) {
      reach = std::max(reach, static_cast<std::uint64_t>(header.first_free) + 1);
    }
    return reach;
  }

  // The page records of the index file once the log is applied.
  std::uint64_t RecordsAfter() const { return std::max(set_.page_records, page_reach_); }

  bool ValuesHold(const LogEntry& entry) const {
    if (entry.kind == LogEntry::Kind::kPage) return entry.page > 0;
    const SavedHeader& header = entry.header;
    if (header.file > set_.key_count) return false;
    if (header.first_free < 0 || header.free_count < 0 || header.slot_count < 0) return false;
    const bool linked = header.chain_link != kNoChainLink;
    if (linked && (header.chain_link < 0 || header.first_free < 1 ||
                   header.first_free > header.slot_count)) {
      return false;
    }
    if (header.file > 0) {
      return header.size == set_.key(header.file).header.page_size && header.root >= 0;
    }
    if (header.key_count != set_.key_count || header.size != record_length_) return false;
    return !linked || (data_slots_known_ && record_length_ >= 4 &&
                       static_cast<std::uint64_t>(header.first_free) <= data_slots_);
  }

  IsamFileSet& set_;
  const std::int32_t record_length_;  // as the data file was opened
  std::uint64_t saved_pages_ = 0;
  std::uint64_t page_reach_ = 0;   // page records the saved pages need, 0 without any
  std::uint64_t index_reach_ = 0;  // the same for the index headers' roots and chain links
  bool data_slots_known_ = false;
  std::uint64_t data_slots_ = 0;  // whole slots the data file holds at the replay's start
};

// Any failure to write a logged entry leaves the log for the next open: 10180.
IsamCode WriteLogged(BoardFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return file.WriteExactly(offset, bytes) == IsamCode::kNone ? IsamCode::kNone
                                                             : IsamCode::kSaveLogDamaged;
}

IsamCode ApplyHeader(IsamFileSet& set, const SavedHeader& saved) {
  BoardFile& file = saved.file == 0 ? set.data : set.index;
  if (saved.chain_link != kNoChainLink) {
    const auto link = EncodeChainLink(saved.chain_link);
    const std::uint64_t offset =
        saved.file == 0 ? static_cast<std::uint64_t>(saved.first_free) *
                              static_cast<std::uint64_t>(set.record_length())
                        : set.PageOffset(saved.file, saved.first_free);
    if (IsamCode code = WriteLogged(file, offset, link); code != IsamCode::kNone) return code;
  }
  // The checks held the record length, page size and key count to the set's own.
  if (saved.file == 0) {
    set.data_header = DataHeaderOf(saved);
    return WriteLogged(set.data, 0, EncodeDataHeader(set.data_header));
  }
  KeyDescriptor& key = set.key(saved.file);
  key.header = IndexHeaderOf(saved);
  key.cursor.valid = false;
  if (key.header.slot_count > set.largest_slot_count) {
    set.largest_slot_count = key.header.slot_count;
  }
  return WriteLogged(set.index, key.slot_base, EncodeIndexHeader(key.header));
}

// Reads past the lock byte at offset 0; `ended` when the file is empty.
IsamCode SkipLockByte(LogReader& log, bool& ended) {
  std::array<std::uint8_t, 1> lock_byte{};
  return log.Read(lock_byte, ended);
}

// The first pass: every entry checked, nothing written. `complete` when the end word is reached;
// `entries` counts the entries before it.
IsamCode CheckLog(IsamFileSet& set, LogReader& log, LogEntry& entry, LogBounds& bounds,
                  std::uint64_t& entries, bool& complete) {
  complete = false;
  entries = 0;
  bool ended = false;
  if (IsamCode code = SkipLockByte(log, ended); code != IsamCode::kNone || ended) return code;
  while (true) {
    if (IsamCode code = ReadEntry(log, set, entry); code != IsamCode::kNone) return code;
    if (entry.kind == LogEntry::Kind::kCutShort || entry.kind == LogEntry::Kind::kEnd) {
      complete = entry.kind == LogEntry::Kind::kEnd;
      return bounds.ReachIsWithinFiles() ? IsamCode::kNone : IsamCode::kSaveLogDamaged;
    }
    if (IsamCode code = bounds.CheckAndNote(entry); code != IsamCode::kNone) return code;
    ++entries;
  }
}

// The second pass: the entries applied in log order, a header's chain link and a saved page
// possibly covering the same bytes, so the later entry lands last. A log that no longer reads
// as the first pass found it is refused where it differs.
IsamCode ApplyLog(IsamFileSet& set, LogReader& log, LogEntry& entry, const LogBounds& bounds,
                  std::uint64_t entries, bool& data_header_saved) {
  bool ended = false;
  if (IsamCode code = SkipLockByte(log, ended); code != IsamCode::kNone) return code;
  if (ended) return IsamCode::kSaveLogDamaged;
  for (std::uint64_t applied = 0;; ++applied) {
    if (IsamCode code = ReadEntry(log, set, entry); code != IsamCode::kNone) return code;
    if (entry.kind == LogEntry::Kind::kEnd) {
      return applied == entries ? IsamCode::kNone : IsamCode::kSaveLogDamaged;
    }
    if (entry.kind == LogEntry::Kind::kCutShort || applied == entries ||
        !bounds.AllowsApplying(entry)) {
      return IsamCode::kSaveLogDamaged;
    }
    IsamCode code = IsamCode::kNone;
    if (entry.kind == LogEntry::Kind::kPage) {
      code = WriteLogged(set.index, set.PageOffset(entry.index, entry.page), entry.packed_page());
    } else {
      code = ApplyHeader(set, entry.header);
      data_header_saved = data_header_saved || entry.header.file == 0;
    }
    if (code != IsamCode::kNone) return code;
  }
}

IsamCode FlushFile(BoardFile& file) {
  if (!file.is_open()) return IsamCode::kNone;
  const platform::OsError error = file.Flush();
  return error == platform::OsError::kNone ? IsamCode::kNone
                                           : CodeForOsError(error, OsCall::kOther);
}

}  // namespace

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
  if (size.size != ConsistentSaveFileSize(set.key_count, largest_node_count)) {
    return SaveFileState::kInterrupted;
  }
  std::array<std::uint8_t, kLogWordSize> word{};
  code = set.save.ReadExactly(kStateWordOffset, word);
  if (code != IsamCode::kNone) return SaveFileState::kInterrupted;
  return DecodeLogWord(word) == kStateWordConsistent ? SaveFileState::kConsistent
                                                 : SaveFileState::kInterrupted;
}

IsamCode ReplaySaveFile(IsamFileSet& set, PageBuffer& buffers) {
  buffers.DropIndex(set, 0);
  // Other stations may have grown the index file since it was measured: the bounds of the log
  // are judged against the file as it is now.
  if (set.index.is_open()) {
    if (IsamCode code = set.MeasurePageRecords(); code != IsamCode::kNone) return code;
  }
  const platform::SizeResult size = set.save.Size();
  if (size.error != platform::OsError::kNone) return CodeForOsError(size.error, OsCall::kOther);
  if (size.size > kLargestSaveLog) return IsamCode::kSaveLogDamaged;
  std::vector<std::uint8_t> piece(kSaveLogPieceSize);
  LogEntry entry;
  LogBounds bounds(set);
  std::uint64_t entries = 0;
  bool complete = false;
  LogReader checking(set.save, size.size, piece);
  if (IsamCode code = CheckLog(set, checking, entry, bounds, entries, complete);
      code != IsamCode::kNone) {
    return code;
  }
  if (complete) {
    bool data_header_saved = false;
    LogReader applying(set.save, size.size, piece);
    if (IsamCode code = ApplyLog(set, applying, entry, bounds, entries, data_header_saved);
        code != IsamCode::kNone) {
      return code;
    }
    // A shared set leaves the header to the stations' own protocol and flushes nothing here.
    const bool shared = set.shared != nullptr;
    if (!shared && !data_header_saved && !set.save_mode) {
      if (IsamCode code = SettleDataHeaderTail(set.data, set.key_count);
          code != IsamCode::kNone) {
        return code;
      }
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
