#include "plugin/APKLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "mail/MimeURL.h"
#include "plugin/ADBLib.h"
#include "plugin/LocalReplace.h"
#include "plugin/Quillaide.h"
#include "plugin/SharedUnit.h"
#include "streams/DataUnit.h"
#include "streams/XMLUnit.h"
#include "system/FileFacts.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/SystemPaths.h"
#include "system/SystemProcesses.h"
#include "system/WholeFile.h"

namespace plugin {

namespace {

constexpr std::string_view ApkExtension = ".apk";
// The files the companion app writes into the external storage.
constexpr std::string_view AppMetadataFile = "tmp/quillaide.xml";
constexpr std::string_view AppIconFile = "tmp/quillaide.png";

// The installer's suffix rule: "name-N" (one character after the last
// hyphen) loses its last two bytes.
std::string WithoutInstallerSuffix(std::string Key) {
  const size_t hyphen = Key.rfind('-');
  if (hyphen != std::string::npos && Key.size() >= 2 && hyphen == Key.size() - 2)
    Key.resize(Key.size() - 2);
  return Key;
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char a = Text[i], b = Prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return false;
  }
  return true;
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '.';
}

// Whether a blank and then "key=" start at Pos of Line (or only blanks and
// CRs are left):
// where a quoted value of aapt may end. aapt quotes its values in single
// quotes without escaping the single quotes inside them, so a quote ends the
// value only where the next field or the end of the line follows.
bool ValueEndsAt(std::string_view Line, size_t Pos) {
  if (Line.find_first_not_of(" \r", Pos) == std::string_view::npos) return true;
  if (Line[Pos] != ' ') return false;
  size_t i = Pos + 1;
  const size_t key = i;
  while (i < Line.size() && IsKeyChar(Line[i])) ++i;
  return i > key && i < Line.size() && Line[i] == '=';
}

// aapt's escapes in printed strings: "\\", "\"" and "\n"; anything else
// stays as it is.
std::string UnescapeAaptValue(std::string_view Value) {
  std::string out;
  out.reserve(Value.size());
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] == '\\' && i + 1 < Value.size()) {
      const char next = Value[i + 1];
      if (next == '\\' || next == '"' || next == '\'') {
        out += next;
        ++i;
        continue;
      }
      if (next == 'n') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += Value[i];
  }
  return out;
}

// The quoted value that starts at Pos of Line (Line[Pos] is the quote);
// Pos moves past its closing quote.
std::string QuotedValueAt(std::string_view Line, size_t& Pos) {
  const size_t start = Pos + 1;
  size_t close = std::string_view::npos;
  for (size_t i = start; i < Line.size(); ++i)
    if (Line[i] == '\'' && ValueEndsAt(Line, i + 1)) {
      close = i;
      break;
    }
  if (close == std::string_view::npos) close = Line.size();
  Pos = close + 1;
  return UnescapeAaptValue(Line.substr(start, close - start));
}

// The value of the field Key of a line of name='value' pairs (whole words:
// a key is read from the start of a pair, never from inside another key or
// value); "" when the line has none.
std::string FieldOf(std::string_view Line, std::string_view Key) {
  size_t i = 0;
  while (i < Line.size()) {
    while (i < Line.size() && Line[i] == ' ') ++i;
    const size_t key_start = i;
    while (i < Line.size() && Line[i] != '=' && Line[i] != ' ' && Line[i] != '\'') ++i;
    const std::string_view key = Line.substr(key_start, i - key_start);
    if (i >= Line.size() || Line[i] != '=') {
      // A bare word or a quoted value without a key: skip it.
      if (i < Line.size() && Line[i] == '\'')
        QuotedValueAt(Line, i);
      else if (i == key_start)
        ++i;
      continue;
    }
    ++i;
    std::string value;
    if (i < Line.size() && Line[i] == '\'') {
      value = QuotedValueAt(Line, i);
    } else {
      const size_t start = i;
      while (i < Line.size() && Line[i] != ' ') ++i;
      value = std::string(Line.substr(start, i - start));
    }
    if (key == Key) return value;
  }
  return {};
}

