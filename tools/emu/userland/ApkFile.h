// Reads what the device's package manager and the companion app need from an
// application package: the ZIP entries, the binary manifest (package name,
// version, label, icon, permissions) and the resource table that resolves the
// label and icon references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct ApkInfo {
  std::string package;
  int64_t version_code = 0;
  std::string version_name;
  std::string label;
  std::string icon_entry;  // archive path of the icon image, empty when none
  std::vector<std::string> permissions;
};

// The bytes of one entry of a ZIP archive held in memory (stored or
// deflated); nullopt when the archive is damaged or has no such entry.
std::optional<std::string> ZipEntry(const std::string& archive, const std::string& name);

// Parses the manifest and resources of a package held in memory; nullopt
// when it is no package (no readable manifest with a package name).
std::optional<ApkInfo> ReadApk(const std::string& archive);

}  // namespace emu
