// The plug-in's settings: one immutable snapshot of the values of the
// "Quillfs" section of the host's ini file and of the paths set at start-up,
// its reading and saving, and the one process-wide lock of the plug-in's
// shared lists. Part of SharedUnit (plugin/SharedUnit.h).
//
// Threads: any thread may read the settings. An operation takes one snapshot
// with CurrentSettings() at its start and reads every value from it, so it
// sees one consistent set even while the options dialog replaces them; a
// snapshot is never changed, only replaced (ChangeSettings).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/IniText.h"
#include "system/SyncObjs.h"

namespace plugin {

// The ini section that holds the settings.
inline constexpr std::string_view SettingsSection = "Quillfs";
// The default of LsParams: the ls options of list modes 0 to 3.
inline constexpr std::string_view DefaultLsParams = "-l|-lp -a -e --color=never|-la|-la";

// One set of settings. The first block are the values of the ini section
// (key = field name, except ADBBinary, stored as "ADBPath"); the display
// names and bookmarks, stored there too, live in TDeviceRename and
// TDeviceBookmarks. The second block is set at start-up and not stored.
struct TPluginSettings {
  std::string ADBBinary = "adb";  // the ADB tool (key ADBPath), the one in use
  std::string LastDevice;         // the address last entered at "Connect To Device"
  std::string Terminal;           // terminal command of "[shell]"
  int32_t BusyBoxLS = 0;          // list mode 0 to 3: which field of LsParams, how to list
  bool RetryTransfer = true;      // retry a failed upload after remounting and through the SD card
  bool PreserveFileMode = true;   // keep mode and owner of an overwritten file
  int32_t SDCardThreshold = 10;   // MiB from which uploads go through the SD card
  std::string LsParams = std::string(DefaultLsParams);  // four option sets, "|" between them
  std::string BusyboxLsCommand = "busybox ls";          // the listing command of list mode 1
  bool DebugLog = false;                                // write the client's log to the debug log
  bool LocalTZLS = true;                                // the device's ls prints local times
  bool APKIcons = true;        // application icons and info column of ".apk" entries
  bool AddAPKIcons = true;     // a launcher shortcut after installing an application
  bool UsePackages = false;    // list "[apps]" from the package manager
  bool CustomColumns = true;   // offer the default column view
  bool UseJobObjects = true;   // handed to the process runner (no effect on this platform)
  bool UseFTPConnect = false;  // mirror the client's log into the host's log window

  std::string IniFileName;              // the host's plug-in ini file
  std::string PluginDir;                // the plug-in's own folder, ending in "/" (UTF-8)
  std::string AAPTBinary = "aapt";      // the aapt tool
  std::string APKCacheDir = ".cache/";  // the application metadata cache
  uint16_t ServerPort = 5037;           // the local ADB server's port
};

using TPluginSettingsRef = std::shared_ptr<const TPluginSettings>;

// The current snapshot; never nullptr (the defaults until a change). Holding
// it keeps it alive after a replacement.
TPluginSettingsRef CurrentSettings();
// Replaces the snapshot with a copy of the current one that Change edited.
// Changes are serialised, so two threads changing different values both
// take effect; readers see the old or the new snapshot, never a mix. Change
// must not call ChangeSettings itself. An exception of Change passes to the
// caller and leaves the snapshot as it was.
void ChangeSettings(const std::function<void(TPluginSettings&)>& Change);

// The process-wide lock of the listing cache, the display names and
// bookmarks and the last-listing memo (recursive: SetAlias saves while it
// holds it). Everyone who reads or changes those takes it.
sys::TCriticalSection& SharedLock();

// Reads the values of the section from Ini into Settings, in the order of
// the keys: a missing key gives its default, a number that is no decimal
// 32-bit integer gives 0 (not the default), a flag is on when its number is
// not 0. LsParams whose fourth field (counting from one) is empty falls back
// to DefaultLsParams. The paths of the second block stay as they are.
void ReadSettings(const TIniText& Ini, TPluginSettings& Settings);
// Writes the values of Settings and the two lists (the text forms of
// RenamedDevices and Bookmarks) into the section of Ini, in the saving order
// of the keys.
void WriteSettings(const TPluginSettings& Settings, std::string_view RenamedDevices,
                   std::string_view Bookmarks, TIniText& Ini);

// Reads the section from the file IniFileName of the current snapshot (a
// missing file reads as all defaults) into a new snapshot; adds its display
// names to TDeviceRename (same serials and names replace the old entries)
// and replaces the bookmarks of TDeviceBookmarks. Creates both singletons.
// Returns true.
bool LoadSettings();
// Writes every key into the section of IniFileName, keeping the rest of the
// file as it is: the file is read, changed in memory and replaced safely
// (a temporary beside the file a link leads to, the old mode and owner,
// fsync, rename), so an interrupted save leaves the old file whole. Runs
// under SharedLock. A save that fails (no name, the file cannot be read
// whole, the folder cannot take the temporary) keeps the old file, goes to
// the error log (sys::LogError) and the debug log, and still returns true.
bool SaveSettings();

}  // namespace plugin
