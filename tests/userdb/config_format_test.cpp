// MAKEWILD.DAT against bytes typed from its layout table (config.h): DatabaseDir as a counted
// string at 163 (216 characters fit before 380), NetworkType at 380, SaveFileSelector at 381,
// NodeNumber at 794, UserRecExtraCount (16-bit) at 803; every other byte zero.

#include "userdb/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/hex.h"

namespace joinbul3::userdb {
namespace {

using joinbul3::testing::Hex;

std::vector<std::uint8_t> Record(std::initializer_list<std::pair<std::size_t, const char*>> bytes) {
  std::vector<std::uint8_t> record(5379, 0);
  for (const auto& [offset, hex] : bytes) {
    const std::vector<std::uint8_t> field = Hex(hex);
    std::copy(field.begin(), field.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return record;
}

std::vector<std::uint8_t> Encoded(const ConfigRec& config) {
  const auto bytes = EncodeConfigRec(config);
  return {bytes.begin(), bytes.end()};
}

TEST(ConfigRecFormat, FieldsBothWays) {
  // "C:\WC30\", network type 2, save file selector 2, node 7, UserRecExtraCount 0x0119 (281).
  const auto golden = Record({{163, "08 43 3A 5C 57 43 33 30 5C"},
                              {380, "02 02"},
                              {794, "07"},
                              {803, "19 01"}});
  ConfigRec config;
  config.database_dir = "C:\\WC30\\";
  config.network_type = 2;
  config.save_file_selector = 2;
  config.node_number = 7;
  config.user_rec_extra_count = 281;
  const ConfigRec decoded = DecodeConfigRec(golden);
  EXPECT_EQ(decoded.database_dir, config.database_dir);
  EXPECT_EQ(decoded.network_type, 2);
  EXPECT_EQ(decoded.save_file_selector, 2);
  EXPECT_EQ(decoded.node_number, 7);
  EXPECT_EQ(decoded.user_rec_extra_count, 281);
  EXPECT_EQ(Encoded(config), golden);
}

TEST(ConfigRecFormat, DatabaseDirIsCutToItsField) {
  ConfigRec config;
  config.database_dir = std::string(300, 'D');
  const auto encoded = Encoded(config);
  EXPECT_EQ(encoded[163], 0xD8);  // 216 characters
  EXPECT_EQ(encoded[163 + 216], 'D');
  EXPECT_EQ(encoded[380], 0);
  EXPECT_EQ(DecodeConfigRec(encoded).database_dir, std::string(216, 'D'));
}

}  // namespace
}  // namespace joinbul3::userdb
