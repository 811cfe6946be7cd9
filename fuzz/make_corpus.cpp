// Writes the seed corpora of the fuzz targets with the board writer:
//   fuzz_make_corpus DIR
// makes DIR/<target>/seed-<name> for every target: sound boards of several shapes and the
// damaged ones the layer must refuse, save-file logs for the replay board, configurations, and
// work files. The seeds are small, so the fuzzers start from every shape quickly.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board_input.h"
#include "boardwriter/board_writer.h"
#include "newcomer/newcomer_entry.h"
#include "replay_board.h"
#include "util/le_codec.h"

namespace joinbul3::fuzz {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds inputs in memory and writes them as small files, one directory per fuzz target. main
// makes a SeedWriter for a target and hands it to that target's seed function, which calls Put
// once per input. The database seeds share one pattern: describe a board, build a sound image or
// save log from it, then copy it and change one thing, so that a seed differs from a working input
// in a known way. The seed functions share no state, and their inputs are fixed in the code, with
// no clock or random source involved.
class SeedWriter {
 public:
  SeedWriter(const fs::path& root, const char* target) : dir_(root / target) {
    // Creates missing parents too and accepts a directory that already exists, so a second run
    // works. A failure throws, so no writer exists without its directory.
    fs::create_directories(dir_);
  }
  void Put(const std::string& name, const Bytes& bytes) {
    bw::WriteFile(dir_ / ("seed-" + name), bytes);
    // Counts calls, not distinct files: two seeds given the same name in one target would share a
    // path and still count twice, so names must stay unique within a target.
    ++count_;
  }
  int count() const { return count_; }

