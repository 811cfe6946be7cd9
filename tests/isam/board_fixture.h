#pragma once
// A board in a scoped temporary directory, written by the board writer, and a started database
// layer over a fault-injecting file system that reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boardwriter/board_writer.h"
#include "isam/isam.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/le_codec.h"

namespace joinbul3::isam::test {

namespace bw = boardwriter;

inline constexpr std::int32_t kMinimumMode = (1 << 30) + 200;

using Entry = std::pair<std::string, std::int32_t>;

// Distinct names whose index order differs from their record order.
inline std::vector<bw::User> MakeUsers(int count, int seed = 1) {
  std::vector<bw::User> users;
  users.reserve(static_cast<std::size_t>(count));
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    std::string name;
    name += static_cast<char>('A' + (x >> 16) % 26);
    name += static_cast<char>('A' + (x >> 8) % 26);
    // The number first: cut to 8 bytes or more, the names stay distinct keys.
    name += ' ' + std::to_string(i) + " USER";
    bw::User user;
    user.name = name;
    user.detail = "Detail of " + std::to_string(i);
    user.join_date = static_cast<std::uint16_t>(30000 + i % 5000);
    users.push_back(std::move(user));
  }
  return users;
}

// Two indexes of key lengths 30 and 10: P1 = 2424, P2 = 1184, S = 3608.
inline bw::Database TwoIndexBoard(int users, int second_fill) {
  bw::Database database;
  database.users = MakeUsers(users);
  bw::Index first;
  first.key_length = 30;
  bw::Index second;
  second.key_length = 10;
  second.items_per_page = second_fill;
  database.indexes = {first, second};
  return database;
}

// The oracle of index order: raw bytes, then the shorter key, then (duplicates) the reference.
inline std::vector<Entry> SortedEntries(std::vector<Entry> entries, bool duplicates) {
  std::stable_sort(entries.begin(), entries.end(), [duplicates](const Entry& a, const Entry& b) {
    if (a.first != b.first) return a.first < b.first;  // char_traits<char> compares unsigned
    return duplicates && a.second < b.second;
  });
  return entries;
}

// The index entries the board writer makes for index `index` of `database`.
inline std::vector<Entry> EntriesOf(const bw::Database& database, std::size_t index) {
  const bw::Index& wanted = database.indexes[index];
  std::vector<Entry> entries = wanted.entries;
  if (wanted.entries.empty() && wanted.use_user_keys) {
    for (std::size_t i = 0; i < database.users.size(); ++i) {
      const bw::User& user = database.users[i];
      std::string key = user.key.value_or(std::string());
      if (!user.key) {
        for (char c : user.name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      entries.emplace_back(key, static_cast<std::int32_t>(i + 1));
    }
  }
  for (Entry& entry : entries) {
    if (entry.first.size() > static_cast<std::size_t>(wanted.key_length)) {
      entry.first.resize(static_cast<std::size_t>(wanted.key_length));
    }
  }
  return SortedEntries(entries, wanted.duplicates);
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(isam_.IsamInit(0, kMinimumMode), 8); }

  std::string Base() const { return (dir_.path() / "ALLUSERS").string(); }
  std::filesystem::path Path(const char* name) const { return dir_.path() / name; }
  std::vector<std::uint8_t> Bytes(const char* name) const { return bw::ReadFile(Path(name)); }
  void Put(const char* name, const std::vector<std::uint8_t>& bytes) {
    bw::WriteFile(Path(name), bytes);
  }

  void Write(const bw::Database& database) { bw::WriteDatabase(dir_.path(), database); }

  // Writes the board of `database` and keeps its image for the checks below.
  void WriteBoard(const bw::Database& database) {
    image_ = bw::BuildDatabase(database);
    bw::WriteDatabaseImage(dir_.path(), image_);
  }
  void PutSave(const std::vector<std::uint8_t>& bytes) { bw::WriteSaveFile(dir_.path(), bytes); }
  bool SaveExists() const { return std::filesystem::exists(Path("ALLUSERS.DIA")); }
  void ExpectBoardUntouched() {
    EXPECT_EQ(Bytes("ALLUSERS.DAT"), image_.dat);
    EXPECT_EQ(Bytes("ALLUSERS.IX"), image_.ix);
  }

  IsamFileSet* Open(bool read_only = false, bool save_mode = false, bool shared = false) {
    IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, Base(),
                      {.read_only = read_only, .save_mode = save_mode, .shared = shared});
    return set;
  }

  struct WalkResult {
    std::uint16_t find_error = 0;
    std::int32_t find_reference = 0;
    std::vector<Entry> entries;  // what IsamNextKey returned, in order
    std::uint16_t end_error = 0;
  };

  // The scan's walk of an index: IsamFindKey of the empty key, then IsamNextKey until it fails.
  // With duplicates the search has already stepped onto the smallest entry (find_reference).
  WalkResult Walk(IsamFileSet* set, std::uint16_t index) {
    WalkResult walk;
    std::int32_t reference = 0;
    std::string key;
    isam_.IsamFindKey(set, index, reference, key);
    walk.find_error = isam_.IsamError();
    walk.find_reference = reference;
    while (true) {
      isam_.IsamNextKey(set, index, reference, key);
      if (!isam_.IsamOK()) break;
      walk.entries.emplace_back(key, reference);
    }
    walk.end_error = isam_.IsamError();
    return walk;
  }

  // A value a failed open must leave in the caller's variable; never dereferenced.
  IsamFileSet* const kUntouched = reinterpret_cast<IsamFileSet*>(std::uintptr_t{0x5A5A50});

  testing::ScopedTempDir dir_;
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  testing::FaultyFileSystem faulty_{files_};
  testing::FakePause pause_;
  Layer isam_{faulty_, pause_};
  bw::DatabaseImage image_;  // the board WriteBoard wrote last
};

}  // namespace joinbul3::isam::test

namespace joinbul3::isam::test {

// Handles the layer opened successfully and has not closed (by the calls the wrapper saw).
inline int OpenHandles(const testing::FaultyFileSystem& files) {
  int open = 0;
  for (const testing::FileCall& call : files.calls()) {
    if ((call.op == testing::FaultOp::kOpen || call.op == testing::FaultOp::kCreate) &&
        call.result == platform::OsError::kNone) {
      ++open;
    }
    if (call.op == testing::FaultOp::kClose) --open;
  }
  return open;
}

inline int SuccessfulOpens(const testing::FaultyFileSystem& files, std::string_view name) {
  int count = 0;
  for (const testing::FileCall& call : files.calls()) {
    if (call.op == testing::FaultOp::kOpen && call.result == platform::OsError::kNone &&
        testing::DosNameMatches(call.name, name)) {
      ++count;
    }
  }
  return count;
}

inline void SetI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value) {
  StoreI32LE(bytes.data() + offset, value);
}
inline std::int32_t GetI32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return LoadI32LE(bytes.data() + offset);
}

}  // namespace joinbul3::isam::test
