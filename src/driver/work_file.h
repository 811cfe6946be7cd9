#pragma once
// JOINBUL3.DAT while the scan fills it: created empty before the database opens, appended one
// 78-byte entry per new user through a buffer, and closed when the scan ends. A work file that
// cannot be created takes no entries and the run goes on.

#include <cstdint>
#include <memory>
#include <vector>

#include "bulletin/newcomer_entry.h"
#include "platform/file_system.h"

namespace joinbul3::driver {

class WorkFileWriter {
 public:
  explicit WorkFileWriter(platform::FileSystem& files);  // creates the file, empty
  ~WorkFileWriter();
  WorkFileWriter(const WorkFileWriter&) = delete;
  WorkFileWriter& operator=(const WorkFileWriter&) = delete;

  void Append(const bulletin::NewcomerRecord& record);
  void Close();

 private:
  void Drain();

  std::unique_ptr<platform::File> file_;
  std::vector<std::uint8_t> buffer_;
};

// Deletes the work file at the end of the run; a failure is not reported.
void DeleteWorkFile(platform::FileSystem& files);

}  // namespace joinbul3::driver
