// The ini reader and writer on any bytes: the text comes back unchanged,
// the settings written into it read back as written, and nothing outside
// the keys written changes.
#include "plugin/IniText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "plugin/SharedSettings.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// A value as a write and a following read give it back: up to its first
// line break, trimmed.
std::string AsWritten(std::string_view Value) {
  return core::TrimFast(std::string(Value.substr(0, Value.find_first_of("\r\n"))));
}

plugin::TPluginSettings AsWritten(plugin::TPluginSettings S) {
  for (std::string* text :
       {&S.ADBBinary, &S.LastDevice, &S.Terminal, &S.LsParams, &S.BusyboxLsCommand})
    *text = AsWritten(*text);
  if (core::GetToken(S.LsParams, 3, '|').empty()) S.LsParams = std::string(plugin::DefaultLsParams);
  return S;
}

bool SameValues(const plugin::TPluginSettings& A, const plugin::TPluginSettings& B) {
  return A.ADBBinary == B.ADBBinary && A.LastDevice == B.LastDevice && A.Terminal == B.Terminal &&
         A.BusyBoxLS == B.BusyBoxLS && A.RetryTransfer == B.RetryTransfer &&
         A.PreserveFileMode == B.PreserveFileMode && A.SDCardThreshold == B.SDCardThreshold &&
         A.LsParams == B.LsParams && A.BusyboxLsCommand == B.BusyboxLsCommand &&
         A.DebugLog == B.DebugLog && A.LocalTZLS == B.LocalTZLS && A.APKIcons == B.APKIcons &&
         A.AddAPKIcons == B.AddAPKIcons && A.UsePackages == B.UsePackages &&
         A.CustomColumns == B.CustomColumns && A.UseJobObjects == B.UseJobObjects &&
         A.UseFTPConnect == B.UseFTPConnect;
}

// Keys that the settings never write: they must read the same afterwards.
struct TProbe {
  const char* Section;
  const char* Key;
};
constexpr TProbe kProbes[] = {{"Quillfs", "Unknown"},
                              {"Other", "ADBPath"},
                              {"Other", "k"},
                              {"", "ADBPath"},
                              {"Quillfs2", "DebugLog"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  plugin::TIniText ini(text);
  Check(ini.ToString() == text);

  std::string probes_before[std::size(kProbes)];
  for (size_t i = 0; i < std::size(kProbes); ++i)
    probes_before[i] = ini.ReadString(kProbes[i].Section, kProbes[i].Key, "<none>");

  plugin::TPluginSettings read;
  plugin::ReadSettings(ini, read);
  plugin::WriteSettings(read, "a%3Ab=c,", "d,", ini);
  const std::string written = ini.ToString();

  const plugin::TIniText back(written);
  plugin::TPluginSettings again;
  plugin::ReadSettings(back, again);
  Check(SameValues(again, AsWritten(read)));
  Check(back.ReadString(plugin::SettingsSection, "RenamedDevices", "") == "a%3Ab=c,");
  Check(back.ReadString(plugin::SettingsSection, "Bookmarks", "") == "d,");
  for (size_t i = 0; i < std::size(kProbes); ++i)
    Check(back.ReadString(kProbes[i].Section, kProbes[i].Key, "<none>") == probes_before[i]);

  // Writing the same values again changes nothing.
  plugin::TIniText twice(written);
  plugin::WriteSettings(read, "a%3Ab=c,", "d,", twice);
  Check(twice.ToString() == written);
  return 0;
}
