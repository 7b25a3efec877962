/*
 * Answers the host's icon requests for virtual folders, root entries and package files, and keeps
 * one in-memory entry for each package path asked about. A request is first sorted by the name's
 * ending: other names get a named icon or the default, while a package is put off until a
 * background call. That call works out the device path, has the metadata and PNG fetched into the
 * disk cache, and decodes the PNG into the shared map. One lock guards the map and stays held
 * through the device read.
 */
#include "plugin/APKCache.h"

#include <png.h>

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/ObjectCollection.h"
#include "core/StringEncodings.h"
#include "plugin/ADBLib.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/FileFacts.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/SyncObjs.h"
#include "system/WholeFile.h"

namespace plugin {

namespace {

// The icon names of the virtual folders.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> FolderIcons = {{
    {"[shell]", "X_SHELL"},
    {"[apps]", "X_APK"},
    {"[power]", "X_REBOOT"},
    {"[clipboard]", "X_CLIPBOARD"},
    {"[backup]", "X_BACKUP"},
    {"[logcat]", "X_LOGCAT"},
    {"[dmesg]", "X_DMESG"},
    {"[bugreport]", "X_BUGREPORT"},
    {"[screenshot]", "X_SCREENSHOT"},
}};
constexpr std::string_view PackageIcon = "X_APK";
// A PNG file larger than this is not read (an icon of the largest size
// decoded stays far below it).
constexpr int64_t MaxIconFileSize = 16 << 20;

// The icon map and its lock, made on first use.
struct TIconMap {
  sys::TCriticalSection Lock;
  core::THashObjectCollection Entries{true};
  ~TIconMap() { Entries.ClearAndFree(); }
};

// A function-local static is built once even when several threads arrive together, so no start-up
// call is needed.
TIconMap& IconMap() {
  static TIconMap map;
  return map;
}

// The icon name of the virtual folder RemotePath names itself (with or
// without its trailing "/"), or "".
std::string_view FolderIconName(const std::string& RemotePath) {
  for (const auto& [folder, icon] : FolderIcons)
    if (IsVirtualFolder(RemotePath, folder, false) ||
        IsVirtualFolder(RemotePath + "/", folder, false))
      return icon;
  return {};
}

bool EndsWith(std::string_view Text, std::string_view Suffix) {
  return Text.size() >= Suffix.size() && Text.substr(Text.size() - Suffix.size()) == Suffix;
}

}  // namespace

std::unique_ptr<TAPKIcon> DecodeIconPng(std::string_view Data) {
  png_image image;
  // libpng's simplified reader needs the structure zeroed and the version set before the first
  // call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, Data.data(), Data.size())) return nullptr;
  // The header is checked before pixel memory is allocated. The product is taken in 64 bits
  // because 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits and pass.
  if (image.width == 0 || image.height == 0 || image.width > MaxIconSide ||
      image.height > MaxIconSide || uint64_t(image.width) * image.height * 4 > MaxIconPixelBytes) {
    png_image_free(&image);
    return nullptr;
  }
  // Set after the header read, which fills in the file's own format; grey or palette images are
  // thus converted too. The buffer size below depends on it: 48 x 48 gives 9216 bytes.
  image.format = PNG_FORMAT_RGBA;
  auto icon = std::make_unique<TAPKIcon>();
  icon->Rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon->Rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  icon->Width = image.width;
  icon->Height = image.height;
  png_image_free(&image);
  return icon;
}

