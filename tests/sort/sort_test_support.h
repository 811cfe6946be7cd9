#pragma once
// Running a PagedSort over records held in strings, recording what the procedures saw.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sort/paged_sort.h"

namespace joinbul3::testing {

struct SortRun {
  sort::SortStatus status = sort::SortStatus::kOk;
  std::vector<std::string> out;  // the records SortGet handed out, in order
  bool fed = false;              // the feed procedure ran
  bool retrieved = false;        // the retrieve procedure ran
  bool done_at_start = false;    // SortDone before the first SortGet
  bool done_at_end = false;      // SortDone when the retrieve procedure returned
  long less_calls = 0;
  long less_calls_outside_sort = 0;  // during the feed or the retrieval: must stay 0
  sort::SortGeometry geometry;
};

struct SortHooks {
  // Called inside the feed procedure after every SortPut (record number given).
  std::function<void(sort::PagedSort&, std::size_t)> after_put;
  // Called at the start of the retrieve procedure.
  std::function<void(sort::PagedSort&)> at_retrieve;
};

// Records are raw byte strings of `length` bytes each; `less` compares two records.
using RecordLess =
    std::function<bool(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>;

inline SortRun RunSort(platform::FileSystem& files, std::int64_t memory, std::int16_t length,
                       const std::vector<std::string>& records, const RecordLess& less,
                       const SortHooks& hooks = {}) {
  SortRun run;
  bool sorting = false;
  sort::PagedSort engine(files, memory);
  run.status = engine.SortRecords(
      length,
      [&](sort::PagedSort& s) {
        run.fed = true;
        for (std::size_t n = 0; n < records.size(); ++n) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(records[n].data());
          s.SortPut(std::span<const std::uint8_t>(bytes, records[n].size()));
          if (hooks.after_put) hooks.after_put(s, n);
        }
        run.geometry = s.geometry();
        sorting = true;
      },
      [&](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        ++run.less_calls;
        if (!sorting) ++run.less_calls_outside_sort;
        return less(a, b);
      },
      [&](sort::PagedSort& s) {
        sorting = false;
        run.retrieved = true;
        if (hooks.at_retrieve) hooks.at_retrieve(s);
        run.done_at_start = s.SortDone();
        std::string record(static_cast<std::size_t>(length), '\0');
        while (!s.SortDone()) {
          std::string copy = record;
          s.SortGet(
              std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(copy.data()), copy.size()));
          if (s.status() != sort::SortStatus::kOk) break;
          run.out.push_back(copy);
        }
        run.done_at_end = s.SortDone();
      });
  return run;
}

}  // namespace joinbul3::testing