// The lines of Text, without their CR.
std::vector<std::string_view> LinesOf(std::string_view Text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A private working folder in the cache folder, made with mkdtemp (0700)
// and removed with all it holds when the object goes.
class TWorkFolder {
 public:
  TWorkFolder() {
    const std::string dir = CurrentSettings()->APKCacheDir;
    sys::ForceDirectories(dir);
    std::string name = dir + "temp-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr)
      path_ = name + "/";
    else
      ADBLog("APK: no working folder in \"" + dir + "\": " + std::strerror(errno));
  }
  ~TWorkFolder() {
    if (!path_.empty()) sys::DeleteDirRec(path_, "", true, true, false, true, nullptr);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  bool Made() const { return !path_.empty(); }
  // The folder, ending in "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A local file name for the device file DevicePath.
std::string LocalNameOf(const std::string& DevicePath) {
  std::string name = sys::ExtractFileNameEx(DevicePath);
  if (name.empty() || name == "." || name == "..") name = "package.apk";
  return name;
}

// Opens a fresh sync connection on Client's device.
bool OpenSync(TADBClass& Client) {
  Client.Disconnect();
  return Client.Connect(true) && Client.StartSync();
}

// Moves the unpacked or pulled icon Source beside CacheFile (a rename
// within the cache folder replaces the old icon whole).
bool StoreIcon(const std::string& Source, const std::string& CacheFile) {
  if (!sys::FileExistsEx(Source)) return false;
  return sys::MoveFileSimple(Source, TAPKClass::IconFileName(CacheFile));
}

// The outcome of a metadata read that the cache may keep: a read, or a
// package aapt could not read; not a run of aapt that did not happen.
bool Cacheable(TAPKReadOutcome Outcome) {
  return Outcome != aroNotRun;
}

std::atomic<int32_t>& TimeOutValue() {
  static std::atomic<int32_t> value{AAPTTimeOutMs};
  return value;
}

}  // namespace

int32_t AAPTTimeOut() {
  return TimeOutValue().load();
}

void SetAAPTTimeOut(int32_t Ms) {
  TimeOutValue().store(Ms);
}

// ---------------------------------------------------------------------------
// Names

std::string TAPKClass::APKCacheKey(std::string_view Path) {
  std::string key(Path);
  if (sys::ExtractFileExtEx(key) == ApkExtension) {
    const std::string name = sys::ExtractFileNameEx(key);
    const size_t slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash);
    const size_t folder_slash = folder.rfind('/');
    const std::string folder_name =
        folder_slash == std::string::npos ? folder : folder.substr(folder_slash + 1);
    if (name == "base.apk" && folder != "/data/app" && !folder_name.empty() && folder_name != "." &&
        folder_name != "..")
      key = folder_name;
    else
      key = name.substr(0, name.size() - ApkExtension.size());
  }
  return WithoutInstallerSuffix(std::move(key));
}

std::string TAPKClass::APKCacheFileName(std::string_view Serial, std::string_view Path) {
  (void)Serial;
  return CurrentSettings()->APKCacheDir + APKCacheKey(Path) + ".xml";
}

std::string TAPKClass::IconFileName(std::string_view CacheFile) {
  std::string name(CacheFile);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
    name.resize(name.size() - 4);
  return name + ".png";
}

// ---------------------------------------------------------------------------
// Parsers

std::string APKCacheText(const TAPKMetaData& Meta) {
  streams::TXMLObject tree;
  streams::TXMLObject* root = tree.AddChild("root");
  root->AddChild("name", Meta.Label);
  root->AddChild("package", Meta.Name);
  root->AddChild("version", Meta.Version);
  root->AddChild("size", core::Int64ToStr(Meta.Size));
  root->AddChild("permission", Meta.Permissions);
  if (Meta.HasIcon) root->AddChild("icon", "1");
  return tree.SaveToString(true, false);
}

bool APKCacheFromText(std::string_view Text, TAPKMetaData& Meta) {
  Meta = TAPKMetaData{};
  streams::TXMLObject tree;
  tree.LoadFromString(Text);
  const streams::TXMLObject* root = tree.FindChild("root");
  if (root == nullptr) return false;
  Meta.Label = streams::XMLChildValue(root, "name");
  Meta.Name = streams::XMLChildValue(root, "package");
  Meta.Version = streams::XMLChildValue(root, "version");
  Meta.Size = core::StrToInt64Val(core::TrimFast(streams::XMLChildValue(root, "size")));
  Meta.Permissions = streams::XMLChildValue(root, "permission");
  Meta.HasIcon = !streams::XMLChildValue(root, "icon").empty();
  return true;
}

TBadging ParseBadging(std::string_view Output) {
  TBadging badging;
  bool package_seen = false, application_seen = false;
  for (std::string_view line : LinesOf(Output)) {
    if (!package_seen && StartsWithNoCase(line, "package: ")) {
      package_seen = true;
      const std::string_view fields = line.substr(9);
      badging.Meta.Name = FieldOf(fields, "name");
      badging.Meta.Version = FieldOf(fields, "versionName");
    } else if (!application_seen && StartsWithNoCase(line, "application: ")) {
      application_seen = true;
      const std::string_view fields = line.substr(13);
      badging.Meta.Label = FieldOf(fields, "label");
      badging.IconEntry = FieldOf(fields, "icon");
    } else if (StartsWithNoCase(line, "uses-permission:")) {
      std::string_view rest = line.substr(16);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      std::string permission;
      if (!rest.empty() && rest.front() == '\'') {
        size_t at = 0;
        permission = QuotedValueAt(rest, at);
      } else {
        permission = FieldOf(rest, "name");
      }
      // One permission a line: a line break escaped inside a value goes.
      permission.erase(std::remove_if(permission.begin(), permission.end(),
                                      [](char c) { return c == '\r' || c == '\n'; }),
                       permission.end());
      if (permission.empty()) continue;
      if (!badging.Meta.Permissions.empty()) badging.Meta.Permissions += "\r\n";
      badging.Meta.Permissions += permission;
    }
  }
  return badging;
}

bool IsPlainIconEntry(std::string_view Entry) {
  return !Entry.empty() && Entry.find_first_of("*?;") == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// The cache files

bool TAPKClass::LoadAPKCache(const std::string& CacheFile, TAPKMetaData& Meta) {
  Meta = TAPKMetaData{};
  if (!sys::FileExistsEx(CacheFile)) return false;
  try {
    return APKCacheFromText(sys::LoadFileToString(CacheFile), Meta);
  } catch (const std::exception& e) {
    ADBLog("APK: the cache file \"" + CacheFile + "\" cannot be read: " + e.what());
    Meta = TAPKMetaData{};
    return false;
  }
}

bool TAPKClass::SaveAPKCache(const std::string& CacheFile, const TAPKMetaData& Meta) {
  try {
    sys::ForceDirectories(sys::ExtractFilePathEx(CacheFile));
    // Replaced whole: a temporary beside it, then a rename.
    return SaveLocalFile(CacheFile, APKCacheText(Meta));
  } catch (const std::exception& e) {
    ADBLog("APK: the cache file \"" + CacheFile + "\" cannot be written: " + e.what());
    return false;
  }
}

// ---------------------------------------------------------------------------
// Reading metadata

namespace {

// ReadLocalAPKOutcome, unpacking the icon into IconDir (a new folder of a
// private working folder) or, when it is empty, into a working folder of
// its own.
TAPKReadOutcome ReadLocal(const std::string& Serial, const std::string& DevicePath,
                          const std::string& LocalFile, TAPKMetaData& Meta,
                          const std::string& IconDir) {
  Meta = TAPKMetaData{};
  const TShellCommand line =
      TShellCommand().Arg(CurrentSettings()->AAPTBinary).Add("dump badging").Arg(LocalFile);
  std::string output;
  int32_t exit_code = 0;
  const bool ran = sys::ExecuteProcessOutput(line.Text(), exit_code, 0, output, AAPTTimeOut());
  // The shell's 126 and 127 (no such tool), 255 (not started, killed) and
  // the runner's -1 (timed out, the tool's group killed) are runs that did
  // not happen.
  if (!ran || exit_code == -1 || exit_code == 126 || exit_code == 127 || exit_code == 255) {
    ADBLog("APK: aapt did not run over \"" + LocalFile + "\" (status " + std::to_string(exit_code) +
           ")");
    return aroNotRun;
  }
  const int64_t size = sys::GetFileSizeNative(LocalFile);
  if (output.empty()) {
    Meta.Size = size < 0 ? 0 : size;
    return aroUnreadable;
  }
  const TBadging badging = ParseBadging(output);
  Meta = badging.Meta;
  Meta.Size = size < 0 ? 0 : size;
  if (Meta.Name.empty()) {
    Meta = TAPKMetaData{};
    Meta.Size = size < 0 ? 0 : size;
    return aroUnreadable;
  }
  if (Serial.empty() || DevicePath.empty() || badging.IconEntry.empty()) return aroRead;
  if (!IsPlainIconEntry(badging.IconEntry)) {
    ADBLog("APK: the icon entry \"" + badging.IconEntry + "\" is not unpacked");
    return aroRead;
  }
  std::unique_ptr<TWorkFolder> own;
  std::string folder = IconDir;
  if (folder.empty()) {
    own = std::make_unique<TWorkFolder>();
    if (!own->Made()) return aroRead;
    folder = own->Path();
  }
  int32_t error = 0;
  // Only the one exact entry is taken; the packer keeps every entry inside
  // the folder (a "../" name fails with code 5).
  streams::ExtractFromArchive(LocalFile, folder, error, true, "", badging.IconEntry, "", false);
  const std::string unpacked = folder + badging.IconEntry;
  if (error == 0 && StoreIcon(unpacked, TAPKClass::APKCacheFileName(Serial, DevicePath)))
    Meta.HasIcon = true;
  else
    ADBLog("APK: the icon \"" + badging.IconEntry + "\" was not unpacked (code " +
           std::to_string(error) + ")");
  return aroRead;
}

}  // namespace

TAPKReadOutcome TAPKClass::ReadLocalAPKOutcome(const std::string& Serial,
                                               const std::string& DevicePath,
                                               const std::string& LocalFile, TAPKMetaData& Meta) {
  return ReadLocal(Serial, DevicePath, LocalFile, Meta, "");
}

bool TAPKClass::ReadLocalAPK(const std::string& Serial, const std::string& DevicePath,
                             const std::string& LocalFile, TAPKMetaData& Meta) {
  return ReadLocalAPKOutcome(Serial, DevicePath, LocalFile, Meta) == aroRead;
}

bool TAPKClass::ReadAPKViaQuillaide(TADBClass& Client, const std::string& Serial,
                                    const std::string& DevicePath, const std::string& CacheFile,
                                    int64_t Size, TAPKMetaData& Meta) {
  Meta = TAPKMetaData{};
  // A device whose app is neither there nor installable answers nothing.
  if (TQuillaideClass::AppMissing(Serial)) return false;
  TWorkFolder work;
  if (!work.Made()) return false;
  const std::string xml = work.Path() + "quillaide.xml";
  const std::string png = work.Path() + "quillaide.png";
  bool loaded = false;
  std::string reply;
  int32_t code = 0;
  // The app writes the same two files for every package: they are pulled
  // before the bridge lets another command through.
  TQuillaideClass::QuillaideExecute(
      reply, Serial, "command=package&value=" + mail::URLEncode(DevicePath, false), &Client, code,
      [&](TADBClass& C, int32_t Result) {
        if (Result != 1) return;
        const std::string sd = TADBSDCardCacheClass::GetExternalStorage(Serial, &C);
        if (!OpenSync(C)) return;
        if (!C.PullFile(sd + std::string(AppMetadataFile), xml, true, nullptr, nullptr, false))
          return;
        loaded = LoadAPKCache(xml, Meta);
        if (loaded && Meta.HasIcon &&
            !C.PullFile(sd + std::string(AppIconFile), png, true, nullptr, nullptr, false))
          Meta.HasIcon = false;
      });
  if (!loaded || Meta.Name.empty()) {
    Meta = TAPKMetaData{};
    return false;
  }
  if (Size != 0) Meta.Size = Size;
  if (Meta.HasIcon && !StoreIcon(png, CacheFile)) Meta.HasIcon = false;
  SaveAPKCache(CacheFile, Meta);
  return true;
}

bool TAPKClass::GetDeviceAPKInfo(const std::string& Serial, const std::string& DevicePath,
                                 TAPKMetaData& Meta, int64_t Size, bool Refresh,
                                 TADBClass* Client) {
  Meta = TAPKMetaData{};
  try {
    const std::string cache_file = APKCacheFileName(Serial, DevicePath);
    // A cache file that cannot be read counts as missing.
    if (!Refresh && LoadAPKCache(cache_file, Meta)) {
      if (Size != 0 && Size != Meta.Size) {
        if (Meta.Size != 0) return GetDeviceAPKInfo(Serial, DevicePath, Meta, Size, true, Client);
        Meta.Size = Size;
        SaveAPKCache(cache_file, Meta);
      }
      // A package aapt could not read is kept with empty fields: no
      // metadata, and no pull again while its size stays.
      if (Meta.Name.empty()) {
        Meta = TAPKMetaData{};
        return false;
      }
      return true;
    }
    std::unique_ptr<TADBClass> own;
    if (Client == nullptr) {
      own.reset(core::New<TADBClass>());
      Client = own.get();
    }
    Client->SetSerial(Serial);
    if (ReadAPKViaQuillaide(*Client, Serial, DevicePath, cache_file, Size, Meta)) return true;
    Meta = TAPKMetaData{};
    if (!OpenSync(*Client)) return false;
    TWorkFolder work;
    if (!work.Made()) return false;
    const std::string local = work.Path() + LocalNameOf(DevicePath);
    if (!Client->PullFile(DevicePath, local, true, nullptr, nullptr, false)) {
      ADBLog("APK: \"" + DevicePath + "\" could not be pulled");
      return false;
    }
    const TAPKReadOutcome outcome =
        ReadLocal(Serial, DevicePath, local, Meta, work.Path() + "icon/");
    if (Cacheable(outcome)) SaveAPKCache(cache_file, Meta);
    if (outcome == aroRead) return true;
    Meta = TAPKMetaData{};
    return false;
  } catch (const std::exception& e) {
    ADBLog("APK: the metadata of \"" + DevicePath + "\" could not be read: " + e.what());
    Meta = TAPKMetaData{};
    return false;
  }
}

}  // namespace plugin
