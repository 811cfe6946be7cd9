#pragma once
// The reader's own view of a board: joinbul3_isam opens a copy of its data and index files (an
// unshared reader would take a shared set's save file for an interrupted one) read-only and walks
// every index as the new-user scan walks index 1.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boardstation/board_check.h"
#include "isam/isam.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::boardstation::test {

struct ReaderIndex {
  std::vector<std::pair<std::string, std::int32_t>> entries;  // what IsamNextKey returned
  std::int32_t first_duplicate = 0;  // an index with duplicates: the reference the search set
  std::uint16_t end_error = 0;       // 10250 at the end of a sound index
};

// Walks indexes 1..key_count of `board`; fails the test when the reader cannot open the set.
inline std::vector<ReaderIndex> ReaderWalk(const BoardImage& board, int key_count) {
  testing::ScopedTempDir scratch;
  const std::filesystem::path dir = scratch.path();
  WriteImage(dir, BoardImage{board.dat, board.ix, {}});
  testing::FakeEnvironment env;
  platform::PosixFileSystem files(env);
  testing::FakePause pause;
  isam::Layer layer(files, pause);
  std::vector<ReaderIndex> walked;
  if (layer.IsamInit(0, (1 << 30) + 200) != 8) {
    ADD_FAILURE() << "the reader did not start";
    return walked;
  }
  isam::IsamFileSet* set = nullptr;
  layer.IsamOpenSet(set, (dir / "ALLUSERS").string(), {.read_only = true});
  if (!layer.IsamOK() || set == nullptr) {
    ADD_FAILURE() << "the reader refused the board: " << layer.IsamError();
    return walked;
  }
  for (int k = 1; k <= key_count; ++k) {
    ReaderIndex index;
    std::int32_t reference = 0;
    std::string key;
    layer.IsamFindKey(set, static_cast<std::uint16_t>(k), reference, key);
    index.first_duplicate = reference;
    while (true) {
      layer.IsamNextKey(set, static_cast<std::uint16_t>(k), reference, key);
      if (!layer.IsamOK()) break;
      index.entries.emplace_back(key, reference);
    }
    index.end_error = layer.IsamError();
    walked.push_back(std::move(index));
  }
  layer.IsamCloseSet(set);
  layer.IsamExit();
  return walked;
}

// The reader walked an index to exactly `expected` (tree order). On an index
// with duplicates the search has stepped onto the first entry already: only its reference shows.
inline ::testing::AssertionResult ReaderSees(
    const ReaderIndex& walked, const std::vector<std::pair<std::string, std::int32_t>>& expected,
    bool duplicates) {
  if (walked.end_error != 10250)
    return ::testing::AssertionFailure() << "the walk ended with " << walked.end_error;
  std::vector<std::pair<std::string, std::int32_t>> seen = walked.entries;
  if (duplicates && !expected.empty())
    seen.insert(seen.begin(), {expected.front().first, walked.first_duplicate});
  if (seen != expected) {
    return ::testing::AssertionFailure()
           << "the reader walked " << seen.size() << " entries, expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace joinbul3::boardstation::test
