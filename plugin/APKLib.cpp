#include "plugin/APKLib.h"

#include "system/FileNames.h"

namespace plugin {

std::string TAPKClass::APKCacheKey(std::string_view Path) {
  std::string key(Path);
  if (sys::ExtractFileExtEx(key) == ".apk") {
    key = sys::ExtractFileNameEx(key);
    key.resize(key.size() - 4);
  }
  const size_t hyphen = key.rfind('-');
  if (hyphen != std::string::npos && key.size() >= 2 && hyphen == key.size() - 2)
    key.resize(key.size() - 2);
  return key;
}

}  // namespace plugin