 private:
  fs::path dir_;
  int count_ = 0;
};

// ---- The walk target: options, ALLUSERS.IX and ALLUSERS.DAT in one input -------------------

constexpr std::uint8_t kReadOnly = 1;
constexpr std::uint8_t kSaveMode = 2;
constexpr std::uint8_t kNoIndexFile = 4;
constexpr std::uint8_t kShared = 8;
constexpr std::uint8_t kReadOnlyForAll = 16;
// The fault byte: the failing call's number, and how it fails in the top two bits.
constexpr std::uint8_t kIoError = 0 << 6;
// The kind is ORed onto the call number, which leaves the number six bits: 3 | kShortTransfer is
// 0xC3, and the largest call is 63. As kIoError is zero, a bare number means an I/O error, and a
// fault byte of 0 names call 0, which a count from 1 never reaches.
constexpr std::uint8_t kDriveNotReady = 1 << 6;
constexpr std::uint8_t kAccessDenied = 2 << 6;
constexpr std::uint8_t kShortTransfer = 3 << 6;

std::vector<bw::User> Users(int count) {
  std::vector<bw::User> users;
  for (int i = 0; i < count; ++i) {
    bw::User user;
    // Steps of five letters give A0, F1, K2, P3, U4, Z5, E6, so users are not created in key
    // order. 5 and 26 share no factor, so the first 26 letters differ, and the number keeps later
    // names unique.
    user.name = std::string(1, static_cast<char>('A' + (i * 5) % 26)) + std::to_string(i);
    user.detail = "D" + std::to_string(i);
    user.join_date = static_cast<std::uint16_t>(33000 + i);
    users.push_back(user);
  }
  return users;
}

// A board of short records (the layer knows nothing of the user record), so seeds stay small.
bw::Database SmallBoard(int users, int key_length, int fill) {
  bw::Database database;
  database.record_length = 24;
  database.users = Users(users);
  // Relies on a fresh Database already holding one index. A smaller fill spreads the same users
  // over more pages and so makes a deeper tree without more records.
  database.indexes[0].key_length = key_length;
  database.indexes[0].items_per_page = fill;
  return database;
}

Bytes Walk(const bw::DatabaseImage& image, std::uint8_t options = 0, std::uint8_t fault = 0) {
  return EncodeBoardInput(options, fault, image.ix, image.dat);
}

void WalkSeeds(SeedWriter& out) {
  out.Put("one-entry", Walk(bw::BuildDatabase(SmallBoard(1, 4, 62))));
  // A page has one more child than it has keys, so with one key per page the levels hold 1, 2 and
  // 4 keys, and seven users need all three.
  out.Put("three-levels", Walk(bw::BuildDatabase(SmallBoard(7, 2, 1))));
  // Three keys in the root and three in each of four children make room for 15, so twelve users
  // fit in two levels.
  out.Put("two-levels", Walk(bw::BuildDatabase(SmallBoard(12, 3, 3))));
  out.Put("read-only", Walk(bw::BuildDatabase(SmallBoard(5, 2, 2)), kReadOnly));
  out.Put("save-mode", Walk(bw::BuildDatabase(SmallBoard(5, 2, 2)), kSaveMode));
  out.Put("no-index-file", Walk(bw::BuildDatabase(SmallBoard(3, 2, 2)), kNoIndexFile));
  out.Put("shared", Walk(bw::BuildDatabase(SmallBoard(5, 2, 2)), kShared));
  out.Put("shared-read-only-for-all",
          Walk(bw::BuildDatabase(SmallBoard(5, 2, 2)), kShared | kReadOnlyForAll));
  // A failing call at several points of the open, the walk and the close.
  const bw::DatabaseImage faulted = bw::BuildDatabase(SmallBoard(7, 2, 2));
  // Only the number selects the failing call; the name is a label for the place it is expected to
  // hit. If the layer's order of calls changes, the seeds still build, but these names and numbers
  // must be matched up again.
  const struct {
    const char* name;
    std::uint8_t options;
    std::uint8_t fault;
  } kFaults[] = {
      {"fail-open-save", 0, 1 | kIoError},
      {"fail-open-data", 0, 2 | kDriveNotReady},
      {"fail-data-header", 0, 3 | kShortTransfer},
      {"fail-open-index", 0, 4 | kAccessDenied},
      {"fail-index-header", 0, 5 | kIoError},
      {"fail-measure", 0, 6 | kIoError},
      {"fail-page", 0, 8 | kShortTransfer},
      {"fail-record", 0, 12 | kIoError},
      {"fail-later", 0, 30 | kDriveNotReady},
      {"fail-save-mode-create", kSaveMode, 2 | kIoError},
      {"fail-save-mode-lock-byte", kSaveMode, 3 | kShortTransfer},
      {"fail-shared", kShared, 9 | kIoError},
  };
  for (const auto& f : kFaults) out.Put(f.name, Walk(faulted, f.options, f.fault));

  bw::Database real = SmallBoard(6, 25, 2);
  real.record_length.reset();  // 870 bytes, as the board writes them
  out.Put("user-records", Walk(bw::BuildDatabase(real)));

  bw::Database empty = SmallBoard(3, 4, 62);
  // The index stays, with header and page size, but gets no keys. The next seed differs in having
  // no index at all, which leaves the harness a page record size of zero and a step cap of 1.
  empty.indexes[0].use_user_keys = false;
  out.Put("empty-index", Walk(bw::BuildDatabase(empty)));

  bw::Database no_keys = SmallBoard(3, 4, 62);
  no_keys.indexes.clear();
  out.Put("no-keys", Walk(bw::BuildDatabase(no_keys)));

  bw::Database duplicates = SmallBoard(3, 1, 2);
  duplicates.indexes[0].duplicates = true;
  // Five entries at two per page cannot share one page, so the run of equal keys has to be
  // followed across pages. Their references are not in rising order, and 9, 4 and 7 lie beyond the
  // three users.
  duplicates.indexes[0].entries = {{"X", 9}, {"X", 4}, {"X", 7}, {"", 2}, {"B", 1}};
  out.Put("duplicates", Walk(bw::BuildDatabase(duplicates)));

  bw::Database empty_key = SmallBoard(3, 3, 62);
  // Checks ordering by bytes and length: the empty key sorts first, AB comes before the longer
  // ABC, and lower-case ab comes after both.
  empty_key.indexes[0].entries = {{"", 3}, {"AB", 1}, {"ABC", 2}, {"ab", 4}};
  out.Put("empty-key", Walk(bw::BuildDatabase(empty_key)));

  bw::Database two = SmallBoard(9, 8, 3);
  two.indexes.push_back(bw::Index{});
  two.indexes[1].key_length = 1;
  two.indexes[1].duplicates = true;
  two.indexes[1].items_per_page = 4;
  two.indexes[1].junk_after_keys = true;
  // The nine users take slots 1 to 9, so the free slots follow directly after them.
  two.free_slots = {10, 11};
  out.Put("two-indexes", Walk(bw::BuildDatabase(two)));

  // Damage the layer must refuse, or walk past without looping.
  const bw::DatabaseImage sound = bw::BuildDatabase(SmallBoard(12, 3, 3));
  // Offsets from here: the item count at 0, the leftmost child at 2, items from 6. Within an item
  // the reference is at 0, the child at 4, the key's length byte at 8 and its text at 9. The
  // offset holds for every copy made below, since sound itself is never changed.
  const std::size_t root_at = bw::IndexPageOffset(sound, 1, sound.indexes[0].root);
  auto damaged = [&](const std::string& name, auto change) {
    // Works on a copy, so each seed carries just its own damage and the order of the calls below
    // does not matter.
    bw::DatabaseImage image = sound;
    change(image);
    out.Put(name, Walk(image));
  };
  damaged("save-flag", [](bw::DatabaseImage& i) { bw::SetByte(i.dat, 20, 1); });
  damaged("keys-101", [](bw::DatabaseImage& i) { bw::SetByte(i.dat, 16, 101); });
  // A page is 6 + 62 * (9 + key length) bytes, so the shortest key, of 1, gives 626. This is one
  // byte less.
  damaged("page-size-625", [](bw::DatabaseImage& i) { bw::SetI32(i.ix, 12, 625); });
  // An item of 40 bytes means a key of 31, one past the limit: the page would be 2486 bytes, where
  // a key of 30 gives the largest accepted size, 2424.
  damaged("key-length-31", [](bw::DatabaseImage& i) { bw::SetI32(i.ix, 12, 6 + 62 * 40); });
  damaged("root-outside", [](bw::DatabaseImage& i) { bw::SetI32(i.ix, 16, 99); });
  damaged("root-is-header", [](bw::DatabaseImage& i) { bw::SetI32(i.ix, 16, -1); });
  // The root becomes its own leftmost child, so a descent to the first key would never reach a
  // leaf unless something bounds its depth.
  damaged("child-cycle",
          [&](bw::DatabaseImage& i) { bw::SetI32(i.ix, root_at + 2, sound.indexes[0].root); });
  damaged("shared-subtree", [&](bw::DatabaseImage& i) {
    // The root's first item leads to the subtree its leftmost child leads to.
    bw::SetI32(i.ix, root_at + 6 + 4, LoadI32LE(i.ix.data() + root_at + 2));
  });
  // One more than the 62 items a page has room for; reading the last would run past the page's
  // end.
  damaged("items-63", [&](bw::DatabaseImage& i) { bw::SetU16(i.ix, root_at, 63); });
  // Keys here are at most 3 long, so a length of 9 reaches into the following item.
  damaged("key-length-byte", [&](bw::DatabaseImage& i) { bw::SetByte(i.ix, root_at + 6 + 8, 9); });
  // Raises the first character of the root's first key above any letter, so that key sorts after
  // the ones that follow it.
  damaged("keys-out-of-order",
          [&](bw::DatabaseImage& i) { bw::SetByte(i.ix, root_at + 6 + 9, 0xFF); });
  // With keys of 3 a page takes 6 + 62 * 12 = 750 bytes, so losing 300 leaves the last page partly
  // there.
  damaged("index-cut", [](bw::DatabaseImage& i) { bw::Truncate(i.ix, i.ix.size() - 300); });
  // 100 bytes are four whole records of 24 and four bytes of a fifth, so the index still refers to
  // records the file no longer holds.
  damaged("data-cut", [](bw::DatabaseImage& i) { bw::Truncate(i.dat, 100); });
  // Byte 20, the save flag, is the last header byte that is read, so 20 bytes is one too few.
  damaged("data-header-cut", [](bw::DatabaseImage& i) { bw::Truncate(i.dat, 20); });
  damaged("record-length-0", [](bw::DatabaseImage& i) { bw::SetI32(i.dat, 12, 0); });
  damaged("record-length-negative", [](bw::DatabaseImage& i) { bw::SetI32(i.dat, 12, -24); });
  // Just under the largest signed 32-bit value, so multiplying it by a record number of 2 already
  // overflows 32-bit signed arithmetic.
  damaged("record-length-huge", [](bw::DatabaseImage& i) { bw::SetI32(i.dat, 12, 0x7FFFFFF0); });
  damaged("reference-negative", [&](bw::DatabaseImage& i) { bw::SetI32(i.ix, root_at + 6, -5); });

  // A path deeper than the cursor holds: ten pages, each the leftmost child of the one before.
  bw::Database deep = SmallBoard(1, 1, 62);
  bw::DatabaseImage chain = bw::BuildDatabase(deep);
  const std::size_t page_size = static_cast<std::size_t>(chain.page_record_size);
  // Eleven zeroed page records: the header as number 0 and pages 1 to 10. Only the index is
  // replaced; the data file stays as built.
  chain.ix.assign(page_size * 11, 0);
  bw::SetI32(chain.ix, 12, chain.indexes[0].page_size);
  bw::SetI32(chain.ix, 16, 1);
  // Pages 1 to 9 keep an item count of zero and have only a leftmost child, so the descent goes 1,
  // 2, 3 and on to 10 before it meets a key.
  for (std::int32_t page = 1; page <= 9; ++page) {
    bw::SetI32(chain.ix, static_cast<std::size_t>(page) * page_size + 2, page + 1);
  }
  const std::size_t leaf = 10 * page_size;
  // Page 10 gets the single entry, key A with reference 1, so the path ends properly and depth is
  // the only thing wrong.
  bw::SetU16(chain.ix, leaf, 1);
  bw::SetI32(chain.ix, leaf + 6, 1);
  bw::SetByte(chain.ix, leaf + 6 + 8, 1);
  bw::SetByte(chain.ix, leaf + 6 + 9, 'A');
  out.Put("deeper-than-8", Walk(chain));
}

// ---- The replay target: ALLUSERS.DIA beside the board of replay_board.h --------------------

void ReplaySeeds(SeedWriter& out) {
  const bw::DatabaseImage image = bw::BuildDatabase(ReplayBoard());
  const bw::IndexLayout& first = image.indexes[0];
  const bw::IndexLayout& second = image.indexes[1];
  std::int32_t leaf = 0;
  for (const bw::TreePage& page : first.pages) {
    // Keeps the last page on the deepest level, as later matches overwrite earlier ones.
    if (page.level == first.depth) leaf = page.number;
  }
  bw::SavedPage changed_leaf = bw::SavedPageFromImage(image, 1, leaf);
  // Shifts every reference by one so the saved page differs from the one on the board; otherwise a
  // replay that wrote nothing would look the same as one that worked.
  for (bw::SavedItem& item : changed_leaf.items) item.ref += 1;
  const bw::SavedPage second_root = bw::SavedPageFromImage(image, 2, second.root);

  bw::SavedHeader data;
  // File 0 is the data file, and 1 and 2 are the indexes. The size field follows suit: a record
  // length here, a page size for an index.
  data.file = 0;
  data.first_free = 25;
  data.free_count = 2;
  data.slot_count = 27;
  data.size = image.record_length;
  data.key_count = 2;
  // The free chain runs from slot 25 to slot 26, which makes the count of 2. The slot count of 27
  // includes slot 0, so 26 is the last slot.
  data.chain_link = 26;
  bw::SavedHeader index;
  index.file = 1;
  index.slot_count = static_cast<std::int32_t>(first.pages.size()) + 1;
  index.size = first.page_size;
  index.root = first.root;
  // Four different bytes, so a swapped or shifted byte order would show.
  index.kept_value = 0x01020304;

  // The lock byte's bit 0 opens the board in save mode.
  auto log = [](auto build, std::uint8_t lock_byte = 0) {
    bw::SaveLogBuilder builder(lock_byte);
    build(builder);
    return builder.bytes();
  };
  const Bytes complete = log([&](bw::SaveLogBuilder& b) {
    b.Page(changed_leaf).Page(second_root).Header(data).Header(index).End();
  });
  out.Put("complete", complete);
  Bytes cut = complete;
  cut.resize(cut.size() - 2);
  out.Put("without-end", cut);
  // Cuts further into the already shortened log, 22 bytes off the complete one in total, so the
  // end falls inside the last header.
  cut.resize(cut.size() - 20);
  out.Put("cut-in-header", cut);
  out.Put("complete-save-mode", log(
                                    [&](bw::SaveLogBuilder& b) {
                                      b.Page(changed_leaf).Page(second_root).Header(index).End();
                                    },
                                    1));
  Bytes cut_save_mode = complete;
  cut_save_mode[0] = 1;
  cut_save_mode.resize(cut_save_mode.size() - 2);
  out.Put("without-end-save-mode", cut_save_mode);
  out.Put("empty", {});
  out.Put("new", bw::BuildNewSaveFile());
  out.Put("new-save-mode", bw::BuildNewSaveFile(1));
  bw::ConsistentSaveFile consistent;  // an unshared set has no stations but slot 0
  consistent.key_count = 2;
  consistent.largest_node_count = 0;
  out.Put("consistent", bw::BuildConsistentSaveFile(consistent));
  consistent.lock_byte = 1;
  out.Put("consistent-save-mode", bw::BuildConsistentSaveFile(consistent));
  out.Put("end-only", log([](bw::SaveLogBuilder& b) { b.End(); }));
  // A good page comes before the unknown word, so the reader has already accepted something when
  // it meets the bad part.
  out.Put("unknown-word", log([&](bw::SaveLogBuilder& b) { b.Page(changed_leaf).Word(63).End(); }));

  bw::SavedPage third = changed_leaf;
  // The board has two indexes, so this page is well formed but belongs nowhere. The header for
  // file 3 below does the same for headers.
  third.index_number = 3;
  out.Put("page-of-index-3", log([&](bw::SaveLogBuilder& b) { b.Page(third).End(); }));
  bw::SavedHeader file3 = index;
  file3.file = 3;
  out.Put("header-of-file-3", log([&](bw::SaveLogBuilder& b) { b.Header(file3).End(); }));

  // A saved data header that claims another record length, then one that links a slot.
  bw::SavedHeader grown = data;
  grown.size = 0x7FFFFFF0;
  grown.chain_link = -2;
  // The false length comes first in the log and the true header second, so the second one's slot
  // link is handled after the first has been read.
  out.Put("record-length-changed",
          log([&](bw::SaveLogBuilder& b) { b.Header(grown).Header(data).End(); }));
  bw::SavedHeader far_link = data;
  // Slots run from 0 to 26, so 27 is the first one outside.
  far_link.first_free = 27;
  out.Put("link-past-the-file", log([&](bw::SaveLogBuilder& b) { b.Header(far_link).End(); }));
  bw::SavedHeader negative = data;
  negative.free_count = -1;
  out.Put("negative-count", log([&](bw::SaveLogBuilder& b) { b.Header(negative).End(); }));

  const std::int32_t records = bw::IndexPageRecordCount(image);
  bw::SavedPage appended = second_root;
  // Page records are numbered from 0, the header, so the record count is the number of the first
  // page past the end: the file has to grow by exactly one. The header after it makes that new
  // page the root of index 2.
  appended.page_number = records;
  bw::SavedHeader new_root = index;
  new_root.file = 2;
  new_root.size = second.page_size;
  new_root.root = records;
  out.Put("page-appended",
          log([&](bw::SaveLogBuilder& b) { b.Page(appended).Header(new_root).End(); }));
  bw::SavedPage far_page = second_root;
  // Unlike the appended page, this one would leave a wide gap between the file's end and itself.
  far_page.page_number = 1000;
  out.Put("page-far-out", log([&](bw::SaveLogBuilder& b) { b.Page(far_page).End(); }));
  bw::SavedPage negative_page = second_root;
  negative_page.page_number = -3;
  out.Put("page-negative", log([&](bw::SaveLogBuilder& b) { b.Page(negative_page).End(); }));
  bw::SavedHeader root_out = index;
  root_out.root = records + 5;
  out.Put("root-outside", log([&](bw::SaveLogBuilder& b) { b.Header(root_out).End(); }));
  bw::SavedHeader index_link = index;
  // Names the live root as the first free page, so following the link would touch a page that is
  // in use.
  index_link.first_free = first.root;
  index_link.free_count = 1;
  index_link.chain_link = 0;
  out.Put("index-link", log([&](bw::SaveLogBuilder& b) { b.Header(index_link).End(); }));
  bw::SavedHeader page_size = index;
  page_size.size = second.page_size;
  out.Put("page-size-changed", log([&](bw::SaveLogBuilder& b) { b.Header(page_size).End(); }));

  bw::SavedPage full = second_root;
  full.items.clear();
  // Fills a page to its limit of 62. The letters wrap after Z25 to A26, so the keys are not in
  // ascending order; with every child zero the page has the form of a leaf.
  for (int i = 0; i < 62; ++i) {
    full.items.push_back(
        {i + 1, 0, std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i)});
  }
  full.leftmost_child = 0;
  out.Put("page-of-62", log([&](bw::SaveLogBuilder& b) { b.Page(full).End(); }));
}

