#include "plugin/FileOperations.h"

#include <memory>
#include <optional>

#include "core/StringEncodings.h"
#include "net/SocketAddressText.h"
#include "plugin/APKLib.h"
#include "plugin/CommandLadder.h"
#include "plugin/FileTransfers.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/Quillaide.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/FileNames.h"

namespace plugin {

namespace {

// The port of a network device whose address names none.
constexpr uint16_t DefaultNetworkPort = 5555;

// A host path as UTF-8, when it may address a device (a path of the host
// begins with "/").
bool HostPath(std::u16string_view Wide, std::string_view Operation, std::string& Path) {
  Path = core::UTF16ToUTF8(Wide);
  if (Path.empty() || Path[0] != '/') return false;
  return IsAddressablePath(Path, Operation);
}

// Whether Path names something inside a device rather than an entry of the
// root: its folder part (up to its last "/") is not "/".
bool InsideDevice(std::string_view Path) {
  return Path.rfind('/') != 0;
}

// Whether RemotePath lies in the virtual folder Folder (the folder or an
// entry directly in it).
bool InFolder(std::string_view RemotePath, std::string_view Folder) {
  return IsVirtualFolder(RemotePath, Folder, true);
}

// Whether the entry at RemotePath exists on Client's device (a sync stat).
bool DeviceEntryExists(TADBClass& Client, const std::string& RemotePath) {
  int64_t size = 0;
  uint32_t mtime = 0;
  const bool exists =
      Client.Connect(true) && Client.StartSync() && Client.Stat(RemotePath, size, mtime);
  Client.Disconnect();
  return exists;
}

// The serials the server lists (for the rule that a display name never
// equals another device's serial).
core::TAnsiStringArray ListedSerials(TADBClass& Client) {
  core::TAnsiStringArray serials;
  if (!Client.Connect(false)) return serials;
  std::string reply;
  Client.ListDevices(reply);
  for (const TDeviceListEntry& entry : ParseDeviceList(reply)) serials.push_back(entry.Serial);
  return serials;
}

// Whether the listing of the device folder Path (as the host lists it, in
// the current list mode) shows no entry.
bool ListsNothing(const std::string& Path) {
  auto find = std::unique_ptr<TFindData>(core::New<TFindData>());
  BuildListing(*find, Path, false);
  if (!find->Listed) return false;
  for (int32_t i = 0; i < find->Items.Count(); ++i) {
    const std::string& name = find->Item(i)->Name;
    if (name != "." && name != "..") return false;
  }
  return true;
}

// Whether the device's own one-name-a-line listing of the folder RemotePath
// shows only hidden names. The check behind ListsNothing: a name with line
// feeds that the long listing cannot show counts as visible here, so it is
// kept. False when the listing fails.
bool HoldsOnlyHiddenNames(TADBClass& Client, const std::string& RemotePath) {
  std::string output;
  if (!Client.ExecuteCommand(ShellRequest(TShellCommand("ls -a").Arg(RemotePath)), output))
    return false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '.') return false;
    start = end + 1;
  }
  return true;
}

// Bookmarks the network device the user names for the root folder Name.
bool BookmarkDevice(const std::string& Name) {
  std::string answer = Name;
  if (!AskHost(RT_URL, "Connect To Device", "Enter Device IP:Port", answer) || answer.empty())
    return false;
  std::string host;
  uint16_t port = 0;
  net::SplitHostPort(host, answer, port);
  if (host.empty()) return false;
  std::string address = host;
  net::FormatHostPort(address, port == 0 ? DefaultNetworkPort : port);
  TDeviceBookmarks::Instance().AddBookmark(address);
  if (address != Name) TDeviceRename::Instance().SetAlias(address, Name);
  return true;
}

// The delete actions of the entries of virtual folders; nullopt for a path
// that is in none of them.
std::optional<bool> DeleteVirtualEntry(TADBClass& Client, const std::string& Path,
                                       const std::string& RemotePath) {
  std::string output;
  if (InFolder(RemotePath, "[apps]")) {
    const std::string package =
        sys::ExtractFileNameEx(ApkPackageName(ApkRemotePath(Client, Path, true)));
    return !package.empty() && Client.UninstallPackage(package);
  }
  if (InFolder(RemotePath, "[logcat]"))
    return Client.ExecuteCommand(ShellRequest(TShellCommand("logcat -c")), output);
  if (InFolder(RemotePath, "[clipboard]")) {
    int32_t code = 0;
    TQuillaideClass::QuillaideExecute(output, Client.Serial(),
                                      "command=clipboard&type=set&value=", &Client, code);
    return code == 1;
  }
  if (InFolder(RemotePath, "[dmesg]")) {
    const TShellCommand clear("dmesg -c");
    if (!Client.ExecuteCommand(ShellRequest(clear), output)) return false;
    if (!IsPermissionError(output)) return true;
    return Client.ExecuteCommand(SuShellRequest(clear), output);
  }
  // Generated on listing, never on the device.
  if (InFolder(RemotePath, "[screenshot]") || InFolder(RemotePath, "[bugreport]")) return true;
  return std::nullopt;
}

}  // namespace

bool InVirtualFolder(std::string_view RemotePath) {
  for (std::string_view folder : VirtualFolders)
    if (InFolder(RemotePath, folder)) return true;
  return false;
}

std::string ApkRemotePath(TADBClass& Client, std::string_view RemoteName, bool ForDelete) {
  const std::string name = sys::ExtractFileNameEx(std::string(RemoteName));
  if (!CurrentSettings()->UsePackages) return "/data/app/" + name;
  const std::string filter = name.size() > 4 && name.substr(name.size() - 4) == ".apk"
                                 ? name.substr(0, name.size() - 4)
                                 : name;
  core::TAnsiStringArray items;
  if (filter.empty() || !Client.ListPackages(ForDelete ? 0 : 1, items, filter) || items.empty())
    return {};
  return items.front();
}

