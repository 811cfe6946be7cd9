/*
 * Tests the life cycle of the layer: starting, refusing a second start, ending and starting again,
 * and what operations answer outside of it. IsamInit returns the number of buffers made, while
 * success or failure is read afterwards through IsamOK and IsamError, which tell the outcome of
 * the latest operation. Operations need a successful IsamInit first and fail with 10455 without
 * it; once started, a null set gives 10445 instead. Tests that need a start from scratch in each
 * round build a Layer of their own on the fixture's file system and pause.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/isam_codes.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"

namespace joinbul3::isam {
namespace {

// Gives exactly 8 buffers in the tests below. Taking the 200 off leaves the bare 1 << 30, to which
// the search for partial starts adds its own amounts.
constexpr std::int32_t kMinimumMode = (1 << 30) + 200;

// The order of the members matters: they are constructed as declared, and files_ needs env_ while
// isam_ needs files_ and pause_.
class LayerTest : public ::testing::Test {
 protected:
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  testing::FakePause pause_;
  Layer isam_{files_, pause_};
};

// The set is null throughout, yet the code is 10455 and not 10445, so the start is checked before
// the pointer. The reference and key of the caller must stay as they were.
TEST_F(LayerTest, EveryOperationBeforeTheStartFailsWith10455) {
  IsamFileSet* set = nullptr;
  std::int32_t reference = 5;
  std::string key = "K";
  std::array<std::uint8_t, 8> buffer{};
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(isam_.IsamOK());
    EXPECT_EQ(isam_.IsamError(), 10455);
  };
  isam_.IsamOpenSet(set, "ALLUSERS", {});
  check("open");
  EXPECT_EQ(set, nullptr);
  isam_.IsamCloseSet(set);
  check("close");
  isam_.IsamGetRec(set, 1, buffer, true);
  check("get");
  EXPECT_EQ(isam_.IsamRecordLength(set), 0);
  check("length");
  isam_.IsamFindKey(set, 1, reference, "K");
  check("find");
  isam_.IsamNextKey(set, 1, reference, key);
  check("next");
  EXPECT_EQ(reference, 5);
  EXPECT_EQ(key, "K");
  isam_.IsamExit();
  check("exit");
  EXPECT_EQ(isam_.IsamErrorClass(), 4);
}

// The refused second start returns 0 but does not end the running layer, which is why the first
// IsamExit after it still succeeds.
TEST_F(LayerTest, StartsWithEightBuffersInMinimumModeAndOnlyOnce) {
  EXPECT_EQ(isam_.IsamInit(0, kMinimumMode), 8);
  EXPECT_TRUE(isam_.IsamOK());
  EXPECT_EQ(isam_.IsamInit(0, kMinimumMode), 0);
  EXPECT_EQ(isam_.IsamError(), 10450);
  isam_.IsamExit();
  EXPECT_TRUE(isam_.IsamOK());
  isam_.IsamExit();
  EXPECT_EQ(isam_.IsamError(), 10455);
  EXPECT_EQ(isam_.IsamInit(0, kMinimumMode), 8);  // a restart after the end
  EXPECT_TRUE(isam_.IsamOK());
}

// A failed start leaves the layer not started, so the next round can call IsamInit on the same
// object without an IsamExit and gets 10000, not 10450.
TEST_F(LayerTest, FewerThanEightBuffersFailTheStart) {
  static const std::int32_t kMemory[] = {(1 << 30) + (1 << 29), (1 << 30) - 1, INT32_MAX};
  for (std::int32_t memory : kMemory) {
    SCOPED_TRACE(memory);
    EXPECT_EQ(isam_.IsamInit(0, memory), 0);
    EXPECT_FALSE(isam_.IsamOK());
    EXPECT_EQ(isam_.IsamError(), 10000);
    IsamFileSet* set = nullptr;
    isam_.IsamOpenSet(set, "ALLUSERS", {});
    EXPECT_EQ(isam_.IsamError(), 10455);  // not started
  }
}

TEST_F(LayerTest, AStartWithTooFewBuffersReportsHowManyItMade) {
  // Keeping less and less memory free: the failed starts made some buffers, then 8 succeed.
  std::vector<std::int32_t> failed;
  bool started = false;
  // Goes down from 64 MiB in steps of 1 KiB, at most 65536 rounds, and ends with the first start
  // that succeeds.
  for (std::int32_t kept = 64 << 20; kept > 0 && !started; kept -= 1024) {
    Layer isam(files_, pause_);
    const std::int32_t made = isam.IsamInit(0, kMinimumMode - 200 + kept);
    started = isam.IsamOK();
    if (started) {
      EXPECT_EQ(made, 8);
    } else {
      EXPECT_EQ(isam.IsamError(), 10000);
      failed.push_back(made);
    }
  }
  ASSERT_TRUE(started);
  // Less memory kept free can only mean more buffers, so the counts must not fall. The last one
  // belongs to the failure just before the success and has to be from 1 to 7.
  EXPECT_TRUE(std::is_sorted(failed.begin(), failed.end()));
  ASSERT_FALSE(failed.empty());
  EXPECT_GE(failed.back(), 1);
  EXPECT_LE(failed.back(), 7);
}

TEST_F(LayerTest, OutsideMinimumModeMoreThanEightBuffersAreMade) {
  EXPECT_GT(isam_.IsamInit(0, 0), 8);
  EXPECT_TRUE(isam_.IsamOK());
}

// Type 0 ignores the node number and resets it to 0, so 17 becomes 0. Type 1 refuses node 0, type
// 2 refuses 0 and 51 but takes 50, and type 3 is refused with node 5. A refused start leaves the
// node number alone.
TEST_F(LayerTest, NetworkStartRules) {
  static const struct {
    std::uint8_t type;
    std::uint16_t node;
    std::uint16_t error;
    std::uint16_t node_after;
  } kCases[] = {
      {0, 17, 0, 0},  {1, 17, 0, 17},     {2, 50, 0, 50},     {2, 0, 10310, 0},
      {2, 51, 10310, 51}, {1, 0, 10310, 0}, {3, 5, 10310, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " node " + std::to_string(c.node));
    Layer isam(files_, pause_);
    isam.SetNodeNumber(c.node);
    const std::int32_t made = isam.IsamInit(c.type, kMinimumMode);
    EXPECT_EQ(isam.IsamError(), c.error);
    EXPECT_EQ(made, c.error == 0 ? 8 : 0);
    EXPECT_EQ(isam.NodeNumber(), c.node_after);
  }
}

// Here the layer is started, so the null pointer itself is what is refused. IsamRecordLength
// returns 0 for it, which only IsamError tells apart from a real length of 0.
TEST_F(LayerTest, NullPointerFailsWith10445) {
  ASSERT_EQ(isam_.IsamInit(0, kMinimumMode), 8);
  IsamFileSet* set = nullptr;
  std::int32_t reference = 3;
  std::string key = "K";
  std::array<std::uint8_t, 8> buffer{};
  isam_.IsamGetRec(set, 1, buffer, true);
  EXPECT_EQ(isam_.IsamError(), 10445);
  EXPECT_EQ(isam_.IsamRecordLength(set), 0);
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamFindKey(set, 1, reference, "K");
  EXPECT_EQ(isam_.IsamError(), 10445);
  EXPECT_EQ(reference, 3);
  isam_.IsamNextKey(set, 1, reference, key);
  EXPECT_EQ(isam_.IsamError(), 10445);
  isam_.IsamCloseSet(set);
  EXPECT_EQ(isam_.IsamError(), 10445);
  EXPECT_EQ(isam_.IsamErrorClass(), 4);
}

}  // namespace
}  // namespace joinbul3::isam
