// The real program on damaged boards, one class of damage a row: every header field, record and
// length of ALLUSERS.DAT, every part of the tree in ALLUSERS.IX, every kind of entry and every
// bound of the log in ALLUSERS.DIA, and MAKEWILD.DAT short or out of range. Each row ends in its
// documented way: the exit status, the one line on standard error, ERROR.LOG to the byte, the
// database files as they were but for what the run documents changing (bytes 16 to 20 at the
// close, what a replayed log names, the save file removed), the previous bulletins kept or the
// right ones published, nothing of the run left behind, and a peak resident set under 8 MB
// whatever the files claim.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "e2e/board_fixture.h"
#include "e2e/run_binary.h"
#include "isam/index_format.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Damages a sound board in one way per row and runs the real binary on it. A Scene holds the files
// to write and the changes the run may make to them; a WayOut holds the exit status and the texts
// expected. The test builds one sound Scene, and DamagedFiles::Check copies it for each row,
// applies the damage, writes the files, runs the program and compares everything left in the
// directory. The helpers in between build expected messages and save file logs, so that a row
// states only what is special about it.
const std::string kOldBbs = "the old .BBS\r\n";
const std::string kOldScr = "the old .SCR\r\n";
const std::string kLeftAlone = "; the bulletins were left as they were\n";
// In KiB, the unit of the figure it is compared with; the peak has to stay strictly below it.
constexpr long kPeakRssLimitKb = 8 * 1024;
// The sanitizers' shadow memory and quarantine dwarf the program's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// The sound board: 30 users named User 1000 to User 1029, every third of them new in March 1991,
// each on a day of its own; index 1 holds three items a page, so the tree has three levels.
constexpr int kUsers = 30;
// The length of a user record without extra fields. The data file is divided into slots of this
// length, and slot 0 holds the header, so 30 users take 31 slots.
constexpr int kRecordLength = 870;

bw::Database SoundDatabase() {
  bw::Database database;
  for (int i = 0; i < kUsers; ++i) {
    bw::User user;
    user.name = "User " + std::to_string(1000 + i);
    user.detail = "Town " + std::to_string(i);
    // For every third user, i / 3 runs from 0 to 9. As 7 and 10 have no common factor, times 7
    // modulo 10 gives each of 0 to 9 once: user 3 gets 7 (8 March), user 6 gets 4 (5 March). Date
    // order is therefore unambiguous and differs from name order, so a listing left in index order
    // would be noticed.
    user.join_date = static_cast<std::uint16_t>(i % 3 == 0 ? 33296 + (i / 3 * 7) % 10 : 33000);
    database.users.push_back(user);
  }
  // Two levels of three items a page hold at most 3 + 4 x 3 = 15 keys, too few for 30, so the tree
  // needs a third.
  database.indexes[0].items_per_page = 3;
  return database;
}

