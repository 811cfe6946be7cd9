/*
 * Undoes an operation that broke off, by putting the before-images in the save file back into the
 * data and index files. ReplayLog reads the whole save file, ParseLog turns it into entries
 * checked against the board's geometry, and the entries are written back in log order. Nothing is
 * written until parsing has ended, so a damaged log throws with the board files untouched. A log
 * without its end word changes no board file either and is just cut away.
 */
#include "boardstation/save_log.h"

#include <string>

#include "util/le_codec.h"

namespace joinbul3::boardstation {

namespace {

// A log holds at most every page of the board once; far beyond that it is not a log at all.
constexpr std::uint64_t kLargestSaveFile = 256ull << 20;

StationError Damaged(std::size_t offset, const std::string& why) {
  return StationError("the save file's log is damaged at offset " + std::to_string(offset) + ": " +
                      why);
}

// File 0 is the data file, 1 to K an index. The sizes must match the current geometry, since
// replay overwrites the live header with this one.
void CheckSavedHeader(const isam::SavedHeader& header, const BoardGeometry& g,
                      std::size_t offset) {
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
  if (header.chain_link == isam::kNoChainLink) return;
  // Replay writes the 4-byte link at first_free, so that place must exist. With 10 page records,
  // pages 1 to 9 pass; page 0 is the index header's place.
  const bool inside =
      header.first_free >= 1 &&
      (header.file == 0 ? g.SlotOffset(header.first_free) + 4 <= g.data_size
                        : static_cast<std::uint64_t>(header.first_free) < g.page_records);
  if (!inside) throw Damaged(offset, "chain link for slot " + std::to_string(header.first_free));
}

}  // namespace

// Running out of bytes at any point returns the entries so far with `complete` unset;
// contradictory values throw instead.
ParsedLog ParseLog(std::span<const std::uint8_t> bytes, const BoardGeometry& g) {
  ParsedLog log;
  ByteReader reader(bytes);
  if (!reader.Skip(1)) return log;
  while (true) {
    const std::size_t offset = reader.position();
    const auto lead = reader.GetBytes(isam::kLogWordSize);
    if (!lead) return log;
    const std::uint16_t word = isam::DecodeLogWord(lead->first<isam::kLogWordSize>());
    if (word == isam::kLogEnd) {
      log.complete = true;
      return log;
    }
    // For a page entry the word is itself the item count, from which the entry's length follows.
    if (word >= 1 && word <= isam::kItemsPerPage) {
      if (!reader.Skip(isam::kSavedPageHeadSize - isam::kLogWordSize)) return log;
      const std::uint16_t index = isam::SavedPageIndex(bytes.subspan(offset));
      if (index < 1 || index > g.key_count())
        throw Damaged(offset, "index number " + std::to_string(index));
      const int key_length = g.indexes[index - 1u].key_length;
      const std::size_t size = isam::SavedPageEntrySize(word, key_length);
      if (!reader.Skip(size - isam::kSavedPageHeadSize)) return log;
      SavedPage saved;
      saved.index = index;
      // The entry's own head and tail drop out and a page head comes in, giving the bytes as they
      // stand in the index file.
      saved.packed.resize(size - isam::kSavedPageHeadSize - isam::kSavedPageTailSize +
                          isam::kPageHeadSize);
      saved.page = isam::DecodeSavedPage(bytes.subspan(offset, size), saved.packed).page;
      if (saved.page < 1 || static_cast<std::uint64_t>(saved.page) >= g.page_records) {
        throw Damaged(offset, "page " + std::to_string(saved.page) + " outside the index file");
      }
      log.entries.emplace_back(std::move(saved));
      continue;
    }
    if (word == isam::kLogSavedHeader) {
      const auto raw = reader.GetBytes(isam::kSavedHeaderSize);
      if (!raw) return log;
      const isam::SavedHeader header =
          isam::DecodeSavedHeader(raw->first<isam::kSavedHeaderSize>());
      CheckSavedHeader(header, g, offset);
      log.entries.emplace_back(header);
      continue;
    }
    throw Damaged(offset, "word " + std::to_string(word));
  }
}

// One byte is what ReplayLog leaves behind, so the state word doesn't count at that size.
bool SaveFileInterrupted(std::uint64_t size, std::uint16_t state_word, int key_count) {
  if (size == 1) return false;
  return size != isam::ConsistentSaveFileSize(key_count, isam::kLargestNodeCount) ||
         state_word != isam::kStateWordConsistent;
}

bool ReplayLog(BoardFiles& files, const BoardGeometry& g) {
  const std::uint64_t size = files.Size(BoardFile::kSave);
  // Checked before the size is used to allocate the buffer.
  if (size > kLargestSaveFile)
    throw StationError("the save file is " + std::to_string(size) + " bytes long");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  files.Read(BoardFile::kSave, 0, bytes);
  const ParsedLog log = ParseLog(bytes, g);
  if (log.complete) {
    for (const LogEntry& entry : log.entries) {
      if (const auto* page = std::get_if<SavedPage>(&entry)) {
        files.Write(BoardFile::kIndex, g.PageOffset(page->index, page->page), page->packed);
        continue;
      }
      const isam::SavedHeader& header = std::get<isam::SavedHeader>(entry);
      const BoardFile file = header.file == 0 ? BoardFile::kData : BoardFile::kIndex;
      // Relinks the page or slot taken off the free chain: with first_free 7 and chain_link 12, 7
      // points to 12 again and the header below starts the chain at 7.
      if (header.chain_link != isam::kNoChainLink) {
        const auto link = isam::EncodeChainLink(header.chain_link);
        files.Write(file,
                    header.file == 0 ? g.SlotOffset(header.first_free)
                                     : g.PageOffset(header.file, header.first_free),
                    link);
      }
      if (header.file == 0) {
        files.Write(file, 0, isam::EncodeDataHeader(isam::DataHeaderOf(header)));
      } else {
        files.Write(file, g.PageOffset(header.file, 0),
                    isam::EncodeIndexHeader(isam::IndexHeaderOf(header)));
      }
    }
    // The restored bytes must be flushed before the log is cut. If replay stops earlier, the log
    // is still whole and can run again, as each write puts fixed bytes at a fixed place.
    files.Flush(BoardFile::kData);
    if (g.key_count() > 0) files.Flush(BoardFile::kIndex);
  }
  files.Truncate(BoardFile::kSave, 1);
  files.Flush(BoardFile::kSave);
  return log.complete;
}

}  // namespace joinbul3::boardstation
