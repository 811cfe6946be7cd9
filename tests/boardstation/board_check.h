#pragma once
// An independent reader of board files for the station's tests: its own decoding of the data
// file, the index trees and the save file, written from the documented layouts and sharing no
// code with the station or with the codecs of src/isam, so a fault in those or in the tree code
// cannot hide itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace joinbul3::boardstation::test {

struct BoardImage {
  std::vector<std::uint8_t> dat;
  std::vector<std::uint8_t> ix;
  std::vector<std::uint8_t> dia;  // empty when there is no save file
  friend bool operator==(const BoardImage&, const BoardImage&) = default;
};

BoardImage ReadImage(const std::filesystem::path& dir);
void WriteImage(const std::filesystem::path& dir, const BoardImage& image);

// A user as the test expects to find it.
struct ExpectedUser {
  std::string name;
  std::string detail;
  std::uint16_t join_date = 0;
  std::string key;  // the full key, before any index cuts it
};

// The expected board: users by record number.
using Model = std::map<std::int32_t, ExpectedUser>;

struct CheckOptions {
  // The station's own invariants on top of a reader's: every tree page holds an item, all leaves
  // lie at one depth, no slot or page is lost (each is in use or on its free chain).
  bool station_shape = true;
  int page_capacity = 62;
  bool check_details = true;
};

// Everything a reader relies on, decoded independently: the data header and free chain, every
// record of the model (bytes 0..3 zero, Name, Detail, JoinDate), every index tree (pages inside
// the file and the index's slot count, counts, key length bytes, leaf and inner children, depth
// at most 8, keys in strictly ascending order) holding exactly the model's entries, and the
// index free chains.
::testing::AssertionResult BoardMatches(const BoardImage& image, const Model& model,
                                        const CheckOptions& options = {});

// The index entries (key as stored, reference) of index k (1-based), in tree order; throws
// std::runtime_error when the tree cannot be walked.
std::vector<std::pair<std::string, std::int32_t>> IndexEntries(const BoardImage& image, int k);
int IndexCount(const BoardImage& image);
// Tree pages of index k with their item counts, and its free pages.
std::map<std::int32_t, int> TreePages(const BoardImage& image, int k);
std::set<std::int32_t> FreePages(const BoardImage& image, int k);
std::set<std::int32_t> FreeSlots(const BoardImage& image);
std::size_t PageOffset(const BoardImage& image, int k, std::int32_t page);
std::size_t IndexHeaderOffset(const BoardImage& image, int k);
std::size_t RecordLength(const BoardImage& image);
int KeyLength(const BoardImage& image, int k);
bool Duplicates(const BoardImage& image, int k);
std::string RecordName(const BoardImage& image, std::int32_t ref);

// The bytes of `expected` that mean something to a reader (headers, records in use, the
// meaningful part of tree pages, chain links of free slots and pages) are the same in `actual`,
// but for bytes 0..3 of `deleted_record` (the chain link a delete wrote; a record in use does not
// give them a meaning). `actual` may be longer.
::testing::AssertionResult SameMeaningfulBytes(const BoardImage& expected, const BoardImage& actual,
                                               std::optional<std::int32_t> deleted_record = {});

// ---- Save file -----------------------------------------------------------------------------

std::size_t SlotBytes(int key_count);  // d

struct DecodedEntry {
  enum class Kind { kPage, kHeader } kind = Kind::kPage;
  std::size_t offset = 0;  // of its word
  std::size_t size = 0;    // with its word
  // Saved page
  int index = 0;
  std::int32_t page = 0;
  std::int32_t leftmost = 0;
  int count = 0;
  std::vector<std::uint8_t> items;
  // Saved header
  int file = 0;
  std::vector<std::uint8_t> header;  // the 32 bytes
};

struct DecodedLog {
  std::vector<DecodedEntry> entries;
  bool complete = false;
  std::size_t end = 0;  // offset after the end word
  std::string fault;    // an entry that is not one of the three kinds
};

DecodedLog DecodeLog(const std::vector<std::uint8_t>& dia, const BoardImage& board);

// The change bits of station s in a consistent save file.
std::vector<std::uint8_t> StationBits(const std::vector<std::uint8_t>& dia, int key_count, int s);
bool SaveFileConsistent(const std::vector<std::uint8_t>& dia, int key_count);

}  // namespace joinbul3::boardstation::test
