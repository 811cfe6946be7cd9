#pragma once
// The group replacement of the tests' file systems: each member is written under its name with
// a '~' added and renamed into place at the end. The host's file system does it properly
// (posix_replacement.cpp); this one only has to give a test's file system the same contract.
// Header-only, for the in-memory file system of the benchmarks and the fuzz targets too.

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace joinbul3::testing {

class RenamingReplacement final : public platform::Replacement {
 public:
  RenamingReplacement(platform::FileSystem& files, std::vector<std::string> names)
      : files_(files), names_(std::move(names)) {}
  ~RenamingReplacement() override {
    for (std::size_t i = 0; i < temps_.size(); ++i) {
      if (temps_[i]) temps_[i]->Close();
      if (!published_) files_.Delete(TempName(i));
    }
  }

  // Begins replacing `dos_names` in `files`, creating each member's file beside its name.
  static platform::ReplacementResult Begin(platform::FileSystem& files,
                                           std::span<const std::string> dos_names) {
    auto replacement = std::make_unique<RenamingReplacement>(
        files, std::vector<std::string>(dos_names.begin(), dos_names.end()));
    platform::ReplacementResult result;
    result.error = replacement->CreateMembers(result.failed);
    if (result.error == platform::OsError::kNone) result.replacement = std::move(replacement);
    return result;
  }

  std::size_t size() const override { return names_.size(); }
  platform::File& file(std::size_t member) override { return *temps_[member]; }

  platform::OsError Publish(std::size_t& failed) override {
    using platform::OsError;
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
  platform::Culprit culprit() const override { return {}; }

 private:
  platform::OsError CreateMembers(std::size_t& failed) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      platform::OpenResult created = files_.CreateScratch(TempName(i));
      if (!created.file) {
        failed = i;
        return created.error;
      }
      temps_.push_back(std::move(created.file));
    }
    return platform::OsError::kNone;
  }
  std::string TempName(std::size_t i) const { return names_[i] + "~"; }

  platform::FileSystem& files_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<platform::File>> temps_;
  bool published_ = false;
  std::size_t placed_ = 0;
};

}  // namespace joinbul3::testing
