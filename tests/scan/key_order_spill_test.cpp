// The new users kept beyond the store's memory come back, in the order of key and record, as
// they were added in record order; a user asked for out of that order, or whose file could not
// be made, written or read, is not found (the scan then reads its record itself), never another
// user's fields.

#include "scan/key_order_spill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "util/text.h"

namespace joinbul3::scan {
namespace {

using testing::FaultOp;

constexpr std::int32_t kKeyLength = 12;

struct User {
  std::int32_t record;
  std::string name, detail;
  std::uint16_t join_date;
  std::string key() const { return UpcaseText(name).substr(0, kKeyLength); }
};

// Users in record order whose names give keys in no order of the records, some equal once cut
// to the key length, names and details from empty to the longest.
std::vector<User> Users(int count) {
  std::mt19937 random(7);
  std::vector<User> users;
  for (int i = 0; i < count; ++i) {
    User user;
    user.record = 3 * i + 1;
    user.name = "user " + std::to_string(random() % 5000) + " of " + std::to_string(i);
    if (i % 97 == 0) user.name = "";
    if (i % 101 == 0) user.name = std::string(255, 'n');
    user.detail = i % 89 == 0 ? std::string(255, 'd') : "Town " + std::to_string(i * 7);
    user.join_date = static_cast<std::uint16_t>(30000 + i);
    users.push_back(user);
  }
  return users;
}

std::vector<const User*> InKeyOrder(const std::vector<User>& users) {
  std::vector<const User*> order;
  for (const User& user : users) order.push_back(&user);
  std::sort(order.begin(), order.end(), [](const User* a, const User* b) {
    const std::string ka = a->key();
    const std::string kb = b->key();
    return ka != kb ? ka < kb : a->record < b->record;
  });
  return order;
}

class KeyOrderSpillTest : public ::testing::Test {
 protected:
  // Adds `users` to a spill of `memory` bytes; the count it took.
  std::int64_t Fill(KeyOrderSpill& spill, const std::vector<User>& users) {
    for (const User& user : users) {
      if (!spill.Add(user.record, user.name, user.detail, user.join_date)) break;
    }
    spill.Finish();
    return spill.size();
  }

  // Finds every user in key order: how many came back, each with its own fields.
  int FindAll(KeyOrderSpill& spill, const std::vector<const User*>& order) {
    int found = 0;
    for (const User* user : order) {
      isam::UserFields fields;
      if (!spill.Find(user->record, user->key(), fields)) continue;
      ++found;
      EXPECT_EQ(fields.name, user->name) << user->record;
      EXPECT_EQ(fields.detail, user->detail) << user->record;
      EXPECT_EQ(fields.join_date, user->join_date) << user->record;
    }
    return found;
  }

  testing::FakeEnvironment env_;
  platform::PosixFileSystem posix_{env_};
  testing::FaultyFileSystem faulty_{posix_};
  const std::string temporary_{testing::FaultyFileSystem::kAnonymousScratch};
};

TEST_F(KeyOrderSpillTest, UsersComeBackInKeyOrderFromFewReads) {
  const std::vector<User> users = Users(3000);
  const std::vector<const User*> order = InKeyOrder(users);
  // One run, a few, and as many as the memory can merge.
  for (const std::size_t memory : {std::size_t{1} << 20, std::size_t{64} << 10,
                                   std::size_t{20} << 10}) {
    SCOPED_TRACE(memory);
    faulty_.ClearFaults();
    KeyOrderSpill spill(memory, kKeyLength, faulty_);
    const int reads = faulty_.CountCalls(FaultOp::kRead, temporary_);
    const std::int64_t taken = Fill(spill, users);
    EXPECT_GT(taken, 0);
    if (memory > (std::size_t{64} << 10)) {
      EXPECT_EQ(taken, 3000);
    }
    EXPECT_EQ(FindAll(spill, order), taken);
    // Those taken are the first ones added; the reads are a few large pieces.
    EXPECT_LT((faulty_.CountCalls(FaultOp::kRead, temporary_) - reads) * 8, taken);
  }
}

TEST_F(KeyOrderSpillTest, AUserAskedForOutOfOrderOrWithAnotherKeyIsNotFound) {
  const std::vector<User> users = Users(500);
  const std::vector<const User*> order = InKeyOrder(users);
  KeyOrderSpill spill(std::size_t{64} << 10, kKeyLength, faulty_);
  ASSERT_EQ(Fill(spill, users), 500);
  isam::UserFields fields;
  // Another key for the record, or another record for the key.
  EXPECT_FALSE(spill.Find(order[10]->record, order[10]->key() + "X", fields));
  EXPECT_FALSE(spill.Find(order[11]->record + 1, order[11]->key(), fields));
  // The walk goes on: users after those are found, those passed by are not.
  ASSERT_TRUE(spill.Find(order[200]->record, order[200]->key(), fields));
  EXPECT_EQ(fields.name, order[200]->name);
  EXPECT_FALSE(spill.Find(order[100]->record, order[100]->key(), fields));
  EXPECT_FALSE(spill.Find(order[200]->record, order[200]->key(), fields));  // once only
  ASSERT_TRUE(spill.Find(order[201]->record, order[201]->key(), fields));
  EXPECT_EQ(fields.detail, order[201]->detail);
}

// A file that cannot be made takes no user; a write that fails loses its run (those users are
// not found, the rest are); a read that fails ends its run there.
TEST_F(KeyOrderSpillTest, AFileThatFailsLosesUsersNeverMixesThem) {
  const std::vector<User> users = Users(3000);
  const std::vector<const User*> order = InKeyOrder(users);
  struct Failing {
    FaultOp op;
    int first;
  };
  for (const Failing failing : {Failing{FaultOp::kCreate, 1}, Failing{FaultOp::kWrite, 5},
                                Failing{FaultOp::kRead, 3}}) {
    SCOPED_TRACE(static_cast<int>(failing.op) * 10 + failing.first);
    faulty_.ClearFaults();
    testing::Fault fault = testing::FaultOn(failing.op, temporary_, platform::OsError::kOther);
    fault.first = failing.first;
    faulty_.Add(fault);
    KeyOrderSpill spill(std::size_t{64} << 10, kKeyLength, faulty_);
    const std::int64_t taken = Fill(spill, users);
    const int found = FindAll(spill, order);  // each found with its own fields
    if (failing.op == FaultOp::kCreate) {
      EXPECT_EQ(taken, 0);
    } else {
      EXPECT_GT(found, 0);
      EXPECT_LT(found, taken);
    }
  }
}

}  // namespace
}  // namespace joinbul3::scan
