#pragma once
// The three files of a board as one station holds them open, with every write and truncation of
// an operation counted, so that an operation can be stopped right after its k-th write and leave
// the files exactly as a crash there would.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"

namespace joinbul3::boardstation {

// An operation cannot go on: a file failed or holds something this station will not change.
class StationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown right after the write at which the operation was asked to stop.
struct StoppedAfterWrite {};

enum class BoardFile : std::uint8_t { kData, kIndex, kSave };

const char* BoardFileName(BoardFile file);

class BoardFiles {
 public:
  // Opens ALLUSERS.DAT and ALLUSERS.DIA in `dir` for reading and writing; a missing save file
  // is created as the single lock byte. Throws StationError.
  BoardFiles(platform::FileSystem& files, const std::filesystem::path& dir);
  // Opens ALLUSERS.IX, which a board with keys has. Throws StationError.
  void OpenIndex();

  // Reads exactly dest.size() bytes; a short read or an error throws StationError.
  void Read(BoardFile file, std::uint64_t offset, std::span<std::uint8_t> dest);
  std::uint64_t Size(BoardFile file);
  // Each Write and Truncate is one counted write.
  void Write(BoardFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void Truncate(BoardFile file, std::uint64_t length);
  void Flush(BoardFile file);

  // The save file, whose byte ranges are the locks of the set.
  platform::File& save() { return *save_; }

  // Starts counting the writes of an operation; `stop_after` > 0 stops it after that write.
  void StartOperation(int stop_after);
  int writes() const { return writes_; }

 private:
  platform::File& Get(BoardFile file);
  void Counted();

  platform::FileSystem& files_;
  std::string base_;  // the directory as a DOS name, with its separator
  std::unique_ptr<platform::File> data_;
  std::unique_ptr<platform::File> index_;
  std::unique_ptr<platform::File> save_;
  int writes_ = 0;
  int stop_after_ = 0;
};

}  // namespace joinbul3::boardstation
