// The host's file transfers: the download of one device file to the local
// disk (plain files, the packages of "[apps]", the generated files of the
// virtual folders, a second try through a copy on the device), the upload of
// one local file (directly, through the external storage, after a remount,
// as a package install or as the clipboard), the copy of a file from one
// device to another through the local disk, and the progress of a transfer
// reported to the host with its cancel. Unit FileTransfers
// (plugin/EntryPoints.cpp wraps each in its entry point).
//
// Local files: every download writes through TLocalReplace, so a failed,
// cancelled or interrupted download never deletes or truncates an existing
// local file; an existing local file is replaced only with the overwrite
// bit, checked before the device is asked.
//
// Device files: an upload onto an existing device file goes to a hidden
// temporary beside it and replaces it by one "mv -f" only after the device
// took the whole file, so a failed or cancelled upload leaves the old file as
// it was (the device's sync service deletes its target when a push starts).
// Temporaries on the device and on the local disk get names no one can
// guess and are deleted on every path.
//
// Threads: the host calls from its user-interface thread and from its
// background transfer threads; every call runs with the calling thread's
// client and the calling thread's transfer names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/ADBLib.h"
#include "plugin/HostInterface.h"

namespace plugin {

// ---- the transfer names

// Sets the calling thread's transfer names: what the progress callback
// reports as source and target (UTF-16, as the host gave them).
void SetTransferNames(std::u16string_view Source, std::u16string_view Target);
// The calling thread's source and target names ("" before any transfer).
const std::u16string& TransferSource();
const std::u16string& TransferTarget();

// The progress callback of every transfer (a TADBFileProgress): calls the
// host's progress callback with the plug-in number, the calling thread's
// transfer names and PercentDone (limited to 0..100); a non-zero answer sets
// the Aborted flag of the client Handle. Nothing without a host callback.
void TransferProgress(void* Handle, int64_t PercentDone);

// ---- temporary names

// A new temporary name in the external-storage folder of the device Serial
// (TADBSDCardCacheClass, asked through Client when given): 16 upper-case
// hexadecimal digits from the kernel's generator and ".tmp".
std::string DeviceTempFileName(const std::string& Serial, TADBClass* Client = nullptr);
// The hidden temporary beside the device file RemotePath that an upload
// onto it goes to first: its folder + "/.quillfs-" + 16 upper-case
// hexadecimal digits + ".tmp" (well within a name's 255 bytes).
std::string DeviceTempBeside(std::string_view RemotePath);

// ---- the transfers

// FsGetFileW: copies the device file RemoteName (a host path) to the local
// file LocalName. CopyFlags: FS_COPYFLAGS_OVERWRITE replaces an existing
// local file (without it: FS_FILE_EXISTS at once, the device not asked),
// FS_COPYFLAGS_MOVE deletes the device file after a copy (uninstalls an
// "[apps]" package; not for the generated files of the log folders).
// RemoteInfo (may be null) gives the source's size for the time-out of a
// copy on the device. Results: FS_FILE_OK, FS_FILE_EXISTS, FS_FILE_READERROR
// (every failure), FS_FILE_USERABORT.
int32_t GetFile(std::u16string_view RemoteName, std::u16string_view LocalName, int32_t CopyFlags,
                const tRemoteInfo* RemoteInfo);
// FsPutFileW: copies the local file LocalName to RemoteName (a host path).
// CopyFlags: FS_COPYFLAGS_OVERWRITE replaces an existing device file
// (without it: FS_FILE_EXISTS), FS_COPYFLAGS_MOVE deletes the local file
// after an upload of a plain file. Results: FS_FILE_OK, FS_FILE_EXISTS,
// FS_FILE_WRITEERROR (every failure, a failed install and a clipboard the
// app did not set included), FS_FILE_USERABORT, FS_FILE_NOTSUPPORTED (the
// file reached the external storage but could not be moved into place).
int32_t PutFile(std::u16string_view LocalName, std::u16string_view RemoteName, int32_t CopyFlags);
// The copy of a file between two devices (FsRenMovFileW when the devices
// differ): a download into a new private folder of the local temporary
// folder (mode 0700), the upload from there with OverWrite as the overwrite
// bit, with Move the source deleted after both succeeded; the folder is
// removed on every path. The result of the first half that failed, or
// FS_FILE_OK.
int32_t CopyBetweenDevices(std::u16string_view OldName, std::u16string_view NewName, bool Move,
                           bool OverWrite, const tRemoteInfo* RemoteInfo);

}  // namespace plugin