// ---- The configuration target: MAKEWILD.DAT ------------------------------------------------

void ConfigSeeds(SeedWriter& out) {
  auto config = [&](const std::string& name, const std::string& dir, std::size_t size = 805) {
    bw::Config c;
    c.database_dir = dir;
    c.file_size = size;
    out.Put(name, bw::BuildMakewild(c));
  };
  config("current-dir", "");
  config("drive-dir", "C:\\WC30\\");
  config("no-backslash", "C:\\WC30");
  config("lower-case", "c:wc30\\");
  config("second-drive", "D:\\BULL\\");
  config("empty-drive", "E:\\");
  config("unset-drive", "Q:\\");
  config("host-path", "/srv/bbs/");
  config("relative", "WC30/Bull/");
  config("link", "C:\\LINK\\");
  config("dangling", "C:\\DANGLING\\");
  config("blank-and-split", "C:\\A B;C.D;E");
  config("dot-in-folder", "C:\\WC30.OLD\\");
  // The hex escape stops at R only because R is no hex digit; a letter from A to F there would
  // become part of it. In code page 437 the byte 0x84 is a small a with two dots.
  config("cp437", "C:\\M\x84RZ.X;Y");
  config("parent", "C:\\..\\");
  // The length is given because a plain C string would end at the NUL; all eight characters, the
  // NUL included, reach the configuration.
  config("nul-inside", std::string("C:\\WC\0X\\", 8));
  config("full-length", "C:\\" + std::string(213, 'A'));
  config("whole-record", "C:\\WC30\\", 5379);
  config("longer-file", "C:\\WC30\\", 6000);
  config("short-file", "C:\\WC30\\", 200);
  bw::Config longest;
  longest.database_dir = std::string(216, 'B');
  longest.file_size = 805;
  Bytes length_255 = bw::BuildMakewild(longest);
  // Offset 163 is the length byte of the directory, which holds 216 characters here, so the claim
  // of 255 runs into the bytes after it.
  bw::SetByte(length_255, 163, 255);
  out.Put("length-255", length_255);
  bw::Config fields;
  fields.database_dir = "X\\";
  fields.network_type = 2;
  fields.save_file_selector = 2;
  fields.node_number = 250;
  fields.user_rec_extra_count = 25;
  fields.file_size = 805;
  out.Put("fields", bw::BuildMakewild(fields));
}

