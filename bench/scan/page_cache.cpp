/*
 * Puts files into a known page cache state before a timed run, either dropped or dropped and read
 * afresh.
 */
#include "scan/page_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace joinbul3::bench {
namespace {

int OpenForReading(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  }
  return fd;
}

}  // namespace

void EvictFromPageCache(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    const int fd = OpenForReading(file);
    // The advice below does not discard dirty pages, so they are written out first.
    fdatasync(fd);
    // Offset 0 with length 0 covers the whole file.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

void ReadIntoPageCache(const std::vector<std::filesystem::path>& files) {
  // Pages already cached would keep the form an earlier reader gave them.
  EvictFromPageCache(files);
  std::vector<char> piece(1 << 20);
  for (const std::filesystem::path& file : files) {
    const int fd = OpenForReading(file);
    while (read(fd, piece.data(), piece.size()) > 0) {
    }
    close(fd);
  }
}

std::vector<std::filesystem::path> BoardFiles(const std::filesystem::path& dir) {
  return {dir / "ALLUSERS.DAT", dir / "ALLUSERS.IX"};
}

}  // namespace joinbul3::bench
