#pragma once
// The small sound board the save-file target replays fuzzed logs on, written by the board
// writer: 24 users in records 1 to 24, the free slots 25 and 26 chained, and two indexes of
// three levels (key length 12, three items a page) and two levels (key length 6, eight items a
// page). The seed corpus is made against the same board.

#include <cstdint>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"

namespace joinbul3::fuzz {

inline boardwriter::Database ReplayBoard() {
  boardwriter::Database database;
  for (int i = 0; i < 24; ++i) {
    boardwriter::User user;
    // The record order differs from the key order.
    user.name =
        std::string(1, static_cast<char>('A' + (i * 7) % 24)) + " USER " + std::to_string(i);
    user.detail = "Detail " + std::to_string(i);
    user.join_date = static_cast<std::uint16_t>(33000 + i * 11);
    database.users.push_back(user);
  }
  database.free_slots = {25, 26};
  boardwriter::Index first;
  first.key_length = 12;
  first.items_per_page = 3;
  boardwriter::Index second;
  second.key_length = 6;
  second.items_per_page = 8;
  database.indexes = {first, second};
  return database;
}

}  // namespace joinbul3::fuzz
