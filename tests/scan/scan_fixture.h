#pragma once
// What the scan's tests share: a board directory that is the current one, the platform fakes
// the scan and the layer run on (the host's file system under a fault-injecting wrapper), and
// users numbered so that their index order is their number's.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boardwriter/board_writer.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "userdb/error_log.h"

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

class ScanFixture : public ::testing::Test {
 protected:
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
