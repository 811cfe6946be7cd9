// The set lock against real second processes (forked from the test): a reader holding its own
// station slot keeps the station out of the slot area until it lets go, within the 41 attempts;
// a held lock byte stops it after 3; and the locks the station holds for others are exactly the
// ranges of the save file they should be.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "boardstation/station_fixture.h"
#include "support/lock_holder.h"

namespace joinbul3::boardstation::test {
namespace {

namespace fs = std::filesystem;
using testing::ChildHold;
using testing::LockHolder;
using testing::LockKind;

// Whether a reader in another process could lock the range now, with an open-file-description
// lock as a DOS emulator takes it.
bool OtherProcessCanLock(const fs::path& file, off_t start, off_t length) {
  return testing::OtherProcessCanLock(file, LockKind::kOfd, start, length);
}

// Records pauses and runs an action at one of them.
class ScriptedPause : public platform::Pause {
 public:
  ScriptedPause(int at, std::function<void()> action) : at_(at), action_(std::move(action)) {}
  void Milliseconds(unsigned milliseconds) override {
    requests_.push_back(milliseconds);
    if (static_cast<int>(requests_.size()) == at_ && action_) action_();
  }
  const std::vector<unsigned>& requests() const { return requests_; }

 private:
  int at_;
  std::function<void()> action_;
  std::vector<unsigned> requests_;
};

// A pause that lasts until the parent closes `release_fd`: a child's hold ends on request.
class PauseUntilReleased : public platform::Pause {
 public:
  explicit PauseUntilReleased(int release_fd) : fd_(release_fd) {}
  void Milliseconds(unsigned) override {
    char ignored;
    (void)!::read(fd_, &ignored, 1);
  }

 private:
  int fd_;
};

constexpr int kKeyCount = 1;  // d = 1: station s's slot is byte 3 + s, the area bytes 3..53

class SetLockTest : public StationTest {
 protected:
  void SetUp() override {
    bw::Database database;
    database.users = MakeUsers(12);
    WriteBoard(database);
    bw::WriteSaveFile(dir(), bw::BuildNewSaveFile());
    save_ = dir() / "ALLUSERS.DIA";
  }

  OperationResult Insert(platform::Pause& pause, int number) {
    StationOptions options;
    options.pause = &pause;
    Station station(dir(), 2, options);
    return station.InsertUser(MakeUser(number, "New"));
  }

  fs::path save_;
};

TEST_F(SetLockTest, AReaderSlotHoldsTheStationOffUntilItLetsGo) {
  // Station 3's own slot, as a reader holds it.
  LockHolder reader(save_, LockKind::kOfd, 3 + 3, 1);
  ASSERT_TRUE(reader.held());
  ScriptedPause pause(5, [&] { reader.Release(); });
  const OperationResult result = Insert(pause, 1);
  EXPECT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(result.lock_byte_attempts, 1);
  EXPECT_EQ(result.slot_area_attempts, 6);
  EXPECT_EQ(pause.requests(), std::vector<unsigned>(5, 50u));
}

TEST_F(SetLockTest, AReaderSlotHeldThroughoutFailsTheSetAfter41Attempts) {
  LockHolder reader(save_, LockKind::kOfd, 3 + 3, 1);
  ASSERT_TRUE(reader.held());
  const BoardImage before = Image();
  testing::FakePause pause;
  const OperationResult result = Insert(pause, 1);
  EXPECT_EQ(result.outcome, Outcome::kLockFailed);
  EXPECT_NE(result.message.find("slot area failed after 41 attempts"), std::string::npos)
      << result.message;
  EXPECT_EQ(result.slot_area_attempts, 41);
  EXPECT_EQ(pause.requests(), std::vector<unsigned>(40, 50u));
  EXPECT_EQ(Image(), before);
  // The lock byte it had taken was released again.
  EXPECT_TRUE(OtherProcessCanLock(save_, 0, 1));
  reader.Release();
  EXPECT_EQ(Insert(pause, 2).outcome, Outcome::kDone);
}

TEST_F(SetLockTest, AHeldLockByteFailsTheSetAfterThreeAttempts) {
  LockHolder other(save_, LockKind::kOfd, 0, 1);
  ASSERT_TRUE(other.held());
  testing::FakePause pause;
  const OperationResult result = Insert(pause, 1);
  EXPECT_EQ(result.outcome, Outcome::kLockFailed);
  EXPECT_EQ(result.lock_byte_attempts, 3);
  EXPECT_EQ(result.slot_area_attempts, 0);
  EXPECT_EQ(pause.requests(), std::vector<unsigned>(2, 50u));
  // It never reached the slot area.
  EXPECT_TRUE(OtherProcessCanLock(save_, 3, 51));
}

TEST_F(SetLockTest, AStationHoldsExactlyTheLockItIsAskedFor) {
  static const struct {
    const char* what;
    LockTarget target;
    int station;
    off_t start;  // the range held
    off_t length;
    int byte_attempts;  // of the other station's insert while it is held
    int area_attempts;
  } kCases[] = {
      {"lock byte", LockTarget::kLockByte, 0, 0, 1, 3, 0},
      {"slot area", LockTarget::kSlotArea, 0, 3, 51, 1, 41},
      {"whole set", LockTarget::kSet, 0, 0, 54, 3, 0},
      {"slot of station 4", LockTarget::kStationSlot, 4, 7, 1, 1, 41},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = this->dir();
    ChildHold holder([&](int release_fd, const std::function<void()>& report) {
      PauseUntilReleased pause(release_fd);
      StationOptions options;
      options.pause = &pause;
      Station station(dir, 7, options);
      station.HoldLock(c.target, 1000, c.station, report);
    });
    ASSERT_TRUE(holder.Held());
    EXPECT_FALSE(OtherProcessCanLock(save_, c.start, 1));
    EXPECT_FALSE(OtherProcessCanLock(save_, c.start + c.length - 1, 1));
    if (c.start > 0) {
      EXPECT_TRUE(OtherProcessCanLock(save_, c.start - 1, 1));
    }
    EXPECT_TRUE(OtherProcessCanLock(save_, c.start + c.length, 1));
    testing::FakePause pause;
    const OperationResult blocked = Insert(pause, 10);
    EXPECT_EQ(blocked.outcome, Outcome::kLockFailed);
    EXPECT_EQ(blocked.lock_byte_attempts, c.byte_attempts);
    EXPECT_EQ(blocked.slot_area_attempts, c.area_attempts);
    holder.Release();
    const OperationResult free = Insert(pause, 20 + static_cast<int>(&c - kCases));
    EXPECT_EQ(free.outcome, Outcome::kDone) << free.message;
  }
}

TEST_F(SetLockTest, TwoStationsInOneProcessKeepEachOtherOut) {
  testing::FakePause pause;
  StationOptions options;
  options.pause = &pause;
  Station holder(dir(), 7, options);
  Station other(dir(), 8, options);
  OperationResult blocked;
  const OperationResult held = holder.HoldLock(
      LockTarget::kSet, 0, 0, [&] { blocked = other.InsertUser(MakeUser(1, "New")); });
  EXPECT_EQ(held.outcome, Outcome::kDone);
  EXPECT_EQ(blocked.outcome, Outcome::kLockFailed);
  EXPECT_EQ(other.InsertUser(MakeUser(1, "New")).outcome, Outcome::kDone);
}

}  // namespace
}  // namespace joinbul3::boardstation::test
