// Fuzz target: the fuzzed bytes are ALLUSERS.DIA beside the small sound board of replay_board.h,
// opened unshared; the lock byte, whose value means nothing to the layer, chooses save mode with
// its bit 0. The target reads the log itself, with nothing but the entry layout, and holds the
// replay to it:
// - a log with a word that leads no entry, a saved page of an index the set lacks, or a saved
//   header of a file it lacks is refused with 10180, and a refused log changes no byte of the
//   data, index or save file;
// - a log cut short before its end word changes neither the data nor the index file: it is
//   dropped, or refused for an entry before the cut that reaches too far;
// - a complete log, if the replay takes it, changes only the bytes its entries name (a saved
//   page's place, a saved header, the 4 bytes of a chain link), so the index file grows by at
//   most the page records of its saved pages and the data file by at most the 4 bytes of a
//   linked slot; the record length, the key count and the page sizes stay, and the board opens
//   again afterwards;
// and after a replay that changed the board, the walks of both indexes end.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "boardwriter/board_writer.h"
#include "fuzz_check.h"
#include "isam/isam.h"
#include "memory_files.h"
#include "replay_board.h"
#include "util/le_codec.h"
#include "walk_check.h"

namespace joinbul3::fuzz {
namespace {

constexpr std::int32_t kMinimumMode = (1 << 30) + 200;
constexpr std::uint16_t kRefused = 10180;
constexpr std::uint64_t kDataHeaderBytes = 21;
constexpr std::uint64_t kIndexHeaderBytes = 26;

struct Board {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> index;
  std::int32_t record_length = 0;
  std::uint64_t page_record_size = 0;
  std::vector<boardwriter::IndexLayout> indexes;
  int key_count() const { return static_cast<int>(indexes.size()); }
};

const Board& TheBoard() {
  static const Board board = [] {
    const boardwriter::DatabaseImage image = boardwriter::BuildDatabase(ReplayBoard());
    Board b;
    b.data = image.dat;
    b.index = image.ix;
    b.record_length = image.record_length;
    b.page_record_size = static_cast<std::uint64_t>(image.page_record_size);
    b.indexes = image.indexes;
    return b;
  }();
  return board;
}

struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// What the log says, read with the entry layout alone.
struct LogFacts {
  enum class Verdict { kCutShort, kDamaged, kComplete } verdict = Verdict::kCutShort;
  std::vector<Span> data_writes;   // byte ranges of ALLUSERS.DAT the entries name
  std::vector<Span> index_writes;  // the same of ALLUSERS.IX
  std::uint64_t saved_pages = 0;
  bool links_data = false;  // a saved data header restores a chain link
};

LogFacts ReadLog(std::span<const std::uint8_t> log, const Board& board) {
  LogFacts facts;
  const std::uint64_t size_of_s = board.page_record_size;
  std::size_t at = 1;  // the lock byte comes first
  const auto have = [&](std::size_t n) { return at + n <= log.size(); };
  for (;;) {
    if (!have(2)) return facts;
    const std::uint16_t word = LoadU16LE(log.data() + at);
    at += 2;
    if (word == 2000) {
      facts.verdict = LogFacts::Verdict::kComplete;
      return facts;
    }
    if (word == 1000) {
      if (!have(32)) return facts;
      const std::uint8_t* h = log.data() + at;
      at += 32;
      const int file = LoadU16LE(h);
      const std::int32_t first_free = LoadI32LE(h + 2);
      const bool linked = LoadI32LE(h + 28) != -2;
      if (file > board.key_count()) {
        facts.verdict = LogFacts::Verdict::kDamaged;
        return facts;
      }
      if (file == 0) {
        facts.data_writes.push_back({0, kDataHeaderBytes});
        facts.links_data = facts.links_data || linked;
        if (linked && first_free >= 0) {
          const std::uint64_t slot = static_cast<std::uint64_t>(first_free) *
                                     static_cast<std::uint64_t>(board.record_length);
          facts.data_writes.push_back({slot, slot + 4});
        }
      } else {
        const std::uint64_t base =
            static_cast<std::uint64_t>(board.indexes[static_cast<std::size_t>(file - 1)].slot_base);
        facts.index_writes.push_back({base, base + kIndexHeaderBytes});
        if (linked && first_free >= 0) {
          const std::uint64_t page = static_cast<std::uint64_t>(first_free) * size_of_s + base;
          facts.index_writes.push_back({page, page + 4});
        }
      }
      continue;
    }
    if (word < 1 || word > 62) {
      facts.verdict = LogFacts::Verdict::kDamaged;
      return facts;
    }
    if (!have(2)) return facts;
    const int index = LoadU16LE(log.data() + at);
    at += 2;
    if (index < 1 || index > board.key_count()) {
      facts.verdict = LogFacts::Verdict::kDamaged;
      return facts;
    }
    const boardwriter::IndexLayout& layout = board.indexes[static_cast<std::size_t>(index - 1)];
    const std::size_t items = word * static_cast<std::size_t>(layout.key_length + 9);
    if (!have(2 + items + 8)) return facts;
    at += 2 + items;
    const std::int32_t page = LoadI32LE(log.data() + at);
    at += 8;
    ++facts.saved_pages;
    if (page >= 0) {
      const std::uint64_t place = static_cast<std::uint64_t>(page) * size_of_s +
                                  static_cast<std::uint64_t>(layout.slot_base);
      facts.index_writes.push_back({place, place + 6 + items});
    }
  }
}

bool Within(std::uint64_t offset, const std::vector<Span>& spans) {
  return std::any_of(spans.begin(), spans.end(),
                     [offset](const Span& s) { return offset >= s.begin && offset < s.end; });
}

// Every byte that differs from `before` lies in `allowed`; so does every byte past its old end,
// except the zeros of a hole that a write beyond the end leaves.
void CheckChangedOnly(const std::vector<std::uint8_t>& before,
                      const std::vector<std::uint8_t>& after, const std::vector<Span>& allowed,
                      const char* name) {
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i < before.size() ? before[i] == after[i] : after[i] == 0) continue;
    Require(Within(i, allowed), "%s: byte %zu changed, which no entry names", name, i);
  }
  // A file never shrinks in a replay.
  Require(after.size() >= before.size(), "%s shrank from %zu to %zu bytes", name, before.size(),
          after.size());
}

