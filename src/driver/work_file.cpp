#include "driver/work_file.h"

namespace joinbul3::driver {

namespace {
constexpr std::size_t kBufferRecords = 840;  // about 64 KiB per write
}

WorkFileWriter::WorkFileWriter(platform::FileSystem& files)
    : file_(files.Create(bulletin::kWorkFileName).file) {
  buffer_.reserve(kBufferRecords * bulletin::kNewcomerEntrySize);
}

WorkFileWriter::~WorkFileWriter() { Close(); }

void WorkFileWriter::Append(const bulletin::NewcomerRecord& record) {
  buffer_.insert(buffer_.end(), record.begin(), record.end());
  if (buffer_.size() >= kBufferRecords * bulletin::kNewcomerEntrySize) Drain();
}

void WorkFileWriter::Drain() {
  if (file_ && !buffer_.empty()) {
    // A failed write is not fatal: the list simply holds the records that reached the file.
    if (!file_->Write(buffer_).ok()) file_.reset();
  }
  buffer_.clear();
}

void WorkFileWriter::Close() {
  Drain();
  if (file_) file_->Close();
  file_.reset();
}

void DeleteWorkFile(platform::FileSystem& files) { files.Delete(bulletin::kWorkFileName); }

}  // namespace joinbul3::driver
