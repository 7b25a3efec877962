/*
 * Keeps the plug-in's settings as a shared snapshot and moves them between memory and the ini
 * file. Readers copy the handle with CurrentSettings, while ChangeSettings edits a private copy
 * and swaps it in. LoadSettings passes the file through ReadSettings into such a change, and
 * SaveSettings writes a snapshot back with WriteSettings. The display names and bookmarks travel
 * in the same ini section but live in their own singletons, guarded by SharedLock. IniFileName
 * must be set through ChangeSettings before loading or saving.
 */
#include "plugin/SharedSettings.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/StringTokens.h"
#include "plugin/DebugLogger.h"
#include "plugin/DeviceLists.h"
#include "system/ErrorLogUnit.h"
#include "system/FileUnit.h"
#include "system/WholeFile.h"

namespace plugin {

namespace {

// The current snapshot. A reader copies the handle under the lock and uses
// the snapshot outside it; snapshots are never changed, only replaced.
std::mutex g_slot_lock;
// Serialises ChangeSettings, so that no change is lost.
std::mutex g_change_lock;

// Returns the handle itself, not a copy, so the caller must hold g_slot_lock for as long as it
// reads or swaps it.
TPluginSettingsRef& Slot() {
  static TPluginSettingsRef slot = std::make_shared<const TPluginSettings>();
  return slot;
}

// A failed save goes to the error log and the debug log; neither may make
// the save raise.
void ReportSaveFailure(const std::string& FileName, const std::string& Reason) {
  const std::string text =
      "Quillfs: the settings could not be saved to \"" + FileName + "\": " + Reason;
  WriteDebugLog(text);
  try {
    sys::LogError(text);
  } catch (...) {
  }
}

}  // namespace

TPluginSettingsRef CurrentSettings() {
  // Copying the handle raises its reference count before the lock is released, so a replacement
  // right afterwards cannot free the snapshot under the caller.
  std::lock_guard<std::mutex> lock(g_slot_lock);
  return Slot();
}

void ChangeSettings(const std::function<void(TPluginSettings&)>& Change) {
  // Held from the copy to the swap: otherwise two threads could copy the same snapshot and the
  // later swap would undo the earlier change. The mutex is not recursive, which is why Change must
  // not call back into this function.
  std::lock_guard<std::mutex> change_lock(g_change_lock);
  auto changed = std::make_shared<TPluginSettings>(*CurrentSettings());
  // Runs on the private copy without g_slot_lock, so readers are not held up and Change may itself
  // call CurrentSettings. If it raises, the swap is not reached.
  Change(*changed);
  // Declared outside the inner block so that the old snapshot, if this was its last holder, is
  // freed after g_slot_lock has been released.
  TPluginSettingsRef previous;
  {
    std::lock_guard<std::mutex> lock(g_slot_lock);
    previous = std::exchange(Slot(), std::move(changed));
  }
  // The old snapshot ends here, or with the last reader still holding it.
}

sys::TCriticalSection& SharedLock() {
  static sys::TCriticalSection lock;
  return lock;
}

void ReadSettings(const TIniText& Ini, TPluginSettings& Settings) {
  // A freshly built object supplies the fallbacks, so a new default is set in the struct and
  // nowhere else. A key missing from Ini resets its field and does not keep the value Settings
  // came with.
  const TPluginSettings defaults;
  const std::string_view s = SettingsSection;
  Settings.ADBBinary = Ini.ReadString(s, "ADBPath", defaults.ADBBinary);
  Settings.LastDevice = Ini.ReadString(s, "LastDevice", defaults.LastDevice);
  Settings.Terminal = Ini.ReadString(s, "Terminal", defaults.Terminal);
  Settings.BusyBoxLS = Ini.ReadInteger(s, "BusyBoxLS", defaults.BusyBoxLS);
  Settings.RetryTransfer = Ini.ReadBool(s, "RetryTransfer", defaults.RetryTransfer);
  Settings.PreserveFileMode = Ini.ReadBool(s, "PreserveFileMode", defaults.PreserveFileMode);
  Settings.SDCardThreshold = Ini.ReadInteger(s, "SDCardThreshold", defaults.SDCardThreshold);
  Settings.LsParams = Ini.ReadString(s, "LsParams", defaults.LsParams);
  Settings.BusyboxLsCommand = Ini.ReadString(s, "BusyboxLsCommand", defaults.BusyboxLsCommand);
  // Index 3 is the fourth field. "-l|-la" has none, so the whole text is replaced by the default,
  // including the two sets that were given; "-l|-lp|-la|-la" is kept.
  if (core::GetToken(Settings.LsParams, 3, '|').empty()) Settings.LsParams = defaults.LsParams;
  Settings.DebugLog = Ini.ReadBool(s, "DebugLog", defaults.DebugLog);
  Settings.LocalTZLS = Ini.ReadBool(s, "LocalTZLS", defaults.LocalTZLS);
  Settings.APKIcons = Ini.ReadBool(s, "APKIcons", defaults.APKIcons);
  Settings.AddAPKIcons = Ini.ReadBool(s, "AddAPKIcons", defaults.AddAPKIcons);
  Settings.UsePackages = Ini.ReadBool(s, "UsePackages", defaults.UsePackages);
  Settings.CustomColumns = Ini.ReadBool(s, "CustomColumns", defaults.CustomColumns);
  Settings.UseJobObjects = Ini.ReadBool(s, "UseJobObjects", defaults.UseJobObjects);
  Settings.UseFTPConnect = Ini.ReadBool(s, "UseFTPConnect", defaults.UseFTPConnect);
}

void WriteSettings(const TPluginSettings& Settings, std::string_view RenamedDevices,
                   std::string_view Bookmarks, TIniText& Ini) {
  const std::string_view s = SettingsSection;
  // The key names must match those in ReadSettings, or a saved value would come back as its
  // default. Here too the key differs from the field name.
  Ini.WriteString(s, "ADBPath", Settings.ADBBinary);
  Ini.WriteString(s, "LastDevice", Settings.LastDevice);
  Ini.WriteString(s, "Terminal", Settings.Terminal);
  Ini.WriteInteger(s, "BusyBoxLS", Settings.BusyBoxLS);
  Ini.WriteInteger(s, "SDCardThreshold", Settings.SDCardThreshold);
  Ini.WriteString(s, "LsParams", Settings.LsParams);
  Ini.WriteString(s, "BusyboxLsCommand", Settings.BusyboxLsCommand);
  Ini.WriteBool(s, "RetryTransfer", Settings.RetryTransfer);
  Ini.WriteBool(s, "PreserveFileMode", Settings.PreserveFileMode);
  Ini.WriteBool(s, "DebugLog", Settings.DebugLog);
  Ini.WriteBool(s, "UseFTPConnect", Settings.UseFTPConnect);
  Ini.WriteBool(s, "LocalTZLS", Settings.LocalTZLS);
  Ini.WriteBool(s, "APKIcons", Settings.APKIcons);
  Ini.WriteBool(s, "UsePackages", Settings.UsePackages);
  Ini.WriteBool(s, "AddAPKIcons", Settings.AddAPKIcons);
  Ini.WriteBool(s, "CustomColumns", Settings.CustomColumns);
  Ini.WriteBool(s, "UseJobObjects", Settings.UseJobObjects);
  Ini.WriteString(s, "RenamedDevices", RenamedDevices);
  Ini.WriteString(s, "Bookmarks", Bookmarks);
}

bool LoadSettings() {
  TDeviceRename& renames = TDeviceRename::Instance();
  TDeviceBookmarks& bookmarks = TDeviceBookmarks::Instance();
  const TIniText ini(sys::LoadFileToString(CurrentSettings()->IniFileName));
  // ReadSettings works on a copy of the current snapshot, which is how the start-up paths survive
  // a load.
  ChangeSettings([&ini](TPluginSettings& settings) { ReadSettings(ini, settings); });
  // The two lists are not part of the snapshot, so replacing it does not protect them and they
  // need this lock.
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  renames.AliasesFromText(ini.ReadString(SettingsSection, "RenamedDevices", ""));
  bookmarks.BookmarksFromText(ini.ReadString(SettingsSection, "Bookmarks", ""));
  return true;
}

bool SaveSettings() {
  const TPluginSettingsRef settings = CurrentSettings();
  // A reference into the snapshot; it stays valid because settings holds that snapshot until the
  // function returns, even if another thread replaces it.
  const std::string& file_name = settings->IniFileName;
  // Covers the read, the edit and the write, so two saves in this process cannot interleave, and
  // the names and bookmarks cannot change while they are turned into text.
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  try {
    if (file_name.empty()) {
      ReportSaveFailure(file_name, "no ini file name");
      return true;
    }
    // The other sections are written back as read: a file that exists but
    // cannot be read whole is not replaced.
    bool incomplete = false;
    const std::string old_text = sys::LoadFileToString(file_name, false, true, false, &incomplete);
    // A file that does not exist passes this test and the save starts from whatever text was read,
    // which is how a first save can create it.
    if (incomplete && sys::FileExistsEx(file_name)) {
      ReportSaveFailure(file_name, "the file cannot be read");
      return true;
    }
    TIniText ini(old_text);
    WriteSettings(*settings, TDeviceRename::Instance().AliasesToText(),
                  TDeviceBookmarks::Instance().BookmarksToText(), ini);
    // Cleared first so that a value left by an earlier call is not reported as the reason. If it
    // is still 0 after a failed save, the general text is used.
    errno = 0;
    if (!sys::SaveStringToFile(ini.ToString(), file_name, false, false, true, true))
      ReportSaveFailure(file_name,
                        errno != 0 ? std::strerror(errno) : "the file cannot be written");
  } catch (const std::exception& e) {
    ReportSaveFailure(file_name, e.what());
  }
  return true;
}

}  // namespace plugin
