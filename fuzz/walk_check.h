#pragma once
// The checks both database targets run over an open set: the new-user scan's walk of an index
// (the search for the empty key, then the next key until it fails, every record read), and, once
// a walk has reached the end, the walk again from the smallest entry and a search for every key.
// The oracles are independent of the layer: the key order is raw bytes then length (then the
// reference, with duplicates), and a record read succeeds exactly when the record lies whole in
// the data file bytes, which it must then return. A call the file system made fail excuses the
// operation it failed, nothing after it: the walk goes on from the entry it returned last.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "isam/isam.h"
#include "isam/isam_codes.h"
#include "memory_files.h"

namespace joinbul3::fuzz {

struct WalkEntry {
  std::string key;
  std::int32_t reference = 0;
};

// std::string compares as unsigned bytes, then the shorter first: the index order.
inline bool EntryLess(const WalkEntry& a, const WalkEntry& b, bool duplicates) {
  if (a.key != b.key) return a.key < b.key;
  return duplicates && a.reference < b.reference;
}

class WalkChecker {
 public:
  // `data` the data file's bytes as the walk finds them, `record_length` L of its header.
  WalkChecker(isam::Layer& isam, isam::IsamFileSet* set, const MemoryFiles& files,
              std::span<const std::uint8_t> data, std::int32_t record_length)
      : isam_(isam), set_(set), files_(files), data_(data), record_length_(record_length) {}

