/*
 * Turns the fixed-size configuration record into a ConfigRec and back, and reads it from the
 * current directory. Reading passes whatever bytes arrived to the decoder, which pads them with
 * zeros, so absent, short and full files take the same path. The caller must look at the error
 * before relying on the fields, because a failed read still returns a decoded record.
 */
#include "userdb/config.h"

#include <array>

#include "util/counted_string.h"
#include "util/le_codec.h"

namespace joinbul3::userdb {

ConfigRec DecodeConfigRec(std::span<const std::uint8_t> bytes) {
  // Bytes the file did not hold count as zeros.
  std::array<std::uint8_t, kConfigRecSize> record{};
  // The smaller of the two sizes bounds the copy: a longer input is cut at 5379 bytes, a shorter
  // one leaves the tail zero.
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());

  ConfigRec config;
  // The span is the length byte plus 216 characters, offsets 163 to 379, so it stops just before
  // the network type at 380.
  config.database_dir = std::string(CountedView(
      std::span<const std::uint8_t>(record).subspan(kDatabaseDirOffset, kDatabaseDirCapacity + 1),
      kDatabaseDirCapacity));
  config.network_type = record[kNetworkTypeOffset];
  config.save_file_selector = record[kSaveFileSelectorOffset];
  config.node_number = record[kNodeNumberOffset];
  config.user_rec_extra_count = LoadU16LE(record.data() + kUserRecExtraCountOffset);
  return config;
}

std::array<std::uint8_t, kConfigRecSize> EncodeConfigRec(const ConfigRec& config) {
  // Starting from zeros means that bytes outside the five fields are not carried through a decode
  // and encode.
  std::array<std::uint8_t, kConfigRecSize> record{};
  const std::span<std::uint8_t> dir =
      std::span<std::uint8_t>(record).subspan(kDatabaseDirOffset, kDatabaseDirCapacity + 1);
  StoreCounted(dir, config.database_dir);
  record[kNetworkTypeOffset] = config.network_type;
  record[kSaveFileSelectorOffset] = config.save_file_selector;
  record[kNodeNumberOffset] = config.node_number;
  StoreU16LE(record.data() + kUserRecExtraCountOffset, config.user_rec_extra_count);
  return record;
}

ConfigRec ReadConfigRec(platform::FileSystem& files, platform::OsError& error, bool* missing) {
  std::array<std::uint8_t, kConfigRecSize> record{};
  std::size_t got = 0;
  platform::OpenResult opened =
      files.Open(kConfigFileName, platform::Access::kRead, platform::Sharing::kCompatibility);
  const bool none = opened.error == platform::OsError::kFileNotFound ||
                    opened.error == platform::OsError::kPathNotFound;
  if (missing != nullptr) *missing = none;
  // An absent file is a valid configuration of zeros, so only other open failures are passed on.
  error = none ? platform::OsError::kNone : opened.error;
  if (opened.file) {
    const platform::IoResult read = opened.file->ReadAt(0, record);
    got = read.count;
    error = read.error;
  }
  // Only the bytes counted as read are decoded. With got at 0, every field takes its zero value.
  return DecodeConfigRec(std::span<const std::uint8_t>(record.data(), got));
}

}  // namespace joinbul3::userdb
