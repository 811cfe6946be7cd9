// The buffered writer: whatever the pieces, the file gets every byte in order, in writes of the
// whole buffer; the first failed write stops all writing.

#include "platform/buffered_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace joinbul3::platform {
namespace {

using testing::FaultOp;
using testing::FaultyFileSystem;
using testing::MemoryFileSystem;

// Small enough that pieces of a few bytes already cross the end of the buffer, while pieces of 20
// or 30 bytes are longer than the whole of it.
constexpr std::size_t kCapacity = 8;

// `count` bytes that differ from their neighbours, starting at `from`.
std::string Piece(std::size_t from, std::size_t count) {
  std::string piece;
  // The letters wrap after z, so Piece(24, 4) is "yzab". Callers pass the length written so far as
  // `from`, which continues one sequence across pieces and makes a lost, doubled or swapped byte
  // show up.
  for (std::size_t i = 0; i < count; ++i) piece += static_cast<char>('a' + (from + i) % 26);
  return piece;
}

TEST(BufferedWriter, EveryByteArrivesInWholeBuffers) {
  static const struct {
    const char* what;
    std::vector<std::size_t> pieces;
  } kCases[] = {
      {"small pieces across several buffers", {1, 2, 3, 4, 5, 6, 7}},
      {"a piece that fills the buffer exactly", {7, 1, 3}},
      {"a piece of the buffer's size into an empty buffer", {8, 2}},
      {"a long piece after a partial buffer", {3, 20, 1}},
      {"a long piece alone", {30}},
      {"empty pieces", {0, 5, 0, 0}},
      {"nothing", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem inner;
    FaultyFileSystem files(inner);
    std::string expected;
    {
      BufferedWriter writer(files.CreateNew("OUT.TXT").file, kCapacity);
      for (const std::size_t size : c.pieces) {
        const std::string piece = Piece(expected.size(), size);
        writer += piece;
        expected += piece;
      }
      EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(inner.Contents("OUT.TXT"), expected);
    std::vector<std::uint64_t> writes;
    for (const testing::FileCall& call : files.calls()) {
      if (call.op == FaultOp::kWrite) writes.push_back(call.length);
    }
    // The last write may carry a short remainder, so it is left out. Adding 1 to i, not
    // subtracting 1 from size(), keeps the unsigned comparison right when there were no writes at
    // all.
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
      EXPECT_GE(writes[i], kCapacity) << "write " << i;
    }
  }
}

TEST(BufferedWriter, AFailedWriteStopsAllWriting) {
  MemoryFileSystem inner;
  FaultyFileSystem files(inner);
  files.FailWrite("OUT.TXT", 2, OsError::kIoError);
  BufferedWriter writer(files.CreateNew("OUT.TXT").file, kCapacity);
  std::string all;
  // Thirty bytes in threes: the first full buffer, "abcdefgh", reaches the file and the second
  // write fails. The pieces that follow are still accepted by += but must cause no further write.
  for (int n = 0; n < 10; ++n) {
    const std::string piece = Piece(all.size(), 3);
    writer += piece;
    all += piece;
  }
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.error(), OsError::kIoError);
  EXPECT_FALSE(writer.Close());
  EXPECT_EQ(inner.Contents("OUT.TXT"), all.substr(0, kCapacity));
  // The failed attempt counts as the second call, so neither the later pieces nor Close() tried
  // again.
  EXPECT_EQ(files.CountCalls(FaultOp::kWrite), 2);
}

TEST(BufferedWriter, WithoutAFileEverythingIsDropped) {
  BufferedWriter writer(nullptr, kCapacity);
  writer += "anything at all";
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.error(), OsError::kInvalidHandle);
  EXPECT_FALSE(writer.Close());
}

}  // namespace
}  // namespace joinbul3::platform
