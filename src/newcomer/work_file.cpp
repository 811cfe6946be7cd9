/*
 * Collects new users as records in one open file, then reads them back through the same file
 * object. Finish belongs between the last Append and ForEach: until then the newest records may
 * exist only in the writer's buffer.
 */
#include "newcomer/work_file.h"

#include "platform/record_reader.h"

namespace joinbul3::newcomer {

// writer_ is bound to *file_, so `file` must not be null and file_ must stay declared before
// writer_.
WorkFile::WorkFile(platform::FileSystem& files, std::unique_ptr<platform::File> file,
                   std::string name)
    : files_(files), file_(std::move(file)), name_(std::move(name)), writer_(*file_) {}

WorkFile::~WorkFile() {
  if (file_) Delete();
}

void WorkFile::Append(const NewcomerEntry& entry) {
  Append(entry.name, entry.detail, entry.join_date_text);
}

void WorkFile::Append(std::string_view name, std::string_view detail,
                      std::string_view join_date_text) {
  writer_.Append(EncodeNewcomerEntry(name, detail, join_date_text));
  // A record counted here may still be buffered, so its write can yet fail in Finish.
  if (writer_.ok()) ++appended_;
}

bool WorkFile::Finish() { return writer_.Close(); }

bool WorkFile::ForEach(const EntryVisit& visit) { return ForEachEntryOf(*file_, visit); }

void WorkFile::Delete() {
  if (!file_) return;
  // This also makes the writer forget the file, so its destructor does not write to an object
  // already freed.
  writer_.Discard();  // what it still buffers never reaches a file that is going
  files_.Delete(name_);
  file_->Close();
  file_.reset();
}

bool ForEachEntryOf(platform::File& file, const EntryVisit& visit) {
  file.Seek(0);
  NewcomerEntry entry;
  return platform::ForEachWholeRecord(file, kEntrySize, [&](std::span<const std::uint8_t> record) {
    DecodeNewcomerEntry(record.first<kEntrySize>(), entry);
    return visit(entry);
  });
}

}  // namespace joinbul3::newcomer
