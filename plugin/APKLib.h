// Application packages of the "[apps]" folder: their metadata (package
// name, label, version, permissions, icon), read through the companion app
// or with aapt over the pulled package file, and the cache that keeps it in
// the plug-in's cache folder (APKCacheDir): one small XML file per package
// ("root" with name, package, version, size, permission and, with an icon,
// icon) and the icon as a PNG file beside it. Unit APKLib (static
// operations of TAPKClass).
//
// Threads: any host thread may read metadata with its own client. Each read
// works in a private folder of its own (mkdtemp in APKCacheDir); cache files
// are replaced whole (a temporary beside them, then a rename), so two reads
// of one package at once never meet half a file, and the later write wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plugin {

class TADBClass;

// What is known of one package file.
struct TAPKMetaData {
  std::string Name;         // the package name (com.example.app)
  std::string Label;        // the application's label
  std::string Version;      // the version name
  std::string Permissions;  // the requested permissions, CR LF between them
  int64_t Size = 0;         // the package file's size in bytes; 0 unknown
  bool HasIcon = false;     // an icon PNG lies beside the cache file
};

// What aapt's "dump badging" says of a package: the metadata fields it
// prints (Size and HasIcon stay as they are) and the icon's entry in the
// package archive ("" when none).
struct TBadging {
  TAPKMetaData Meta;
  std::string IconEntry;
};

// How long aapt may run over one package before it is killed, by default.
inline constexpr int32_t AAPTTimeOutMs = 60000;
// The time-out in use (milliseconds); tests shorten it and restore
// AAPTTimeOutMs.
int32_t AAPTTimeOut();
void SetAAPTTimeOut(int32_t Ms);
// The largest icon that is decoded: its width and height, and its pixels'
// bytes.
inline constexpr uint32_t MaxIconSide = 1024;
inline constexpr uint64_t MaxIconPixelBytes = 8u << 20;

// The outcome of an aapt read: the metadata was read; aapt ran and could not
// read the package (so reading it again gives nothing new); aapt could not
// run at all (missing, killed, timed out), so a later read may succeed.
enum TAPKReadOutcome { aroRead, aroUnreadable, aroNotRun };

class TAPKClass {
 public:
  // The cache key of the device path of a package file: the file's name
  // without ".apk" when its extension is exactly ".apk" (else the path as
  // it is), then without the installer's suffix when the key's last "-" is
  // its second-to-last byte ("com.example-1" gives "com.example";
  // "com.example-12" stays). A file named exactly "base.apk" in a folder of
  // its own (/data/app/com.example-1/base.apk, also below a "~~" folder)
  // takes the folder's name under the same suffix rule instead, so every
  // package has a key of its own; "base.apk" directly in /data/app/ is
  // "base". The key holds no device serial.
  static std::string APKCacheKey(std::string_view Path);
  // APKCacheDir + APKCacheKey(Path) + ".xml" (Serial is not used).
  static std::string APKCacheFileName(std::string_view Serial, std::string_view Path);
  // The icon file beside CacheFile: its name with ".png" for ".xml".
  static std::string IconFileName(std::string_view CacheFile);

  // Reads the metadata of the local package file LocalFile with aapt
  // (AAPTBinary, killed after AAPTTimeOut()). With Serial and DevicePath
  // given, the icon entry is unpacked beside the cache file of DevicePath
  // (HasIcon). True when a package name was read; Meta is empty otherwise.
  static bool ReadLocalAPK(const std::string& Serial, const std::string& DevicePath,
                           const std::string& LocalFile, TAPKMetaData& Meta);
  // ReadLocalAPK, telling why it read nothing.
  static TAPKReadOutcome ReadLocalAPKOutcome(const std::string& Serial,
                                             const std::string& DevicePath,
                                             const std::string& LocalFile, TAPKMetaData& Meta);
  // Asks the companion app on Serial (through Client) for the metadata of
  // DevicePath and pulls the files it writes (the XML and, when it names an
  // icon, the PNG) while the bridge is held; stores them as CacheFile and its
  // icon, with Size (the listed size) in place of the app's. True when the
  // app answered with a readable metadata file.
  static bool ReadAPKViaQuillaide(TADBClass& Client, const std::string& Serial,
                                  const std::string& DevicePath, const std::string& CacheFile,
                                  int64_t Size, TAPKMetaData& Meta);
  // The metadata of the package file DevicePath on Serial: from the cache
  // while its stored size matches Size (0: any size; a stored 0 takes Size
  // and is saved), else (and with Refresh) from the companion app, else from
  // the pulled file through aapt, then cached. Client (switched to Serial)
  // or a client of its own talks to the device. True with a package name in
  // Meta; false (Meta empty) when none could be had. Never raises.
  static bool GetDeviceAPKInfo(const std::string& Serial, const std::string& DevicePath,
                               TAPKMetaData& Meta, int64_t Size, bool Refresh, TADBClass* Client);
  // Reads the cache file CacheFile into Meta; false (Meta empty) when it is
  // missing or holds no "root" element.
  static bool LoadAPKCache(const std::string& CacheFile, TAPKMetaData& Meta);
  // Writes Meta as the cache file CacheFile (replaced whole); the writer's
  // result.
  static bool SaveAPKCache(const std::string& CacheFile, const TAPKMetaData& Meta);
};

// The cache file's text: the "root" element and its children, indented, no
// declaration, values XML-encoded.
std::string APKCacheText(const TAPKMetaData& Meta);
// Reads a cache file's text into Meta: a missing element gives an empty
// value, HasIcon is set when "icon" has any text, a size that is no decimal
// number reads as 0. False (Meta empty) without a "root" element.
bool APKCacheFromText(std::string_view Text, TAPKMetaData& Meta);
// Reads the output of aapt's "dump badging": the "package:" line's name and
// versionName, the permissions of every "uses-permission:" line (the quoted
// value of name= when the line has one, else the line's quoted value), and
// the "application:" line's label and icon. Field names match whole words.
TBadging ParseBadging(std::string_view Output);
// Whether Entry may be unpacked as the icon: not empty and free of the
// packer's wildcards and separators ("*", "?", ";").
bool IsPlainIconEntry(std::string_view Entry);

}  // namespace plugin
