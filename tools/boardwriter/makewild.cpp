// MAKEWILD.DAT: the record of the five fields the program reads, every other byte zero (the
// layout is in userdb/config.h), cut or padded to file_size, so a short file loses the fields
// past its end exactly as a short copy on the board would.

#include <algorithm>

#include "boardwriter/board_writer.h"
#include "userdb/config.h"

namespace joinbul3::boardwriter {

std::vector<std::uint8_t> BuildMakewild(const Config& config) {
  userdb::ConfigRec fields;
  fields.database_dir = config.database_dir;
  fields.network_type = config.network_type;
  fields.save_file_selector = config.save_file_selector;
  fields.node_number = config.node_number;
  fields.user_rec_extra_count = config.user_rec_extra_count;
  const auto record = userdb::EncodeConfigRec(fields);
  std::vector<std::uint8_t> bytes(std::max(record.size(), config.file_size), 0);
  std::copy(record.begin(), record.end(), bytes.begin());
  bytes.resize(config.file_size);
  return bytes;
}

}  // namespace joinbul3::boardwriter