// The new users of the sound board in date order, as the type 2 bulletin lists them.
std::vector<Listed> NewUsersByDate() {
  // Repeats the day formula of SoundDatabase, so the two must be changed together. Sorted, the
  // list starts with users 1000, 1009, 1018 and 1027, for 1 to 4 March. Comparing the day alone is
  // enough, since no two of these users share one.
  std::vector<std::pair<int, Listed>> by_day;
  for (int i = 0; i < kUsers; i += 3) {
    const int day = 1 + (i / 3 * 7) % 10;
    by_day.push_back({day,
                      {"User " + std::to_string(1000 + i), "Town " + std::to_string(i),
                       std::string("03/") + (day < 10 ? "0" : "") + std::to_string(day) + "/91"}});
  }
  std::sort(by_day.begin(), by_day.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Listed> listed;
  for (const auto& entry : by_day) listed.push_back(entry.second);
  return listed;
}

// What a row writes into the board directory, and what it expects the run to leave of it.
struct Scene {
  std::optional<Bytes> makewild;  // empty: no MAKEWILD.DAT
  // Takes precedence over makewild in Check. A row that sets it also clears makewild, or the
  // comparison after the run would try to read the directory as a file.
  bool makewild_is_directory = false;
  bw::DatabaseImage image;  // ALLUSERS.DAT, and ALLUSERS.IX unless ix_missing
  bool ix_missing = false;
  std::optional<Bytes> dia;            // ALLUSERS.DIA
  std::optional<std::uint64_t> grown;  // the save file made this long (sparse) after writing
  // Where the run changes the files: their bytes afterwards.
  std::optional<Bytes> dat_after;
  // Left unset, as dat_after may be, it means that the file must come out with exactly the bytes
  // written before the run.
  std::optional<Bytes> ix_after;
  // Needs dia to be set as well, because Check takes the name out of the list of files written.
  bool dia_removed = false;
  // A run that completes lists these (default: the sound board's new users by date).
  std::optional<std::vector<Listed>> listed;
};

// The documented way out of a run.
struct WayOut {
  int exit_status = 0;
  std::string errors;     // the whole of standard error; "<dir>" stands for the board's directory
  std::string error_log;  // the whole of ERROR.LOG; "" when the run writes none
};

// The defaults are the expectation: status 0, nothing on standard error and no ERROR.LOG.
WayOut Completes() { return {}; }

// The database as the line names it, with the file of it that failed.
const std::string kDatabase = "ALLUSERS (<dir>/ALLUSERS.DAT)";
const std::string kIndexOf = "ALLUSERS (<dir>/ALLUSERS.IX)";
const std::string kSaveFileOf = "ALLUSERS (<dir>/ALLUSERS.DIA)";

// The same code has to appear in the line and in ERROR.LOG. The line gets its end from kLeftAlone,
// a bare line feed, while the log entry ends in a carriage return and a line feed.
WayOut CannotOpen(int code, const std::string& reason, const std::string& place = kDatabase) {
  const std::string c = std::to_string(code);
  return {2, "joinbul3: cannot open the user database " + place + ": " + reason + " (code " +
                 c + ")" + kLeftAlone,
          "Unable to open user database  IsamError = " + c + "\r\n"};
}

// Names the index file unless told otherwise, as the scan walks the index. The row with a key
// count of 0 passes the data file, whose header is at fault there.
WayOut CannotReadToTheEnd(int code, const std::string& reason,
                          const std::string& place = kIndexOf) {
  const std::string c = std::to_string(code);
  return {2, "joinbul3: cannot read the user database " + place + " to its end: " + reason +
                 " (code " + c + ")" + kLeftAlone,
          "Unable to read user database  IsamError = " + c + "\r\n"};
}

// Unreadable records do not stop the scan, so the count covers the whole of it. The run still ends
// with status 2 and publishes nothing, even if only one user was lost.
WayOut Skipped(int count, int code, const std::string& reason) {
  const std::string n = std::to_string(count);
  const std::string c = std::to_string(code);
  return {2, "joinbul3: " + n + " user records of " + kDatabase + " could not be read: " +
                 reason + " (code " + c + ")" + kLeftAlone,
          "Unreadable user records skipped: " + n + "  IsamError = " + c + "\r\n"};
}

// Takes texts, as the expected length is printed with its sum. The sum is kept in 16 bits: for
// 65535 extra fields, 870 + 4 x 65535 = 263010, and less 4 x 65536 that leaves 866. The length
// found in the file is printed in full, so 870 + 65536 appears as 66406 and does not pass for 870.
WayOut LengthMismatch(const std::string& length, const std::string& expected) {
  return {2, "joinbul3: the user database " + kDatabase + " holds records of " + length +
                 " bytes, not the " + expected + " that MAKEWILD.DAT gives (code 888)" + kLeftAlone,
          "User record size mismatch  IsamError = 888\r\n"};
}

// For settings that rule out a run before the user database is at issue: status 4, and no
// ERROR.LOG.
WayOut Unusable(const std::string& what) { return {4, "joinbul3: " + what + kLeftAlone, ""}; }

WayOut NoNetwork(int type, int node) {
  return Unusable("the database layer cannot start with network type " + std::to_string(type) +
                  " and node number " + std::to_string(node) +
                  " from MAKEWILD.DAT: the network type or node number cannot be used (code 10310)");
}

// The reasons the program gives for the database layer's codes.
const std::string kCutOff = "a file is shorter than its contents say (damaged or cut off)";
const std::string kIndexDamaged = "the index is damaged";
const std::string kLogDamaged = "the save file's log of an interrupted update is damaged";
// Goes with two codes: 10121 for a size that belongs to no key length at all, and 10120 for one
// that does, but to a length out of range.
const std::string kNoPageSize = "the index file's page size fits no key length";

struct DamageCase {
  const char* what;
  // Works on a copy of the sound scene. It may also set what the run is expected to leave, such as
  // dat_after or listed.
  std::function<void(Scene&)> damage;
  WayOut way_out;
};

// Reads four bytes, lowest first. They are widened to unsigned before the shift, so a high top
// byte does not overflow a signed number, and at() throws if the offset lies outside the file.
std::int32_t LoadI32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.at(at)) |
                                   static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
                                   static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
                                   static_cast<std::uint32_t>(bytes.at(at + 3)) << 24);
}

std::string Replaced(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// The file is `prefix` followed by zeros up to `size` bytes, read in pieces.
bool HoldsPrefixThenZeros(const fs::path& path, const Bytes& prefix, std::uint64_t size) {
  // A wrong length is settled without reading anything.
  if (fs::file_size(path) != size) return false;
  std::ifstream in(path, std::ios::binary);
  // One MiB at a time, so that a file of more than 64 MiB is never held in memory as a whole.
  std::vector<char> piece(1 << 20);
  std::uint64_t at = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets the stream's failure state, but the bytes it
    // did deliver are still compared before the loop tests the stream again.
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i, ++at) {
      const auto expected = at < prefix.size() ? prefix[at] : 0;
      if (static_cast<std::uint8_t>(piece[i]) != expected) return false;
    }
  }
  // Reading can also end early through an error; then fewer bytes were compared than the file
  // should have.
  return at == size;
}

