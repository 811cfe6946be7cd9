#pragma once
// JOINBUL3.DAT, the work file that carries the new users from the scan to the date order and the
// bulletins: NewcomerEntry records one after another, in the order the scan found the users.
//
// A run holds its work file from start to end: made fresh and locked for this run alone (a
// second run in the same directory waits for it), filled by the scan through a buffer, read back
// through the same open file, and deleted while still held, so no other run ever meets a half-
// written one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "newcomer/newcomer_entry.h"
#include "platform/buffered_writer.h"
#include "platform/file_system.h"

namespace joinbul3::newcomer {

inline constexpr std::string_view kWorkFileName = "JOINBUL3.DAT";

using EntryVisit = std::function<bool(const NewcomerEntry&)>;

class WorkFile {
 public:
  // Takes the file the file system made and locked under `name`.
  WorkFile(platform::FileSystem& files, std::unique_ptr<platform::File> file,
           std::string name = std::string(kWorkFileName));
  ~WorkFile();  // deletes the file if Delete() was not called
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Buffered; a failed write stops all further writing (see Finish).
  void Append(const NewcomerEntry& entry);
  // Writes out what is buffered. True when every entry appended reached the file.
  bool Finish();
  // Why Finish (or an Append before it) failed.
  platform::OsError error() const { return writer_.error(); }
  std::int64_t appended() const { return appended_; }

  // The file itself, for the date order to read (from the start).
  platform::File& file() { return *file_; }
  // Visits every whole entry from the start of the file until `visit` returns false; a partial
  // record at the end is ignored. False when a read failed.
  bool ForEach(const EntryVisit& visit);

  // The name goes first, then the file and its lock.
  void Delete();

 private:
  platform::FileSystem& files_;
  std::unique_ptr<platform::File> file_;
  std::string name_;
  platform::BufferedWriter writer_;
  std::int64_t appended_ = 0;
};

// Visits every whole entry of `file` from its start, as WorkFile::ForEach does.
bool ForEachEntryOf(platform::File& file, const EntryVisit& visit);

}  // namespace joinbul3::newcomer
