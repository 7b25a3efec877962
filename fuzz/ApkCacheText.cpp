// The metadata cache's reader on any text (the companion app writes these
// files on the device): a text without a "root" element reads as nothing
// and leaves the metadata empty; what it reads, written back and read
// again, stays the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/APKLib.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool Same(const plugin::TAPKMetaData& A, const plugin::TAPKMetaData& B) {
  return A.Name == B.Name && A.Label == B.Label && A.Version == B.Version &&
         A.Permissions == B.Permissions && A.Size == B.Size && A.HasIcon == B.HasIcon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  plugin::TAPKMetaData read{"stale", "stale", "stale", "stale", 7, true};
  if (!plugin::APKCacheFromText(text, read)) {
    Check(Same(read, plugin::TAPKMetaData{}));
    return 0;
  }
  Check(text.find("root") != std::string_view::npos && text.find('<') != std::string_view::npos);
  plugin::TAPKMetaData once, twice;
  Check(plugin::APKCacheFromText(plugin::APKCacheText(read), once));
  Check(plugin::APKCacheFromText(plugin::APKCacheText(once), twice));
  Check(Same(once, twice));
  return 0;
}