class DamagedFiles : public ::testing::Test {
 protected:
  void Check(const DamageCase& c, const Scene& sound) {
    SCOPED_TRACE(c.what);
    // The rows share one sound scene, so the damage has to go into a copy.
    Scene scene = sound;
    c.damage(scene);
    ScopedTempDir dir;
    const fs::path& d = dir.path();
    WriteFileBytes(d / "BULL1.BBS", kOldBbs);
    WriteFileBytes(d / "BULL1.SCR", kOldScr);
    if (scene.makewild_is_directory) {
      fs::create_directory(d / "MAKEWILD.DAT");
    } else if (scene.makewild) {
      bw::WriteFile(d / "MAKEWILD.DAT", *scene.makewild);
    }
    bw::WriteFile(d / "ALLUSERS.DAT", scene.image.dat);
    if (!scene.ix_missing) bw::WriteFile(d / "ALLUSERS.IX", scene.image.ix);
    if (scene.dia) {
      bw::WriteFile(d / "ALLUSERS.DIA", *scene.dia);
      // Lengthened only after its real bytes are written, so the rest reads as zeros and takes no
      // room in the test's memory.
      if (scene.grown) fs::resize_file(d / "ALLUSERS.DIA", *scene.grown);
    }
    // Taken when the input files are in place and before the program starts. It is then adjusted
    // for ERROR.LOG and a removed save file, which are the only changes to the set of files that a
    // row may expect.
    std::vector<std::string> expected_files = ListFiles(d);

    RunOptions options = At("1991-03-15 10:00:00");
    options.own_peak_memory = kMeasuresMemory;
    const RunResult r = RunJoinbul3(d, {"2", "BULL1"}, options);

    const WayOut& way = c.way_out;
    EXPECT_EQ(r.exit_code, way.exit_status) << r.errors;
    // The whole text is compared and not just its start, so a completed run must print nothing
    // here and a failed one nothing besides its line.
    EXPECT_EQ(r.errors, Replaced(way.errors, d.string()));
    if (kMeasuresMemory) {
      EXPECT_LT(r.peak_rss_kb, kPeakRssLimitKb) << "peak resident set in KiB";
    }
    if (way.error_log.empty()) {
      EXPECT_FALSE(fs::exists(d / "ERROR.LOG"));
    } else {
      EXPECT_EQ(ReadFileBytes(d / "ERROR.LOG"), way.error_log);
      expected_files.push_back("ERROR.LOG");
    }

    // The database: as written, but for what the run documents changing.
    EXPECT_TRUE(bw::ReadFile(d / "ALLUSERS.DAT") == scene.dat_after.value_or(scene.image.dat))
        << "ALLUSERS.DAT changed";
    if (!scene.ix_missing) {
      EXPECT_TRUE(bw::ReadFile(d / "ALLUSERS.IX") == scene.ix_after.value_or(scene.image.ix))
          << "ALLUSERS.IX changed";
    }
    if (scene.dia_removed) {
      EXPECT_FALSE(fs::exists(d / "ALLUSERS.DIA"));
      // The name is certain to be found, since a row that expects the removal has also supplied
      // the file.
      expected_files.erase(
          std::find(expected_files.begin(), expected_files.end(), "ALLUSERS.DIA"));
    } else if (scene.dia && scene.grown) {
      // Comparing in pieces matters here, because this file can be larger than anything else in
      // the test.
      EXPECT_TRUE(HoldsPrefixThenZeros(d / "ALLUSERS.DIA", *scene.dia, *scene.grown))
          << "ALLUSERS.DIA changed";
    } else if (scene.dia) {
      EXPECT_TRUE(bw::ReadFile(d / "ALLUSERS.DIA") == *scene.dia) << "ALLUSERS.DIA changed";
    }
    if (scene.makewild) {
      EXPECT_TRUE(bw::ReadFile(d / "MAKEWILD.DAT") == *scene.makewild) << "MAKEWILD.DAT changed";
    }

    // The bulletins: the previous pair, or the right new one.
    if (way.exit_status == 0) {
      // The total printed in the bulletins is taken from the list itself, so a row with its own
      // list needs no separate count.
      const std::vector<Listed> listed = scene.listed.value_or(NewUsersByDate());
      const int count = static_cast<int>(listed.size());
      EXPECT_EQ(ReadFileBytes(d / "BULL1.BBS"), ExpectedBbs(2, "3/01/91", listed, count));
      EXPECT_EQ(MaskNameColours(ReadFileBytes(d / "BULL1.SCR")),
                ExpectedScrPattern(2, "3/01/91", listed, count));
    } else {
      EXPECT_EQ(ReadFileBytes(d / "BULL1.BBS"), kOldBbs);
      EXPECT_EQ(ReadFileBytes(d / "BULL1.SCR"), kOldScr);
    }
    // Nothing of the run is left: no work file, sorted file, spill file or temporary bulletin.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(ListFiles(d), expected_files);
  }
};

