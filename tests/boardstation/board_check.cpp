/*
 * Reads a board's data, index and save files as raw bytes and compares them with a model of the
 * users or with another image. The geometry is derived first from the file headers, and the walks
 * over the trees and free chains compute their offsets from it. Faults inside are thrown as
 * exceptions with a description; the two assertion functions turn them into test failures, while
 * the small query functions let them through. The save file is decoded separately, with the board
 * image supplying key count and key lengths.
 */
#include "boardstation/board_check.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace joinbul3::boardstation::test {

namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

// A file that cannot be opened yields no bytes, the same as an empty one, so an absent save file
// can be represented in an image.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 2 > b.size())
    throw std::runtime_error("16-bit field at " + std::to_string(at) + " past the end");
  return b[at] | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

// Throws instead of reading past the end, which lets the walks follow damaged links without a test
// of their own for each field.
std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size())
    throw std::runtime_error("32-bit field at " + std::to_string(at) + " past the end");
  std::uint32_t v = 0;
  // Runs from the highest byte down: 78 56 34 12 becomes 0x12345678.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | b[at + i];
  return static_cast<std::int32_t>(v);
}

// A length byte followed by that many characters. Checks against the end of the file, not against
// the width of the field; WalkIndex tests the key width itself.
std::string Counted(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at >= b.size())
    throw std::runtime_error("counted string at " + std::to_string(at) + " past the end");
  const std::size_t n = b[at];
  if (at + 1 + n > b.size())
    throw std::runtime_error("counted string at " + std::to_string(at) + " runs past the end");
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
}

// std::string compares char_traits<char>-wise, which is unsigned bytes, shorter first.
bool EntryLess(const std::pair<std::string, std::int32_t>& a,
               const std::pair<std::string, std::int32_t>& b, bool duplicates) {
  // Without duplicates two equal keys are not less either way, so the order test in Check rejects
  // them. With duplicates the record number decides, and the same key may repeat with rising
  // numbers.
  if (a.first != b.first) return a.first < b.first;
  return duplicates && a.second < b.second;
}

// The index file consists of records of S bytes, each holding one page of every index side by
// side. Record 0 holds the index headers. Vectors are 0-based while index numbers start at 1,
// hence the k - 1 in the lookups.
struct Geometry {
  int key_count = 0;
  std::size_t record_length = 0;
  std::size_t record_size = 0;  // S
  std::vector<std::size_t> base;
  std::vector<int> key_length;
  std::vector<std::size_t> page_size;

  explicit Geometry(const BoardImage& image) {
    if (image.dat.size() < 21) throw std::runtime_error("data file shorter than its header");
    record_length = static_cast<std::size_t>(I32(image.dat, 12));
    key_count = I32(image.dat, 16);
    if (key_count < 0 || key_count > 100)
      throw std::runtime_error("key count " + std::to_string(key_count));
    for (int k = 0; k < key_count; ++k) {
      // At this point record_size is the sum of the earlier indexes' page sizes, which is where
      // this index's header starts. Key lengths 10 and 31 give pages of 1184 and 2486 bytes, bases
      // 0 and 1184, and S = 3670.
      const std::int32_t size = I32(image.ix, record_size + 12);
      // A page is 6 bytes plus 62 items of key length + 9 bytes. The smallest accepted size, 626,
      // means key length 1.
      if (size < 6 + 62 * 10 || (size - 6) % 62 != 0)
        throw std::runtime_error("page size " + std::to_string(size));
      base.push_back(record_size);
      page_size.push_back(static_cast<std::size_t>(size));
      key_length.push_back((size - 6) / 62 - 9);
      record_size += static_cast<std::size_t>(size);
    }
  }
  // Page 0 is the index's header. With the sizes above, page 2 of index 2 starts at 2 x 3670 +
  // 1184 = 8524.
  std::size_t Page(int k, std::int32_t page) const {
    return static_cast<std::size_t>(page) * record_size + base[static_cast<std::size_t>(k) - 1];
  }
};

