#include "plugin/FileTransfers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "mail/MimeURL.h"
#include "plugin/APKLib.h"
#include "plugin/CommandLadder.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/FileOperations.h"
#include "plugin/LocalReplace.h"
#include "plugin/LsParsing.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/Quillaide.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/FileFacts.h"
#include "system/FileLayer.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/SystemPaths.h"
#include "system/WholeFile.h"

namespace plugin {

namespace {

// The virtual folders that take no files.
constexpr std::string_view NoUploadFolders[] = {
    "[screenshot]", "[logcat]", "[dmesg]", "[bugreport]", "[shell]", "[power]", "[backup]"};
// The name part of the hidden temporaries beside an upload's target.
constexpr std::string_view BesideBase = "/.quillfs-";
constexpr std::string_view TempSuffix = ".tmp";

struct TTransferNames {
  std::u16string Source;
  std::u16string Target;
};

TTransferNames& Names() {
  thread_local TTransferNames names;
  return names;
}

bool InFolder(std::string_view RemotePath, std::string_view Folder) {
  return IsVirtualFolder(RemotePath, Folder, true);
}

// Whether something is at the local path Path (a link counts, wherever it
// leads).
bool LocalEntryExists(const std::string& Path) {
  struct stat facts {};
  return sys::IsUsablePath(Path) && ::lstat(Path.c_str(), &facts) == 0;
}

// The host path of RemotePath on the device Device.
std::u16string HostPathOn(const std::string& Device, const std::string& RemotePath) {
  return core::UTF8ToUTF16("/" + Device + RemotePath);
}

// Deletes the device temporary RemotePath through the ladder (su when the
// shell may not); a failure is logged.
void DeleteDeviceTemp(const std::string& Device, const std::string& RemotePath) {
  if (!DeleteFile(HostPathOn(Device, RemotePath)))
    ADBLog("Transfer: the temporary \"" + RemotePath + "\" could not be deleted");
}

// The client's open sync connection when it can carry another transfer,
// else a new one. An idle sync connection with something to read has been
// closed by the server.
bool OpenSync(TADBClass& Client) {
  if (Client.SyncMode && Client.Connected() && !Client.GetSocket().WaitForData(0)) return true;
  Client.Disconnect();
  return Client.Connect(true) && Client.StartSync();
}

// The result of a pull or push that returned false.
int32_t FailedTransfer(const TADBClass& Client, int32_t Failure) {
  if (Client.TransferFault == tfAborted) return FS_FILE_USERABORT;
  if (Client.Skipped) return FS_FILE_EXISTS;
  return Failure;
}

// ---------------------------------------------------------------------------
// Download

// Pulls RemotePath into LocalName on the client's sync connection.
int32_t Pull(TADBClass& Client, const std::string& RemotePath, const std::string& LocalName,
             bool Overwrite, bool PreserveTime) {
  if (!OpenSync(Client)) return FS_FILE_READERROR;
  if (Client.PullFile(RemotePath, LocalName, Overwrite, TransferProgress, &Client, PreserveTime))
    return FS_FILE_OK;
  return FailedTransfer(Client, FS_FILE_READERROR);
}

// A generated file of a log folder: Command (made for a new temporary of
// the external storage) writes it there on the device, under su when
// SuOnRefusal and the device refuses; the temporary is pulled and deleted.
int32_t PullCommandOutput(TADBClass& Client, const std::string& Device,
                          const std::string& LocalName, bool Overwrite,
                          const std::function<TShellCommand(const std::string&)>& Command,
                          bool SuOnRefusal) {
  const std::string temp = DeviceTempFileName(Client.Serial(), &Client);
  const TShellCommand command = Command(temp);
  std::string output;
  // These commands print nothing until they end, however long they take.
  const bool sent =
      Client.ExecuteCommandUntilClosed(ShellRequest(command), output, TransferProgress, &Client);
  bool ran = sent;
  if (sent && SuOnRefusal && IsPermissionError(output))
    ran = Client.ExecuteCommandUntilClosed(SuShellRequest(command), output, TransferProgress,
                                           &Client);
  int32_t result = Client.Aborted ? FS_FILE_USERABORT : FS_FILE_READERROR;
  if (ran) result = Pull(Client, temp, LocalName, Overwrite, false);
  // What the device began to write goes, however the command ended.
  if (sent || Client.Aborted) DeleteDeviceTemp(Device, temp);
  return result;
}

// "[clipboard]": the companion app's clipboard into LocalName.
int32_t PullClipboard(TADBClass& Client, const std::string& LocalName) {
  std::string reply;
  int32_t code = 0;
  TQuillaideClass::QuillaideExecute(reply, Client.Serial(), "command=clipboard", &Client, code);
  bool found = false;
  const std::string text = mail::URLParameter("value", reply, '&', false, {}, false, &found);
  if (!found) {
    ADBLog("Transfer: the companion app gave no clipboard");
    return FS_FILE_READERROR;
  }
  if (SaveLocalFile(LocalName, text)) return FS_FILE_OK;
  ADBLog("Transfer: \"" + LocalName + "\" cannot be written: " + std::strerror(errno));
  return FS_FILE_READERROR;
}

// A device file: pulled directly; when the device cannot give it (no such
// file for the shell user, a refusal), copied on the device through the
// ladder (su when needed) into the external storage and pulled from there.
int32_t PullDeviceFile(TADBClass& Client, const std::string& Device, const std::string& RemotePath,
                       const std::string& LocalName, bool Overwrite,
                       const tRemoteInfo* RemoteInfo) {
  const int32_t direct = Pull(Client, RemotePath, LocalName, Overwrite, true);
  if (direct != FS_FILE_READERROR) return direct;
  // Local failures and broken connections are not the device's refusal.
  if (Client.TransferFault != tfNotFound && Client.TransferFault != tfRefused) return direct;
  const std::string temp = DeviceTempFileName(Client.Serial(), &Client);
  ADBLog("Transfer: \"" + RemotePath + "\" is read through a copy on the device");
  int32_t result = FS_FILE_READERROR;
  if (RenMovFile(HostPathOn(Device, RemotePath), HostPathOn(Device, temp), false, true,
                 RemoteInfo) == FS_FILE_OK)
    result = Pull(Client, temp, LocalName, Overwrite, true);
  DeleteDeviceTemp(Device, temp);
  return result;
}

// ---------------------------------------------------------------------------
// Upload

// What an upload keeps of the device file it replaces.
struct TSavedAttributes {
  bool Saved = false;
  int32_t Mode = 0;
  std::string Owner;  // owner:group
};

// The mode, owner and group of the device entry RemoteName (a host path),
// from a listing of that one entry; nothing for a link and for an entry
// whose mode the listing does not show.
TSavedAttributes ReadRemoteAttributes(const std::string& RemoteName) {
  TSavedAttributes saved;
  auto find = std::unique_ptr<TFindData>(core::New<TFindData>());
  BuildListing(*find, RemoteName, true);
  if (find->Items.Count() == 0) return saved;
  const TFileItem& item = *find->Item(0);
  if ((item.Attributes & faItemLink) != 0 || item.Mode == 0) return saved;
  saved.Saved = true;
  saved.Mode = item.Mode;
  if (!item.Owner.empty() && !item.Group.empty()) saved.Owner = item.Owner + ":" + item.Group;
  return saved;
}

// Gives the device entry RemoteName its saved mode, owner and group through
// the execute verbs (the ladder). True when the owner was set.
bool RestoreFileMode(const std::string& RemoteName, const TSavedAttributes& Saved) {
  std::u16string buffer = core::UTF8ToUTF16(RemoteName);
  buffer.resize(std::max<size_t>(buffer.size() + 1, MAX_PATH), u'\0');
  ExecuteFile(buffer.data(), u"chmod " + core::UTF8ToUTF16(ModeToOctal(Saved.Mode, "")));
  if (Saved.Owner.empty()) return false;
  return ExecuteFile(buffer.data(), u"chown " + core::UTF8ToUTF16(Saved.Owner)) == FS_EXEC_OK;
}

// Whether the last push failed because the device's file system is
// mounted read-only.
bool ReadOnlyRefusal(const TADBClass& Client) {
  return Client.TransferFault == tfRefused && IsReadOnlyError(Client.LastError);
}

// Remounts the system partitions read-write through a client of its own (the
// thread's client keeps its sync connection), once per client and device.
bool RemountAndRetry(TADBClass& Client) {
  if (Client.SystemRemounted) return false;
  auto remount = std::unique_ptr<TADBClass>(core::New<TADBClass>());
  remount->SetSerial(Client.Serial());
  const bool done = remount->RemountSystem(true);
  remount.reset();
  Client.SystemRemounted = done;
  return done;
}

// One push of LocalName to RemotePath (Exists: the device has a file
// there). A new file is pushed directly; an existing one is pushed to a
// hidden temporary beside it, which replaces it by one "mv -f" only after
// the device took the whole file, and is deleted when anything fails; where
// the shell may not rename there (or the target is a folder), the file is
// pushed directly, as the device's own push would.
int32_t PushInPlace(TADBClass& Client, const std::string& Device, const std::string& LocalName,
                    const std::string& RemotePath, bool Exists) {
  const auto push = [&](const std::string& Target) {
    if (!OpenSync(Client)) return FS_FILE_WRITEERROR;
    if (Client.PushFile(LocalName, Target, true, TransferProgress, &Client, true))
      return FS_FILE_OK;
    return FailedTransfer(Client, FS_FILE_WRITEERROR);
  };
  if (!Exists) return push(RemotePath);
  const std::string temp = DeviceTempBeside(RemotePath);
  const int32_t pushed = push(temp);
  if (pushed != FS_FILE_OK) {
    // The push's failure decides about a retry: the clean-up keeps it.
    const TTransferFault fault = Client.TransferFault;
    const std::string failure = Client.LastError;
    DeleteDeviceTemp(Device, temp);
    Client.TransferFault = fault;
    Client.LastError = failure;
    return pushed;
  }
  std::string output;
  // Never into a folder of that name: mv would move the file inside it.
  const TShellCommand rename =
      TShellCommand("test ! -d").Arg(RemotePath).Add("&& mv -f").Arg(temp).Arg(RemotePath);
  if (Client.ExecuteCommand(ShellRequest(WithExitStatus(rename)), output) &&
      StripExitStatus(output) == 0)
    return FS_FILE_OK;
  ADBLog("Transfer: \"" + temp + "\" cannot replace \"" + RemotePath + "\" (" +
         core::TrimFast(output) + "); the file is pushed in place");
  DeleteDeviceTemp(Device, temp);
  return push(RemotePath);
}

// The road through the external storage: the file is pushed to a temporary
// there and moved into place by the ladder ("mv" through busybox, su or
// the plain tool, with a time-out by the size); the temporary is deleted
// unless it was moved.
int32_t PutViaSDCard(TADBClass& Client, const std::string& Device, const std::string& LocalName,
                     std::u16string_view RemoteName, int64_t Size, bool Overwrite) {
  const std::string temp = DeviceTempFileName(Client.Serial(), &Client);
  int32_t result = FS_FILE_WRITEERROR;
  if (!OpenSync(Client)) return result;
  if (Client.PushFile(LocalName, temp, true, TransferProgress, &Client, true)) {
    tRemoteInfo info{};
    info.SizeLow = uint32_t(uint64_t(Size));
    info.SizeHigh = uint32_t(uint64_t(Size) >> 32);
    result = RenMovFile(HostPathOn(Device, temp), RemoteName, true, Overwrite, &info);
  } else {
    result = FailedTransfer(Client, FS_FILE_WRITEERROR);
  }
  if (result != FS_FILE_OK) DeleteDeviceTemp(Device, temp);
  return result;
}

// A plain device file.
int32_t PutDeviceFile(TADBClass& Client, const std::string& Device, const std::string& RemotePath,
                      const std::string& LocalName, std::u16string_view RemoteName,
                      int32_t CopyFlags) {
  const TPluginSettingsRef settings = CurrentSettings();
  const bool overwrite = (CopyFlags & FS_COPYFLAGS_OVERWRITE) != 0;
  const int64_t size = sys::GetFileSize(LocalName);
  if (size < 0) {
    ADBLog("Transfer: \"" + LocalName + "\" cannot be read");
    return FS_FILE_WRITEERROR;
  }
  if (!OpenSync(Client)) return FS_FILE_WRITEERROR;
  int64_t remote_size = 0;
  uint32_t remote_time = 0;
  const bool exists = Client.Stat(RemotePath, remote_size, remote_time);
  if (!exists && Client.TransferFault != tfNotFound) return FS_FILE_WRITEERROR;
  if (exists && !overwrite) return FS_FILE_EXISTS;
  TSavedAttributes saved;
  if (exists && settings->PreserveFileMode)
    saved = ReadRemoteAttributes(core::UTF16ToUTF8(RemoteName));

  int32_t result = FS_FILE_WRITEERROR;
  if (size >= int64_t(settings->SDCardThreshold) * 1048576) {
    result = PutViaSDCard(Client, Device, LocalName, RemoteName, size, overwrite);
  } else {
    result = PushInPlace(Client, Device, LocalName, RemotePath, exists);
    if (result == FS_FILE_WRITEERROR && settings->RetryTransfer && ReadOnlyRefusal(Client) &&
        RemountAndRetry(Client))
      result = PushInPlace(Client, Device, LocalName, RemotePath, exists);
    if (result == FS_FILE_WRITEERROR && settings->RetryTransfer &&
        Client.TransferFault == tfRefused && IsPermissionError(Client.LastError))
      result = PutViaSDCard(Client, Device, LocalName, RemoteName, size, overwrite);
  }
  if (result == FS_FILE_OK && saved.Saved) RestoreFileMode(core::UTF16ToUTF8(RemoteName), saved);
  if (result == FS_FILE_OK && (CopyFlags & FS_COPYFLAGS_MOVE) != 0 && !sys::DeleteFileEx(LocalName))
    ADBLog("Transfer: \"" + LocalName + "\" could not be deleted after the move");
  return result;
}

// "[clipboard]": the device clipboard set to the text of LocalName.
int32_t PutClipboard(TADBClass& Client, const std::string& LocalName) {
  bool incomplete = false;
  const std::string text = sys::LoadFileToString(LocalName, false, false, false, &incomplete);
  if (incomplete || !sys::FileExistsEx(LocalName)) {
    ADBLog("Transfer: \"" + LocalName + "\" cannot be read");
    return FS_FILE_WRITEERROR;
  }
  const std::string command = "command=clipboard&type=set&value=" + mail::URLEncode(text, false);
  const size_t length = TQuillaideClass::BroadcastRequest(command).size();
  if (length > MaxRequestLength) {
    ADBLog("Transfer: a clipboard text of " + std::to_string(text.size()) +
           " bytes does not fit into one request");
    return FS_FILE_WRITEERROR;
  }
  std::string reply;
  int32_t code = 0;
  TQuillaideClass::QuillaideExecute(reply, Client.Serial(), command, &Client, code);
  if (code == 1) return FS_FILE_OK;
  ADBLog("Transfer: the companion app did not set the clipboard");
  return FS_FILE_WRITEERROR;
}

// After a new install with the setting AddAPKIcons: the companion app puts
// a shortcut of the package LocalName on the launcher. What fails changes
// nothing of the install.
void AddLauncherShortcut(TADBClass& Client, const std::string& LocalName) {
  TAPKMetaData meta;
  if (!TAPKClass::ReadLocalAPK("", "", LocalName, meta)) return;
  std::string reply;
  int32_t code = 0;
  TQuillaideClass::QuillaideExecute(
      reply, Client.Serial(),
      "command=package&type=add_shortcut&value=" + mail::URLEncode(meta.Name, false), &Client,
      code);
}

// "[apps]": installs the package file LocalName, replacing an installed
// package of the same name; a new install gets a launcher shortcut.
int32_t InstallPackage(TADBClass& Client, const std::string& LocalName) {
  std::string output;
  bool reinstalled = false;
  Client.Disconnect();
  if (Client.InstallAPK(LocalName, 1, output, reinstalled, TransferProgress)) {
    if (CurrentSettings()->AddAPKIcons && !reinstalled) AddLauncherShortcut(Client, LocalName);
    return FS_FILE_OK;
  }
  if (Client.TransferFault == tfAborted) return FS_FILE_USERABORT;
  ADBLog("Transfer: \"" + LocalName + "\" was not installed: " + output);
  return FS_FILE_WRITEERROR;
}

// The host path Wide as UTF-8 when it can address something on a device.
bool DevicePath(std::u16string_view Wide, std::string_view Operation, std::string& Path) {
  Path = core::UTF16ToUTF8(Wide);
  if (Path.empty() || Path[0] != '/') return false;
  return IsAddressablePath(Path, Operation) && RemotePathOf(Path) != "/";
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer names and progress

void SetTransferNames(std::u16string_view Source, std::u16string_view Target) {
  TTransferNames& names = Names();
  names.Source.assign(Source);
  names.Target.assign(Target);
}

const std::u16string& TransferSource() {
  return Names().Source;
}

const std::u16string& TransferTarget() {
  return Names().Target;
}

void TransferProgress(void* Handle, int64_t PercentDone) {
  const TProgressProcW progress = ProgressProc();
  if (progress == nullptr) return;
  // The host may write into the names: it gets copies.
  std::u16string source = Names().Source;
  std::u16string target = Names().Target;
  const int32_t percent = int32_t(std::clamp<int64_t>(PercentDone, 0, 100));
  if (progress(PluginNr(), source.data(), target.data(), percent) != 0 && Handle != nullptr)
    static_cast<TADBClass*>(Handle)->Aborted.store(true);
}

// ---------------------------------------------------------------------------
// Temporary names

std::string DeviceTempFileName(const std::string& Serial, TADBClass* Client) {
  return DeviceTempName(TADBSDCardCacheClass::GetExternalStorage(Serial, Client), TempSuffix);
}

std::string DeviceTempBeside(std::string_view RemotePath) {
  const size_t slash = RemotePath.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : RemotePath.substr(0, slash);
  return DeviceTempName(std::string(folder) + std::string(BesideBase), TempSuffix);
}

// ---------------------------------------------------------------------------
// The transfers

int32_t GetFile(std::u16string_view RemoteName, std::u16string_view LocalName, int32_t CopyFlags,
                const tRemoteInfo* RemoteInfo) {
  TADBClass& client = ThreadAdbClient();
  std::string remote_name;
  if (!DevicePath(RemoteName, "GetFile", remote_name)) return FS_FILE_READERROR;
  const std::string local = core::UTF16ToUTF8(LocalName);
  const std::string path = RemotePathOf(remote_name);
  const std::string device = DeviceOfPath(remote_name);
  client.SetSerial(device);
  SetTransferNames(RemoteName, LocalName);
  const bool overwrite = (CopyFlags & FS_COPYFLAGS_OVERWRITE) != 0;
  // The host asks the user and calls again with the overwrite bit.
  if (!overwrite && LocalEntryExists(local)) return FS_FILE_EXISTS;

  if (InFolder(path, "[screenshot]")) {
    if (client.Screenshot(local, TransferProgress)) return FS_FILE_OK;
    return client.Aborted ? FS_FILE_USERABORT : FS_FILE_READERROR;
  }
  if (InFolder(path, "[logcat]"))
    return PullCommandOutput(
        client, device, local, overwrite,
        [](const std::string& Temp) {
          return TShellCommand("logcat -v time -f").Arg(Temp).Add("-d");
        },
        false);
  if (InFolder(path, "[dmesg]"))
    return PullCommandOutput(
        client, device, local, overwrite,
        [](const std::string& Temp) { return TShellCommand("dmesg >").Arg(Temp); }, true);
  if (InFolder(path, "[clipboard]")) return PullClipboard(client, local);
  if (InFolder(path, "[bugreport]"))
    return PullCommandOutput(
        client, device, local, overwrite,
        [](const std::string& Temp) { return TShellCommand("bugreport >").Arg(Temp); }, false);

  std::string source = path;
  if (InFolder(path, "[apps]")) {
    source = ApkRemotePath(client, remote_name, false);
    if (source.empty()) {
      ADBLog("Transfer: no package file for \"" + remote_name + "\"");
      return FS_FILE_READERROR;
    }
  }
  const int32_t result = PullDeviceFile(client, device, source, local, overwrite, RemoteInfo);
  if (result == FS_FILE_OK && (CopyFlags & FS_COPYFLAGS_MOVE) != 0 && !DeleteFile(RemoteName))
    ADBLog("Transfer: \"" + remote_name + "\" could not be deleted after the move");
  return result;
}

int32_t PutFile(std::u16string_view LocalName, std::u16string_view RemoteName, int32_t CopyFlags) {
  TADBClass& client = ThreadAdbClient();
  std::string remote_name;
  if (!DevicePath(RemoteName, "PutFile", remote_name)) return FS_FILE_WRITEERROR;
  const std::string path = RemotePathOf(remote_name);
  for (std::string_view folder : NoUploadFolders)
    if (InFolder(path, folder)) {
      ADBLog("Transfer: " + std::string(folder) + " takes no files");
      return FS_FILE_WRITEERROR;
    }
  const std::string device = DeviceOfPath(remote_name);
  const std::string local = core::UTF16ToUTF8(LocalName);
  client.SetSerial(device);
  SetTransferNames(LocalName, RemoteName);
  if (InFolder(path, "[clipboard]")) return PutClipboard(client, local);
  if (InFolder(path, "[apps]")) return InstallPackage(client, local);
  return PutDeviceFile(client, device, path, local, RemoteName, CopyFlags);
}

int32_t CopyBetweenDevices(std::u16string_view OldName, std::u16string_view NewName, bool Move,
                           bool OverWrite, const tRemoteInfo* RemoteInfo) {
  TADBClass& client = ThreadAdbClient();
  client.Disconnect();
  // An existing target is known before the whole file has travelled.
  const std::string new_name = core::UTF16ToUTF8(NewName);
  const std::string new_path = RemotePathOf(new_name);
  if (!OverWrite && !InVirtualFolder(new_path)) {
    client.SetSerial(DeviceOfPath(new_name));
    int64_t size = 0;
    uint32_t time = 0;
    const bool exists = OpenSync(client) && client.Stat(new_path, size, time);
    client.Disconnect();
    if (exists) return FS_FILE_EXISTS;
  }
  std::string folder = sys::GetTempDir() + "quillfs-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    ADBLog("Transfer: no private folder in \"" + sys::GetTempDir() + "\": " + std::strerror(errno));
    return FS_FILE_READERROR;
  }
  // The folder goes on every path, with whatever the download left in it.
  struct TFolderRemoval {
    std::string Folder;
    ~TFolderRemoval() { sys::DeleteDirRec(Folder, "", true, true, false, true, nullptr); }
  } removal{folder};
  std::string name = sys::ExtractFileNameEx(core::UTF16ToUTF8(OldName));
  if (name.empty() || name == "." || name == "..") name = "transfer";
  const std::u16string temp = core::UTF8ToUTF16(folder + "/" + name);

  int32_t result = GetFile(OldName, temp, 0, RemoteInfo);
  if (result == FS_FILE_OK) {
    client.Disconnect();
    result = PutFile(temp, NewName, OverWrite ? FS_COPYFLAGS_OVERWRITE : 0);
  }
  if (result == FS_FILE_OK) {
    client.Disconnect();
    if (Move && !DeleteFile(OldName))
      ADBLog("Transfer: \"" + core::UTF16ToUTF8(OldName) +
             "\" could not be deleted after the move");
  }
  return result;
}

}  // namespace plugin