void CheckBoardHeaders(const std::vector<std::uint8_t>& data,
                       const std::vector<std::uint8_t>& index, const Board& board) {
  Require(LoadI32LE(data.data() + 12) == board.record_length, "record length now %d",
          LoadI32LE(data.data() + 12));
  Require(LoadI8(data.data() + 16) == board.key_count(), "key count now %d",
          LoadI8(data.data() + 16));
  Require(data[20] == 0, "save flag now %u", data[20]);
  for (const boardwriter::IndexLayout& layout : board.indexes) {
    const std::size_t at = static_cast<std::size_t>(layout.slot_base) + 12;
    Require(LoadI32LE(index.data() + at) == layout.page_size, "a page size now %d",
            LoadI32LE(index.data() + at));
  }
}

std::vector<std::uint8_t> Contents(const MemoryFiles& files, const char* name) {
  std::optional<std::vector<std::uint8_t>> bytes = files.Get(name);
  Require(bytes.has_value(), "%s is gone", name);
  return *bytes;
}

void WalkBoth(isam::Layer& isam, isam::IsamFileSet* set, const MemoryFiles& files,
              const Board& board) {
  const std::vector<std::uint8_t> data = Contents(files, "ALLUSERS.DAT");
  const std::vector<std::uint8_t> index = Contents(files, "ALLUSERS.IX");
  const std::uint64_t records =
      (index.size() + board.page_record_size - 1) / board.page_record_size;
  WalkChecker checker(isam, set, files, data, board.record_length);
  for (int k = 1; k <= board.key_count(); ++k) {
    const std::size_t duplicates_at =
        static_cast<std::size_t>(board.indexes[static_cast<std::size_t>(k - 1)].slot_base) + 20;
    checker.Check(static_cast<std::uint16_t>(k), index[duplicates_at] != 0,
                  static_cast<std::size_t>(records * 62 + 1));
  }
}

