#pragma once
// Boards for the station's tests, written by the board writer into a scoped temporary directory,
// with the model of users a test keeps beside them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boardstation/board_check.h"
#include "boardstation/station.h"
#include "boardwriter/board_writer.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::boardstation::test {

namespace bw = boardwriter;

inline std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Distinct names whose key order differs from their record order; the number comes first, so
// keys cut to 10 characters stay distinct. `tag` keeps two sets of names apart.
inline bw::User MakeUser(int number, const std::string& tag = "User") {
  std::uint32_t x = static_cast<std::uint32_t>(number) * 2654435761u + 12345u;
  std::string name;
  name += static_cast<char>('A' + (x >> 16) % 26);
  name += static_cast<char>('a' + (x >> 8) % 26);
  name += ' ' + std::to_string(number) + ' ' + tag;
  bw::User user;
  user.name = name;
  user.detail = "Detail of " + std::to_string(number);
  user.join_date = static_cast<std::uint16_t>(33000 + number % 400);
  return user;
}

inline std::vector<bw::User> MakeUsers(int count, int first = 1) {
  std::vector<bw::User> users;
  for (int i = 0; i < count; ++i) users.push_back(MakeUser(first + i));
  return users;
}

inline ExpectedUser Expect(const bw::User& user) {
  return ExpectedUser{user.name, user.detail, user.join_date,
                      user.key ? *user.key : AsciiUpper(user.name)};
}

// Records 1..n are the users; the free slots lie behind them.
inline Model ModelOf(const bw::Database& database) {
  Model model;
  for (std::size_t i = 0; i < database.users.size(); ++i) {
    model[static_cast<std::int32_t>(i) + 1] = Expect(database.users[i]);
  }
  return model;
}

inline bw::Index MakeIndex(int key_length, int fill, bool duplicates = false) {
  bw::Index index;
  index.key_length = key_length;
  index.items_per_page = fill;
  index.duplicates = duplicates;
  return index;
}

// Users 1..`users` of MakeUser over `indexes`.
inline bw::Database MakeDatabase(int users, std::vector<bw::Index> indexes) {
  bw::Database database;
  database.users = MakeUsers(users);
  database.indexes = std::move(indexes);
  return database;
}

class StationTest : public ::testing::Test {
 protected:
  const std::filesystem::path& dir() const { return dir_.path(); }

  void WriteBoard(const bw::Database& database) {
    bw::WriteDatabase(dir(), database);
    model_ = ModelOf(database);
  }

  std::unique_ptr<Station> Open(int node, int capacity = 62) {
    StationOptions options;
    options.pause = &pause_;
    options.page_capacity = capacity;
    return std::make_unique<Station>(dir(), node, options);
  }

  BoardImage Image() const { return ReadImage(dir()); }

  testing::ScopedTempDir dir_;
  testing::FakePause pause_;
  Model model_;
};

}  // namespace joinbul3::boardstation::test