// What one walk collects: entries in tree order, the pages reached, the depths at which leaves
// were found and the pages of the free chain.
struct Tree {
  Entries entries;
  std::map<std::int32_t, int> pages;  // page -> item count
  std::set<int> leaf_depths;
  std::set<std::int32_t> free_pages;
};

// Walks index k; throws on anything a reader could not follow.
Tree WalkIndex(const BoardImage& image, const Geometry& g, int k, const CheckOptions* shape) {
  Tree tree;
  const std::vector<std::uint8_t>& ix = image.ix;
  // Header fields used here and in Check: first free page at +0, free page count at +4, slot count
  // at +8, page size at +12, root page at +16 and the duplicates flag at +20.
  const std::size_t header = g.base[static_cast<std::size_t>(k) - 1];
  const std::string name = "index " + std::to_string(k);
  const std::int32_t slot_count = I32(ix, header + 8);
  const std::int32_t root = I32(ix, header + 16);
  // Whole records only; a partial record at the end of the file does not count as a page.
  const std::size_t records = ix.size() / g.record_size;
  const int key_length = g.key_length[static_cast<std::size_t>(k) - 1];
  // In-order walk: the leftmost child, then each entry followed by its right child. The entries
  // therefore come out in key order when the tree is sound, which Check relies on.
  const std::function<void(std::int32_t, int)> visit = [&](std::int32_t page, int depth) {
    const std::string where = name + " page " + std::to_string(page);
    if (depth > 8) throw std::runtime_error(where + " lies deeper than 8 levels");
    if (page < 1 || static_cast<std::size_t>(page) >= records || page >= slot_count) {
      throw std::runtime_error(where + " lies outside the file or the index's slot count");
    }
    // The page is recorded below before its children are visited, so a link back to an ancestor is
    // caught here as well as a page shared by two parents.
    if (tree.pages.count(page) != 0) throw std::runtime_error(where + " is reached twice");
    const std::size_t at = g.Page(k, page);
    const int count = static_cast<int>(U16(ix, at));
    tree.pages[page] = count;
    if (count > 62) throw std::runtime_error(where + " holds " + std::to_string(count) + " items");
    // Query functions pass no shape and can read trees with empty pages or unusual fill; Check
    // passes its options and may demand more.
    if (shape != nullptr && shape->station_shape) {
      if (count < 1) throw std::runtime_error(where + " holds no items");
      if (count > shape->page_capacity)
        throw std::runtime_error(where + " holds more items than the capacity");
    }
    const std::int32_t leftmost = I32(ix, at + 2);
    // The leftmost child decides whether the page is a leaf, and the right child of each item must
    // then agree.
    const bool leaf = leftmost == 0;
    if (leaf) tree.leaf_depths.insert(depth);
    if (!leaf) visit(leftmost, depth + 1);
    for (int i = 0; i < count; ++i) {
      // An item is the record number (4 bytes), the right child (4), a length byte and the key
      // field. For key length 10 an item takes 19 bytes, so the third starts 44 bytes into the
      // page.
      const std::size_t item =
          at + 6 + static_cast<std::size_t>(i) * static_cast<std::size_t>(key_length + 9);
      if (ix.at(item + 8) > key_length)
        throw std::runtime_error(where + " has a key length byte above the key length");
      tree.entries.emplace_back(Counted(ix, item + 8), I32(ix, item));
      const std::int32_t right = I32(ix, item + 4);
      if ((right == 0) != leaf) throw std::runtime_error(where + " mixes leaf and inner children");
      if (!leaf) visit(right, depth + 1);
    }
  };
  if (root != 0) visit(root, 1);
  // Must follow the tree walk, because each free page is tested against the complete set of tree
  // pages. The first 4 bytes of a free page link to the next, and 0 ends the chain.
  for (std::int32_t page = I32(ix, header); page != 0; page = I32(ix, g.Page(k, page))) {
    if (page < 1 || page >= slot_count || static_cast<std::size_t>(page) >= records) {
      throw std::runtime_error(name + " free page " + std::to_string(page) + " outside the index");
    }
    if (tree.pages.count(page) != 0)
      throw std::runtime_error(name + " free page " + std::to_string(page) + " is in the tree");
    if (!tree.free_pages.insert(page).second)
      throw std::runtime_error(name + " free chain runs in a circle");
  }
  return tree;
}