// ---- The work-file target: JOINBUL3.DAT ----------------------------------------------------

Bytes WorkFile(const std::vector<std::string>& dates) {
  Bytes bytes;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // The index goes into the name and the detail, so records with equal dates can still be told
    // apart and their order after a sort can be seen.
    newcomer::NewcomerEntry entry{"USER " + std::to_string(i), "Detail " + std::to_string(i),
                                  dates[i]};
    const newcomer::EntryRecord record = newcomer::EncodeNewcomerEntry(entry);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

void WorkFileSeeds(SeedWriter& out) {
  out.Put("empty", {});
  out.Put("one", WorkFile({"03/05/91"}));
  out.Put("three-days", WorkFile({"05/02/94", "05/01/94", "05/03/94"}));
  out.Put("same-day-2", WorkFile({"05/02/94", "05/02/94"}));
  out.Put("same-day-5", WorkFile({"01/01/91", "01/01/91", "01/01/91", "01/01/91", "01/01/91"}));
  out.Put("keys-53535", WorkFile({"05/05/95", "03/03/93", "05/05/95", "03/03/93", "05/05/95"}));
  out.Put("centuries", WorkFile({"12/31/99", "01/15/03", "01/10/00", "12/05/99"}));
  // None is a proper date: month 13, all zeros, letters, digits without padding, nothing at all,
  // and a 30th of February.
  out.Put("no-dates", WorkFile({"13/45/99", "00/00/00", "ab/cd/ef", "3/1/91", "", "02/30/92"}));
  Bytes partial = WorkFile({"05/02/94", "05/01/94"});
  // Two records of 78 bytes and 22 more make 178, so the file ends inside a third record.
  partial.resize(partial.size() + 22, 'x');
  out.Put("partial-record", partial);
  Bytes long_fields = WorkFile({"05/02/94", "05/01/94"});
  // Each field is a length byte and its text, at 0, 38 and 69 in a 78-byte record, leaving room
  // for 37, 30 and 8 characters. The lengths 200, 255 and 9 all claim more; the last line does the
  // same to the second record's date.
  long_fields[0] = 200;
  long_fields[38] = 255;
  long_fields[69] = 9;
  long_fields[78 + 69] = 255;
  out.Put("long-length-bytes", long_fields);
  std::vector<std::string> many;
  std::uint32_t x = 12345;
  for (int i = 0; i < 40; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the fixed start gives the same forty
    // dates on every platform. The fields are taken from bit 8 upwards because the low bits of
    // such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    const unsigned month = 1 + (x >> 8) % 12;
    // Stopping at 28 keeps the day valid in every month, February included.
    const unsigned day = 1 + (x >> 16) % 28;
    const unsigned year = (x >> 24) % 100;
    // Eight characters and the terminator; month, day and year never exceed two digits, so nothing
    // is cut off.
    char text[9];
    std::snprintf(text, sizeof text, "%02u/%02u/%02u", month, day, year);
    many.emplace_back(text);
  }
  out.Put("forty", WorkFile(many));
}

}  // namespace
}  // namespace joinbul3::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using joinbul3::fuzz::SeedWriter;
  const std::filesystem::path root = argv[1];
  // The directory is made here, before any seed is written. The same target names appear again in
  // the summary line below and have to be kept in step by hand.
  SeedWriter walk(root, "isam_walk");
  joinbul3::fuzz::WalkSeeds(walk);
  SeedWriter replay(root, "save_replay");
  joinbul3::fuzz::ReplaySeeds(replay);
  SeedWriter config(root, "config_paths");
  joinbul3::fuzz::ConfigSeeds(config);
  SeedWriter work(root, "work_file_sort");
  joinbul3::fuzz::WorkFileSeeds(work);
  std::printf("seeds: isam_walk %d, save_replay %d, config_paths %d, work_file_sort %d\n",
              walk.count(), replay.count(), config.count(), work.count());
  return 0;
}
