// A directory listing that fails part way must not read as "no such name". readdir cannot be made
// to fail on a healthy file system, so this test executable defines readdir itself: it passes
// every call to the C library's readdir unless a case has armed a failure.

#include <dirent.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/dos_path.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

// Calls to let through before the armed failure; negative: never fail.
int g_readdir_calls_before_failure = -1;
int g_readdir_errno = 0;

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  if (g_readdir_calls_before_failure == 0) {
    errno = g_readdir_errno;
    return nullptr;
  }
  if (g_readdir_calls_before_failure > 0) --g_readdir_calls_before_failure;
  return real(dir);
}

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

class ArmedReaddirFailure {
 public:
  ArmedReaddirFailure(int calls_before, int error_number) {
    g_readdir_calls_before_failure = calls_before;
    g_readdir_errno = error_number;
  }
  ~ArmedReaddirFailure() { g_readdir_calls_before_failure = -1; }
  ArmedReaddirFailure(const ArmedReaddirFailure&) = delete;
  ArmedReaddirFailure& operator=(const ArmedReaddirFailure&) = delete;
};

TEST(DosPathListingErrorTest, AFailedListingIsAnErrorNotAMissingName) {
  static const struct {
    const char* name;
    int calls_before;
    int error_number;
    OsError expected;
  } kCases[] = {
      {"first call fails with EIO", 0, EIO, OsError::kIoError},
      {"fails after some entries", 2, EIO, OsError::kIoError},
      {"device gone", 1, ENXIO, OsError::kDriveNotReady},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    // Several entries, none spelled BULL1.BBS: only a full listing can tell whether one matches.
    for (const char* file : {"a.txt", "b.txt", "Bull1.bbs", "c.txt"}) {
      WriteFileBytes(tmp.path() / file, "x");
    }
    FakeEnvironment env{{"JOINBUL3_DRIVE_C", tmp.path().string()}};
    const DosPathMapper mapper(env);
    {
      // Without a failure the listing finds the file under its own spelling.
      const MappedPath found = mapper.Map("C:BULL1.BBS");
      EXPECT_EQ(found.error, OsError::kNone);
      EXPECT_TRUE(found.exists);
      EXPECT_EQ(fs::path(found.host_path).filename(), "Bull1.bbs");
    }
    MappedPath mapped;
    {
      ArmedReaddirFailure failure(c.calls_before, c.error_number);
      mapped = mapper.Map("C:BULL1.BBS");
    }
    EXPECT_EQ(mapped.error, c.expected);
    EXPECT_FALSE(mapped.exists);
  }
}

}  // namespace
}  // namespace joinbul3::platform