// The header's first field starts the chain, and the first 4 bytes of each free slot hold the next
// link. The last free slot holds 0 there, just as a record in use does, so a slot's state has to
// be learned from the chain and not from the slot.
std::set<std::int32_t> FreeSlotsOf(const BoardImage& image, const Geometry& g) {
  std::set<std::int32_t> free;
  const std::int32_t slot_count = I32(image.dat, 8);
  for (std::int32_t slot = I32(image.dat, 0); slot != 0;
       slot = I32(image.dat, static_cast<std::size_t>(slot) * g.record_length)) {
    if (slot < 1 || slot >= slot_count)
      throw std::runtime_error("free slot " + std::to_string(slot) + " outside the slot count");
    // A number seen before means the chain would never end.
    if (!free.insert(slot).second) throw std::runtime_error("the free chain runs in a circle");
  }
  return free;
}

// Throws at the first fault found. The data file is checked before the indexes, so a bad record is
// reported ahead of the index differences it may cause.
void Check(const BoardImage& image, const Model& model, const CheckOptions& options) {
  const Geometry g(image);
  const std::vector<std::uint8_t>& dat = image.dat;
  // The geometry has already required 21 bytes and a key count of at most 100, so the count fits
  // in byte 16 and the upper bytes must be 0.
  if (dat[17] != 0 || dat[18] != 0 || dat[19] != 0 || dat[20] != 0) {
    throw std::runtime_error("data header bytes 17..20 are not the key count's and 0");
  }
  const std::int32_t slot_count = I32(dat, 8);
  // The slot count includes the header's slot 0. A longer file is accepted.
  if (dat.size() < static_cast<std::size_t>(slot_count) * g.record_length) {
    throw std::runtime_error("data file shorter than its slot count");
  }
  const std::set<std::int32_t> free = FreeSlotsOf(image, g);
  if (static_cast<std::int32_t>(free.size()) != I32(dat, 4)) {
    throw std::runtime_error("free chain of " + std::to_string(free.size()) +
                             " slots, header says " + std::to_string(I32(dat, 4)));
  }
  for (const auto& [ref, user] : model) {
    const std::string where = "record " + std::to_string(ref);
    if (ref < 1 || ref >= slot_count) throw std::runtime_error(where + " outside the slot count");
    if (free.count(ref) != 0) throw std::runtime_error(where + " is on the free chain");
    // Within a record the name stands at +4, the detail at +30 and the join date at +808, the
    // first two as counted strings.
    const std::size_t at = static_cast<std::size_t>(ref) * g.record_length;
    if (I32(dat, at) != 0) throw std::runtime_error(where + " does not start with 4 zero bytes");
    if (Counted(dat, at + 4) != user.name)
      throw std::runtime_error(where + " has name '" + Counted(dat, at + 4) + "', not '" +
                               user.name + "'");
    if (options.check_details && Counted(dat, at + 30) != user.detail) {
      throw std::runtime_error(where + " has detail '" + Counted(dat, at + 30) + "', not '" +
                               user.detail + "'");
    }
    if (U16(dat, at + 808) != user.join_date)
      throw std::runtime_error(where + " has another join date");
  }
  // Slot 0 is the header, so a slot count of 6 leaves 5 slots, each of which must belong to the
  // model or the free chain. Without this test a lost slot would go unnoticed.
  if (options.station_shape &&
      model.size() + free.size() != static_cast<std::size_t>(slot_count - 1)) {
    throw std::runtime_error(
        std::to_string(slot_count - 1 - static_cast<std::int32_t>(model.size() + free.size())) +
        " slots are neither in use nor free");
  }

  for (int k = 1; k <= g.key_count; ++k) {
    const std::string name = "index " + std::to_string(k);
    const std::size_t header = g.base[static_cast<std::size_t>(k) - 1];
    const bool duplicates = image.ix.at(header + 20) != 0;
    const Tree tree = WalkIndex(image, g, k, &options);
    // Leaves at different depths can still be searched, so they are a fault just under the
    // stricter shape.
    if (tree.leaf_depths.size() > 1 && options.station_shape)
      throw std::runtime_error(name + " has leaves at several depths");
    // Neighbours are compared before the contents, so a misordered tree gets its own message.
    // Equal neighbours fail too, unless duplicates are allowed and the record number rises.
    for (std::size_t i = 1; i < tree.entries.size(); ++i) {
      if (!EntryLess(tree.entries[i - 1], tree.entries[i], duplicates)) {
        throw std::runtime_error(name + ": '" + tree.entries[i].first + "' does not come after '" +
                                 tree.entries[i - 1].first + "'");
      }
    }
    Entries expected;
    for (const auto& [ref, user] : model) {
      // Each index is held to the same model key, cut to its own key length.
      expected.emplace_back(user.key.substr(0, static_cast<std::size_t>(
                                                   g.key_length[static_cast<std::size_t>(k) - 1])),
                            ref);
    }
    std::sort(expected.begin(), expected.end(),
              [&](const auto& a, const auto& b) { return EntryLess(a, b, duplicates); });
    if (tree.entries != expected) {
      std::string detail = name + " holds " + std::to_string(tree.entries.size()) +
                           " entries, the model " + std::to_string(expected.size());
      // Compares the common length; if one list is merely the start of the other, the message
      // gives the two counts alone.
      for (std::size_t i = 0; i < std::min(tree.entries.size(), expected.size()); ++i) {
        if (tree.entries[i] != expected[i]) {
          detail += "; first difference at " + std::to_string(i) + ": '" + tree.entries[i].first +
                    "' " + std::to_string(tree.entries[i].second) + " instead of '" +
                    expected[i].first + "' " + std::to_string(expected[i].second);
          break;
        }
      }
      throw std::runtime_error(detail);
    }
    if (static_cast<std::int32_t>(tree.free_pages.size()) != I32(image.ix, header + 4)) {
      throw std::runtime_error(name + " free chain length differs from its header");
    }
    const std::int32_t index_slots = I32(image.ix, header + 8);
    // The same accounting as for data slots: page 0 is the header, and the others must be in the
    // tree or on the free chain.
    if (options.station_shape &&
        tree.pages.size() + tree.free_pages.size() != static_cast<std::size_t>(index_slots - 1)) {
      throw std::runtime_error(name + ": pages neither in the tree nor free");
    }
  }
}

}  // namespace

