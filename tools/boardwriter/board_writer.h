#pragma once
// Writes boards as the board software would: MAKEWILD.DAT, ALLUSERS.DAT, ALLUSERS.IX (real
// multi-level B-trees) and ALLUSERS.DIA, plus the damaged variants tests need. Every test and the
// demo build their boards with this; no binary fixture is committed. The bytes of every record,
// header, page and log entry come from the codecs in src (isam, userdb); the writer's own work
// is the shape of the board: which users, which trees, which damage.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "isam/save_format.h"

namespace joinbul3::boardwriter {

// MAKEWILD.DAT: the five fields the program reads; every other byte zero.
struct Config {
  std::string database_dir;  // stored as the counted string at offset 163
  std::uint8_t network_type = 0;
  std::uint8_t save_file_selector = 0;
  std::uint8_t node_number = 0;
  std::uint16_t user_rec_extra_count = 0;
  std::size_t file_size = 5379;  // shorter or longer files for the edge cases
};

struct User {
  std::string name;    // counted string at offset 4; length bytes above 25 run into Detail
  std::string detail;  // counted string at offset 30
  std::uint16_t join_date = 0;  // days since 1 January 1900
  // Key of this user in index 1; default: the name upper-cased with the code page 437 table.
  std::optional<std::string> key;
  // Raw bytes laid over the record after the fields (offset, bytes), for odd records.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> patches;
};

struct Index {
  // 1..30 on a sound board; the page size is 6 + 62 x (key_length + 9). 0..255 are accepted
  // so that tests can lay out the geometries a reader must refuse (0 gives 564, 31 gives 2486).
  int key_length = 25;
  bool duplicates = false;
  // Fill of the built pages, 1..62. All leaves lie at one depth, the smallest d with
  // (fill + 1)^d >= entries + 1: fill 1 with 2^d - 1 entries gives depth d with one item a page
  // (other counts put 2 items into a few pages); fill 2 reaches depth 9 from 6561 entries.
  int items_per_page = 62;
  // Entries (key, reference). Empty: one entry per user, the user's key, reference = record
  // number. Keys longer than key_length are cut.
  std::vector<std::pair<std::string, std::int32_t>> entries;
  bool use_user_keys = true;  // false: an index with only `entries` (possibly none)
  std::int32_t header_kept_value = 0;
  // Fill the key bytes behind each key's length, and the unused item places of every page, with
  // junk instead of zeros, so a reader is shown to ignore them.
  bool junk_after_keys = false;
};

struct Database {
  std::uint16_t user_rec_extra_count = 0;
  std::optional<std::int32_t> record_length;  // overrides 870 + 4 x N (header and slot size)
  std::vector<User> users;                    // records 1..n in order
  std::vector<std::int32_t> free_slots;       // records that are free: chain written, count set
  std::vector<Index> indexes{Index{}};        // K = number of indexes
  std::array<std::uint8_t, 3> header_bytes_17_to_19{};  // junk the reader must ignore
  std::uint8_t save_flag = 0;                           // header byte 20
  std::optional<std::uint8_t> key_count_byte;           // header byte 16 instead of K
};

// One page of a built tree. Level 1 is the root; the leaves lie at level `depth`.
struct TreePage {
  std::int32_t number = 0;
  int level = 0;
  int items = 0;
  std::int32_t leftmost_child = 0;
};

// Where index k lies in the built index file and the shape of its tree.
struct IndexLayout {
  int key_length = 0;
  std::int32_t page_size = 0;
  std::int32_t slot_base = 0;  // Bk: byte of this index's page inside every page record
  std::int32_t root = 0;       // 0 for an empty tree
  int depth = 0;               // levels from the root to the leaves, 0 for an empty tree
  std::vector<TreePage> pages;  // every tree page, in page-number order (1, 2, ...)
};

struct DatabaseImage {
  std::vector<std::uint8_t> dat;
  std::vector<std::uint8_t> ix;  // empty when K = 0
  std::int32_t record_length = 0;      // L as written into the data header
  std::int32_t page_record_size = 0;   // S = sum of the page sizes
  std::vector<IndexLayout> indexes;    // entry k - 1 describes index k
};

std::vector<std::uint8_t> BuildMakewild(const Config& config);
DatabaseImage BuildDatabase(const Database& database);

// Writes MAKEWILD.DAT into `dir`.
void WriteMakewild(const std::filesystem::path& dir, const Config& config);
// Writes ALLUSERS.DAT and ALLUSERS.IX (when K > 0) into `dir`.
void WriteDatabase(const std::filesystem::path& dir, const Database& database);
// Writes a (possibly damaged) image: ALLUSERS.DAT, and ALLUSERS.IX when `ix` is not empty.
void WriteDatabaseImage(const std::filesystem::path& dir, const DatabaseImage& image);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// ---- Geometry -----------------------------------------------------------------------------

// Byte offset of data slot n (n x L).
std::size_t DataSlotOffset(const DatabaseImage& image, std::int32_t slot);
// Byte offset of page n of index k (1..K): n x S + Bk. Page 0 is the index's header.
std::size_t IndexPageOffset(const DatabaseImage& image, int index, std::int32_t page);
// Number of page records in the index file (header record included).
std::int32_t IndexPageRecordCount(const DatabaseImage& image);

// ---- Mutators for damaged files ------------------------------------------------------------
// Each throws std::out_of_range when the field does not lie inside `bytes`.

void SetByte(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint8_t value);
void SetU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void SetI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value);
// Cuts `bytes` to `size` (a larger size pads with zeros).
void Truncate(std::vector<std::uint8_t>& bytes, std::size_t size);

