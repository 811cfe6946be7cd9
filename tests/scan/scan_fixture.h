#pragma once
// What the scan's tests share: a board directory that is the current one, the platform fakes
// the scan and the layer run on (the host's file system under a fault-injecting wrapper), and
// users numbered so that their index order is their number's.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "boardwriter/board_writer.h"
#include "newcomer/work_file.h"
#include "platform/posix_file_system.h"
#include "scan/scan.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "userdb/error_log.h"
#include "userdb/user_database.h"

namespace joinbul3::scan::test {

// "U" and six digits: U000007.
inline std::string Numbered(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "U%06d", number);
  return name;
}

inline boardwriter::User UserJoined(const std::string& name, std::uint16_t joined) {
  boardwriter::User user;
  user.name = name;
  user.detail = "Member since 1990";
  user.join_date = joined;
  return user;
}

// The join date the shared scans take as their cutoff: users who joined in March 1991 are new.
constexpr std::uint16_t kMarch1991 = 33296;

class ScanFixture : public ::testing::Test {
 protected:
  // Opens the board in dir_ as node 3 of network type 2 through `files`.
  std::unique_ptr<userdb::UserDatabase> OpenShared(platform::FileSystem& files,
                                                   platform::Pause& pause,
                                                   bool read_only = false) {
    auto database = std::make_unique<userdb::UserDatabase>(files, pause);
    database->isam.SetNodeNumber(3);
    EXPECT_EQ(database->isam.IsamInit(2, (1 << 30) + 200), 8);
    database->isam.IsamOpenSet(database->users, (dir_.path() / "ALLUSERS").string(),
                               {.read_only = read_only, .shared = true});
    EXPECT_TRUE(database->isam.IsamOK()) << database->isam.IsamError();
    return database;
  }

  // One shared scan of an open database, new from March 1991 on; `each` is shown the entries of
  // its work file in order.
  ScanOutcome ScanShared(userdb::UserDatabase& database, screen::Console& console,
                         platform::Pause& pause,
                         const std::function<void(const newcomer::NewcomerEntry&)>& each) {
    newcomer::WorkFile work(files_, files_.CreateLockedScratch(newcomer::kWorkFileName).file);
    userdb::LockRetry retry(database, log_, pause, random_);
    const ScanOutcome outcome = ScanNewcomers({.database = database.isam,
                                               .users = database.users,
                                               .shared = true,
                                               .temporary_files = &files_,
                                               .cutoff_day = BoardDateToDayNumber(kMarch1991),
                                               .work_file = work,
                                               .console = console,
                                               .retry = retry});
    EXPECT_TRUE(work.Finish());
    work.ForEach([&](const newcomer::NewcomerEntry& entry) {
      each(entry);
      return true;
    });
    return outcome;
  }

  testing::ScopedTempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
  testing::FaultyFileSystem faulty_{files_};
  testing::FakePause pause_;
  testing::FakeRandom random_;
  testing::CapturingConsoleDevice errors_;
  userdb::ErrorLog log_{files_, errors_};
};

}  // namespace joinbul3::scan::test
