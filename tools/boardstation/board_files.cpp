/*
 * Gives a station direct access to a board's data, index and save files. The constructor opens
 * data and save, while the index waits for OpenIndex and cannot be used before it. The other
 * operations find their file through Get and turn a platform error into a StationError that names
 * the file. Writes and truncations are counted from StartOperation on, so a caller can have an
 * operation broken off by StoppedAfterWrite after a chosen change.
 */
#include "boardstation/board_files.h"

#include <array>
#include <fstream>

namespace joinbul3::boardstation {

namespace {

using platform::OsError;

std::string Describe(BoardFile file, const char* what, OsError error) {
  return std::string(what) + " " + BoardFileName(file) + " failed: " + platform::OsReason(error);
}

// Throws instead of returning null, so the result can be used unchecked. kDenyNone lets other
// stations keep the same file open.
std::unique_ptr<platform::File> OpenExisting(platform::FileSystem& files, const std::string& name,
                                             BoardFile which) {
  platform::OpenResult r =
      files.Open(name, platform::Access::kReadWrite, platform::Sharing::kDenyNone);
  if (!r.file) throw StationError(Describe(which, "opening", r.error));
  return std::move(r.file);
}

}  // namespace

const char* BoardFileName(BoardFile file) {
  switch (file) {
    case BoardFile::kData:
      return "ALLUSERS.DAT";
    case BoardFile::kIndex:
      return "ALLUSERS.IX";
    case BoardFile::kSave:
      return "ALLUSERS.DIA";
  }
  return "?";
}

// An absolute host path is a DOS name from the root, its components found case-insensitively.
BoardFiles::BoardFiles(platform::FileSystem& files, const std::filesystem::path& dir)
    : files_(files), base_(std::filesystem::absolute(dir).string() + "/") {
  // The data file comes first: a directory without one throws here, before a save file is made in
  // it.
  data_ = OpenExisting(files, base_ + BoardFileName(BoardFile::kData), BoardFile::kData);
  const std::string save_name = base_ + BoardFileName(BoardFile::kSave);
  platform::OpenResult save =
      files.Open(save_name, platform::Access::kReadWrite, platform::Sharing::kDenyNone);
  if (!save.file && save.error == OsError::kFileNotFound) {
    // As a sharing station does at open, a missing save file starts as the lock byte alone. It
    // is made without emptying a file of that name, since another station may have made it
    // meanwhile and begun an update in it; two stations that both write the lock byte at offset
    // 0 of an empty file leave the same single byte.
    {
      std::ofstream(std::filesystem::absolute(dir) / BoardFileName(BoardFile::kSave),
                    std::ios::app);
    }
    // The stream's own result is not looked at. If it could not make the file, this open fails as
    // well and the check after the block throws.
    save = files.Open(save_name, platform::Access::kReadWrite, platform::Sharing::kDenyNone);
    if (save.file) {
      const platform::SizeResult size = save.file->Size();
      // A size above 0 means that another station has written here already, so byte 0 is left
      // alone.
      if (size.error == OsError::kNone && size.size == 0) {
        const std::array<std::uint8_t, 1> lock_byte{0};
        const platform::IoResult w = save.file->WriteAt(0, lock_byte);
        if (!w.ok() || w.count != 1) {
          throw StationError(Describe(BoardFile::kSave, "creating", w.error));
        }
      }
    }
  }
  if (!save.file) throw StationError(Describe(BoardFile::kSave, "opening", save.error));
  save_ = std::move(save.file);
}

// Kept apart from the constructor so that a board without an index can still be used for its other
// two files.
void BoardFiles::OpenIndex() {
  index_ = OpenExisting(files_, base_ + BoardFileName(BoardFile::kIndex), BoardFile::kIndex);
}

platform::File& BoardFiles::Get(BoardFile file) {
  switch (file) {
    case BoardFile::kData:
      return *data_;
    case BoardFile::kIndex:
      if (!index_) throw StationError("the board has no index file");
      return *index_;
    case BoardFile::kSave:
      return *save_;
  }
  throw StationError("unknown board file");
}

void BoardFiles::Read(BoardFile file, std::uint64_t offset, std::span<std::uint8_t> dest) {
  const platform::IoResult r = Get(file).ReadAt(offset, dest);
  if (!r.ok()) throw StationError(Describe(file, "reading", r.error));
  // The end of the file is not an error to ReadAt, just a smaller count. Asking for 10 bytes when
  // 4 remain is reported as 6 bytes early.
  if (r.count != dest.size()) {
    throw StationError(std::string("reading ") + BoardFileName(file) + " at " +
                       std::to_string(offset) + ": the file ends " +
                       std::to_string(dest.size() - r.count) + " bytes early");
  }
}

std::uint64_t BoardFiles::Size(BoardFile file) {
  const platform::SizeResult r = Get(file).Size();
  if (r.error != OsError::kNone) throw StationError(Describe(file, "measuring", r.error));
  return r.size;
}

void BoardFiles::Write(BoardFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const platform::IoResult r = Get(file).WriteAt(offset, bytes);
  if (!r.ok()) throw StationError(Describe(file, "writing", r.error));
  if (r.count != bytes.size()) {
    throw StationError(std::string("writing ") + BoardFileName(file) + ": short write");
  }
  // Comes last, so a stop is thrown when the bytes are already in the file, and a failed or short
  // write is not counted.
  Counted();
}

void BoardFiles::Truncate(BoardFile file, std::uint64_t length) {
  const OsError error = Get(file).Truncate(length);
  if (error != OsError::kNone) throw StationError(Describe(file, "truncating", error));
  Counted();
}

// Not counted, since a flush is no change to the contents; a stop falls on a write or a
// truncation.
void BoardFiles::Flush(BoardFile file) {
  const OsError error = Get(file).Flush();
  if (error != OsError::kNone) throw StationError(Describe(file, "flushing", error));
}

// Call this before each operation that is to be counted by itself. With stop_after 0 or less the
// operation runs through.
void BoardFiles::StartOperation(int stop_after) {
  writes_ = 0;
  stop_after_ = stop_after;
}

void BoardFiles::Counted() {
  ++writes_;
  // With stop_after_ at 2 the first change returns and the second throws. The test is for
  // equality, so a caller that catches this and goes on is not stopped again until the next
  // StartOperation.
  if (stop_after_ > 0 && writes_ == stop_after_) throw StoppedAfterWrite{};
}

}  // namespace joinbul3::boardstation
