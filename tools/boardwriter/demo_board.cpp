// The demo board and the generated benchmark boards. Both are deterministic: the same arguments
// give the same bytes.

#include "boardwriter/demo_board.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "boardwriter/data_file.h"
#include "boardwriter/index_builder.h"
#include "boardwriter/name_lists.h"
#include "util/text.h"

namespace joinbul3::boardwriter {
namespace {

constexpr int kDemoUsers = 300;
constexpr int kDemoNewUsers = 36;
constexpr int kOlderSpanDays = 8 * 365;  // earlier users joined within these days before the month

// A fixed 64-bit mixer (splitmix64): good spread for any index, no state.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

unsigned DaysInMonth(int year, unsigned month) {
  using namespace std::chrono;
  return static_cast<unsigned>(
      (year_month_day_last{std::chrono::year{year}, month_day_last{std::chrono::month{month}}})
          .day());
}

// Join date of a user who joined before the month that starts on day `month_start`.
std::uint16_t EarlierDate(std::uint16_t month_start, std::uint64_t hash) {
  const int back = 1 + static_cast<int>(hash % kOlderSpanDays);
  return static_cast<std::uint16_t>(std::max(0, month_start - back));
}

void CheckMonth(int year, unsigned month) {
  if (month < 1 || month > 12) throw std::out_of_range("month must be 1..12");
  BoardDate(year, month, DaysInMonth(year, month));  // the whole month must be representable
}

std::string GeneratedName(std::int64_t i) {
  constexpr std::int64_t kPairs =
      static_cast<std::int64_t>(kFirstNames.size() * kLastNames.size());
  // 7 is coprime to the 1600 pairs: each cycle of records uses every pair once, in mixed order.
  const std::int64_t pair = (i % kPairs) * 7 % kPairs;
  std::string name(kFirstNames[static_cast<std::size_t>(pair) % kFirstNames.size()]);
  name += ' ';
  name += kLastNames[static_cast<std::size_t>(pair) / kFirstNames.size()];
  if (i >= kPairs) {
    name += ' ';
    name += std::to_string(i / kPairs);
  }
  return name;
}

}  // namespace

std::uint16_t BoardDate(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) throw std::out_of_range("no such date");
  const auto days = (sys_days{date} - sys_days{std::chrono::year{1900} / 1 / 1}).count();
  if (days < 0 || days > 65535) throw std::out_of_range("date outside 1900-01-01..2079-06-06");
  return static_cast<std::uint16_t>(days);
}

Database MakeDemoDatabase(int year, unsigned month, unsigned last_day) {
  CheckMonth(year, month);
  const std::uint16_t month_start = BoardDate(year, month, 1);
  const unsigned days = last_day == 0 ? DaysInMonth(year, month)
                                      : std::min(last_day, DaysInMonth(year, month));
  Database db;
  std::set<std::pair<std::size_t, std::size_t>> used;
  for (std::uint64_t n = 0; db.users.size() < kDemoUsers; ++n) {
    const std::uint64_t h = Mix(n);
    const std::pair<std::size_t, std::size_t> pick{h % kFirstNames.size(),
                                                   (h >> 16) % kLastNames.size()};
    if (!used.insert(pick).second) continue;
    User user;
    user.name = std::string(kFirstNames[pick.first]) + " " + std::string(kLastNames[pick.second]);
    user.detail = std::string(kTowns[(h >> 32) % kTowns.size()]);
    user.join_date = EarlierDate(month_start, h >> 40);
    db.users.push_back(std::move(user));
  }
  // One record in each run of about eight joined this month, on days from the 1st to the last.
  // (With fewer days than new users, several join on one day.)
  for (int j = 0; j < kDemoNewUsers; ++j) {
    const std::size_t record = static_cast<std::size_t>(j) * kDemoUsers / kDemoNewUsers +
                               static_cast<std::size_t>(Mix(1000 + static_cast<std::uint64_t>(j)) % 8);
    const unsigned day = 1 + static_cast<unsigned>(j) * days / kDemoNewUsers;
    db.users[record].join_date = static_cast<std::uint16_t>(month_start + day - 1);
  }
  return db;
}

