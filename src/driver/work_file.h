#pragma once
// JOINBUL3.DAT while the scan fills it: created empty before the database opens, appended one
// 78-byte entry per new user through a buffer, and closed when the scan ends. A work file that
// cannot be created or written takes no more entries and the run goes on.

#include "platform/buffered_writer.h"
#include "platform/file_system.h"
#include "sort/newcomer_entry.h"

namespace joinbul3::driver {

class WorkFileWriter {
 public:
  explicit WorkFileWriter(platform::FileSystem& files)  // creates the file, empty
      : writer_(files.Create(sort::kWorkFileName).file) {}

  void Append(const sort::NewcomerRecord& record) { writer_.Append(record); }
  void Close() { writer_.Close(); }

 private:
  platform::BufferedWriter writer_;
};

// Deletes the work file at the end of the run; a failure is not reported.
inline void DeleteWorkFile(platform::FileSystem& files) { files.Delete(sort::kWorkFileName); }

}  // namespace joinbul3::driver