// ---- Save file ALLUSERS.DIA ----------------------------------------------------------------

// A new save file: the single lock byte.
std::vector<std::uint8_t> BuildNewSaveFile(std::uint8_t lock_byte = 0);

// A consistent save file: lock byte, state word at offset 1, and slots of isam::SlotSize(K)
// bytes for stations 0 to largest_node_count at 3 + d x s.
struct ConsistentSaveFile {
  int key_count = 1;
  int largest_node_count = 50;
  std::uint8_t lock_byte = 0;
  std::uint16_t state_word = 2000;
  // Change bits to set: (station, bit). Bit i (0 data file, k index k) is byte i div 8, value
  // 2^(i mod 8); setting any bit also sets the summary bit K + 1 of that station.
  std::vector<std::pair<int, int>> change_bits;
};
std::vector<std::uint8_t> BuildConsistentSaveFile(const ConsistentSaveFile& file);

// Entries of the log an interrupted update leaves behind.
struct SavedItem {
  std::int32_t ref = 0;
  std::int32_t right_child = 0;
  std::string key;  // cut to the index's key length
};

struct SavedPage {
  std::uint16_t index_number = 1;
  int key_length = 25;  // of that index: gives the packed item size key_length + 9
  std::int32_t page_number = 0;
  std::int32_t leftmost_child = 0;
  std::vector<SavedItem> items;  // 1..62 for a well-formed entry (the count is the entry's word)
};

using SavedHeader = isam::SavedHeader;

// Composes a log: lock byte, then entries from offset 1 on. Leave out End() for a log cut short;
// Word() writes any 16-bit word (an unknown one makes a damaged log).
class SaveLogBuilder {
 public:
  explicit SaveLogBuilder(std::uint8_t lock_byte = 0) : bytes_{lock_byte} {}
  SaveLogBuilder& Page(const SavedPage& page);
  SaveLogBuilder& Header(const SavedHeader& header);
  SaveLogBuilder& Word(std::uint16_t word);
  SaveLogBuilder& End() { return Word(2000); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Page n of index k of a built image as a saved-page entry (to log the page as it was before a
// damaging change). Throws std::out_of_range when the page lies outside the image.
SavedPage SavedPageFromImage(const DatabaseImage& image, int index, std::int32_t page);

// Writes `bytes` as ALLUSERS.DIA into `dir`.
void WriteSaveFile(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes);

}  // namespace joinbul3::boardwriter