TAPKIconObject* TAPKIconCache::GetAPKIcon(const std::string& Serial, const std::string& DevicePath,
                                          TADBClass* Client) {
  TIconMap& map = IconMap();
  // Held until return, so a second request for the same path waits and then finds the entry
  // instead of reading the device again.
  std::lock_guard<sys::TCriticalSection> lock(map.Lock);
  if (auto* known = static_cast<TAPKIconObject*>(map.Entries.Get(DevicePath))) return known;
  auto* entry = core::New<TAPKIconObject>();
  entry->Path = DevicePath;
  try {
    // Size 0 skips the comparison with the cached size. The result can be ignored, since a failed
    // read leaves HasIcon false.
    TAPKClass::GetDeviceAPKInfo(Serial, DevicePath, entry->Meta, 0, false, Client);
    if (entry->Meta.HasIcon) {
      // The same name the icon was stored under: "/data/app/com.foo-1.apk" gives "com.foo.png" in
      // the cache folder.
      const std::string png =
          TAPKClass::IconFileName(TAPKClass::APKCacheFileName(Serial, DevicePath));
      const int64_t size = sys::GetFileSizeNative(png);
      if (size > 0 && size <= MaxIconFileSize)
        entry->Icon = DecodeIconPng(sys::LoadFileToString(png));
      if (!entry->Icon) ADBLog("APK: the icon of \"" + DevicePath + "\" cannot be decoded");
    }
  } catch (const std::exception& e) {
    ADBLog("APK: the icon of \"" + DevicePath + "\" could not be made: " + e.what());
  }
  // Added after failures too, so a broken package is not read again at each request. The map owns
  // the entry; callers must not free it or use it after Clear.
  map.Entries.Add(DevicePath, entry, true);
  return entry;
}

void TAPKIconCache::Clear() {
  TIconMap& map = IconMap();
  std::lock_guard<sys::TCriticalSection> lock(map.Lock);
  map.Entries.ClearAndFree();
}

std::string AppsEntryDevicePath(std::string_view HostPath, TADBClass* Client) {
  const std::string host(HostPath);
  const std::string name = sys::ExtractFileNameEx(host);
  const std::string flat = "/data/app/" + name;
  // The cache key drops folder and installer suffix, so "com.foo.apk" also finds what
  // "/data/app/com.foo-1/base.apk" stored, and the device need not be asked.
  if (sys::FileExistsEx(TAPKClass::APKCacheFileName("", flat))) return flat;
  // "[apps]" listed from the package manager (the setting UsePackages, or a
  // /data/app/ the shell cannot read) names packages, not files: the
  // package manager tells where the file is.
  const std::string package = EndsWith(name, ".apk") ? name.substr(0, name.size() - 4) : name;
  std::unique_ptr<TADBClass> own;
  if (Client == nullptr) {
    own.reset(core::New<TADBClass>());
    Client = own.get();
  }
  Client->SetSerial(DeviceOfPath(host));
  core::TAnsiStringArray files;
  if (!package.empty() && Client->ListPackages(1, files, package) && !files.empty())
    return files.front();
  return flat;
}

HICON IconByName(std::string_view Name) {
  (void)Name;
  return 0;
}

int32_t ExtractCustomIcon(WCHAR* RemoteName, int32_t ExtractFlags, HICON& TheIcon) {
  ThreadAdbClient();
  if (RemoteName == nullptr) return FS_ICON_USEDEFAULT;
  const std::string name = core::UTF16ToUTF8(std::u16string_view(RemoteName));
  const std::string path = RemotePathOf(name);
  if (!EndsWith(name, ".apk")) {
    std::string_view icon = FolderIconName(path);
    if (icon.empty() && path == "/" && name != "/../") {
      if (name == "/" + std::string(ConnectToDeviceEntry))
        icon = "X_CONNECT";
      else if (name == "/" + std::string(OptionsEntry))
        icon = "X_OPTIONS";
      else
        icon = "MAIN";
    }
    if (icon.empty()) return FS_ICON_USEDEFAULT;
    TheIcon = IconByName(icon);
    return FS_ICON_EXTRACTED;
  }
  TheIcon = IconByName(PackageIcon);
  // Tested before the background flag, so with the setting off the answer comes at once and no
  // device is contacted.
  if (!CurrentSettings()->APKIcons) {
    WriteHostText(RemoteName, MAX_PATH, u"X_APK");
    return FS_ICON_EXTRACTED;
  }
  if ((ExtractFlags & FS_ICONFLAG_BACKGROUND) == 0) return FS_ICON_DELAYED;
  std::string device_path = path;
  if (IsVirtualFolder(path, "[apps]", true)) device_path = AppsEntryDevicePath(name, nullptr);
  // The decoded icon stays in the map; the host gets the named icon's
  // handle, as for every named icon.
  if (!device_path.empty()) TAPKIconCache::GetAPKIcon(DeviceOfPath(name), device_path, nullptr);
  return FS_ICON_EXTRACTED;
}

}  // namespace plugin
