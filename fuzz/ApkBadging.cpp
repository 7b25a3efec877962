// aapt's badging output on any text: the package name, version, label and
// icon come only from their own lines ("package: ", "application: "), the
// permissions only from "uses-permission:" lines, one per line with no
// empty one; whatever is read can be kept in the cache and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/APKLib.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

std::string Lower(std::string_view Text) {
  std::string lower(Text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

bool Same(const plugin::TAPKMetaData& A, const plugin::TAPKMetaData& B) {
  return A.Name == B.Name && A.Label == B.Label && A.Version == B.Version &&
         A.Permissions == B.Permissions && A.Size == B.Size && A.HasIcon == B.HasIcon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  const plugin::TBadging badging = plugin::ParseBadging(text);
  const std::string lower = Lower(text);
  if (lower.find("package: ") == std::string::npos) {
    Check(badging.Meta.Name.empty());
    Check(badging.Meta.Version.empty());
  }
  if (lower.find("application: ") == std::string::npos) {
    Check(badging.Meta.Label.empty());
    Check(badging.IconEntry.empty());
  }
  const std::string& permissions = badging.Meta.Permissions;
  if (lower.find("uses-permission:") == std::string::npos) Check(permissions.empty());
  Check(permissions.compare(0, 2, "\r\n") != 0);
  Check(permissions.size() < 2 || permissions.compare(permissions.size() - 2, 2, "\r\n") != 0);
  Check(permissions.find("\r\n\r\n") == std::string::npos);
  Check(!badging.Meta.HasIcon && badging.Meta.Size == 0);
  // Stored once, what the cache reads back is stored and read alike.
  plugin::TAPKMetaData once, twice;
  Check(plugin::APKCacheFromText(plugin::APKCacheText(badging.Meta), once));
  Check(plugin::APKCacheFromText(plugin::APKCacheText(once), twice));
  Check(Same(once, twice));
  return 0;
}