std::string ApkPackageName(std::string_view ApkPath) {
  return TAPKClass::APKCacheKey(ApkPath);
}

bool MkDir(std::u16string_view WidePath) {
  TADBClass& client = ThreadAdbClient();
  std::string path;
  if (!HostPath(WidePath, "MkDir", path)) return false;
  if (!InsideDevice(path)) {
    const std::string name = path.substr(1);
    return !name.empty() && BookmarkDevice(name);
  }
  const std::string remote = RemotePathOf(path);
  if (remote == "/" || InVirtualFolder(remote)) return false;
  client.SetSerial(DeviceOfPath(path));
  return RunCommandLadder(client, TShellCommand("busybox mkdir -p").Arg(remote),
                          TShellCommand("mkdir").Arg(remote))
      .Succeeded();
}

bool RemoveDir(std::u16string_view WideName) {
  TADBClass& client = ThreadAdbClient();
  std::string path;
  if (!HostPath(WideName, "RemoveDir", path)) return false;
  if (!InsideDevice(path)) {
    const std::string shown = DeviceOfPath(path, true);
    client.SetSerial(shown);
    return TDeviceRename::Instance().SetAlias(shown, "") ||
           TDeviceBookmarks::Instance().RemoveBookmark(shown);
  }
  const std::string remote = RemotePathOf(path);
  if (remote == "/" || InVirtualFolder(remote)) return false;
  client.SetSerial(DeviceOfPath(path));
  const TLadderResult removed = RunCommandLadder(client, TShellCommand("busybox rmdir").Arg(remote),
                                                 TShellCommand("rmdir").Arg(remote));
  if (removed.Succeeded()) return true;
  if (!removed.Accepted || !TADBClass::FindInOutput("not empty", removed.Output, true))
    return false;
  // What is left is what the host did not see or chose to keep.
  if (!ListsNothing(path) || !HoldsOnlyHiddenNames(client, remote)) {
    ADBLog("RemoveDir: \"" + remote + "\" still holds listed entries; kept");
    return false;
  }
  return RunCommandLadder(client, TShellCommand("busybox rm -rf").Arg(remote),
                          TShellCommand("rm -r").Arg(remote))
      .Succeeded();
}

bool DeleteFile(std::u16string_view WideName) {
  TADBClass& client = ThreadAdbClient();
  std::string path;
  if (!HostPath(WideName, "DeleteFile", path)) return false;
  const std::string remote = RemotePathOf(path);
  if (remote == "/") return false;
  client.SetSerial(DeviceOfPath(path));
  if (const std::optional<bool> done = DeleteVirtualEntry(client, path, remote)) return *done;
  return RunCommandLadder(client, TShellCommand("busybox rm -f").Arg(remote),
                          TShellCommand("rm").Arg(remote))
      .Succeeded();
}

int32_t RenMovFile(std::u16string_view WideOld, std::u16string_view WideNew, bool Move,
                   bool OverWrite, const tRemoteInfo* RemoteInfo) {
  TADBClass& client = ThreadAdbClient();
  std::string old_name, new_name;
  if (!HostPath(WideOld, "RenMovFile", old_name) || !HostPath(WideNew, "RenMovFile", new_name))
    return FS_FILE_NOTSUPPORTED;
  const std::string old_path = RemotePathOf(old_name);
  if (InVirtualFolder(old_path) || old_name == "/" + std::string(ConnectToDeviceEntry) ||
      old_name == "/" + std::string(OptionsEntry))
    return FS_FILE_NOTSUPPORTED;
  client.SetSerial(DeviceOfPath(old_name));
  const std::string new_device = DeviceOfPath(new_name);
  const int64_t size =
      RemoteInfo ? int64_t(uint64_t(RemoteInfo->SizeHigh) << 32 | RemoteInfo->SizeLow) : 0;

  if (old_path != "/") {
    if (new_device != client.Serial())
      return CopyBetweenDevices(WideOld, WideNew, Move, OverWrite, RemoteInfo);
    const std::string new_path = RemotePathOf(new_name);
    if (new_path == "/" || InVirtualFolder(new_path)) return FS_FILE_NOTSUPPORTED;
    if (!OverWrite && DeviceEntryExists(client, new_path)) return FS_FILE_EXISTS;
    const char* tool = Move ? "mv" : "cp";
    const TLadderResult done = RunCommandLadder(
        client, TShellCommand("busybox").Add(tool).Add("-f").Arg(old_path).Arg(new_path),
        TShellCommand(tool).Arg(old_path).Arg(new_path), TADBClass::TransferTimeout(size, 1.0));
    return done.Succeeded() ? FS_FILE_OK : FS_FILE_NOTSUPPORTED;
  }

  // An entry of the root: its display name.
  const std::string shown = DeviceOfPath(old_name, true);
  client.SetSerial(shown);
  std::string new_shown = DeviceOfPath(new_name, true);
  if (new_shown == "_" || new_shown == ".") new_shown.clear();
  if (new_shown.empty()) {
    const bool dropped = TDeviceRename::Instance().SetAlias(shown, "") ||
                         TDeviceBookmarks::Instance().RemoveBookmark(shown);
    return dropped ? FS_FILE_OK : FS_FILE_NOTSUPPORTED;
  }
  const core::TAnsiStringArray listed = ListedSerials(client);
  return TDeviceRename::Instance().SetAlias(shown, new_shown, listed) ? FS_FILE_OK
                                                                      : FS_FILE_NOTSUPPORTED;
}

}  // namespace plugin
