// The package manager's state of one emulated device, shared by pm (which
// changes it) and am (which answers as the companion app when it is
// installed): one line per package in /emu/state/packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

inline constexpr const char* kCompanionPackage = "org.tarvek.quillaide";

struct Package {
  std::string name;
  std::string path;  // the package file
  int64_t version_code = 0;
  std::string version_name;
  std::string kind;  // "system", "user", or "uninstalled" (removed with -k)
};

// Reads the state; an unreadable file gives no packages.
std::vector<Package> LoadPackages();
// Writes the state atomically; false on failure.
bool SavePackages(const std::vector<Package>& packages);
// The package of that name, or nullptr.
Package* FindPackage(std::vector<Package>& packages, const std::string& name);
const Package* FindPackage(const std::vector<Package>& packages, const std::string& name);

// Holds the exclusive lock of the state for a change (the lock file is made
// by the device root's builder); released when destroyed.
class PackageLock {
 public:
  PackageLock();
  ~PackageLock();
  PackageLock(const PackageLock&) = delete;
  PackageLock& operator=(const PackageLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace emu