void Run(std::span<const std::uint8_t> log, bool save_mode) {
  const Board& board = TheBoard();
  MemoryFiles files;
  files.Put("ALLUSERS.DAT", board.data);
  files.Put("ALLUSERS.IX", board.index);
  files.Put("ALLUSERS.DIA", log);
  NoPause pause;
  isam::Layer isam(files, pause);
  Require(isam.IsamInit(0, kMinimumMode) == 8, "start-up: %u", isam.IsamError());

  // An unshared set has no stations: a consistent save file is the lock byte, the state word
  // and the one slot of d = 1 byte.
  const bool consistent = log.size() == 4 && LoadU16LE(log.data() + 1) == 2000;
  const bool fresh = log.size() == 1;
  const LogFacts facts = ReadLog(log, board);

  isam::IsamFileSet* set = nullptr;
  isam.IsamOpenSet(set, "ALLUSERS", {.save_mode = save_mode});
  const std::uint16_t code = isam.IsamError();
  const std::vector<std::uint8_t> data = Contents(files, "ALLUSERS.DAT");
  const std::vector<std::uint8_t> index = Contents(files, "ALLUSERS.IX");
  const std::optional<std::vector<std::uint8_t>> save = files.Get("ALLUSERS.DIA");
  Require(files.refused_write_end() == 0, "a write ending at %llu",
          static_cast<unsigned long long>(files.refused_write_end()));

  if (!isam.IsamOK()) {
    // A log cut short may still be refused, for an entry before the cut that reaches too far.
    Require(code == kRefused, "the open failed with %u", code);
    Require(!consistent && !fresh, "a consistent or new save file was refused");
    Require(data == board.data && index == board.index, "a refused log changed the board");
    Require(save && std::equal(save->begin(), save->end(), log.begin(), log.end()),
            "a refused log changed the save file");
    return;
  }
  Require(consistent || fresh || facts.verdict != LogFacts::Verdict::kDamaged,
          "a damaged log was taken");
  // The save file: gone without save mode; in save mode the lock byte alone after a replay.
  if (!save_mode) {
    Require(!save, "the save file stayed without save mode");
  } else if (consistent || fresh) {
    Require(save && std::equal(save->begin(), save->end(), log.begin(), log.end()),
            "a consistent or new save file changed");
  } else {
    Require(save && save->size() == 1 && (log.empty() || (*save)[0] == log[0]),
            "the save file after a replay is not its lock byte");
  }

  if (consistent || fresh || facts.verdict == LogFacts::Verdict::kCutShort) {
    Require(data == board.data && index == board.index,
            "a log that was not replayed changed the board");
  } else {
    CheckChangedOnly(board.data, data, facts.data_writes, "ALLUSERS.DAT");
    CheckChangedOnly(board.index, index, facts.index_writes, "ALLUSERS.IX");
    Require(data.size() <= board.data.size() + (facts.links_data ? 4 : 0),
            "ALLUSERS.DAT grew from %zu to %zu bytes", board.data.size(), data.size());
    const std::uint64_t records_before =
        (board.index.size() + board.page_record_size - 1) / board.page_record_size;
    Require(index.size() <= (records_before + facts.saved_pages) * board.page_record_size,
            "ALLUSERS.IX grew from %zu to %zu bytes with %llu saved pages", board.index.size(),
            index.size(), static_cast<unsigned long long>(facts.saved_pages));
    CheckBoardHeaders(data, index, board);
  }

  // The sound board's walks are no news; a changed board's must end whatever the log wrote.
  if (data != board.data || index != board.index) WalkBoth(isam, set, files, board);
  isam.IsamCloseSet(set);
  Require(isam.IsamOK(), "close: %u", isam.IsamError());

  // Whatever the replay wrote, the board opens again.
  isam.IsamOpenSet(set, "ALLUSERS", {.save_mode = save_mode});
  Require(isam.IsamOK(), "the board does not open after the replay: %u", isam.IsamError());
  isam.IsamCloseSet(set);
  Require(isam.IsamOK(), "second close: %u", isam.IsamError());
}

}  // namespace
}  // namespace joinbul3::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> log(data, size);
  joinbul3::fuzz::Run(log, !log.empty() && (log[0] & 1) != 0);
  return 0;
}
