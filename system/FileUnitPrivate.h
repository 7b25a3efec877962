// Status queries and path edits that the sources of the file unit share
// (system/FileMoveCopy.cpp, system/FileFacts.cpp): private to them.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "system/FileLayer.h"

namespace sys::detail {

// lstat() / stat() of a path the kernel can take; false with errno ENOENT
// (an empty path) or ENAMETOOLONG (IsUsablePath) without asking.
inline bool LStat(const std::string& path, struct stat& st) {
  if (!IsUsablePath(path)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  return lstat(path.c_str(), &st) == 0;
}
inline bool Stat(const std::string& path, struct stat& st) {
  if (!IsUsablePath(path)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  return stat(path.c_str(), &st) == 0;
}

// Path without trailing "/" ("/" itself stays).
inline std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace sys::detail
