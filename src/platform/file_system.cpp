#include "platform/file_system.h"

#include <string>
#include <vector>

namespace joinbul3::platform {

namespace {

// The group replacement of a file system that has nothing better: each member is written under
// its name with a '~' added and renamed into place at the end. Only the file systems of tests
// use it; the host's own does it properly.
class RenamingReplacement final : public Replacement {
 public:
  RenamingReplacement(FileSystem& files, std::vector<std::string> names)
      : files_(files), names_(std::move(names)) {}
  ~RenamingReplacement() override {
    for (std::size_t i = 0; i < temps_.size(); ++i) {
      if (temps_[i]) temps_[i]->Close();
      if (!published_) files_.Delete(TempName(i));
    }
  }

  OsError Begin(std::size_t& failed) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      OpenResult created = files_.CreateScratch(TempName(i));
      if (!created.file) {
        failed = i;
        return created.error;
      }
      temps_.push_back(std::move(created.file));
    }
    return OsError::kNone;
  }

  std::size_t size() const override { return names_.size(); }
  File& file(std::size_t member) override { return *temps_[member]; }

  OsError Publish(std::size_t& failed) override {
    for (std::size_t i = 0; i < temps_.size(); ++i) {
      OsError error = temps_[i]->Flush();
      if (error == OsError::kNone) error = temps_[i]->Close();
      if (error != OsError::kNone) {
        failed = i;
        return error;
      }
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (const OsError error = files_.Rename(TempName(i), names_[i]); error != OsError::kNone) {
        failed = i;
        published_ = i > 0;
        return error;
      }
      placed_ = i + 1;
    }
    published_ = true;
    return OsError::kNone;
  }
  std::size_t placed() const override { return placed_; }
  long lock_holder() const override { return 0; }
  Culprit culprit() const override { return {}; }

 private:
  std::string TempName(std::size_t i) const { return names_[i] + "~"; }

  FileSystem& files_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<File>> temps_;
  bool published_ = false;
  std::size_t placed_ = 0;
};

}  // namespace

OpenResult FileSystem::CreateScratch(std::string_view dos_name) {
  Delete(dos_name);
  return CreateNew(dos_name);
}

OpenResult FileSystem::CreateLockedScratch(std::string_view dos_name) {
  return CreateScratch(dos_name);
}

ReplacementResult FileSystem::BeginReplacement(std::span<const std::string> dos_names) {
  auto replacement = std::make_unique<RenamingReplacement>(
      *this, std::vector<std::string>(dos_names.begin(), dos_names.end()));
  ReplacementResult result;
  result.error = replacement->Begin(result.failed);
  if (result.error == OsError::kNone) result.replacement = std::move(replacement);
  return result;
}

std::string CulpritWords(const Culprit& culprit) {
  if (culprit.path.empty()) return {};
  std::string words = ": " + culprit.path;
  if (culprit.owner.empty()) return words;
  words += (culprit.link ? " is a symbolic link of " : ", owned by ") + culprit.owner;
  if (culprit.shared_directory) words += ", in a directory that others may write";
  return words;
}

std::string FileReason(FileSystem& files, std::string_view dos_name, OsError error) {
  return OsReason(error) + CulpritWords(files.Explain(dos_name, error));
}

}  // namespace joinbul3::platform