  // Walks index `k` as the scan does and checks it; `step_cap` is more entries than the index
  // file has item places, so a walk that reaches it has not ended. Returns the entries the walk
  // from the smallest found (empty unless the scan's walk reached the end).
  std::vector<WalkEntry> Check(std::uint16_t k, bool duplicates, std::size_t step_cap) {
    std::vector<std::int32_t> scanned;
    std::int32_t reference = 0;
    std::string key;
    isam_.IsamFindKey(set_, k, reference, key);
    // As the scan does: a search that failed for another reason than a missing key ends it; the
    // search stood on an entry when it found one or set a reference.
    if (!isam_.IsamOK() && isam_.IsamErrorClass() != 1) return {};
    if (isam_.IsamOK() || reference != 0) {
      scanned.push_back(reference);
      ReadRecord(reference);
    }
    for (;;) {
      isam_.IsamNextKey(set_, k, reference, key);
      if (!isam_.IsamOK()) break;
      Require(scanned.size() < step_cap, "walk of index %u did not end", k);
      scanned.push_back(reference);
      ReadRecord(reference);
    }
    const std::uint16_t end = isam_.IsamError();
    Require(end != 0, "a failed next key without a code");
    // The end of a walk and a missing key are class 1, told apart from read failures.
    const bool not_found = end >= 10200 && end <= 10299;
    Require(not_found ? isam_.IsamErrorClass() == 1 : isam_.IsamErrorClass() != 0,
            "code %u of class %u", end, isam_.IsamErrorClass());
    if (end != isam::CodeValue(isam::IsamCode::kNoNextKey)) return {};

    // After the end the walk starts again from the smallest entry: the whole index in order.
    std::vector<WalkEntry> entries;
    for (;;) {
      const bool fired = files_.fault_fired();
      isam_.IsamNextKey(set_, k, reference, key);
      if (!isam_.IsamOK() && FiredSince(fired)) return {};
      if (!isam_.IsamOK()) break;
      Require(entries.size() < step_cap, "second walk of index %u did not end", k);
      entries.push_back({key, reference});
    }
    Require(isam_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey),
            "second walk of index %u ended with %u", k, isam_.IsamError());
    for (std::size_t i = 1; i < entries.size(); ++i) {
      Require(EntryLess(entries[i - 1], entries[i], duplicates),
              "index %u: entry %zu not after the one before", k, i);
    }
    // The scan began at (empty key, reference 0): with duplicates it skips the entries below
    // that (the empty key with a negative reference), and an entry of reference 0 that the
    // search stood on cannot be told from none. Neither names a record.
    Require(scanned.size() <= entries.size(), "index %u: the scan saw more than the index", k);
    const std::size_t skipped = entries.size() - scanned.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i < skipped) {
        Require(duplicates && entries[i].reference <= 0, "index %u: the scan missed entry %zu", k,
                i);
      } else {
        Require(entries[i].reference == scanned[i - skipped],
                "index %u: the scan and the walk differ at entry %zu", k, i);
      }
    }
    CheckSearches(k, duplicates, entries);
    CheckBatches(k, scanned, step_cap);
    CheckReferenceWalk(k, entries, step_cap);
    return entries;
  }

  // The records handed from windows of the data file are its bytes, as far as it holds them
  // whole; a failed call excuses only itself.
  void CheckWindows() {
    if (record_length_ <= 0 || record_length_ > (1 << 16)) return;
    const auto length = static_cast<std::size_t>(record_length_);
    struct Compare final : isam::RecordSink {
      std::span<const std::uint8_t> data;
      bool same = true;
      void Take(std::int32_t first, std::size_t size,
                std::span<const std::uint8_t> bytes) override {
        const std::size_t at = static_cast<std::size_t>(first) * size;
        same = same && size > 0 && bytes.size() % size == 0 && at + bytes.size() <= data.size() &&
               std::equal(bytes.begin(), bytes.end(),
                          data.begin() + static_cast<std::ptrdiff_t>(at));
      }
    } compare;
    compare.data = data_;
    const std::int64_t records = static_cast<std::int64_t>(data_.size() / length);
    for (std::int64_t first = 0; first <= records; first += 7) {
      const bool fired = files_.fault_fired();
      const std::int32_t handed =
          isam_.IsamVisitRecords(set_, static_cast<std::int32_t>(first), 7, compare);
      if (!isam_.IsamOK() && FiredSince(fired)) return;
      Require(isam_.IsamOK(), "window of record %lld: %u", static_cast<long long>(first),
              isam_.IsamError());
      Require(handed == static_cast<std::int32_t>(std::min<std::int64_t>(7, records - first)),
              "window of record %lld handed %d", static_cast<long long>(first), handed);
      Require(compare.same, "window of record %lld: bytes differ from the data file",
              static_cast<long long>(first));
    }
  }

 private:
  // The scan's walk in batches of steps, whatever their size, gives the entries of its walk in
  // single steps.
  void CheckBatches(std::uint16_t k, const std::vector<std::int32_t>& scanned,
                    std::size_t step_cap) {
    struct Collect final : isam::EntrySink {
      std::vector<std::int32_t> seen;
      bool Take(std::string_view, std::int32_t reference) override {
        seen.push_back(reference);
        return true;
      }
    };
    for (const std::int32_t most : {1, 5, 256}) {
      Collect collect;
      std::int32_t reference = 0;
      std::string key;
      bool fired = files_.fault_fired();
      isam_.IsamFindKey(set_, k, reference, key);
      if (!isam_.IsamOK() && FiredSince(fired)) return;
      if (isam_.IsamOK() || reference != 0) collect.seen.push_back(reference);
      do {
        fired = files_.fault_fired();
        isam_.IsamNextKeys(set_, k, reference, key, most, collect);
        if (!isam_.IsamOK() && FiredSince(fired)) return;
        Require(collect.seen.size() <= step_cap, "batches of index %u did not end", k);
      } while (isam_.IsamOK());
      Require(isam_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey),
              "batches of index %u ended with %u", k, isam_.IsamError());
      Require(collect.seen == scanned, "batches of %d: %zu entries where the walk saw %zu", most,
              collect.seen.size(), scanned.size());
    }
  }

  // The walk over every page ends, and where the index is sound (its walk reached the end)
  // notes the reference of every entry.
  void CheckReferenceWalk(std::uint16_t k, const std::vector<WalkEntry>& entries,
                          std::size_t step_cap) {
    struct Notes final : isam::ReferenceSink {
      std::vector<std::int32_t> seen;
      void Take(std::int32_t reference) override { seen.push_back(reference); }
    } notes;
    std::size_t calls = 0;
    do {
      const bool fired = files_.fault_fired();
      isam_.IsamNoteReferences(set_, k, 3, notes);
      if (!isam_.IsamOK() && FiredSince(fired)) return;
      Require(++calls <= step_cap && notes.seen.size() <= step_cap,
              "the walk over the pages of index %u did not end", k);
    } while (isam_.IsamOK());
    Require(isam_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey),
            "the walk over the pages of index %u ended with %u", k, isam_.IsamError());
    std::vector<std::int32_t> expected;
    for (const WalkEntry& entry : entries) expected.push_back(entry.reference);
    std::sort(expected.begin(), expected.end());
    std::sort(notes.seen.begin(), notes.seen.end());
    Require(notes.seen == expected, "index %u: %zu references noted for %zu entries", k,
            notes.seen.size(), expected.size());
  }

  // A search for (K, 0) stands on the first entry at or after it; it finds K when that entry's
  // key is K. The next key then returns the entry after it.
  void CheckSearches(std::uint16_t k, bool duplicates, const std::vector<WalkEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && entries[i].key == entries[i - 1].key) continue;  // searched already
      std::size_t expected = i;
      if (duplicates) {
        while (expected < entries.size() && entries[expected].key == entries[i].key &&
               entries[expected].reference < 0) {
          ++expected;
        }
      }
      const bool findable = expected < entries.size() && entries[expected].key == entries[i].key;
      std::int32_t reference = -1;
      const bool fired = files_.fault_fired();
      isam_.IsamFindKey(set_, k, reference, entries[i].key);
      if (!isam_.IsamOK() && FiredSince(fired)) return;
      if (!findable) {
        Require(!isam_.IsamOK(), "index %u: found a key whose entries all lie before (K, 0)", k);
        continue;
      }
      Require(isam_.IsamOK(), "index %u: entry %zu not found (%u)", k, i, isam_.IsamError());
      Require(reference == entries[expected].reference, "index %u: search of entry %zu gave %d", k,
              i, reference);
      std::string key = entries[i].key;
      const bool fired_before_next = files_.fault_fired();
      isam_.IsamNextKey(set_, k, reference, key);
      if (!isam_.IsamOK() && FiredSince(fired_before_next)) return;
      if (expected + 1 < entries.size()) {
        Require(isam_.IsamOK() && reference == entries[expected + 1].reference &&
                    key == entries[expected + 1].key,
                "index %u: next key after the search of entry %zu", k, i);
      } else {
        Require(isam_.IsamError() == isam::CodeValue(isam::IsamCode::kNoNextKey),
                "index %u: next key after the last entry gave %u", k, isam_.IsamError());
      }
    }
  }

  void ReadRecord(std::int32_t reference) {
    const std::size_t room =
        record_length_ < 0 ? 16 : static_cast<std::size_t>(std::min(record_length_, 1024));
    record_.assign(room, 0xA5);
    const bool fired = files_.fault_fired();
    isam_.IsamGetRec(set_, reference, record_, true);
    if (!isam_.IsamOK() && FiredSince(fired)) return;
    const std::uint64_t length = static_cast<std::uint64_t>(record_length_);
    const bool whole = record_length_ >= 0 && reference >= 0 &&
                       (static_cast<std::uint64_t>(reference) + 1) * length <= data_.size();
    Require(isam_.IsamOK() == whole, "record %d (L %d, file %zu bytes): read gave %u", reference,
            record_length_, data_.size(), isam_.IsamError());
    if (!whole) {
      Require(isam_.IsamError() == isam::CodeValue(isam::IsamCode::kShortRead),
              "record %d: a failed read gave %u", reference, isam_.IsamError());
      return;
    }
    const std::size_t at = static_cast<std::size_t>(reference) * static_cast<std::size_t>(length);
    const std::size_t n = std::min<std::size_t>(room, static_cast<std::size_t>(length));
    Require(std::equal(record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(n),
                       data_.begin() + static_cast<std::ptrdiff_t>(at)),
            "record %d: bytes differ from the data file", reference);
    Require(std::all_of(record_.begin() + static_cast<std::ptrdiff_t>(n), record_.end(),
                        [](std::uint8_t b) { return b == 0; }),
            "record %d: the room behind a short record is not zeroed", reference);
  }

  // True when the failing call came during the operation begun when `fired` was noted.
  bool FiredSince(bool fired) const { return !fired && files_.fault_fired(); }

  isam::Layer& isam_;
  isam::IsamFileSet* set_;
  const MemoryFiles& files_;
  std::span<const std::uint8_t> data_;
  std::int32_t record_length_;
  std::vector<std::uint8_t> record_;
};

}  // namespace joinbul3::fuzz