TEST_F(DamagedFiles, EachClassOfDamageEndsInItsDocumentedWay) {
  Scene sound;
  sound.makewild = bw::BuildMakewild(bw::Config{});
  sound.image = bw::BuildDatabase(SoundDatabase());
  // Offsets are worked out from this undamaged image and then applied to a row's copy of it. That
  // holds as long as the copy has the same layout; rows that rebuild the database use no offsets
  // from here.
  const bw::DatabaseImage& image = sound.image;
  const bw::IndexLayout& layout = image.indexes[0];
  // The rows need a root, an inner page and a leaf that are three different pages, so with any
  // other depth they would not test what they say.
  ASSERT_EQ(layout.depth, 3);
  const std::int32_t root = layout.root;
  const std::int32_t records = bw::IndexPageRecordCount(image);
  // 0 can stand for not found, because page 0 is the record with the index headers and never part
  // of a tree.
  std::int32_t inner = 0, first_leaf = 0, last_leaf = 0;
  for (const bw::TreePage& page : layout.pages) {
    if (page.level == 2 && inner == 0) inner = page.number;
    if (page.level == layout.depth) {
      if (first_leaf == 0) first_leaf = page.number;
      last_leaf = page.number;
    }
  }
  const auto page_at = [&image](std::int32_t page) { return bw::IndexPageOffset(image, 1, page); };
  // After a 2-byte item count and a 4-byte leftmost child. Within an item, the record number is at
  // 0, the right child at 4, the key's length byte at 8 and the key itself at 9.
  const std::size_t item1 = 6;  // the first item of a page
  // The key's full room plus the 9 bytes in front of it, whatever the length of the key stored.
  const std::size_t item_size = static_cast<std::size_t>(layout.key_length) + 9;
  const std::size_t data_size = image.dat.size();

  // Saved entries as an interrupted update writes them.
  bw::SavedHeader data_header;  // the data header as built
  // File 0 is the data file and the indexes count from 1. The header agrees with the file as
  // built, so replaying it changes nothing; a row then alters just the fields it is about.
  data_header.file = 0;
  // The header's own slot is counted too: 30 + 1 = 31, numbered 0 to 30.
  data_header.slot_count = kUsers + 1;
  data_header.size = kRecordLength;
  data_header.key_count = 1;
  bw::SavedHeader index_header;  // index 1's header as built
  index_header.file = 1;
  index_header.size = layout.page_size;
  index_header.root = root;
  // Taken from the sound image. Replaying it over an undamaged file puts back the same bytes, and
  // over a damaged one it repairs the page.
  const bw::SavedPage last_page = bw::SavedPageFromImage(image, 1, last_leaf);
  // Builds the bytes of a log from the entries the caller adds. With end set to false the end word
  // is missing, which is how an update that broke off while writing its log looks.
  const auto log = [](std::function<void(bw::SaveLogBuilder&)> entries, bool end = true) {
    bw::SaveLogBuilder builder;
    entries(builder);
    if (end) builder.End();
    return builder.bytes();
  };
  // Logs the sound data header with one change made to it. As the rest agrees with the file, a
  // refusal can be put down to that change. The two helpers below do the same for the index header
  // and for a page.
  const auto with_data = [&](std::function<void(bw::SavedHeader&)> change) {
    bw::SavedHeader h = data_header;
    change(h);
    return log([h](bw::SaveLogBuilder& b) { b.Header(h); });
  };
  const auto with_index = [&](std::function<void(bw::SavedHeader&)> change) {
    bw::SavedHeader h = index_header;
    change(h);
    return log([h](bw::SaveLogBuilder& b) { b.Header(h); });
  };
  const auto with_page = [&](std::function<void(bw::SavedPage&)> change) {
    bw::SavedPage p = last_page;
    change(p);
    return log([p](bw::SaveLogBuilder& b) { b.Page(p); });
  };
  // A save file the run refuses: the log stays for a station to look at, nothing is written.
  const auto refused = [](Bytes dia) { return [dia](Scene& s) { s.dia = dia; }; };
  // A save file the run takes in and then removes, the database unchanged.
  const auto removed = [](Bytes dia) {
    return [dia](Scene& s) {
      s.dia = dia;
      s.dia_removed = true;
    };
  };
  // Changes the configuration alone. The database keeps its 870-byte records, so a changed field
  // count shows up as a mismatch.
  const auto config = [](std::function<void(bw::Config&)> change) {
    return [change](Scene& s) {
      bw::Config c;
      change(c);
      s.makewild = bw::BuildMakewild(c);
    };
  };
  // Builds a whole new database from the changed description. Its index is consistent in itself,
  // unlike one that was patched byte by byte.
  const auto rebuilt = [](std::function<void(bw::Database&)> change) {
    return [change](Scene& s) {
      bw::Database database = SoundDatabase();
      change(database);
      s.image = bw::BuildDatabase(database);
    };
  };

  // Every row ends in its own WayOut. Codes in the messages tell the layers of checking apart: a
  // header fault is found on opening, before any entry is read, whereas a fault in a page shows
  // only when the scan gets there.
  const DamageCase kCases[] = {
      // ---- ALLUSERS.DAT: header fields, records, length.
      {"ALLUSERS.DAT empty", [](Scene& s) { bw::Truncate(s.image.dat, 0); },
       CannotOpen(10070, kCutOff)},
      {"ALLUSERS.DAT cut inside its header", [](Scene& s) { bw::Truncate(s.image.dat, 20); },
       CannotOpen(10070, kCutOff)},
      {"save flag 1", [](Scene& s) { bw::SetByte(s.image.dat, 20, 1); },
       CannotOpen(10010, "the data file was left inconsistent (its header's save flag is set)")},
      {"save flag 0x80", [](Scene& s) { bw::SetByte(s.image.dat, 20, 0x80); },
       CannotOpen(10010, "the data file was left inconsistent (its header's save flag is set)")},
      {"key count 101", [](Scene& s) { bw::SetByte(s.image.dat, 16, 101); },
       CannotOpen(10060, "the data file's header gives a key count outside 0 to 100")},
      {"key count -1", [](Scene& s) { bw::SetByte(s.image.dat, 16, 0xFF); },
       CannotOpen(10060, "the data file's header gives a key count outside 0 to 100")},
      {"key count 0: no index to walk", [](Scene& s) { bw::SetByte(s.image.dat, 16, 0); },
       CannotReadToTheEnd(10164, "the database has no index 1 (its header gives no keys)",
                          kDatabase)},
      {"record length 0", [](Scene& s) { bw::SetI32(s.image.dat, 12, 0); },
       LengthMismatch("0", "870 (870 + 4 x 0)")},
      {"record length -870", [](Scene& s) { bw::SetI32(s.image.dat, 12, -870); },
       LengthMismatch("-870", "870 (870 + 4 x 0)")},
      {"record length 870 + 65536, whose low 16 bits match",
       [](Scene& s) { bw::SetI32(s.image.dat, 12, 870 + 65536); }, LengthMismatch("66406", "870 (870 + 4 x 0)")},
      {"record length 2^31 - 1", [](Scene& s) { bw::SetI32(s.image.dat, 12, INT32_MAX); },
       LengthMismatch("2147483647", "870 (870 + 4 x 0)")},
      {"junk in header bytes 17 to 19, settled at the close",
       [](Scene& s) {
         // Copied before the junk goes in, because the run is expected to put the old bytes back
         // when it closes the file. Byte 16, the key count, is not touched, as another value there
         // would end the run.
         s.dat_after = s.image.dat;
         for (std::size_t at = 17; at < 20; ++at) bw::SetByte(s.image.dat, at, 0xA5);
       },
       Completes()},
      {"junk in the free-chain fields, which reading never follows",
       [](Scene& s) {
         // The first free slot, the number of free slots and the slot count. No dat_after is set,
         // so the run has to complete and also leave these odd values as they are.
         bw::SetI32(s.image.dat, 0, -5);
         bw::SetI32(s.image.dat, 4, INT32_MAX);
         bw::SetI32(s.image.dat, 8, -1);
       },
       Completes()},
      {"the last record cut short",
       [data_size](Scene& s) { bw::Truncate(s.image.dat, data_size - 100); },
       Skipped(1, 10070, kCutOff)},
      {"cut to the header's slot", [](Scene& s) { bw::Truncate(s.image.dat, kRecordLength); },
       Skipped(kUsers, 10070, kCutOff)},
      {"cut to the header", [](Scene& s) { bw::Truncate(s.image.dat, 21); },
       Skipped(kUsers, 10070, kCutOff)},
      {"a partial slot after the last record",
       [data_size](Scene& s) {
         // Truncate also lengthens. The 100 extra bytes are less than one slot of 870 and no index
         // entry names them, so they belong to no user.
         bw::Truncate(s.image.dat, data_size + 100);
         std::fill(s.image.dat.end() - 100, s.image.dat.end(), 0xEE);
       },
       Completes()},
      {"a Detail longer than the listing's 30 characters",
       [](Scene& s) {
         bw::Database database = SoundDatabase();
         // User 3 is among the new ones, so the text reaches the bulletin. Its first 30 characters
         // end with the word "the" after "on".
         database.users[3].detail = "Town 3, by the old mill on the hill road";
         s.image = bw::BuildDatabase(database);
         std::vector<Listed> listed = NewUsersByDate();
         for (Listed& user : listed) {
           if (user.name == "User 1003") user.detail = "Town 3, by the old mill on the";
         }
         s.listed = listed;
       },
       Completes()},
      {"JoinDate 65535, 6 June 2079, whose two-digit year sorts as 1979",
       [](Scene& s) {
         bw::Database database = SoundDatabase();
         // User 27 is normally fourth in the list, with 4 March. The new date still counts as new,
         // but 79 sorts before 91, so the expected list has this user in front.
         database.users[27].join_date = 65535;
         s.image = bw::BuildDatabase(database);
         std::vector<Listed> listed = NewUsersByDate();
         const auto moved = std::find_if(listed.begin(), listed.end(), [](const Listed& user) {
           return user.name == "User 1027";
         });
         // Copied out first, as erasing the entry makes the iterator invalid.
         Listed user = *moved;
         user.date = "06/06/79";
         listed.erase(moved);
         listed.insert(listed.begin(), user);
         s.listed = listed;
       },
       Completes()},
      {"an index entry names a negative record",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(first_leaf) + item1, -1); },
       Skipped(1, 10070, kCutOff)},
      {"an index entry names a record beyond the file",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(first_leaf) + item1, 1000); },
       Skipped(1, 10070, kCutOff)},

      // ---- ALLUSERS.IX: header, pages, children, keys, counts, depth, cycles, sharing.
      {"ALLUSERS.IX missing", [](Scene& s) { s.ix_missing = true; },
       CannotOpen(10010, "the index file cannot be opened: no such file", kIndexOf)},
      {"ALLUSERS.IX empty", [](Scene& s) { bw::Truncate(s.image.ix, 0); },
       CannotOpen(10070, kCutOff, kIndexOf)},
      {"index header cut short", [](Scene& s) { bw::Truncate(s.image.ix, 20); },
       CannotOpen(10070, kCutOff, kIndexOf)},
      {"page size 625", [](Scene& s) { bw::SetI32(s.image.ix, 12, 625); },
       CannotOpen(10121, kNoPageSize, kIndexOf)},
      {"page size -1", [](Scene& s) { bw::SetI32(s.image.ix, 12, -1); },
       CannotOpen(10121, kNoPageSize, kIndexOf)},
      {"page size of key length 0", [](Scene& s) { bw::SetI32(s.image.ix, 12, 564); },
       CannotOpen(10120, kNoPageSize, kIndexOf)},
      {"page size of key length 31", [](Scene& s) { bw::SetI32(s.image.ix, 12, 2486); },
       CannotOpen(10120, kNoPageSize, kIndexOf)},
      {"page size of key length 1000",
       [](Scene& s) { bw::SetI32(s.image.ix, 12, 6 + 62 * (1000 + 9)); },
       CannotOpen(10120, kNoPageSize, kIndexOf)},
      {"the second index's header cut short",
       [](Scene& s) {
         bw::Database database = SoundDatabase();
         // With two indexes, the second header lies one page size into the file. The cut leaves 10
         // bytes of it, while the first header stays whole, so the check has to cover each index
         // and not just the one that is scanned.
         database.indexes.push_back(bw::Index{});
         s.image = bw::BuildDatabase(database);
         bw::Truncate(s.image.ix, static_cast<std::size_t>(s.image.indexes[0].page_size) + 10);
       },
       CannotOpen(10070, kCutOff, kIndexOf)},
      {"negative root", [](Scene& s) { bw::SetI32(s.image.ix, 16, -3); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"root beyond the file", [records](Scene& s) { bw::SetI32(s.image.ix, 16, records + 5); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"root claims 63 items", [&](Scene& s) { bw::SetU16(s.image.ix, page_at(root), 63); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"root claims 65535 items", [&](Scene& s) { bw::SetU16(s.image.ix, page_at(root), 0xFFFF); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"the last leaf claims 63 items, met in mid-scan",
       [&](Scene& s) { bw::SetU16(s.image.ix, page_at(last_leaf), 63); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"the root is its own leftmost child",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(root) + 2, root); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"a leaf leads back to the root",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(last_leaf) + 2, root); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"an inner page is its own child",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(inner) + 2, inner); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"negative leftmost child", [&](Scene& s) { bw::SetI32(s.image.ix, page_at(root) + 2, -1); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"negative right child",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(root) + item1 + 4, -7); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"a child at the page-record count",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(inner) + 2, records); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"a child far beyond the file",
       [&](Scene& s) { bw::SetI32(s.image.ix, page_at(inner) + item1 + 4, INT32_MAX); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"a key length byte above the key length",
       [&](Scene& s) { bw::SetByte(s.image.ix, page_at(last_leaf) + item1 + 8, 26); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"a key length byte of 255",
       [&](Scene& s) { bw::SetByte(s.image.ix, page_at(first_leaf) + item1 + 8, 255); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"two children of the root share a subtree",
       [&](Scene& s) {
         // The first item's right child now leads to the pages under the leftmost child again.
         // Every page number is valid and no path runs in a circle; what gives the damage away is
         // that the same keys come round a second time.
         const std::int32_t leftmost = LoadI32(s.image.ix, page_at(root) + 2);
         bw::SetI32(s.image.ix, page_at(root) + item1 + 4, leftmost);
       },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"two equal keys in an index without duplicates",
       [&](Scene& s) {
         // Starts at the first item's length byte, so item_size - 8 bytes are the length and the
         // key. The second item keeps its own record number and child, and only the keys become
         // equal.
         const std::size_t first = page_at(last_leaf) + item1 + 8;
         std::copy_n(s.image.ix.begin() + static_cast<std::ptrdiff_t>(first), item_size - 8,
                     s.image.ix.begin() + static_cast<std::ptrdiff_t>(first + item_size));
       },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"keys out of order in a leaf",
       [&](Scene& s) { bw::SetByte(s.image.ix, page_at(first_leaf) + item1 + 9, 0xFF); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"nine levels, one more than a path may have",
       rebuilt([](bw::Database& database) {
         // With one item a page the tree is binary, and 511 keys are 2^9 - 1, exactly nine full
         // levels; 255 would fit in eight.
         database.users.resize(511, database.users.back());
         for (std::size_t i = kUsers; i < database.users.size(); ++i) {
           // The added users start as copies of the last one. They need names of their own, since
           // this index takes no duplicates, and four digits throughout keep the names in numeric
           // order.
           database.users[i].name = "User " + std::to_string(1000 + i);
           database.users[i].join_date = 33000;
         }
         database.indexes[0].items_per_page = 1;
       }),
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"the last page cut short",
       [&](Scene& s) {
         // Ten bytes short of the end of the last page. The page number itself is in order, so the
         // code is the one for a file cut off and not the one for a damaged index.
         bw::Truncate(s.image.ix,
                      page_at(layout.pages.back().number) +
                          static_cast<std::size_t>(layout.page_size) - 10);
       },
       CannotReadToTheEnd(10070, kCutOff)},
      {"cut to its header record",
       [&](Scene& s) { bw::Truncate(s.image.ix, static_cast<std::size_t>(layout.page_size)); },
       CannotReadToTheEnd(10190, kIndexDamaged)},
      {"junk behind the keys and in unused item places, which reading ignores",
       rebuilt([](bw::Database& database) { database.indexes[0].junk_after_keys = true; }),
       Completes()},
      {"junk in the header fields reading does not interpret",
       [](Scene& s) {
         // Nothing is set in ix_after, so these values must also survive the run unchanged.
         bw::SetI32(s.image.ix, 0, -9);
         bw::SetI32(s.image.ix, 4, INT32_MAX);
         bw::SetI32(s.image.ix, 8, -1);
         bw::SetByte(s.image.ix, 21, 0xEE);
         bw::SetI32(s.image.ix, 22, 0x7EADBEEF);
       },
       Completes()},
      {"the duplicates flag on an index of unique keys",
       [](Scene& s) { bw::SetByte(s.image.ix, 20, 1); }, Completes()},

      // ---- ALLUSERS.DIA: every kind of entry, bounds, truncations, size. An unshared run
      // without save mode replays what needs replaying and removes the file.
      {"a new save file", removed(bw::BuildNewSaveFile()), Completes()},
      {"an empty save file", removed({}), Completes()},
      {"a consistent save file of 50 stations",
       removed(bw::BuildConsistentSaveFile(bw::ConsistentSaveFile{})), Completes()},
      {"an empty log", removed(log([](bw::SaveLogBuilder&) {})), Completes()},
      {"a log cut short is dropped unapplied",
       [&](Scene& s) {
         bw::SavedPage p = last_page;
         // The key would sort behind the others of its leaf. A run that completes with the usual
         // list therefore proves that the entry was not applied.
         p.items.front().key = "Zzz";  // applied, it would put the keys out of order
         s.dia = log([&](bw::SaveLogBuilder& b) { b.Page(p).Header(data_header); }, false);
         s.dia_removed = true;
       },
       Completes()},
      {"a log cut inside its end word is dropped unapplied",
       [&](Scene& s) {
         bw::SavedPage p = last_page;
         p.items.front().key = "Zzz";
         Bytes dia = log([p](bw::SaveLogBuilder& b) { b.Page(p); });
         // Takes one byte off the end word. Half an end word has to count as none.
         dia.pop_back();
         s.dia = dia;
         s.dia_removed = true;
       },
       Completes()},
      {"an interrupted update is replayed: a page and the data header",
       [&](Scene& s) {
         // Both copies are made before the damage below, as the replay should bring the files back
         // to exactly this state.
         s.ix_after = s.image.ix;
         s.dat_after = s.image.dat;
         // A page has room for 62 items, so a run that skipped the replay would fail on this page
         // as damaged.
         bw::SetU16(s.image.ix, page_at(last_leaf), 63);  // what the update left half done
         bw::SetI32(s.image.dat, 8, 77);
         s.dia = log([&](bw::SaveLogBuilder& b) { b.Page(last_page).Header(data_header); });
         s.dia_removed = true;
       },
       Completes()},
      {"a replayed chain link in the slot just past the data file",
       [&](Scene& s) {
         bw::SavedHeader h = data_header;
         // Slots 0 to 30 exist, so 31 begins right at the end of the file. The header's slot count
         // goes up to 32 to take it in, and the link can be written without leaving a gap.
         h.first_free = kUsers + 1;
         h.free_count = 1;
         h.slot_count = kUsers + 2;
         h.chain_link = 0;
         s.dia = log([h](bw::SaveLogBuilder& b) { b.Header(h); });
         s.dia_removed = true;
         Bytes after = s.image.dat;
         bw::SetI32(after, 0, h.first_free);
         bw::SetI32(after, 4, h.free_count);
         bw::SetI32(after, 8, h.slot_count);
         // Only the 4-byte link is added and not a whole slot: the file grows from 31 x 870 =
         // 26970 bytes to 26974.
         after.resize(after.size() + 4, 0);  // the link, 0: the end of the chain
         s.dat_after = after;
       },
       Completes()},
      {"a log of 2 MiB, replayed in pieces",
       [&](Scene& s) {
         s.dia = log([&](bw::SaveLogBuilder& b) {
           // The entries are identical, so replaying them 30000 times gives the same page as once.
           // Together with the limit on peak memory, the size shows that the log is not expanded
           // into something much larger.
           for (int i = 0; i < 30000; ++i) b.Page(last_page);
         });
         // Makes sure that the log really has the size the row is named for, should the entry
         // format change.
         ASSERT_GT(s.dia->size(), 2u << 20);
         s.dia_removed = true;
       },
       Completes()},
      {"an unknown word", refused(log([](bw::SaveLogBuilder& b) { b.Word(1234); })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"word 0", refused(log([](bw::SaveLogBuilder& b) { b.Word(0); })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"word 63: more items than a page holds",
       refused(log([](bw::SaveLogBuilder& b) { b.Word(63); })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"word 999", refused(log([](bw::SaveLogBuilder& b) { b.Word(999); })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"an unknown word after sound entries",
       refused(log([&](bw::SaveLogBuilder& b) { b.Page(last_page).Word(3000); })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a damaged entry in a log cut short",
       refused(log([](bw::SaveLogBuilder& b) { b.Word(1234); }, false)),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved page 0, over the headers",
       refused(with_page([](bw::SavedPage& p) { p.page_number = 0; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved page of index 0",
       refused(with_page([](bw::SavedPage& p) { p.index_number = 0; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved page of index 2 in a set of one",
       refused(with_page([](bw::SavedPage& p) { p.index_number = 2; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved page beyond the page records and the logged pages",
       refused(with_page([records](bw::SavedPage& p) { p.page_number = records + 1; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved page 2^31 - 1",
       refused(with_page([](bw::SavedPage& p) { p.page_number = INT32_MAX; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved header of file 2",
       refused(with_index([](bw::SavedHeader& h) { h.file = 2; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved data header with another record length",
       refused(with_data([](bw::SavedHeader& h) { h.size = 874; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved data header with another key count",
       refused(with_data([](bw::SavedHeader& h) { h.key_count = 2; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved index header with another page size",
       refused(with_index([](bw::SavedHeader& h) {
         // The page size for keys of length 20. It is valid in itself, so only a comparison with
         // the index's own size can refuse it.
         h.size = static_cast<std::int32_t>(isam::PageSize(20));
       })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"the 71-byte log that grew a data file to 75 GB",
       refused(log([&](bw::SaveLogBuilder& b) {
         // The first header claims records of 2147483632 bytes. The second has the true length but
         // brings a chain link, whose place in the file depends on the record length. Check
         // expects ALLUSERS.DAT unchanged, so nothing may be written before the whole log has been
         // judged.
         bw::SavedHeader longer = data_header;
         longer.size = 0x7FFFFFF0;
         bw::SavedHeader linked = data_header;
         linked.first_free = 1;
         linked.slot_count = kUsers + 1;
         linked.chain_link = 0;
         b.Header(longer).Header(linked);
       })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a negative first free slot",
       refused(with_data([](bw::SavedHeader& h) { h.first_free = -1; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a negative free-slot count",
       refused(with_data([](bw::SavedHeader& h) { h.free_count = -1; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a negative slot count", refused(with_data([](bw::SavedHeader& h) { h.slot_count = -1; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a negative chain link",
       refused(with_data([](bw::SavedHeader& h) {
         // Slot 5 exists, which leaves the link's value as the reason to refuse.
         h.first_free = 5;
         h.chain_link = -1;
       })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a chain link beyond the slot count its header gives",
       refused(with_data([](bw::SavedHeader& h) {
         // Slot 32, while the header in the same entry still counts 31 slots.
         h.first_free = kUsers + 2;
         h.chain_link = 0;
       })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a chain link two slots past the data file",
       refused(with_data([](bw::SavedHeader& h) {
         // Here the header allows slot 32, but the file ends after slot 30. Writing the link would
         // leave slot 31 as a gap; the accepted row above stops one slot earlier.
         h.first_free = kUsers + 2;
         h.slot_count = kUsers + 3;
         h.chain_link = 0;
       })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a saved root beyond the index file",
       refused(with_index([records](bw::SavedHeader& h) { h.root = records; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a negative saved root", refused(with_index([](bw::SavedHeader& h) { h.root = -1; })),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"the consistent size with a state word of 1999",
       refused([] {
         // Built on the spot by a lambda that is called at once, because refused takes finished
         // bytes.
         bw::ConsistentSaveFile file;
         file.largest_node_count = 0;  // no network: the consistent size is 4 bytes
         file.state_word = 1999;
         return bw::BuildConsistentSaveFile(file);
       }()),
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},
      {"a save file above 64 MiB, refused unread",
       [](Scene& s) {
         s.dia = bw::SaveLogBuilder().Word(1).bytes();
         // One byte over the limit, 67108865 in all. The peak memory check would catch a run that
         // loaded the file before looking at its size.
         s.grown = (64ull << 20) + 1;
       },
       CannotOpen(10180, kLogDamaged, kSaveFileOf)},

      // ---- MAKEWILD.DAT: short, long, fields out of range.
      {"MAKEWILD.DAT missing: zeros", [](Scene& s) { s.makewild.reset(); }, Completes()},
      {"MAKEWILD.DAT of 100 bytes: zeros", [](Scene& s) { bw::Truncate(*s.makewild, 100); },
       Completes()},
      {"MAKEWILD.DAT ends before UserRecExtraCount",
       [](Scene& s) {
         bw::Config c;
         c.user_rec_extra_count = 25;
         s.makewild = bw::BuildMakewild(c);
         // The cut falls before the field, so the count of 25 is lost and read as 0. The database
         // really has 870 + 4 x 25 = 970 bytes a record, and the mismatch shows that zeros were
         // used.
         bw::Truncate(*s.makewild, 803);
         bw::Database database = SoundDatabase();
         database.user_rec_extra_count = 25;
         s.image = bw::BuildDatabase(database);
       },
       LengthMismatch("970", "870 (870 + 4 x 0)")},
      {"MAKEWILD.DAT of 6000 bytes",
       [](Scene& s) {
         // Lengthens the file, then fills everything from byte 5379 with junk. The run has to
         // ignore what follows the part it knows.
         bw::Truncate(*s.makewild, 6000);
         std::fill(s.makewild->begin() + 5379, s.makewild->end(), 0xEE);
       },
       Completes()},
      {"MAKEWILD.DAT is a directory",
       [](Scene& s) {
         s.makewild.reset();
         s.makewild_is_directory = true;
       },
       Unusable("cannot read the configuration MAKEWILD.DAT (<dir>/MAKEWILD.DAT): it is a "
                "directory, not a file")},
      {"node number 251", config([](bw::Config& c) { c.node_number = 251; }),
       Unusable("the node number 251 in MAKEWILD.DAT is above 250")},
      {"node number 255", config([](bw::Config& c) { c.node_number = 255; }),
       Unusable("the node number 255 in MAKEWILD.DAT is above 250")},
      {"network type 3", config([](bw::Config& c) { c.network_type = 3; }), NoNetwork(3, 0)},
      {"network type 255", config([](bw::Config& c) { c.network_type = 255; }),
       NoNetwork(255, 0)},
      {"network type 2 with node 51",
       config([](bw::Config& c) {
         c.network_type = 2;
         // Node 51 is within the configuration's limit of 250, so it gets past that check and is
         // turned down by the database layer, with another message.
         c.node_number = 51;
       }),
       NoNetwork(2, 51)},
      {"network type 1 with node 51",
       config([](bw::Config& c) {
         c.network_type = 1;
         c.node_number = 51;
       }),
       NoNetwork(1, 51)},
      {"UserRecExtraCount 1001, with records to match (4874 bytes)",
       [](Scene& s) {
         bw::Config c;
         // 870 + 4 x 1001 = 4874. The configuration and the database agree, so records far longer
         // than usual must work.
         c.user_rec_extra_count = 1001;
         s.makewild = bw::BuildMakewild(c);
         bw::Database database = SoundDatabase();
         database.user_rec_extra_count = 1001;
         s.image = bw::BuildDatabase(database);
       },
       Completes()},
      {"UserRecExtraCount 65535", config([](bw::Config& c) { c.user_rec_extra_count = 65535; }),
       LengthMismatch("870", "866 (870 + 4 x 65535, in 16 bits)")},
      {"DatabaseDir's length byte above its field's room",
       [](Scene& s) {
         // The length byte claims 255 characters. The fill that follows covers 216 bytes, more
         // than the 192 the name is cut to, so the name consists of that letter alone and ALLUSERS
         // no longer appears in it.
         bw::SetByte(*s.makewild, 163, 255);
         std::fill(s.makewild->begin() + 164, s.makewild->begin() + 380, 'A');
       },
       {2,
        // The name as the layer takes it: cut to 192 characters.
        "joinbul3: cannot open the user database " + std::string(192, 'A') + " (<dir>/" +
            std::string(64, 'A') + "): no such file (code 9903)" + kLeftAlone,
        "Unable to open user database  IsamError = 9903\r\n"}},
  };
  for (const DamageCase& c : kCases) Check(c, sound);
  // Guards against rows being lost from the table unnoticed; it is a lower bound, so adding rows
  // needs no change here.
  EXPECT_GE(std::size(kCases), 40u);
}

}  // namespace
}  // namespace joinbul3::testing