BoardImage ReadImage(const fs::path& dir) {
  return BoardImage{ReadAll(dir / "ALLUSERS.DAT"), ReadAll(dir / "ALLUSERS.IX"),
                    ReadAll(dir / "ALLUSERS.DIA")};
}

// An empty save file removes the one on disk, so a stale log cannot survive. An empty index leaves
// an existing index file untouched.
void WriteImage(const fs::path& dir, const BoardImage& image) {
  WriteAll(dir / "ALLUSERS.DAT", image.dat);
  if (!image.ix.empty()) WriteAll(dir / "ALLUSERS.IX", image.ix);
  if (image.dia.empty()) {
    fs::remove(dir / "ALLUSERS.DIA");
  } else {
    WriteAll(dir / "ALLUSERS.DIA", image.dia);
  }
}

::testing::AssertionResult BoardMatches(const BoardImage& image, const Model& model,
                                        const CheckOptions& options) {
  // The exception text becomes the failure message, so the test goes on with its own context
  // instead of aborting.
  try {
    Check(image, model, options);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what();
  }
  return ::testing::AssertionSuccess();
}

// Walks without shape options but still throws on links or keys that cannot be followed.
std::vector<std::pair<std::string, std::int32_t>> IndexEntries(const BoardImage& image, int k) {
  const Geometry g(image);
  return WalkIndex(image, g, k, nullptr).entries;
}

int IndexCount(const BoardImage& image) { return Geometry(image).key_count; }

std::map<std::int32_t, int> TreePages(const BoardImage& image, int k) {
  return WalkIndex(image, Geometry(image), k, nullptr).pages;
}

std::set<std::int32_t> FreePages(const BoardImage& image, int k) {
  return WalkIndex(image, Geometry(image), k, nullptr).free_pages;
}

