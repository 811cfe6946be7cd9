#include "newcomer/work_file.h"

#include "platform/record_reader.h"

namespace joinbul3::newcomer {

WorkFileWriter::WorkFileWriter(platform::FileSystem& files, std::string_view name)
    : writer_(files.Create(name).file) {}

void WorkFileWriter::Append(const NewcomerEntry& entry) {
  writer_.Append(EncodeNewcomerEntry(entry));
  if (writer_.ok()) ++appended_;
}

bool ForEachNewcomer(platform::FileSystem& files, std::string_view name,
                     const std::function<bool(const NewcomerEntry&)>& visit) {
  platform::OpenResult opened =
      files.Open(name, platform::Access::kRead, platform::Sharing::kCompatibility);
  if (!opened.file) return false;
  const bool read = platform::ForEachWholeRecord(
      *opened.file, kEntrySize, [&](std::span<const std::uint8_t> record) {
        return visit(DecodeNewcomerEntry(record.first<kEntrySize>()));
      });
  opened.file->Close();
  return read;
}

}  // namespace joinbul3::newcomer
