#pragma once
// The index file writer: sorted entries become real B-trees, built bottom-up, one per index, laid
// side by side in page records.

#include <cstdint>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"

namespace joinbul3::boardwriter {

struct IndexEntry {
  std::string key;  // already cut to the index's key length
  std::int32_t ref = 0;
};

// The entries of `index`: its own list, else (when it uses the users' keys) one per user with
// the user's key or its upper-cased name, reference = record number. Keys are cut.
std::vector<IndexEntry> ResolveEntries(const Index& index, const std::vector<User>& users);

// Sorts by the index's key order; without duplicates equal keys keep their order.
void SortEntries(std::vector<IndexEntry>& entries, bool duplicates);

struct IndexFileImage {
  std::vector<std::uint8_t> bytes;
  std::int32_t page_record_size = 0;
  std::vector<IndexLayout> layouts;
};

// `entries[k]` are the sorted entries of `indexes[k]`.
IndexFileImage BuildIndexFile(const std::vector<Index>& indexes,
                              const std::vector<std::vector<IndexEntry>>& entries);

}  // namespace joinbul3::boardwriter