std::set<std::int32_t> FreeSlots(const BoardImage& image) {
  return FreeSlotsOf(image, Geometry(image));
}

std::size_t PageOffset(const BoardImage& image, int k, std::int32_t page) {
  return Geometry(image).Page(k, page);
}

std::size_t IndexHeaderOffset(const BoardImage& image, int k) { return Geometry(image).Page(k, 0); }

std::size_t RecordLength(const BoardImage& image) { return Geometry(image).record_length; }

int KeyLength(const BoardImage& image, int k) {
  // Index number 0 wraps to a huge subscript, which at() rejects like any other number out of
  // range.
  return Geometry(image).key_length.at(static_cast<std::size_t>(k) - 1);
}

bool Duplicates(const BoardImage& image, int k) {
  return image.ix.at(Geometry(image).Page(k, 0) + 20) != 0;
}

// Does not look at the free chain, so for a free slot it reads whatever name bytes are there.
std::string RecordName(const BoardImage& image, std::int32_t ref) {
  return Counted(image.dat, static_cast<std::size_t>(ref) * Geometry(image).record_length + 4);
}

::testing::AssertionResult SameMeaningfulBytes(const BoardImage& expected, const BoardImage& actual,
                                               std::optional<std::int32_t> deleted_record) {
  // Collects up to 8 byte differences instead of stopping at the first. Leftovers in free slots,
  // free pages and unused item space are not compared, since they carry no content.
  std::vector<std::string> faults;
  auto compare = [&](const char* file, const std::vector<std::uint8_t>& want,
                     const std::vector<std::uint8_t>& got, std::size_t at, std::size_t length) {
    for (std::size_t i = at; i < at + length && faults.size() < 8; ++i) {
      // Stops at the end of the expected file, so extra bytes behind it in the actual one are
      // ignored; missing bytes are reported.
      if (i >= want.size()) return;
      if (i >= got.size() || got[i] != want[i]) {
        faults.push_back(std::string(file) + " byte " + std::to_string(i) + ": " +
                         (i < got.size() ? std::to_string(got[i]) : "missing") + " instead of " +
                         std::to_string(want[i]));
      }
    }
  };
  try {
    // Layout and free chains come from the expected image alone, so a damaged actual image shows
    // up as byte differences rather than as a failed walk.
    const Geometry g(expected);
    const std::size_t L = g.record_length;
    compare("ALLUSERS.DAT", expected.dat, actual.dat, 0, 21);
    const std::set<std::int32_t> free = FreeSlotsOf(expected, g);
    const std::int32_t slot_count = I32(expected.dat, 8);
    for (std::int32_t slot = 1; slot < slot_count; ++slot) {
      const std::size_t at = static_cast<std::size_t>(slot) * L;
      if (free.count(slot) != 0) {
        compare("ALLUSERS.DAT", expected.dat, actual.dat, at, 4);
      } else if (deleted_record == slot) {
        compare("ALLUSERS.DAT", expected.dat, actual.dat, at + 4, L - 4);
      } else {
        compare("ALLUSERS.DAT", expected.dat, actual.dat, at, L);
      }
    }
    for (int k = 1; k <= g.key_count; ++k) {
      compare("ALLUSERS.IX", expected.ix, actual.ix, g.base[static_cast<std::size_t>(k) - 1], 26);
      const Tree tree = WalkIndex(expected, g, k, nullptr);
      const std::size_t item =
          static_cast<std::size_t>(g.key_length[static_cast<std::size_t>(k) - 1] + 9);
      for (const auto& [page, count] : tree.pages) {
        // Covers the page up to its last used item. Items are compared at full width, including
        // the bytes behind a key shorter than its field.
        compare("ALLUSERS.IX", expected.ix, actual.ix, g.Page(k, page),
                6 + static_cast<std::size_t>(count) * item);
      }
      for (std::int32_t page : tree.free_pages)
        compare("ALLUSERS.IX", expected.ix, actual.ix, g.Page(k, page), 4);
    }
  } catch (const std::exception& e) {
    faults.push_back(e.what());
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& fault : faults) failure << fault << "\n";
  return failure;
}

