// Fuzz target: the fuzzed bytes are MAKEWILD.DAT (any length; bytes it lacks count as zeros).
// The configuration record is decoded, the database's three file names are derived from
// DatabaseDir + "ALLUSERS" by the DOS name rules, and those names and DatabaseDir itself are
// mapped onto a small tree of host files, as the program looks its files up. Properties:
// - each field comes from its documented offset, DatabaseDir never longer than its 216 places;
// - a derived name holds no blank and no ';', is at most 64 characters, ends in its extension
//   unless the cut took it, forcing the extension again changes nothing, and the data and save
//   names differ in their extensions only;
// - a mapped name stays inside its drive's directory (names with ".." components, which leave
//   it as they do on DOS, are not mapped), a name found exists on the host, and the case of a
//   name does not change whether it is found.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "isam/file_names.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "support/temp_dir.h"
#include "userdb/config.h"
#include "util/le_codec.h"
#include "util/text.h"

namespace joinbul3::fuzz {
namespace {

namespace fs = std::filesystem;

class DriveEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

// C: the tree, D: its WC30 folder, E: an empty variable (no directory), others unset.
struct HostTree {
  HostTree() {
    const fs::path root = dir.path();
    fs::create_directories(root / "WC30" / "Bull");
    for (const char* name : {"ALLUSERS.DAT", "WC30/allusers.ix", "WC30/Bull/BULL1.BBS",
                             "Mixed.Case", "clash", "CLASH", "M\x84RZ.DAT"}) {
      testing::WriteFileBytes(root / name, "x");
    }
    fs::create_directory_symlink("WC30", root / "link");
    fs::create_symlink("nowhere", root / "dangling");
    drive_c = root.string();
    drive_d = (root / "WC30").string();
    env.values["JOINBUL3_DRIVE_C"] = drive_c;
    env.values["JOINBUL3_DRIVE_D"] = drive_d;
    env.values["JOINBUL3_DRIVE_E"] = "";
  }
  testing::ScopedTempDir dir;
  std::string drive_c;
  std::string drive_d;
  DriveEnvironment env;
};

HostTree& Tree() {
  static HostTree tree;
  return tree;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasParentComponent(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i]) || name[i] == ':') {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

void CheckConfig(std::span<const std::uint8_t> bytes, const userdb::ConfigRec& config) {
  const auto at = [&](std::size_t offset) -> std::uint8_t {
    return offset < bytes.size() ? bytes[offset] : 0;
  };
  Require(config.network_type == at(380) && config.save_file_selector == at(381) &&
              config.node_number == at(794),
          "a one-byte field not from its offset");
  Require(config.user_rec_extra_count == (at(803) | (at(804) << 8)),
          "UserRecExtraCount not from bytes 803 and 804");
  const std::size_t length = std::min<std::size_t>(at(163), 216);
  Require(config.database_dir.size() == length, "DatabaseDir of %zu characters, length byte %u",
          config.database_dir.size(), at(163));
  for (std::size_t i = 0; i < length; ++i) {
    Require(static_cast<std::uint8_t>(config.database_dir[i]) == at(164 + i),
            "DatabaseDir character %zu", i);
  }
}

void CheckName(const std::string& name, std::string_view extension) {
  Require(name.size() <= isam::kFileNameLimit, "a name of %zu characters", name.size());
  Require(name.find(' ') == std::string::npos, "a blank in %s", name.c_str());
  Require(name.find(';') == std::string::npos, "a ';' in %s", name.c_str());
  const std::string tail = "." + std::string(extension);
  if (name.size() < isam::kFileNameLimit) {
    Require(name.size() >= tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0,
            "%s does not end in %s", name.c_str(), tail.c_str());
    Require(isam::ForceExtension(name, extension) == name, "forcing %s again changed %s",
            tail.c_str(), name.c_str());
  }
}

void CheckNames(const isam::SetFileNames& names) {
  CheckName(names.data, "DAT");
  CheckName(names.index, "IX");
  CheckName(names.save, "DIA");
  Require(names.data.size() == names.save.size(), "data and save names of different lengths");
  const std::size_t common = names.data.size() < 3 ? 0 : names.data.size() - 3;
  Require(names.data.compare(0, common, names.save, 0, common) == 0,
          "data name %s and save name %s differ before the extension", names.data.c_str(),
          names.save.c_str());
}

// Maps a name under drive C: (a name without a drive is taken from the tree's top, so that no
// fuzzed name searches the host beyond the tree).
void CheckMapped(std::string_view dos_name) {
  if (const auto nul = dos_name.find('\0'); nul != std::string_view::npos) {
    dos_name = dos_name.substr(0, nul);
  }
  if (HasParentComponent(dos_name)) return;
  std::string name(dos_name);
  const bool has_drive = name.size() >= 2 && name[1] == ':' &&
                         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (!has_drive) name = (!name.empty() && IsSeparator(name[0]) ? "C:" : "C:\\") + name;

  HostTree& tree = Tree();
  const platform::DosPathMapper mapper(tree.env);
  const platform::MappedPath mapped = mapper.Map(name);
  const platform::MappedPath upper = mapper.Map(UpcaseText(name));
  Require(mapped.error == upper.error && mapped.exists == upper.exists,
          "the case of %s changed its lookup", name.c_str());
  if (mapped.error != platform::OsError::kNone) {
    Require(!mapped.exists, "a failed lookup found %s", name.c_str());
    return;
  }
  const char letter = static_cast<char>(UpcaseChar(static_cast<unsigned char>(name[0])));
  Require(letter == 'C' || letter == 'D', "drive %c without a directory mapped", letter);
  const std::string& drive = letter == 'C' ? tree.drive_c : tree.drive_d;
  Require(mapped.host_path.compare(0, drive.size(), drive) == 0 &&
              (mapped.host_path.size() == drive.size() || mapped.host_path[drive.size()] == '/'),
          "%s left its drive: %s", name.c_str(), mapped.host_path.c_str());
  if (mapped.exists) {
    struct stat st;
    Require(::lstat(mapped.host_path.c_str(), &st) == 0, "%s found but missing: %s", name.c_str(),
            mapped.host_path.c_str());
  }
}

void Run(std::span<const std::uint8_t> bytes) {
  const userdb::ConfigRec config = userdb::DecodeConfigRec(bytes);
  CheckConfig(bytes, config);
  // As the program opens the database: DatabaseDir followed by the base name.
  const isam::SetFileNames names = isam::DeriveFileNames(config.database_dir + "ALLUSERS");
  CheckNames(names);
  CheckNames(isam::DeriveFileNames(config.database_dir));
  CheckMapped(names.data);
  CheckMapped(names.index);
  CheckMapped(config.database_dir);
}

}  // namespace
}  // namespace joinbul3::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  joinbul3::fuzz::Run(std::span<const std::uint8_t>(data, size));
  return 0;
}
