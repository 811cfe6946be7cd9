// A mapped view of a file reads what the file holds, and a file cut short under it, which would
// end the process with SIGBUS, is a view that says it is not intact instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace joinbul3::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;

// Bytes whose value tells where they lie, none of them 0.
std::vector<std::uint8_t> Numbered(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

class MappedRangeTest : public ::testing::Test {
 protected:
  std::unique_ptr<File> Open(std::size_t size) {
    contents_ = Numbered(size);
    testing::WriteFileBytes(path_, std::string(contents_.begin(), contents_.end()));
    OpenResult opened = files_.Open(path_.string(), Access::kRead, Sharing::kDenyNone);
    EXPECT_NE(opened.file, nullptr);
    return std::move(opened.file);
  }

  testing::ScopedTempDir dir_;
  fs::path path_ = dir_.path() / "DATA.BIN";
  testing::FakeEnvironment env_;
  PosixFileSystem files_{env_};
  std::vector<std::uint8_t> contents_;
};

TEST_F(MappedRangeTest, AViewHoldsTheRangeAsFarAsTheFileDoes) {
  std::unique_ptr<File> file = Open(3 * File::kMapAlignment + 100);
  const struct {
    std::uint64_t offset;
    std::size_t length;
    std::size_t held;
  } kCases[] = {
      {0, 1000, 1000},
      {File::kMapAlignment, 2 * File::kMapAlignment, 2 * File::kMapAlignment},
      {3 * File::kMapAlignment, 5000, 100},  // the file ends sooner
      {4 * File::kMapAlignment, 10, 0},      // past its end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    MapResult mapped = file->MapForReading(c.offset, c.length);
    ASSERT_NE(mapped.range, nullptr);
    const std::span<const std::uint8_t> bytes = mapped.range->bytes();
    ASSERT_EQ(bytes.size(), c.held);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), contents_.begin() +
                                                           static_cast<std::ptrdiff_t>(c.offset)));
    mapped.range->Prefetch(0, mapped.range->bytes().size());
    EXPECT_TRUE(mapped.range->Intact());
  }
  EXPECT_EQ(file->MapForReading(100, 10).error, OsError::kInvalidAccess);  // not aligned
}

// Pages let go of read the file's bytes again when looked at; a prefetch of any part of the
// view, or beyond it, changes nothing of what it reads.
TEST_F(MappedRangeTest, PagesLetGoOfAreReadAgainFromTheFile) {
  const std::size_t size = 16 * kPage + 100;
  std::unique_ptr<File> file = Open(size);
  MapResult mapped = file->MapForReading(0, size);
  ASSERT_NE(mapped.range, nullptr);
  MappedRange& view = *mapped.range;
  view.Prefetch(kPage + 10, 3 * kPage);
  view.Prefetch(size - 50, 4 * kPage);  // runs past the view's end
  view.Prefetch(size + kPage, kPage);   // wholly beyond it
  const std::span<const std::uint8_t> bytes = view.bytes();
  EXPECT_EQ(bytes[2 * kPage], contents_[2 * kPage]);
  view.Release(kPage + 7, 4 * kPage);
  view.Release(2 * kPage, kPage);  // let go of already
  view.Release(10 * kPage, size);  // runs past the view's end
  view.Release(size + kPage, kPage);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), contents_.begin()));
  EXPECT_TRUE(view.Intact());
}

// The file cut short while the view lives: every page of the view is read, the process goes
// on, the pages the file no longer holds read as zeros, and the view says it is not intact.
TEST_F(MappedRangeTest, AFileCutShortUnderTheViewIsToldNotFatal) {
  const std::size_t size = 64 * kPage;
  std::unique_ptr<File> file = Open(size);
  MapResult mapped = file->MapForReading(0, size);
  ASSERT_NE(mapped.range, nullptr);
  const std::span<const std::uint8_t> bytes = mapped.range->bytes();
  EXPECT_EQ(bytes[5 * kPage], contents_[5 * kPage]);  // a page read before the cut
  fs::resize_file(path_, 10 * kPage + 100);
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < size; at += kPage / 2) sum += bytes[at];
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(bytes[3 * kPage + 7], contents_[3 * kPage + 7]);  // held by the file still
  EXPECT_EQ(bytes[20 * kPage], 0);
  EXPECT_EQ(bytes[63 * kPage + 9], 0);
  EXPECT_FALSE(mapped.range->Intact());
  // A view of what the file still holds is intact.
  MapResult again = file->MapForReading(0, 10 * kPage);
  ASSERT_NE(again.range, nullptr);
  EXPECT_EQ(again.range->bytes()[9 * kPage], contents_[9 * kPage]);
  EXPECT_TRUE(again.range->Intact());
}

// A file cut short beyond the part of the view looked at leaves that part intact.
TEST_F(MappedRangeTest, APartTheFileStillHoldsIsIntact) {
  std::unique_ptr<File> file = Open(16 * kPage);
  MapResult mapped = file->MapForReading(0, 16 * kPage);
  ASSERT_NE(mapped.range, nullptr);
  EXPECT_EQ(mapped.range->bytes()[kPage], contents_[kPage]);
  fs::resize_file(path_, 8 * kPage + 10);
  EXPECT_TRUE(mapped.range->Intact(8 * kPage + 10));
  EXPECT_FALSE(mapped.range->Intact(8 * kPage + 11));
  EXPECT_FALSE(mapped.range->Intact());
}

// A file cut only in its last page raises no fault (the kernel keeps that page, zeros after the
// end), yet the view no longer holds the file's bytes there.
TEST_F(MappedRangeTest, AFileCutWithinItsLastPageIsNotIntactEither) {
  std::unique_ptr<File> file = Open(4 * kPage);
  MapResult mapped = file->MapForReading(0, 4 * kPage);
  ASSERT_NE(mapped.range, nullptr);
  fs::resize_file(path_, 4 * kPage - 10);
  EXPECT_EQ(mapped.range->bytes()[4 * kPage - 5], 0);
  EXPECT_FALSE(mapped.range->Intact());
}

// What the views catch is their own: a fault of another mapping still ends the process as it
// would without them, and the handler goes with the last view.
TEST_F(MappedRangeTest, AFaultOutsideEveryViewIsNotSwallowed) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  std::unique_ptr<File> file = Open(8 * kPage);
  MapResult view = file->MapForReading(0, 8 * kPage);
  ASSERT_NE(view.range, nullptr);
  const std::string other = (dir_.path() / "OTHER.BIN").string();
  testing::WriteFileBytes(other, std::string(4 * kPage, 'x'));
  // The death test's child maps a file of its own, cuts it and reads past the cut: the sanitizers'
  // handler, where one runs, reports the fault and exits; otherwise SIGBUS ends the child.
  const auto died_of_the_fault = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(
      {
        const int fd = ::open(other.c_str(), O_RDWR);
        auto* bytes =
            static_cast<volatile std::uint8_t*>(::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED,
                                                        fd, 0));
        if (::ftruncate(fd, 0) != 0) ::_exit(0);
        const int byte = bytes[2 * kPage];
        ::_exit(byte == 0 ? 0 : 0);  // not reached: the read above faults
      },
      died_of_the_fault, "");
  view.range.reset();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &now), 0);
  EXPECT_EQ(now.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
  EXPECT_EQ(reinterpret_cast<void*>(now.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction))
      << "the handler outlived the last view";
}

}  // namespace
}  // namespace joinbul3::platform
