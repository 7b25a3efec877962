/*
 * Keeps the package list as a text file with one tab-separated line per package. A change loads
 * the whole list, edits it in memory and saves it whole, with a PackageLock held from before the
 * load until after the save, so that two changes cannot overwrite each other. Reading alone takes
 * no lock.
 */
#include "PackageState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "DeviceEnv.h"

namespace emu {

namespace {

std::string StateFile() {
  return std::string(kStateDir) + "/packages";
}

}  // namespace

std::vector<Package> LoadPackages() {
  std::vector<Package> packages;
  auto text = ReadFile(StateFile());
  if (!text) return packages;
  for (const std::string& line : Split(*text, '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // Short lines and lines without a name are skipped, so no loaded package has an empty name.
    if (f.size() < 5 || f[0].empty()) continue;
    Package p;
    p.name = f[0];
    p.path = f[1];
    p.version_code = std::atoll(f[2].c_str());
    p.version_name = f[3];
    p.kind = f[4];
    packages.push_back(std::move(p));
  }
  return packages;
}

bool SavePackages(const std::vector<Package>& packages) {
  std::string text;
  for (const Package& p : packages) {
    // The field order must match the indexes in LoadPackages.
    text += p.name + "\t" + p.path + "\t" + std::to_string(p.version_code) + "\t" + p.version_name +
            "\t" + p.kind + "\n";
  }
  return ReplaceFile(StateFile(), text, 0644);
}

// The pointer refers into the vector and is void once elements are added or erased.
Package* FindPackage(std::vector<Package>& packages, const std::string& name) {
  for (Package& p : packages)
    if (p.name == name) return &p;
  return nullptr;
}

const Package* FindPackage(const std::vector<Package>& packages, const std::string& name) {
  for (const Package& p : packages)
    if (p.name == name) return &p;
  return nullptr;
}

PackageLock::PackageLock() {
  // flock needs no write access, so read-only will do; O_CLOEXEC keeps a started program from
  // inheriting the lock.
  fd_ = open((StateFile() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

PackageLock::~PackageLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace emu
