#include "plugin/LocalReplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "system/FileLayer.h"
#include "system/FileMoveCopy.h"
#include "system/SafeCalls.h"

namespace plugin {

namespace {

// The base of temporaries: hidden, and short so that it fits beside any name.
constexpr std::string_view TempBase = "/.quillfs-";
constexpr std::string_view TempSuffix = ".tmp";

// The folder of Path ("." for a bare name).
std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "";  // the root: the base supplies the "/"
  return Path.substr(0, slash);
}

}  // namespace

uint32_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line.c_str() + 6, &end, 8);
    if (end != line.c_str() + 6 && value <= 0777) return uint32_t(value);
  }
  return 022;
}

TLocalReplace::TLocalReplace(std::string Target) : target_(std::move(Target)) {
  file_name_ = target_;
}

TLocalReplace::~TLocalReplace() {
  Discard();
}

bool TLocalReplace::Open() {
  Discard();
  file_name_ = target_;
  // A name the final rename could not take fails now, before any data.
  const size_t slash = target_.rfind('/');
  const size_t name_length = target_.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (!sys::IsUsablePath(target_) || name_length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Through a symbolic link the file it leads to is replaced, so that the
  // link stays a link.
  struct stat link {};
  if (sys::IsUsablePath(target_) && lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(target_.c_str(), nullptr)) {
      file_name_ = real;
      free(real);
    }
  }
  const std::string base = FolderOf(file_name_) + std::string(TempBase);
  fd_ = sys::CreateTempBeside(base, TempSuffix, 0600, temp_name_);
  if (fd_ < 0) temp_name_.clear();
  return fd_ >= 0;
}

bool TLocalReplace::Write(const void* Data, size_t Count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (Count == 0) return true;
  return sys::SafeWrite(fd_, Data, Count) == int64_t(Count);
}

bool TLocalReplace::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat old {};
  const bool existed = sys::IsUsablePath(file_name_) && stat(file_name_.c_str(), &old) == 0;
  bool ok = true;
  if (existed) {
    // The owner and group stay where this process may keep them (giving a
    // file away needs privilege); the group alone may still be kept. The
    // permission bits come after, as a change of owner clears set-id bits.
    if (fchown(fd_, old.st_uid, old.st_gid) != 0 && fchown(fd_, uid_t(-1), old.st_gid) != 0) {
      // Neither can be kept: the file becomes this process's own.
    }
    ok = fchmod(fd_, old.st_mode & 07777) == 0;
  } else {
    ok = fchmod(fd_, 0666 & ~CurrentUmask()) == 0;
  }
  if (ok && time_) {
    const struct timespec times[2] = {{time_t(*time_), 0}, {time_t(*time_), 0}};
    ok = futimens(fd_, times) == 0;
  }
  if (ok && existed) ok = fsync(fd_) == 0;
  int saved = errno;
  if (sys::SafeClose(std::exchange(fd_, -1)) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && sys::MoveFileSimple(temp_name_, file_name_)) {
    temp_name_.clear();
    return true;
  }
  if (ok) saved = errno;
  unlink(temp_name_.c_str());
  temp_name_.clear();
  errno = saved;
  return false;
}

void TLocalReplace::Discard() {
  const int saved = errno;
  if (fd_ >= 0) sys::SafeClose(std::exchange(fd_, -1));
  if (!temp_name_.empty()) unlink(temp_name_.c_str());
  temp_name_.clear();
  errno = saved;
}

bool SaveLocalFile(const std::string& Target, std::string_view Data) {
  TLocalReplace local(Target);
  return local.Open() && local.Write(Data.data(), Data.size()) && local.Commit();
}

}  // namespace plugin
