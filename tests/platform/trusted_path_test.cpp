// Which links the host file system follows: the rule of trusted_path.h, on real directories and
// links of several owners (as root, which can give them), and the names a run opens or makes
// that are never followed at all.

#include "platform/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/neighbour.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;
using testing::kNeighbourUid;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

TEST(TrustedEntry, FollowsTheRuleOfProtectedLinksForSharedDirectories) {
  struct stat dir {};
  struct stat link {};
  static const struct {
    const char* what;
    mode_t dir_mode;
    uid_t dir_owner;
    uid_t link_owner;
    bool trusted;
  } kCases[] = {
      {"the follower's own link in a shared directory", 01777, 0, 1000, true},
      {"the directory owner's link in a shared directory", 01777, 2000, 2000, true},
      {"another user's link in a sticky world-writable directory", 01777, 0, 2000, false},
      {"another user's link in a world-writable directory", 0777, 0, 2000, false},
      {"another user's link in a group-writable directory", 0775, 0, 2000, false},
      {"another user's link in a directory only its owner writes", 0755, 0, 2000, true},
      {"another user's link in a sticky directory only its owner writes", 01755, 0, 2000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir.st_mode = S_IFDIR | c.dir_mode;
    dir.st_uid = c.dir_owner;
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.link_owner;
    EXPECT_EQ(TrustedEntry(link, dir, 1000), c.trusted);
  }
}

class SharedDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::RunningAsRoot()) GTEST_SKIP() << testing::kNeedsRoot;
    testing::ShareDirectory(tmp_.path());
  }
  fs::path Path(const std::string& name) const { return tmp_.path() / name; }
  // A link at `name` to `target`, owned by `owner`.
  void LinkAs(const std::string& name, const fs::path& target, uid_t owner) {
    fs::create_symlink(target, Path(name));
    ASSERT_EQ(::lchown(Path(name).c_str(), owner, owner), 0);
  }

  testing::ScopedTempDir tmp_;
  testing::ScopedCurrentDir cd_{tmp_.path()};
  testing::FakeEnvironment env_;
  PosixFileSystem files_{env_};
  testing::Secrets secrets_;
};

// Opens follow a link of the run's own user, and refuse another user's, in the last component
// and in a directory on the way alike; the refusal names the link and its owner.
TEST_F(SharedDirectoryTest, OpensFollowOnlyTrustedLinks) {
  fs::create_directory(Path("real"));
  WriteFileBytes(Path("real/DATA.DAT"), "real data");
  LinkAs("OWN.DAT", "real/DATA.DAT", 0);
  LinkAs("THEIRS.DAT", secrets_.existing(), kNeighbourUid);
  LinkAs("OWNDIR", "real", 0);
  LinkAs("THEIRDIR", "real", kNeighbourUid);
  static const struct {
    const char* name;
    OsError error;
    const char* culprit;  // the link the refusal names
  } kCases[] = {
      {"OWN.DAT", OsError::kNone, ""},
      {"OWNDIR\\DATA.DAT", OsError::kNone, ""},
      {"THEIRS.DAT", OsError::kLinkRefused, "THEIRS.DAT"},
      {"THEIRDIR\\DATA.DAT", OsError::kLinkRefused, "THEIRDIR"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const OpenResult opened = files_.Open(c.name, Access::kRead, Sharing::kCompatibility);
    EXPECT_EQ(opened.error, c.error);
    if (c.error != OsError::kNone) {
      const Culprit culprit = files_.Explain(c.name, opened.error);
      EXPECT_EQ(culprit.path, (tmp_.path() / c.culprit).string());
      EXPECT_EQ(culprit.owner, "user nobody (65534)");
      EXPECT_TRUE(culprit.link);
    }
  }
  EXPECT_TRUE(secrets_.Untouched());
}

// The names a run makes are never made through a link, the run's own included, and a log is
// never appended to through one, nor through a second name another user made.
TEST_F(SharedDirectoryTest, NothingIsMadeOrAppendedToThroughALink) {
  LinkAs("OWN.DIA", secrets_.missing(), 0);
  LinkAs("ERROR.LOG", secrets_.existing(), kNeighbourUid);
  EXPECT_EQ(files_.CreateNew("OWN.DIA").error, OsError::kAlreadyExists);
  bool created = true;
  EXPECT_EQ(files_.OpenForAppend("ERROR.LOG", created).error, OsError::kLinkRefused);
  EXPECT_FALSE(created);
  fs::remove(Path("ERROR.LOG"));
  // A second name of a file of the neighbour's own, made by the neighbour.
  ASSERT_TRUE(testing::AsNeighbour([&] {
    WriteFileBytes(Path("theirs"), "");
    return ::link(Path("theirs").c_str(), Path("ERROR.LOG").c_str());
  }));
  EXPECT_EQ(files_.OpenForAppend("ERROR.LOG", created).error, OsError::kLinkRefused);
  EXPECT_EQ(ReadFileBytes(Path("theirs")), "");
  EXPECT_TRUE(secrets_.Untouched());
}

// A scratch file of the run replaces whatever the neighbour left under its name (a file,
// links, a FIFO), and never writes into it; a directory of the name ends the attempt.
TEST_F(SharedDirectoryTest, ScratchFilesReplaceWhatWasPlanted) {
  for (const testing::Plant plant : testing::kEveryPlant) {
    SCOPED_TRACE(testing::PlantName(plant));
    ASSERT_TRUE(testing::PlantAsNeighbour(Path("SOWRK.$$$"), plant, secrets_));
    const OpenResult made = files_.CreateScratch("SOWRK.$$$");
    if (plant == testing::Plant::kDirectory) {
      EXPECT_EQ(made.error, OsError::kIsDirectory);
      fs::remove(Path("SOWRK.$$$"));
      continue;
    }
    ASSERT_EQ(made.error, OsError::kNone);
    struct stat st {};
    ASSERT_EQ(::lstat(Path("SOWRK.$$$").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(made.file->Size().size, 0u);
    fs::remove(Path("SOWRK.$$$"));
  }
  EXPECT_TRUE(secrets_.Untouched());
}

}  // namespace
}  // namespace joinbul3::platform
