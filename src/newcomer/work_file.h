#pragma once
// JOINBUL3.DAT, the work file that carries the new users from the scan to the date order and the
// bulletins: NewcomerEntry records one after another, in the order the scan found the users.

#include <cstdint>
#include <functional>
#include <string_view>

#include "newcomer/newcomer_entry.h"
#include "platform/buffered_writer.h"
#include "platform/file_system.h"

namespace joinbul3::newcomer {

inline constexpr std::string_view kWorkFileName = "JOINBUL3.DAT";

// Fills the work file through a buffer. A work file that cannot be created or written takes no
// more entries; ok() and Close() tell.
class WorkFileWriter {
 public:
  // Creates the file, empty.
  WorkFileWriter(platform::FileSystem& files, std::string_view name = kWorkFileName);

  void Append(const NewcomerEntry& entry);
  // Writes what is buffered and closes the file; true when every entry reached it.
  bool Close() { return writer_.Close(); }
  bool ok() const { return writer_.ok(); }
  std::int64_t appended() const { return appended_; }

 private:
  platform::BufferedWriter writer_;
  std::int64_t appended_ = 0;
};

// Visits every whole entry of the work file in file order until `visit` returns false; a partial
// record at the end is ignored. False when the file cannot be opened or a read fails (the
// entries before the failure have been visited).
bool ForEachNewcomer(platform::FileSystem& files, std::string_view name,
                     const std::function<bool(const NewcomerEntry&)>& visit);

// Deletes the work file; a failure is not reported.
inline void DeleteWorkFile(platform::FileSystem& files, std::string_view name = kWorkFileName) {
  files.Delete(name);
}

}  // namespace joinbul3::newcomer
