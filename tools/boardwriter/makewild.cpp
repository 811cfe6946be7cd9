// MAKEWILD.DAT: one record of which the program reads five fields; everything else stays zero.
//
// Offset  Width  Field
//    163  1 + n  DatabaseDir, counted string (room for 216 characters before byte 380)
//    380  1      NetworkType
//    381  1      SaveFileSelector
//    794  1      NodeNumber
//    803  2      UserRecExtraCount, unsigned 16-bit
//
// The fields are laid into a full-size record and the result is cut or padded to file_size, so a
// short file loses the fields past its end exactly as a short copy on the board would.

#include <algorithm>
#include <span>

#include "boardwriter/board_writer.h"
#include "util/counted_string.h"
#include "util/le_codec.h"

namespace joinbul3::boardwriter {
namespace {

constexpr std::size_t kRecordSize = 5379;
constexpr std::size_t kDatabaseDirOffset = 163;
constexpr std::size_t kDatabaseDirCapacity = 380 - kDatabaseDirOffset - 1;
constexpr std::size_t kNetworkTypeOffset = 380;
constexpr std::size_t kSaveFileSelectorOffset = 381;
constexpr std::size_t kNodeNumberOffset = 794;
constexpr std::size_t kUserRecExtraCountOffset = 803;

}  // namespace

std::vector<std::uint8_t> BuildMakewild(const Config& config) {
  std::vector<std::uint8_t> record(std::max(kRecordSize, config.file_size), 0);
  StoreCounted(std::span(record).subspan(kDatabaseDirOffset, kDatabaseDirCapacity + 1),
               config.database_dir);
  record[kNetworkTypeOffset] = config.network_type;
  record[kSaveFileSelectorOffset] = config.save_file_selector;
  record[kNodeNumberOffset] = config.node_number;
  StoreU16LE(record.data() + kUserRecExtraCountOffset, config.user_rec_extra_count);
  record.resize(config.file_size);
  return record;
}

}  // namespace joinbul3::boardwriter
