// Index files whose pages cannot form a sound tree are refused with one code, never followed,
// and the set stays usable for closing.

#include <gtest/gtest.h>

#include <functional>

#include "board_fixture.h"
#include "isam/isam_codes.h"

namespace joinbul3::isam::test {
namespace {

constexpr std::uint16_t kDamaged = CodeValue(IsamCode::kDamagedIndex);

class DamagedTest : public BoardTest {
 protected:
  // 500 users in pages of 4: a tree of several levels in index 1, and a sound index 2.
  bw::Database Board() {
    bw::Database database;
    database.users = MakeUsers(500);
    database.indexes[0].items_per_page = 4;
    database.indexes[0].key_length = 20;
    database.indexes.push_back(bw::Index{});
    database.indexes[1].key_length = 12;  // whole names: no two keys equal
    return database;
  }

  // Opens the damaged image, expects every way of reaching the damage to fail with the code,
  // and the set to stay usable.
  void ExpectRefused(const bw::DatabaseImage& image) {
    bw::WriteDatabaseImage(dir_.path(), image);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK()) << isam_.IsamError();
    const WalkResult walk = Walk(set, 1);
    EXPECT_TRUE(walk.find_error == kDamaged || walk.end_error == kDamaged)
        << walk.find_error << " " << walk.end_error;
    // Batches of steps meet the damage where single steps do.
    for (const std::int32_t most : {1, 3, 256}) {
      const WalkResult batched = WalkInBatches(set, 1, most);
      EXPECT_EQ(batched.find_error, walk.find_error) << most;
      EXPECT_EQ(batched.entries, walk.entries) << most;
      EXPECT_EQ(batched.end_error, walk.end_error) << most;
    }
    // The walk over every page that notes references ends, whatever the pages hold: at the
    // end of the pages, or on the damage it can see (a page met twice, a path too deep, a page
    // that is no page). It checks no key order.
    {
      struct Count final : ReferenceSink {
        std::int64_t references = 0;
        void Take(std::int32_t) override { ++references; }
      } count;
      std::int32_t calls = 0;
      do {
        isam_.IsamNoteReferences(set, 1, 16, count);
      } while (isam_.IsamOK() && ++calls < 100000);
      EXPECT_TRUE(isam_.IsamError() == kDamaged || isam_.IsamError() == 10250)
          << isam_.IsamError();
      EXPECT_LE(count.references, 62 * std::int64_t{100000});
    }
    // The other index is still there to be walked, and records can still be read.
    const WalkResult other = Walk(set, 2);
    EXPECT_EQ(other.entries.size(), 500u);
    std::vector<std::uint8_t> record(4870);
    isam_.IsamGetRec(set, 1, record, true);
    EXPECT_TRUE(isam_.IsamOK());
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
    EXPECT_EQ(set, nullptr);
  }
};

TEST_F(DamagedTest, TheCodeIsOfClass4AndNamedApart) {
  EXPECT_EQ(kDamaged, 10190);
  EXPECT_EQ(ErrorClassOf(kDamaged), 4);
}

TEST_F(DamagedTest, EachDamageIsRefused) {
  using Patch = std::function<void(bw::DatabaseImage&)>;
  const bw::DatabaseImage sound = bw::BuildDatabase(Board());
  const bw::IndexLayout& layout = sound.indexes[0];
  ASSERT_GE(layout.depth, 4);
  const std::int32_t root = layout.root;
  const std::int32_t records = bw::IndexPageRecordCount(sound);
  const auto page_at = [&sound](std::int32_t page) { return bw::IndexPageOffset(sound, 1, page); };
  // The first page of each level below the root, in page order.
  std::vector<std::int32_t> first_of_level(static_cast<std::size_t>(layout.depth) + 1, 0);
  for (const bw::TreePage& page : layout.pages) {
    auto& first = first_of_level[static_cast<std::size_t>(page.level)];
    if (first == 0) first = page.number;
  }
  const std::int32_t leaf = first_of_level[static_cast<std::size_t>(layout.depth)];
  const std::int32_t inner = first_of_level[2];
  const std::size_t item1 = 6;  // first item of a page
  const struct {
    const char* what;
    Patch patch;
  } kCases[] = {
      {"root claims 63 items", [&](auto& im) { bw::SetU16(im.ix, page_at(root), 63); }},
      {"root claims 65535 items", [&](auto& im) { bw::SetU16(im.ix, page_at(root), 0xFFFF); }},
      {"leaf claims 63 items", [&](auto& im) { bw::SetU16(im.ix, page_at(leaf), 63); }},
      {"root is its own leftmost child",
       [&](auto& im) { bw::SetI32(im.ix, page_at(root) + 2, root); }},
      {"a leaf points back to the root",
       [&](auto& im) { bw::SetI32(im.ix, page_at(leaf) + 2, root); }},
      {"an inner page points back to itself",
       [&](auto& im) { bw::SetI32(im.ix, page_at(inner) + 2, inner); }},
      {"negative leftmost child", [&](auto& im) { bw::SetI32(im.ix, page_at(root) + 2, -1); }},
      {"negative right child",
       [&](auto& im) { bw::SetI32(im.ix, page_at(root) + item1 + 4, -7); }},
      {"child at the page-record count",
       [&](auto& im) { bw::SetI32(im.ix, page_at(root) + 2, records); }},
      {"child far beyond the file",
       [&](auto& im) { bw::SetI32(im.ix, page_at(inner) + 2, INT32_MAX); }},
      {"key length byte above the key length",
       [&](auto& im) { bw::SetByte(im.ix, page_at(leaf) + item1 + 8, 21); }},
      {"key length byte 255", [&](auto& im) { bw::SetByte(im.ix, page_at(root) + item1 + 8, 255); }},
      {"negative root", [&](auto& im) { bw::SetI32(im.ix, 16, -3); }},
      // Not a cycle, but a walk would come back to the same entries: with every child of the
      // inner pages shared like this, a walk would visit 62^7 leaves.
      {"two children of the root share one subtree",
       [&](auto& im) {
         const std::int32_t leftmost = LoadI32LE(im.ix.data() + page_at(root) + 2);
         bw::SetI32(im.ix, page_at(root) + item1 + 4, leftmost);
       }},
      {"two equal keys in an index without duplicates",
       [&](auto& im) {
         // The second item of a leaf takes the first one's key (length byte and bytes).
         const std::size_t first = page_at(leaf) + item1 + 8;
         const std::size_t second = first + 20 + 9;
         std::copy_n(im.ix.begin() + static_cast<std::ptrdiff_t>(first), 21,
                     im.ix.begin() + static_cast<std::ptrdiff_t>(second));
       }},
      {"keys out of order in a leaf",
       [&](auto& im) { bw::SetByte(im.ix, page_at(leaf) + item1 + 9, 0xFF); }},
      {"root beyond the file", [&](auto& im) { bw::SetI32(im.ix, 16, records + 5); }},
      // The search for the empty key lands on the root's first entry, or steps past it with
      // duplicates: a walk from there would end cleanly without the leftmost subtree's users.
      {"the root's first key emptied",
       [&](auto& im) { bw::SetByte(im.ix, page_at(root) + item1 + 8, 0); }},
      {"with duplicates, the root's first key emptied and its reference negative",
       [&](auto& im) {
         bw::SetByte(im.ix, 20, 1);
         bw::SetByte(im.ix, page_at(root) + item1 + 8, 0);
         bw::SetI32(im.ix, page_at(root) + item1, -1);
       }},
      {"a path of ten levels without a cycle",
       [&](auto& im) {
         // Chain ten distinct pages by their leftmost children, the root first.
         std::vector<std::int32_t> chain{root};
         for (const bw::TreePage& page : layout.pages) {
           if (chain.size() == 10) break;
           if (page.number != root) chain.push_back(page.number);
         }
         for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
           bw::SetI32(im.ix, page_at(chain[i]) + 2, chain[i + 1]);
         }
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    bw::DatabaseImage image = sound;
    c.patch(image);
    ExpectRefused(image);
  }
}

TEST_F(DamagedTest, EightLevelsAreWalkedAndNineRefused) {
  // One item per page makes a binary tree: 255 entries fill eight levels, 511 need nine.
  for (int users : {255, 511}) {
    SCOPED_TRACE(users);
    bw::Database database;
    database.users = MakeUsers(users);
    database.indexes[0].items_per_page = 1;
    const bw::DatabaseImage image = bw::BuildDatabase(database);
    ASSERT_EQ(image.indexes[0].depth, users == 255 ? 8 : 9);
    bw::WriteDatabaseImage(dir_.path(), image);
    IsamFileSet* set = Open();
    ASSERT_TRUE(isam_.IsamOK());
    const WalkResult walk = Walk(set, 1);
    if (users == 255) {
      EXPECT_EQ(walk.entries, EntriesOf(database, 0));
      EXPECT_EQ(walk.end_error, 10250);
    } else {
      EXPECT_EQ(walk.find_error, kDamaged);
      EXPECT_EQ(walk.end_error, kDamaged);
    }
    isam_.IsamCloseSet(set);
    EXPECT_TRUE(isam_.IsamOK());
  }
}

TEST_F(DamagedTest, APageTheFileGainedAfterTheOpenIsNoDamage) {
  const bw::DatabaseImage sound = bw::BuildDatabase(Board());
  const bw::IndexLayout& layout = sound.indexes[0];
  const std::size_t item = 6 + 0;
  // Move the last leaf to a new page record at the end and point its parent there.
  bw::TreePage leaf;
  for (const bw::TreePage& page : layout.pages) {
    if (page.level == layout.depth) leaf = page;
  }
  ASSERT_NE(leaf.number, 0);
  const std::int32_t moved_to = bw::IndexPageRecordCount(sound);
  bw::DatabaseImage grown = sound;
  grown.ix.resize(grown.ix.size() + static_cast<std::size_t>(sound.page_record_size), 0);
  const std::size_t from = bw::IndexPageOffset(sound, 1, leaf.number);
  std::copy_n(sound.ix.begin() + static_cast<std::ptrdiff_t>(from), layout.page_size,
              grown.ix.begin() + static_cast<std::ptrdiff_t>(bw::IndexPageOffset(sound, 1, moved_to)));
  int repointed = 0;
  for (const bw::TreePage& page : layout.pages) {
    if (page.level == layout.depth) continue;
    const std::size_t at = bw::IndexPageOffset(sound, 1, page.number);
    if (GetI32(grown.ix, at + 2) == leaf.number) {
      bw::SetI32(grown.ix, at + 2, moved_to);
      ++repointed;
    }
    for (int i = 0; i < page.items; ++i) {
      const std::size_t child = at + item + static_cast<std::size_t>(i) * (20 + 9) + 4;
      if (GetI32(grown.ix, child) == leaf.number) {
        bw::SetI32(grown.ix, child, moved_to);
        ++repointed;
      }
    }
  }
  ASSERT_EQ(repointed, 1);
  bw::WriteDatabaseImage(dir_.path(), sound);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  bw::WriteDatabaseImage(dir_.path(), grown);  // the board rewrote its index meanwhile
  const WalkResult walk = Walk(set, 1);
  EXPECT_EQ(walk.end_error, 10250);
  EXPECT_EQ(walk.entries, EntriesOf(Board(), 0));
  isam_.IsamCloseSet(set);
}

TEST_F(DamagedTest, AnIndexPageCutShortIsAShortRead) {
  const bw::DatabaseImage sound = bw::BuildDatabase(Board());
  bw::DatabaseImage image = sound;
  // The highest page of index 1 loses its last 10 bytes: the walk reads it short.
  const bw::IndexLayout& layout = sound.indexes[0];
  const std::int32_t last = layout.pages.back().number;
  bw::Truncate(image.ix, bw::IndexPageOffset(sound, 1, last) +
                             static_cast<std::size_t>(layout.page_size) - 10);
  bw::WriteDatabaseImage(dir_.path(), image);
  IsamFileSet* set = Open();
  ASSERT_TRUE(isam_.IsamOK());
  const WalkResult walk = Walk(set, 1);
  EXPECT_EQ(walk.end_error, 10070);
  EXPECT_LT(walk.entries.size(), 500u);
  isam_.IsamCloseSet(set);
  EXPECT_TRUE(isam_.IsamOK());
}

}  // namespace
}  // namespace joinbul3::isam::test
