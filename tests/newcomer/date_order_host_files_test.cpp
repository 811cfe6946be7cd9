// The date order on the host's own file system, in a scoped temporary directory made current.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "newcomer/date_order.h"
#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/counted_string.h"

namespace joinbul3::newcomer {
namespace {

namespace fs = std::filesystem;
using sort::SortStatus;

// Builds one work file entry with zeros in the unused bytes, so whole entries can be compared byte
// for byte. The date field takes 9 bytes: one for the length and eight for mm/dd/yy.
std::string Entry(int n, std::string_view date) {
  std::string record(kEntrySize, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  StoreCounted(std::span<std::uint8_t>(bytes, 38), "User " + std::to_string(n));
  StoreCounted(std::span<std::uint8_t>(bytes + kEntryDateOffset, 9), date);
  return record;
}

class DateOrderHostFiles : public ::testing::Test {
 protected:
  testing::ScopedTempDir dir_;
  // Members are built in this order and destroyed in reverse, so the directory exists before it is
  // made current and outlives that setting. files_ likewise needs env_ first.
  testing::ScopedCurrentDir current_{dir_.path()};
  testing::FakeEnvironment env_;
  platform::PosixFileSystem files_{env_};
};

// The sorted file lies beside the work file while the order lives, and goes with it.
TEST_F(DateOrderHostFiles, TheSortedFileLivesBesideTheWorkFile) {
  std::string before;
  const char* dates[] = {"05/02/94", "05/01/94", "05/03/94"};
  for (int n = 0; n < 3; ++n) before += Entry(n, dates[n]);
  testing::WriteFileBytes(dir_.path() / "JOINBUL3.DAT", before);
  {
    auto work = files_.Open(kWorkFileName, platform::Access::kRead,
                            platform::Sharing::kCompatibility).file;
    // The order works on the open file and is declared after it, so it is destroyed first. Its end
    // at the closing brace is what removes JOINBUL3.$$$.
    NewcomerDateOrder order(files_, DateDefaults{6, 1994}, *work);
    EXPECT_EQ(order.Run(), SortStatus::kOk);
    EXPECT_TRUE(order.sorted());
    EXPECT_EQ(testing::EntryNames(dir_.path()),
              (std::vector<std::string>{"JOINBUL3.$$$", "JOINBUL3.DAT"}));
    // The dates of entries 0, 1, 2 are 2, 1 and 3 May, so the sorted file holds entries 1, 0, 2.
    EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "JOINBUL3.$$$"),
              Entry(1, dates[1]) + Entry(0, dates[0]) + Entry(2, dates[2]));
  }
  EXPECT_EQ(testing::EntryNames(dir_.path()), std::vector<std::string>{"JOINBUL3.DAT"});
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "JOINBUL3.DAT"), before);
}

TEST_F(DateOrderHostFiles, BeyondMemoryOnDisk) {
  std::string before;
  // 8712 is 11 pages of 792 entries; the extra 500 cannot be held in them.
  const int count = 8712 + 500;  // more than the 11 pages hold
  for (int n = 0; n < count; ++n) {
    // Entry 1 gets 08/12/03. The three cycles of 12, 28 and 100 meet again after 2100 entries, so
    // the input is unsorted and contains equal dates.
    const int month = 1 + (n * 7) % 12;
    const int day = 1 + (n * 11) % 28;
    const int year = (n * 3) % 100;
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", month, day, year);
    before += Entry(n, text);
  }
  testing::WriteFileBytes(dir_.path() / "JOINBUL3.DAT", before);
  auto work = files_.Open(kWorkFileName, platform::Access::kRead,
                          platform::Sharing::kCompatibility).file;
  NewcomerDateOrder order(files_, DateDefaults{6, 1994}, *work);
  EXPECT_EQ(order.Run(), SortStatus::kOk);
  EXPECT_EQ(testing::EntryNames(dir_.path()),
            (std::vector<std::string>{"JOINBUL3.$$$", "JOINBUL3.DAT"}));
  const std::string after = testing::ReadFileBytes(dir_.path() / "JOINBUL3.$$$");
  // The sizes must agree before single entries are cut out below, since substr throws when it
  // starts past the end.
  ASSERT_EQ(after.size(), before.size());
  // yymmdd of each record, which orders 19xx dates as the calendar does.
  auto key = [&](const std::string& file, int n) {
    const std::string text = file.substr(static_cast<std::size_t>(n) * 78 + 70, 8);
    return text.substr(6, 2) + text.substr(0, 2) + text.substr(3, 2);
  };
  // Equal neighbours are allowed because dates repeat.
  for (int n = 1; n < count; ++n) ASSERT_LE(key(after, n - 1), key(after, n)) << n;
}

}  // namespace
}  // namespace joinbul3::newcomer
