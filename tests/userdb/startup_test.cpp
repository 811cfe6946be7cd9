/*
 * Runs StartUserDatabase over a table of network types and node numbers. Each case checks whether
 * a database comes back, which console line a refusal leaves and whether the node is reported as
 * out of range. The fakes are built anew inside the loop, so console lines and pauses belong to
 * one case alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/recording_console.h"
#include "userdb/user_database.h"

namespace joinbul3::userdb {
namespace {

struct StartCase {
  std::uint8_t network_type;
  std::uint8_t node;
  bool goes_on;
  const char* line;  // the console line when the run ends
};

// Type 0 takes nodes 0 to 250. In the cases for types 1 and 2, nodes from 1 to 50 start, while 0
// and 51 end with the pagestack line. Types 3 and 255 are refused even with node 1.
TEST(StartUserDatabase, NodeAndNetworkRules) {
  static const StartCase kCases[] = {
      {0, 0, true, ""},
      {0, 1, true, ""},
      {0, 51, true, ""},  // type 0 accepts nodes 51 to 250
      {0, 250, true, ""},
      {0, 251, false, "Invalid NodeId Number.  Node number out of range"},
      {0, 255, false, "Invalid NodeId Number.  Node number out of range"},
      {2, 1, true, ""},
      {2, 50, true, ""},
      {2, 0, false, "Insufficient memory for pagestack 10310"},
      {2, 51, false, "Insufficient memory for pagestack 10310"},
      {2, 250, false, "Insufficient memory for pagestack 10310"},
      {1, 0, false, "Insufficient memory for pagestack 10310"},
      {1, 7, true, ""},
      {1, 51, false, "Insufficient memory for pagestack 10310"},
      {3, 1, false, "Insufficient memory for pagestack 10310"},
      {255, 1, false, "Insufficient memory for pagestack 10310"},
      // The node test comes first: it wins over a start that failed.
      {3, 251, false, "Invalid NodeId Number.  Node number out of range"},
      {2, 251, false, "Invalid NodeId Number.  Node number out of range"},
  };
  for (const StartCase& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.network_type) + " node " + std::to_string(c.node));
    testing::FakeEnvironment env;
    platform::PosixFileSystem files(env);
    testing::FakePause pause;
    testing::RecordingConsole console;
    ConfigRec config;
    config.network_type = c.network_type;
    config.node_number = c.node;
    const DatabaseStart start = StartUserDatabase(console, files, pause, config);
    const auto& database = start.database;
    EXPECT_EQ(database != nullptr, c.goes_on);
    // The flag follows the node alone: {3, 251} sets it although the type is refused too, while
    // {2, 51} fails with the flag clear.
    EXPECT_EQ(start.node_out_of_range, c.node > 250);
    if (c.goes_on) {
      EXPECT_TRUE(console.lines().empty());
      EXPECT_TRUE(database->isam.IsamOK());
      EXPECT_EQ(database->isam.PageBufferCount(), 8);
      EXPECT_EQ(database->isam.NodeNumber(), c.node);
    } else {
      ASSERT_EQ(console.lines().size(), 1u);
      EXPECT_EQ(console.lines()[0], c.line);
    }
    // A refused start is final; it is not waited for or retried.
    EXPECT_TRUE(pause.requests().empty());
  }
}

}  // namespace
}  // namespace joinbul3::userdb
