// MAKEWILD.DAT: the five fields at their offsets, every other byte zero, any file size.

#include <gtest/gtest.h>

#include <string>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"

namespace joinbul3::boardwriter {
namespace {

using testing::Counted;
using testing::U16;

// Each field gets a nonzero value, so a field that is missing or written at the wrong offset fails
// its own check, while the loop over the remaining bytes catches stray writes.
TEST(MakewildTest, FieldsAtTheirOffsetsAndNothingElse) {
  Config config;
  config.database_dir = "C:\\WC30\\";
  config.network_type = 2;
  config.save_file_selector = 2;
  config.node_number = 250;
  config.user_rec_extra_count = 0x1234;
  const std::vector<std::uint8_t> bytes = BuildMakewild(config);
  ASSERT_EQ(bytes.size(), 5379u);
  EXPECT_EQ(Counted(bytes, 163), "C:\\WC30\\");
  EXPECT_EQ(bytes[380], 2);
  EXPECT_EQ(bytes[381], 2);
  EXPECT_EQ(bytes[794], 250);
  EXPECT_EQ(U16(bytes, 803), 0x1234u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The directory takes its length byte at 163 plus eight characters, so 171 is its last byte;
    // the rest of its field must already be zero. The count 0x1234 is stored low byte first, in
    // 803 and 804.
    const bool field = (i >= 163 && i <= 163 + 8) || i == 380 || i == 381 || i == 794 ||
                       i == 803 || i == 804;
    if (!field) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

TEST(MakewildTest, SizesAndLongDirectory) {
  static const struct {
    std::size_t file_size;
    bool has_node;       // byte 794 inside the file
    // A size of 804 ends at byte 803, between the two bytes of the count. U16 would throw there,
    // so the value is read only when both bytes exist.
    bool has_extra_count;  // both bytes of 803 inside
  } kCases[] = {{5379, true, true}, {6000, true, true}, {804, true, false}, {700, false, false},
                {0, false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file_size);
    Config config;
    config.file_size = c.file_size;
    config.node_number = 7;
    config.user_rec_extra_count = 25;
    const std::vector<std::uint8_t> bytes = BuildMakewild(config);
    ASSERT_EQ(bytes.size(), c.file_size);
    if (c.has_node) {
      EXPECT_EQ(bytes[794], 7);
    }
    if (c.has_extra_count) {
      EXPECT_EQ(U16(bytes, 803), 25u);
    }
    if (c.file_size > 5379) {
      EXPECT_EQ(bytes.back(), 0);
    }
  }
  // The directory field ends before byte 380: at most 216 characters.
  Config config;
  // Characters start at 164, so 216 of them end at 379, just before the network type. The length
  // byte must hold the cut length too, since Counted trusts it.
  config.database_dir = std::string(300, 'D');
  config.network_type = 1;
  const std::vector<std::uint8_t> bytes = BuildMakewild(config);
  EXPECT_EQ(Counted(bytes, 163), std::string(216, 'D'));
  EXPECT_EQ(bytes[380], 1);
}

}  // namespace
}  // namespace joinbul3::boardwriter