// Enough bytes for bits numbered 0 to key_count + 1: 6 keys need 1 byte, 7 keys need 2.
std::size_t SlotBytes(int key_count) { return static_cast<std::size_t>((key_count + 1) / 8 + 1); }

// Reads entries from byte 1 until the end word 2000. A log that breaks off inside an entry returns
// the entries before it without setting `complete` or a fault; an unknown word or a bad index
// number sets `fault` and stops.
DecodedLog DecodeLog(const std::vector<std::uint8_t>& dia, const BoardImage& board) {
  DecodedLog log;
  const Geometry g(board);
  std::size_t pos = 1;
  while (pos + 2 <= dia.size()) {
    const std::uint32_t word = U16(dia, pos);
    DecodedEntry entry;
    entry.offset = pos;
    if (word == 2000) {
      log.complete = true;
      log.end = pos + 2;
      return log;
    }
    // The first word is both type and item count, which works because a page holds at most 62
    // items and the other types are 1000 and 2000.
    if (word >= 1 && word <= 62) {
      if (pos + 6 > dia.size()) return log;
      entry.kind = DecodedEntry::Kind::kPage;
      entry.count = static_cast<int>(word);
      entry.index = static_cast<int>(U16(dia, pos + 2));
      if (entry.index < 1 || entry.index > g.key_count) {
        log.fault = "saved page of index " + std::to_string(entry.index);
        return log;
      }
      // Noted without stopping, as the entry's length is still known.
      if (U16(dia, pos + 4) != 0) log.fault = "unused bytes of a saved page not 0";
      const std::size_t items =
          word *
          static_cast<std::size_t>(g.key_length[static_cast<std::size_t>(entry.index) - 1] + 9);
      if (pos + 6 + items + 8 > dia.size()) return log;
      entry.items.assign(dia.begin() + static_cast<std::ptrdiff_t>(pos + 6),
                         dia.begin() + static_cast<std::ptrdiff_t>(pos + 6 + items));
      entry.page = I32(dia, pos + 6 + items);
      entry.leftmost = I32(dia, pos + 10 + items);
      // Type, index and unused word, then the items, then page number and leftmost child. Three
      // items of key length 10 make 6 + 57 + 8 = 71 bytes.
      entry.size = 6 + items + 8;
    } else if (word == 1000) {
      if (pos + 2 + 32 > dia.size()) return log;
      entry.kind = DecodedEntry::Kind::kHeader;
      entry.header.assign(dia.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                          dia.begin() + static_cast<std::ptrdiff_t>(pos + 34));
      // These two bytes are also the first of the 32 copied into `header`.
      entry.file = static_cast<int>(U16(dia, pos + 2));
      entry.size = 34;
    } else {
      log.fault = "word " + std::to_string(word) + " at offset " + std::to_string(pos);
      return log;
    }
    log.entries.push_back(std::move(entry));
    // Reads the size from the stored entry, because the local one has been moved from.
    pos += log.entries.back().size;
  }
  return log;
}

std::vector<std::uint8_t> StationBits(const std::vector<std::uint8_t>& dia, int key_count, int s) {
  const std::size_t d = SlotBytes(key_count);
  // Slots count from 0 and start behind the first 3 bytes. With 2 keys a slot is 1 byte, so slot 5
  // lies at byte 8.
  const std::size_t at = 3 + d * static_cast<std::size_t>(s);
  if (at + d > dia.size()) throw std::runtime_error("slot past the save file's end");
  return std::vector<std::uint8_t>(dia.begin() + static_cast<std::ptrdiff_t>(at),
                                   dia.begin() + static_cast<std::ptrdiff_t>(at + d));
}

bool SaveFileConsistent(const std::vector<std::uint8_t>& dia, int key_count) {
  // The size must be exactly 3 bytes plus 51 slots, 54 bytes for 2 keys, and the end word must
  // stand where DecodeLog looks for the first entry, so no saved entries remain. Testing the size
  // first keeps U16 from throwing on a short file.
  return dia.size() == 3 + SlotBytes(key_count) * 51 && U16(dia, 1) == 2000;
}

}  // namespace joinbul3::boardstation::test
