// What the host's folder, delete and rename calls do: inside a device they
// change its file tree through the command ladder (plugin/CommandLadder.h);
// at the plug-in's root they manage the bookmarked network devices and the
// devices' display names; the entries of the virtual folders have their own
// delete actions (uninstall, clearing a log, emptying the clipboard). Unit
// FileOperations (plugin/EntryPoints.cpp wraps each in its entry point).
//
// Paths are the host's UTF-16 paths: "/DEVICE/path" inside a device, "/NAME"
// at the root. Every operation runs on the calling thread with its client
// and refuses a path that cannot address the device (IsAddressablePath).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/ADBLib.h"
#include "plugin/HostInterface.h"

namespace plugin {

// FsMkDirW. Inside a device: "mkdir -p" of the folder through the ladder
// (false inside a virtual folder). Directly under the root: asks the host
// for the address of a network device ("Connect To Device", "Enter Device
// IP:Port", the folder's name offered), bookmarks it (port 5555 when none
// is given) and shows it under the folder's name when that differs. True
// when done.
bool MkDir(std::u16string_view Path);
// FsRemoveDirW. Inside a device: removes the empty folder ("rmdir" through
// the ladder); a folder that is not empty is removed with its content only
// when a listing as the host's shows nothing in it (hidden files the host
// never saw), so an entry the host kept survives. At the root: drops the
// entry's display name, or else its bookmark. False inside a virtual folder
// and when nothing was removed.
bool RemoveDir(std::u16string_view RemoteName);
// FsDeleteFileW: "[apps]" entries uninstall their package, the "[logcat]"
// and "[dmesg]" entries clear the device's log (dmesg under su when
// refused), the "[clipboard]" entry empties the clipboard, the generated
// "[screenshot]" and "[bugreport]" entries go without a command; any other
// file is deleted through the ladder. True when done.
bool DeleteFile(std::u16string_view RemoteName);
// FsRenMovFileW. Inside a device: moves (Move) or copies OldName to NewName
// on the same device through the ladder, with 10 s of silence plus 4 s per
// whole MiB of the source's size (RemoteInfo, none: 0); an existing target
// is kept and gives FS_FILE_EXISTS unless OverWrite. To another device: a
// download and an upload through the local disk (CopyBetweenDevices,
// plugin/FileTransfers.h), with its results. At the root: renaming an entry
// gives it that display name ("_" or "." removes its display name, or a
// bookmark without one). FS_FILE_OK when done, FS_FILE_NOTSUPPORTED
// otherwise (virtual folders, the two plain root entries).
int32_t RenMovFile(std::u16string_view OldName, std::u16string_view NewName, bool Move,
                   bool OverWrite, const tRemoteInfo* RemoteInfo);

// The device path or package name of the "[apps]" entry RemoteName (a host
// path): with the setting UsePackages the package of exactly the entry's
// name without ".apk" (its file's path for a download, its name for a
// delete; "" when the package manager has none or fails); otherwise
// "/data/app/" + the entry's name.
std::string ApkRemotePath(TADBClass& Client, std::string_view RemoteName, bool ForDelete);
// The package name of a package file's path: TAPKClass::APKCacheKey.
std::string ApkPackageName(std::string_view ApkPath);

// Whether the device path RemotePath is one of the virtual folders or an
// entry directly in one.
bool InVirtualFolder(std::string_view RemotePath);

}  // namespace plugin
