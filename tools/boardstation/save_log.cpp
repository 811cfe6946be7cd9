/*
 * Undoes an operation that stopped halfway, by writing the before-images in the save file back
 * over the board. ReplayLog reads the whole file and ParseLog turns it into page and header
 * entries, checking each against the geometry. Only a log that reaches its end word is written
 * back, so damage found late in the log still throws before the board is touched.
 * SaveFileInterrupted judges from the size and state word whether the save file was left in the
 * middle of an operation.
 */
#include "boardstation/save_log.h"

#include <string>

#include "util/le_codec.h"

namespace joinbul3::boardstation {

namespace {

// A log holds at most every page of the board once; far beyond that it is not a log at all.
constexpr std::uint64_t kLargestSaveFile = 256ull << 20;

// The offset passed in is where the entry's leading word starts, not the field that failed.
StationError Damaged(std::size_t offset, const std::string& why) {
  return StationError("the save file's log is damaged at offset " + std::to_string(offset) + ": " +
                      why);
}

// The file number is checked first because it then picks the index whose page size is compared; 0
// stands for the data file.
void CheckSavedHeader(const SavedHeader& header, const BoardGeometry& g, std::size_t offset) {
  if (header.file > g.key_count())
    throw Damaged(offset, "file number " + std::to_string(header.file));
  if (header.file == 0) {
    if (header.key_count != g.key_count())
      throw Damaged(offset, "key count " + std::to_string(header.key_count));
    if (header.size != g.data.record_length)
      throw Damaged(offset, "record length " + std::to_string(header.size));
  } else if (header.size != g.indexes[static_cast<std::size_t>(header.file) - 1].page_size) {
    throw Damaged(offset, "page size " + std::to_string(header.size));
  }
  if (header.chain_link == kNoChainLink) return;
  // Replay writes a 4-byte link at this slot, so all four bytes must lie in the file: with a data
  // size of 1000, offset 996 passes and 997 does not.
  const bool inside =
      header.first_free >= 1 &&
      (header.file == 0 ? g.SlotOffset(header.first_free) + 4 <= g.data_size
                        : static_cast<std::uint64_t>(header.first_free) < g.page_records);
  if (!inside) throw Damaged(offset, "chain link for slot " + std::to_string(header.first_free));
}

}  // namespace

// Running out of bytes returns with `complete` false, while a value that does not fit the board
// throws.
ParsedLog ParseLog(std::span<const std::uint8_t> bytes, const BoardGeometry& g) {
  ParsedLog log;
  ByteReader reader(bytes);
  if (!reader.Skip(1)) return log;
  while (true) {
    const std::size_t offset = reader.position();
    const auto word = reader.GetU16();
    if (!word) return log;
    if (*word == kLogEnd) {
      log.complete = true;
      return log;
    }
    // The leading word is both the entry's tag and its item count: 3 means three items follow.
    if (*word >= 1 && *word <= kItemsPerPage) {
      const auto index = reader.GetU16();
      if (!index || !reader.Skip(2)) return log;
      if (*index < 1 || *index > g.key_count())
        throw Damaged(offset, "index number " + std::to_string(*index));
      const int key_length = g.indexes[*index - 1u].key_length;
      const auto items = reader.GetBytes(*word * ItemSize(key_length));
      // A short read empties every later optional too, so testing the last one covers all three.
      const auto page = items ? reader.GetI32() : std::nullopt;
      const auto leftmost = page ? reader.GetI32() : std::nullopt;
      if (!leftmost) return log;
      if (*page < 1 || static_cast<std::uint64_t>(*page) >= g.page_records) {
        throw Damaged(offset, "page " + std::to_string(*page) + " outside the index file");
      }
      log.entries.emplace_back(SavedPage{*index, *page, *leftmost, *word,
                                         std::vector<std::uint8_t>(items->begin(), items->end())});
      continue;
    }
    if (*word == kLogSavedHeader) {
      const auto raw = reader.GetBytes(kSavedHeaderSize);
      if (!raw) return log;
      const SavedHeader header = DecodeSavedHeader(raw->first<kSavedHeaderSize>());
      CheckSavedHeader(header, g, offset);
      log.entries.emplace_back(header);
      continue;
    }
    throw Damaged(offset, "word " + std::to_string(*word));
  }
}

// Size 1 is what ReplayLog leaves behind, so the state word does not count there. An empty file
// does count as interrupted.
bool SaveFileInterrupted(std::uint64_t size, std::uint16_t state_word, int key_count) {
  if (size == 1) return false;
  return size != ConsistentSaveFileSize(key_count) || state_word != kStateConsistent;
}

bool ReplayLog(BoardFiles& files, const BoardGeometry& g) {
  const std::uint64_t size = files.Size(BoardFile::kSave);
  if (size > kLargestSaveFile)
    throw StationError("the save file is " + std::to_string(size) + " bytes long");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  files.Read(BoardFile::kSave, 0, bytes);
  const ParsedLog log = ParseLog(bytes, g);
  if (log.complete) {
    for (const LogEntry& entry : log.entries) {
      if (const auto* page = std::get_if<SavedPage>(&entry)) {
        std::vector<std::uint8_t> raw(kPageHeadSize);
        StoreU16LE(raw.data(), page->count);
        StoreI32LE(raw.data() + 2, page->leftmost_child);
        raw.insert(raw.end(), page->items.begin(), page->items.end());
        files.Write(BoardFile::kIndex, g.PageOffset(page->index, page->page), raw);
        continue;
      }
      const SavedHeader& header = std::get<SavedHeader>(entry);
      const BoardFile file = header.file == 0 ? BoardFile::kData : BoardFile::kIndex;
      // Puts back the link in the first four bytes of the slot that the restored header names as
      // first free.
      if (header.chain_link != kNoChainLink) {
        std::uint8_t link[4];
        StoreI32LE(link, header.chain_link);
        files.Write(file,
                    header.file == 0 ? g.SlotOffset(header.first_free)
                                     : g.PageOffset(header.file, header.first_free),
                    link);
      }
      if (header.file == 0) {
        files.Write(file, 0, EncodeDataHeader(DataHeaderOf(header)));
      } else {
        files.Write(file, g.PageOffset(header.file, 0), EncodeIndexHeader(IndexHeaderOf(header)));
      }
    }
    // The board must be on disk before the log is dropped. If replay stops earlier, the log is
    // still whole and writing the same images again gives the same result.
    files.Flush(BoardFile::kData);
    if (g.key_count() > 0) files.Flush(BoardFile::kIndex);
  }
  // An incomplete log is dropped too, with nothing restored.
  files.Truncate(BoardFile::kSave, 1);
  files.Flush(BoardFile::kSave);
  return log.complete;
}

}  // namespace joinbul3::boardstation
