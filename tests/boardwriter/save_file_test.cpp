// ALLUSERS.DIA images: new, consistent with change bits, and logs of saved pages and headers.

#include <gtest/gtest.h>

#include <string>

#include "boardwriter/board_writer.h"
#include "boardwriter/decode.h"

namespace joinbul3::boardwriter {
namespace {

using testing::I32;
using testing::U16;

TEST(SaveFileTest, NewAndConsistentFiles) {
  EXPECT_EQ(BuildNewSaveFile(), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(BuildNewSaveFile(0x5A), (std::vector<std::uint8_t>{0x5A}));

  static const struct {
    int keys;
    int nodes;
    std::size_t slot_size;
    std::size_t file_size;
  } kCases[] = {{4, 50, 1, 54}, {6, 50, 1, 54}, {7, 50, 2, 105}, {1, 0, 1, 4}, {100, 50, 13, 666}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "K " << c.keys << " nodes " << c.nodes);
    EXPECT_EQ(isam::SlotSize(c.keys), c.slot_size);
    ConsistentSaveFile file;
    file.key_count = c.keys;
    file.largest_node_count = c.nodes;
    file.lock_byte = 9;
    const std::vector<std::uint8_t> bytes = BuildConsistentSaveFile(file);
    ASSERT_EQ(bytes.size(), c.file_size);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(U16(bytes, 1), 2000u);
    for (std::size_t i = 3; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
}

TEST(SaveFileTest, ChangeBitsSetTheSummaryBit) {
  ConsistentSaveFile file;
  file.key_count = 7;  // bits 0..7 for the files, bit 8 the summary: two bytes a slot
  file.change_bits = {{3, 0}, {3, 7}, {50, 2}};
  file.state_word = 1999;
  const std::vector<std::uint8_t> bytes = BuildConsistentSaveFile(file);
  EXPECT_EQ(U16(bytes, 1), 1999u);
  // Slot 3 starts at 3 + 2 * 3 = 9. Bits 0 and 7 make 0x81, and summary bit 8 falls into the
  // second byte as 0x01.
  EXPECT_EQ(bytes[3 + 2 * 3], 0x81);
  EXPECT_EQ(bytes[3 + 2 * 3 + 1], 0x01);
  EXPECT_EQ(bytes[3 + 2 * 50], 0x04);
  EXPECT_EQ(bytes[3 + 2 * 50 + 1], 0x01);
  int set = 0;
  for (std::uint8_t b : bytes) set += __builtin_popcount(b);
  // Three change bits plus one summary bit for each of the two touched nodes make five; node 3 has
  // two changes but a single summary bit. The state word's own bits are counted in as well.
  EXPECT_EQ(set, __builtin_popcount(1999) + 5);

  // Node 50 was accepted above, so 51 is the first one outside. With seven keys, bit 8 is the
  // summary and cannot be asked for as a change bit.
  file.change_bits = {{51, 0}};
  EXPECT_THROW(BuildConsistentSaveFile(file), std::out_of_range);
  file.change_bits = {{1, 8}};
  EXPECT_THROW(BuildConsistentSaveFile(file), std::out_of_range);
}

TEST(SaveFileTest, LogEntriesInTheirPackedLayout) {
  SavedPage page;
  page.index_number = 2;
  page.key_length = 5;
  page.page_number = 7;
  page.leftmost_child = 3;
  page.items = {{11, 4, "AB"}, {-12, 5, "TOOLONG"}};
  SavedHeader data;
  data.first_free = 6;
  data.free_count = 2;
  data.slot_count = 9;
  data.size = 870;
  data.key_count = 1;
  data.chain_link = 5;
  SavedHeader index;
  index.file = 1;
  index.size = 2114;
  index.root = 9;
  index.duplicates = 1;
  index.kept_value = -1;
  const std::vector<std::uint8_t> bytes =
      SaveLogBuilder(0x33).Page(page).Header(data).Header(index).End().bytes();

  ASSERT_EQ(bytes.size(), 1 + (2 + 2 + 2 + 2 * 14 + 4 + 4) + 2 * (2 + 32) + 2u);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(U16(bytes, 1), 2u);  // item count
  EXPECT_EQ(U16(bytes, 3), 2u);  // index number
  EXPECT_EQ(U16(bytes, 5), 0u);
  EXPECT_EQ(I32(bytes, 7), 11);
  EXPECT_EQ(I32(bytes, 11), 4);
  EXPECT_EQ(testing::Counted(bytes, 15), "AB");
  EXPECT_EQ(bytes[18], 0);
  EXPECT_EQ(I32(bytes, 21), -12);
  EXPECT_EQ(I32(bytes, 25), 5);
  EXPECT_EQ(testing::Counted(bytes, 29), "TOOLO");
  EXPECT_EQ(I32(bytes, 35), 7);  // page number
  EXPECT_EQ(I32(bytes, 39), 3);  // leftmost child

  EXPECT_EQ(U16(bytes, 43), 1000u);
  const std::size_t d = 45;
  EXPECT_EQ(U16(bytes, d + 0), 0u);
  EXPECT_EQ(I32(bytes, d + 2), 6);
  EXPECT_EQ(I32(bytes, d + 6), 2);
  EXPECT_EQ(I32(bytes, d + 10), 9);
  EXPECT_EQ(I32(bytes, d + 14), 870);
  EXPECT_EQ(bytes[d + 18], 1);
  EXPECT_EQ(bytes[d + 19], 0);
  EXPECT_EQ(bytes[d + 22], 0);
  EXPECT_EQ(I32(bytes, d + 28), 5);

  EXPECT_EQ(U16(bytes, 77), 1000u);
  const std::size_t x = 79;
  EXPECT_EQ(U16(bytes, x + 0), 1u);
  EXPECT_EQ(I32(bytes, x + 14), 2114);
  EXPECT_EQ(I32(bytes, x + 18), 9);
  EXPECT_EQ(bytes[x + 22], 1);
  EXPECT_EQ(I32(bytes, x + 24), -1);
  EXPECT_EQ(I32(bytes, x + 28), -2);

  EXPECT_EQ(U16(bytes, 111), 2000u);
  // A cut log simply lacks the end word; a damaged one carries an unknown word.
  EXPECT_EQ(SaveLogBuilder().Header(data).bytes().size(), 1 + 34u);
  EXPECT_EQ(U16(SaveLogBuilder().Word(1234).bytes(), 1), 1234u);
}

TEST(SaveFileTest, SavedPageOfAnImageIsThatPageRepacked) {
  Database db;
  db.indexes[0].key_length = 7;
  // 100 entries exceed the 62 items a page can hold, so the loop sees pages with children as well
  // as leaves.
  for (int i = 0; i < 100; ++i) db.indexes[0].entries.push_back({"K" + std::to_string(i * 7), i + 1});
  const DatabaseImage image = BuildDatabase(db);
  for (const TreePage& tree_page : image.indexes[0].pages) {
    SCOPED_TRACE(tree_page.number);
    const SavedPage saved = SavedPageFromImage(image, 1, tree_page.number);
    EXPECT_EQ(saved.page_number, tree_page.number);
    EXPECT_EQ(saved.leftmost_child, tree_page.leftmost_child);
    ASSERT_EQ(saved.items.size(), static_cast<std::size_t>(tree_page.items));
    const std::vector<std::uint8_t> log = SaveLogBuilder().Page(saved).bytes();
    const std::size_t at = IndexPageOffset(image, 1, tree_page.number);
    const std::size_t items = static_cast<std::size_t>(tree_page.items) * 16;
    // Items take 7 + 9 = 16 bytes in both forms; only the start differs, after a lead byte and
    // three words in the log, but after the count and leftmost child in the index page. Keys have
    // at most four characters, so the padding behind them is compared too.
    EXPECT_EQ(std::vector<std::uint8_t>(log.begin() + 7, log.begin() + 7 + static_cast<std::ptrdiff_t>(items)),
              std::vector<std::uint8_t>(image.ix.begin() + static_cast<std::ptrdiff_t>(at + 6),
                                        image.ix.begin() + static_cast<std::ptrdiff_t>(at + 6 + items)));
  }
  // Pages are numbered from 1, as record 0 holds the header, so the page count plus one is the
  // first number outside.
  EXPECT_THROW(SavedPageFromImage(image, 1, static_cast<std::int32_t>(image.indexes[0].pages.size()) + 1),
               std::out_of_range);
  EXPECT_THROW(SavedPageFromImage(image, 2, 1), std::out_of_range);
}

TEST(MutatorTest, FieldsInsideTheImageOnly) {
  std::vector<std::uint8_t> bytes(10, 0);
  SetByte(bytes, 9, 0xAB);
  SetU16(bytes, 0, 0x1234);
  SetI32(bytes, 4, -2);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x34, 0x12, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0xAB}));
  EXPECT_THROW(SetByte(bytes, 10, 1), std::out_of_range);
  // The first byte would still fit at offset 9, but the whole field has to lie inside.
  EXPECT_THROW(SetU16(bytes, 9, 1), std::out_of_range);
  EXPECT_THROW(SetI32(bytes, 7, 1), std::out_of_range);
  // This offset plus 4 wraps around to 2, so a bounds check that merely adds the width would let
  // it through.
  EXPECT_THROW(SetI32(bytes, static_cast<std::size_t>(-2), 1), std::out_of_range);
  Truncate(bytes, 3);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x34, 0x12, 0}));
}

}  // namespace
}  // namespace joinbul3::boardwriter
