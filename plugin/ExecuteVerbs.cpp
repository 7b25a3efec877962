#include "plugin/ExecuteVerbs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "plugin/APKLib.h"
#include "plugin/CommandLadder.h"
#include "plugin/FileOperations.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/SharedUnit.h"
#include "plugin/UserInterface.h"
#include "plugin/VirtualTree.h"
#include "system/FileNames.h"

namespace plugin {

namespace {

// The message-box flag of the information icon.
constexpr uint32_t MessageBoxInformation = 0x40;

// The text of Verb after its first blank, trimmed.
std::string VerbArgument(std::string_view Verb) {
  const size_t blank = Verb.find(' ');
  return blank == std::string_view::npos ? std::string()
                                         : core::TrimFast(std::string(Verb.substr(blank + 1)));
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

// Writes "/" into the host's RemoteName: the host shows the root next.
int32_t SymlinkToRoot(WCHAR* RemoteName) {
  RemoteName[0] = u'/';
  RemoteName[1] = u'\0';
  return FS_EXEC_SYMLINK;
}

// "quote CMD" in the device folder Path.
int32_t Quote(TADBClass& Client, const std::string& Path, const std::string& Command) {
  const std::string remote = RemotePathOf(Path);
  Client.SetSerial(DeviceOfPath(Path));
  TCommandEchoRaised echo;
  // The user's command is a command: it goes as typed (escaped once more
  // under su, where the whole line is one argument). It runs only in the
  // folder: when the folder cannot be entered the shell stops there rather
  // than run it in its own working folder.
  const TShellCommand line = TShellCommand("cd").Arg(remote).Append(" || exit; ").Append(Command);
  int32_t result = FS_EXEC_ERROR;
  std::string output;
  if (Client.ExecuteCommand(ShellRequest(line), output)) result = FS_EXEC_OK;
  if (IsReadOnlyError(AnswerHeadFor(remote, output))) {
    Client.RemountSystem(true);
    if (Client.ExecuteCommand(ShellRequest(line), output)) result = FS_EXEC_OK;
  }
  if (IsPermissionError(AnswerHeadFor(remote, output)) &&
      Client.ExecuteCommand(SuShellRequest(line), output))
    result = FS_EXEC_OK;
  return result;
}

// "chmod ARG" or "chown ARG" of the device entry Path.
int32_t ChangeEntry(TADBClass& Client, const std::string& Path, std::string_view Tool,
                    const std::string& Argument) {
  const std::string remote = RemotePathOf(Path);
  // No mode or owner is no change: some tools would answer done, others
  // fail.
  if (remote == "/" || Argument.empty()) return FS_EXEC_ERROR;
  Client.SetSerial(DeviceOfPath(Path));
  const TLadderResult done =
      RunCommandLadder(Client, TShellCommand("busybox").Add(Tool).Arg(Argument).Arg(remote),
                       TShellCommand(Tool).Arg(Argument).Arg(remote));
  return done.Succeeded() ? FS_EXEC_OK : FS_EXEC_ERROR;
}

// "open" of "/Connect To Device": the address, its connect and LastDevice.
void ConnectToDevice(TADBClass& Client) {
  std::string address = CurrentSettings()->LastDevice;
  if (!AskHost(RT_URL, "Connect To Device", "Enter Device IP:Port", address)) return;
  ChangeSettings([&](TPluginSettings& s) { s.LastDevice = address; });
  Client.ConnectNetworkDevice(address);
  SaveSettings();
}

// "properties" of a package file: its metadata in a message box.
int32_t PackageProperties(TADBClass& Client, const std::string& Name) {
  if (!IsAddressablePath(Name, "properties")) return FS_EXEC_ERROR;
  Client.SetSerial(DeviceOfPath(Name));
  std::string path = RemotePathOf(Name);
  if (IsVirtualFolder(path, "[apps]", true)) path = ApkRemotePath(Client, Name, false);
  if (path.empty()) return FS_EXEC_ERROR;
  int64_t size = 0;
  uint32_t time = 0;
  Client.Disconnect();
  const bool synced = Client.Connect(true) && Client.StartSync();
  const bool found = synced && Client.Stat(path, size, time);
  // The sync connection is not kept.
  Client.Disconnect();
  TAPKMetaData meta;
  if (!found || !TAPKClass::GetDeviceAPKInfo(Client.Serial(), path, meta, size, false, nullptr))
    return FS_EXEC_ERROR;
  const std::string text = "Name: " + meta.Label + "\r\nPackage: " + meta.Name +
                           "\r\nPath: " + path + "\r\nVersion: " + meta.Version +
                           "\r\nPermissions: " + meta.Permissions;
  UserInterface().ShowMessageBox(sys::ExtractFileNameEx(Name) + " - Properties", text,
                                 MessageBoxInformation);
  return FS_EXEC_OK;
}

}  // namespace

std::atomic<int32_t>& CommandEcho() {
  static std::atomic<int32_t> count{0};
  return count;
}

int32_t ExecuteFile(WCHAR* RemoteName, std::u16string_view WideVerb) {
  TADBClass& client = ThreadAdbClient();
  if (RemoteName == nullptr) return FS_EXEC_ERROR;
  const std::string name = core::UTF16ToUTF8(std::u16string_view(RemoteName));
  const std::string verb = core::UTF16ToUTF8(WideVerb);
  if (StartsWith(verb, "quote ")) {
    if (!IsAddressablePath(name, "quote")) return FS_EXEC_ERROR;
    return Quote(client, name, VerbArgument(verb));
  }
  if (StartsWith(verb, "chmod ") || StartsWith(verb, "chown ")) {
    if (!IsAddressablePath(name, verb.substr(0, 5))) return FS_EXEC_ERROR;
    return ChangeEntry(client, name, verb.substr(0, 5), VerbArgument(verb));
  }
  if (verb == "open") {
    if (name == "/" + std::string(ConnectToDeviceEntry)) {
      ConnectToDevice(client);
      return SymlinkToRoot(RemoteName);
    }
    if (name == "/" + std::string(OptionsEntry)) {
      UserInterface().ShowOptionsDialog();
      return SymlinkToRoot(RemoteName);
    }
    return FS_EXEC_ERROR;
  }
  if (verb == "properties") {
    if (name == "/") {
      UserInterface().ShowOptionsDialog();
      return FS_EXEC_OK;
    }
    if (sys::ExtractFileExtEx(name) == ".apk") return PackageProperties(client, name);
  }
  return FS_EXEC_ERROR;
}

}  // namespace plugin
