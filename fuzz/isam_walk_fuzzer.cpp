// Fuzz target: open a set from fuzzed ALLUSERS.IX and ALLUSERS.DAT bytes (split as board_input.h
// lays them out), walk every index as the new-user scan walks index 1 with every record read (in
// single steps, in batches, and over every page noting references), read the data file in
// windows, and close it. The open either fails and leaves the files as they were, or succeeds,
// every walk ends (the step cap only turns a walk that would not end into a report), and the
// close changes nothing but the documented bytes 16 to 20 of the data header.

#include <cstdint>
#include <span>
#include <vector>

#include "board_input.h"
#include "fuzz_check.h"
#include "isam/isam.h"
#include "memory_files.h"
#include "util/le_codec.h"
#include "walk_check.h"

namespace joinbul3::fuzz {
namespace {

constexpr std::int32_t kMinimumMode = (1 << 30) + 200;
constexpr std::size_t kIndexHeaderPageSizeOffset = 12;
constexpr std::size_t kIndexHeaderDuplicatesOffset = 20;

struct IndexFacts {
  std::int32_t page_size = 0;
  bool duplicates = false;
};

// The indexes as their headers describe them; only called after a successful open, so every
// header lies in the file and every page size is sound.
std::vector<IndexFacts> ReadIndexFacts(std::span<const std::uint8_t> index, int key_count,
                                       std::uint64_t& page_record_size) {
  std::vector<IndexFacts> facts;
  page_record_size = 0;
  for (int k = 1; k <= key_count; ++k) {
    const std::size_t at = static_cast<std::size_t>(page_record_size);
    Require(at + 26 <= index.size(), "index %d header outside a file that opened", k);
    IndexFacts fact;
    fact.page_size = LoadI32LE(index.data() + at + kIndexHeaderPageSizeOffset);
    fact.duplicates = index[at + kIndexHeaderDuplicatesOffset] != 0;
    Require(fact.page_size >= 626 && fact.page_size <= 2424, "index %d page size %d opened", k,
            fact.page_size);
    page_record_size += static_cast<std::uint64_t>(fact.page_size);
    facts.push_back(fact);
  }
  return facts;
}

void CheckUnchanged(const MemoryFiles& files, const BoardInput& board, const char* when) {
  const auto data = files.Get("ALLUSERS.DAT");
  Require(data && std::equal(data->begin(), data->end(), board.data.begin(), board.data.end()),
          "%s: ALLUSERS.DAT changed", when);
  const auto index = files.Get("ALLUSERS.IX");
  Require(board.without_index ? !index
                              : index && std::equal(index->begin(), index->end(),
                                                    board.index.begin(), board.index.end()),
          "%s: ALLUSERS.IX changed", when);
}

void Run(const BoardInput& board) {
  MemoryFiles files;
  files.Put("ALLUSERS.DAT", board.data);
  if (!board.without_index) files.Put("ALLUSERS.IX", board.index);
  NoPause pause;
  isam::Layer isam(files, pause);
  isam::IsamFileSet* set = nullptr;
  const isam::OpenOptions options{.read_only = board.read_only,
                                  .read_only_for_all = board.read_only_for_all,
                                  .save_mode = board.save_mode,
                                  .shared = board.shared};
  isam.IsamOpenSet(set, "ALLUSERS", options);
  Require(isam.IsamError() == 10455 && set == nullptr, "an open before the start gave %u",
          isam.IsamError());
  isam.SetNodeNumber(1);
  Require(isam.IsamInit(board.shared ? 2 : 0, kMinimumMode) == 8, "start-up: %u", isam.IsamError());
  Require(isam.IsamInit(0, kMinimumMode) == 0 && isam.IsamError() == 10450,
          "a second start gave %u", isam.IsamError());

  // What the options make of the open. A shared set that may write makes the save file the
  // stations coordinate through, fills it in and leaves it for them; one that may only read
  // writes nothing (and the open then fails, since it finds no save file).
  const bool read_only = board.read_only || board.read_only_for_all;
  const bool save_mode = board.save_mode && !read_only;
  const bool makes_save_file = save_mode && !board.shared;
  const bool settles_header = !read_only && !save_mode && !board.shared;
  const bool shares_save_file = board.shared && !read_only;

  files.FailCall(board.failing_call, board.fault);
  isam.IsamOpenSet(set, "ALLUSERS", options);
  if (!isam.IsamOK()) {
    Require(set == nullptr, "a failed open set the pointer");
    Require(isam.IsamError() != 0, "a failed open without a code");
    CheckUnchanged(files, board, "failed open");
    // Undoing the open removes a save file it made, unless the failing call was that removal;
    // a shared one stays for the other stations.
    Require(shares_save_file || files.fault_fired() || !files.Exists("ALLUSERS.DIA"),
            "a failed open left a save file");
    return;
  }
  Require(set != nullptr, "an open without a set");
  Require(board.data.size() >= 21, "a data file of %zu bytes opened", board.data.size());
  const int key_count = LoadI8(board.data.data() + 16);
  const std::int32_t record_length = LoadI32LE(board.data.data() + 12);
  Require(key_count >= 0 && key_count <= 100, "key count %d opened", key_count);
  Require(isam.IsamRecordLength(set) == record_length, "record length %d, header %d",
          isam.IsamRecordLength(set), record_length);
  std::uint64_t page_record_size = 0;
  const std::vector<IndexFacts> facts = ReadIndexFacts(board.index, key_count, page_record_size);

  // No index holds more entries than the index file has item places.
  const std::uint64_t page_records =
      page_record_size == 0 ? 0 : (board.index.size() + page_record_size - 1) / page_record_size;
  const std::size_t step_cap = static_cast<std::size_t>(page_records * 62 + 1);
  WalkChecker checker(isam, set, files, board.data, record_length);
  for (int k = 1; k <= key_count; ++k) {
    checker.Check(static_cast<std::uint16_t>(k), facts[static_cast<std::size_t>(k - 1)].duplicates,
                  step_cap);
  }
  checker.CheckWindows();
  std::int32_t reference = 0;
  std::string key;
  isam.IsamNextKey(set, static_cast<std::uint16_t>(key_count + 1), reference, key);
  Require(isam.IsamError() == isam::CodeValue(isam::IsamCode::kBadIndexNumber),
          "index %d of %d keys gave %u", key_count + 1, key_count, isam.IsamError());
  CheckUnchanged(files, board, "walk");

  const bool fired_before_close = files.fault_fired();
  isam::IsamFileSet* const closed = set;
  isam.IsamCloseSet(set);
  const bool close_faulted = !fired_before_close && files.fault_fired();
  // A close that could not settle the header keeps the set open; the exit closes it then.
  Require(close_faulted || (isam.IsamOK() && set == nullptr), "close: %u", isam.IsamError());
  if (set == nullptr) {
    std::vector<std::uint8_t> record(8);
    isam.IsamGetRec(closed, 1, record, true);
    Require(isam.IsamError() == 10445, "a read through a closed set gave %u", isam.IsamError());
  }
  isam::IsamFileSet* none = nullptr;
  isam.IsamCloseSet(none);
  Require(isam.IsamError() == 10445, "closing no set gave %u", isam.IsamError());
  isam.IsamExit();
  Require(isam.IsamOK(), "exit: %u", isam.IsamError());
  isam.IsamExit();
  Require(isam.IsamError() == 10455, "a second exit gave %u", isam.IsamError());

  // The close of a set that may write and keeps no save file settles bytes 16 to 20 of the data
  // header to the key count and a clear save flag; nothing else of either file changes. A
  // failing call may have stopped it before or during that write.
  std::vector<std::uint8_t> expected(board.data.begin(), board.data.end());
  if (settles_header) {
    StoreI32LE(expected.data() + 16, key_count);
    expected[20] = 0;
  }
  const auto data = files.Get("ALLUSERS.DAT");
  Require(data.has_value() && data->size() == expected.size(), "ALLUSERS.DAT after the close");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool tail = i >= 16 && i <= 20;
    Require(
        (*data)[i] == expected[i] || (files.fault_fired() && tail && (*data)[i] == board.data[i]),
        "ALLUSERS.DAT byte %zu after the close", i);
  }
  const auto index = files.Get("ALLUSERS.IX");
  Require(board.without_index ? !index
                              : index && std::equal(index->begin(), index->end(),
                                                    board.index.begin(), board.index.end()),
          "ALLUSERS.IX after the close");
  const auto save = files.Get("ALLUSERS.DIA");
  if (shares_save_file) {
    // Filled in: the lock byte, then the state word of a consistent save file.
    Require(files.fault_fired() ||
                (save && save->size() >= 3 && LoadU16LE(save->data() + 1) == 2000),
            "the shared ALLUSERS.DIA after the close");
  } else {
    Require(makes_save_file ? save && *save == std::vector<std::uint8_t>{0} : !save,
            "ALLUSERS.DIA after the close");
  }
  Require(files.refused_write_end() == 0, "a write ending at %llu",
          static_cast<unsigned long long>(files.refused_write_end()));
}

}  // namespace
}  // namespace joinbul3::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  joinbul3::fuzz::Run(joinbul3::fuzz::DecodeBoardInput(std::span<const std::uint8_t>(data, size)));
  return 0;
}