void WriteDemoBoard(const std::filesystem::path& dir, int year, unsigned month,
                    unsigned last_day) {
  WriteMakewild(dir, Config{});
  WriteDatabase(dir, MakeDemoDatabase(year, month, last_day));
}

void WriteGeneratedBoard(const std::filesystem::path& dir, const GenerateOptions& options) {
  CheckMonth(options.year, options.month);
  if (options.users < 0 || options.users > 0x7FFFFFFE)
    throw std::out_of_range("user count out of range");
  if (options.new_users < 0 || options.new_users > options.users)
    throw std::out_of_range("new users must be 0..users");
  Index index;
  index.key_length = options.key_length;
  const std::uint16_t month_start = BoardDate(options.year, options.month, 1);
  const unsigned days = DaysInMonth(options.year, options.month);

  Database shape;  // only for the header fields and the record length
  const std::size_t slot_size = static_cast<std::size_t>(RecordLength(shape));
  const std::size_t key_length = static_cast<std::size_t>(options.key_length);
  std::vector<IndexEntry> entries;
  entries.reserve(static_cast<std::size_t>(options.users));

  WriteMakewild(dir, Config{});
  const std::filesystem::path dat_path = dir / "ALLUSERS.DAT";
  std::ofstream dat(dat_path, std::ios::binary | std::ios::trunc);
  if (!dat) throw std::runtime_error("cannot create " + dat_path.string());
  constexpr std::size_t kChunkRecords = 4096;
  std::vector<std::uint8_t> chunk(slot_size, 0);
  isam::DataHeader header;
  header.slot_count = static_cast<std::int32_t>(options.users + 1);
  header.record_length = static_cast<std::int32_t>(slot_size);
  header.key_count = 1;
  PutDataHeader(header, chunk);
  dat.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));

  std::int64_t new_seen = 0;
  for (std::int64_t first = 0; first < options.users;) {
    const std::int64_t count =
        std::min<std::int64_t>(static_cast<std::int64_t>(kChunkRecords), options.users - first);
    chunk.assign(static_cast<std::size_t>(count) * slot_size, 0);
    for (std::int64_t i = first; i < first + count; ++i) {
      User user;
      user.name = GeneratedName(i);
      const std::uint64_t h = Mix(static_cast<std::uint64_t>(i));
      user.detail = std::string(kTowns[h % kTowns.size()]);
      // Exactly new_users records are new, spread evenly over the file.
      const bool is_new = (i + 1) * options.new_users / options.users != i * options.new_users / options.users;
      if (is_new) {
        const unsigned day = 1 + static_cast<unsigned>(new_seen * days / std::max<std::int64_t>(options.new_users, 1));
        user.join_date = static_cast<std::uint16_t>(month_start + day - 1);
        ++new_seen;
      } else {
        user.join_date = EarlierDate(month_start, h >> 20);
      }
      EncodeUserRecord(user, std::span(chunk).subspan(static_cast<std::size_t>(i - first) * slot_size, slot_size));
      std::string key = UpcaseText(user.name);
      key.resize(std::min(key.size(), key_length));
      entries.push_back({std::move(key), static_cast<std::int32_t>(i + 1)});
    }
    dat.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    first += count;
  }
  dat.close();
  if (!dat) throw std::runtime_error("cannot write " + dat_path.string());

  SortEntries(entries, false);
  // Names cut to a short key length can repeat. An index without duplicates never holds equal
  // keys, so such a board gets an index with duplicates; equal keys already lie in record order.
  index.duplicates = std::adjacent_find(entries.begin(), entries.end(), [](const auto& a,
                                                                           const auto& b) {
                       return a.key == b.key;
                     }) != entries.end();
  std::vector<std::vector<IndexEntry>> all;
  all.push_back(std::move(entries));
  const IndexFileImage ix = BuildIndexFile({index}, all);
  WriteFile(dir / "ALLUSERS.IX", ix.bytes);
}

}  // namespace joinbul3::boardwriter
