// The icons the host asks for: the named icons of the virtual folders, the
// root's entries and packages, and the decoded icon of each package file,
// kept in memory for the life of the process. Unit APKCache.
//
// Threads: the host asks for icons from its background threads; the icon
// map and every read behind it run under the icon cache's one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "plugin/APKLib.h"
#include "plugin/HostInterface.h"

namespace plugin {

class TADBClass;

// Results of FsExtractCustomIconW.
constexpr int32_t FS_ICON_USEDEFAULT = 0;
constexpr int32_t FS_ICON_EXTRACTED = 1;
constexpr int32_t FS_ICON_DELAYED = 3;
// Bits of its ExtractFlags.
constexpr int32_t FS_ICONFLAG_SMALL = 1;
constexpr int32_t FS_ICONFLAG_BACKGROUND = 2;

// A decoded icon: Width x Height pixels, 4 bytes each (R, G, B, A), rows
// from the top.
struct TAPKIcon {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::string Rgba;
};

// The icon image of PNG file data, at most MaxIconSide pixels wide and high
// and MaxIconPixelBytes of pixels; nullptr for anything larger, broken or no
// PNG.
std::unique_ptr<TAPKIcon> DecodeIconPng(std::string_view Data);

// One package file's icon: its metadata and its decoded icon (none when
// the package has none or it could not be decoded).
class TAPKIconObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TAPKIconObject)
  std::string Path;  // the package file's device path
  TAPKMetaData Meta;
  std::unique_ptr<TAPKIcon> Icon;
};

class TAPKIconCache {
 public:
  // The entry of the package file DevicePath: made on the first request
  // (the metadata through GetDeviceAPKInfo on Serial, with Client or a
  // client of its own, and the PNG beside the cache file decoded) and kept,
  // icon or not, until the process ends. Never null; never raises.
  static TAPKIconObject* GetAPKIcon(const std::string& Serial, const std::string& DevicePath,
                                    TADBClass* Client);
  // Forgets every entry (tests).
  static void Clear();
};

// The device path of the package file an entry of "[apps]" (the host path
// HostPath) stands for: "/data/app/" + its file name when a cache file
// exists under that name or the package manager knows no package of the
// name without ".apk"; else the file the package manager gives (a listing
// from the package manager names packages, whose files may lie in folders
// of their own), asked through Client or a client of its own.
std::string AppsEntryDevicePath(std::string_view HostPath, TADBClass* Client);

// The icon of a name of the icon table ("X_APK", "X_LOGCAT", "MAIN", ...):
// this plug-in carries no icon images, so 0 for every name.
HICON IconByName(std::string_view Name);

// FsExtractCustomIconW: the icon of the host path in RemoteName (a buffer of
// MAX_PATH characters): the named icon of a virtual folder or root entry
// (1) or the host's default (0); for a package file 1 after its icon was
// read in a background call (ExtractFlags with FS_ICONFLAG_BACKGROUND),
// else 3 (the host asks again from a background thread); with the setting
// APKIcons off 1 and "X_APK" written into RemoteName, so the host keeps
// one icon for every package. TheIcon gets IconByName's handle.
int32_t ExtractCustomIcon(WCHAR* RemoteName, int32_t ExtractFlags, HICON& TheIcon);

}  // namespace plugin
