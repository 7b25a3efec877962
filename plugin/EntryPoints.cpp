// The exported entry points of quillfs.wfx. Each UTF-16 form is one
// exception frame around the unit that does its work (PluginLifecycle,
// FileOperations, FileTransfers, ExecuteVerbs): an
// exception is logged and ends in the entry point's failure code, and never
// reaches the host. The single-byte forms exist because the interface has
// them; they do nothing and return fixed values.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "plugin/ADBLib.h"
#include "plugin/APKCache.h"
#include "plugin/ContentColumns.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/FileOperations.h"
#include "plugin/FileTransfers.h"
#include "plugin/GtkDialogs.h"
#include "plugin/HostInterface.h"
#include "plugin/PluginLifecycle.h"
#include "system/ErrorLogUnit.h"

// Default visibility keeps a symbol in the library's dynamic table even when the build hides the
// rest. Together with the extern "C" block, which keeps the names unmangled, it lets the host look
// up each function by its plain name. An entry point defined without this mark may link cleanly
// and still not be found.
#define QUILLFS_EXPORT __attribute__((visibility("default")))

namespace {

// A null pointer becomes an empty view, so the units see a missing name as an empty path; MkDir,
// for one, refuses that. Other text must be zero-terminated, because its length is found by
// scanning. The view borrows the host's buffer and is valid only while that buffer is.
std::u16string_view WideText(const plugin::WCHAR* Text) {
  return Text ? std::u16string_view(Text) : std::u16string_view();
}

// Logs the failure of an entry point to the client log and the error log.
void Failed(const char* EntryPoint, std::string_view Reason) noexcept {
  // Runs inside the catch handlers of a noexcept function: building the text can itself raise when
  // memory is short, and an exception leaving here would end the process. Swallowing it costs only
  // the log line.
  try {
    const std::string text =
        std::string("quillfs: ") + EntryPoint + " failed: " + std::string(Reason);
    // The client log comes first; if it raises, the error log gets nothing for this failure.
    plugin::ADBLog(text);
    sys::LogError(text);
  } catch (...) {
  }
}

// Work() inside the entry point's one exception frame; Failure when it
// raises.
template <class TResult, class TWork>
TResult Guarded(const char* EntryPoint, TResult Failure, TWork Work) noexcept {
  // Both handlers are needed: the function is noexcept, so anything they let through would call
  // std::terminate and take the host down with it.
  try {
    return Work();
  } catch (const std::exception& e) {
    Failed(EntryPoint, e.what());
  } catch (...) {
    Failed(EntryPoint, "an exception of unknown type");
  }
  // Reached only after a handler has run. What Work had already changed before raising stays
  // changed; nothing is rolled back here.
  return Failure;
}

// The same for an entry point without a result.
template <class TWork>
void Guarded(const char* EntryPoint, TWork Work) noexcept {
  // The 0 is a dummy result that selects the three-argument form, so the handlers exist only once.
  // The lambda returns 0 as well to match that type, and both values are dropped.
  Guarded(EntryPoint, 0, [&] {
    Work();
    return 0;
  });
}

}  // namespace

extern "C" {

QUILLFS_EXPORT int32_t FsInitW(int32_t PluginNr, plugin::TProgressProcW pProgressProcW,
                               plugin::TLogProcW pLogProcW, plugin::TRequestProcW pRequestProcW) {
  return Guarded("FsInitW", int32_t(1), [&] {
    // Installed before InitPlugin, inside the same frame: if this raises, InitPlugin is not run
    // and the host gets 1.
    plugin::InstallDialogUserInterface();
    return plugin::InitPlugin(PluginNr, pProgressProcW, pLogProcW, pRequestProcW);
  });
}

QUILLFS_EXPORT void FsSetDefaultParams(plugin::tFsDefaultParamStruct* dps) {
  Guarded("FsSetDefaultParams", [&] { plugin::SetDefaultParams(dps); });
}

QUILLFS_EXPORT plugin::HANDLE FsFindFirstW(plugin::WCHAR* Path,
                                           plugin::WIN32_FIND_DATAW* FindData) {
  return Guarded("FsFindFirstW", plugin::INVALID_HANDLE_VALUE, [&] {
    // Checked before the dereference, since FindFirst takes a reference. The host gets the same
    // value as after an exception, but nothing is logged.
    if (FindData == nullptr) return plugin::INVALID_HANDLE_VALUE;
    return plugin::FindFirst(WideText(Path), *FindData);
  });
}

QUILLFS_EXPORT plugin::BOOL FsFindNextW(plugin::HANDLE Hdl, plugin::WIN32_FIND_DATAW* FindData) {
  return Guarded("FsFindNextW", plugin::BOOL(0), [&] {
    // The null test comes first, so FindNext is not called without a place to put the entry.
    return plugin::BOOL(FindData != nullptr && plugin::FindNext(Hdl, *FindData));
  });
}

QUILLFS_EXPORT int32_t FsFindClose(plugin::HANDLE Hdl) {
  Guarded("FsFindClose", [&] { plugin::FindClose(Hdl); });
  // The host gets 0 even when FindClose raised; such a failure shows only in the logs.
  return 0;
}

QUILLFS_EXPORT void FsStatusInfoW(plugin::WCHAR* RemoteDir, int32_t InfoStartEnd,
                                  int32_t InfoOperation) {
  (void)RemoteDir;
  Guarded("FsStatusInfoW", [&] { plugin::StatusInfo(InfoStartEnd, InfoOperation); });
}

QUILLFS_EXPORT plugin::BOOL FsDisconnectW(plugin::WCHAR* DisconnectRoot) {
  (void)DisconnectRoot;
  // The root's name plays no part: the log window is reset whichever device the host disconnects.
  return Guarded("FsDisconnectW", plugin::BOOL(0), [] {
    plugin::ResetLogWindow();
    return plugin::BOOL(1);
  });
}

QUILLFS_EXPORT void FsGetDefRootName(char* DefRootName, int32_t maxlen) {
  Guarded("FsGetDefRootName", [&] { plugin::GetDefRootName(DefRootName, maxlen); });
}

QUILLFS_EXPORT int32_t FsGetBackgroundFlags() {
  // Two bits joined into one mask, both known at compile time, so no exception frame is needed.
  return plugin::BG_DOWNLOAD | plugin::BG_UPLOAD;
}

QUILLFS_EXPORT void FsContentStopGetValueW(plugin::WCHAR* FileName) {
  (void)FileName;
  Guarded("FsContentStopGetValueW", [] { plugin::StopGetValue(); });
}

QUILLFS_EXPORT void FsContentPluginUnloading() {
  Guarded("FsContentPluginUnloading", [] { plugin::PluginUnloading(); });
}

QUILLFS_EXPORT plugin::BOOL FsMkDirW(plugin::WCHAR* Path) {
  // A refusal and an exception both reach the host as 0; only the exception leaves a log line.
  return Guarded("FsMkDirW", plugin::BOOL(0),
                 [&] { return plugin::BOOL(plugin::MkDir(WideText(Path))); });
}

QUILLFS_EXPORT plugin::BOOL FsRemoveDirW(plugin::WCHAR* RemoteName) {
  return Guarded("FsRemoveDirW", plugin::BOOL(0),
                 [&] { return plugin::BOOL(plugin::RemoveDir(WideText(RemoteName))); });
}

QUILLFS_EXPORT plugin::BOOL FsDeleteFileW(plugin::WCHAR* RemoteName) {
  return Guarded("FsDeleteFileW", plugin::BOOL(0),
                 [&] { return plugin::BOOL(plugin::DeleteFile(WideText(RemoteName))); });
}

QUILLFS_EXPORT int32_t FsRenMovFileW(plugin::WCHAR* OldName, plugin::WCHAR* NewName,
                                     plugin::BOOL Move, plugin::BOOL OverWrite,
                                     plugin::tRemoteInfo* ri) {
  return Guarded("FsRenMovFileW", plugin::FS_FILE_NOTSUPPORTED, [&] {
    // Any non-zero BOOL counts as true. A null ri is passed on, and RenMovFile then reckons with a
    // size of 0.
    return plugin::RenMovFile(WideText(OldName), WideText(NewName), Move != 0, OverWrite != 0, ri);
  });
}

QUILLFS_EXPORT int32_t FsGetFileW(plugin::WCHAR* RemoteName, plugin::WCHAR* LocalName,
                                  int32_t CopyFlags, plugin::tRemoteInfo* ri) {
  return Guarded("FsGetFileW", plugin::FS_FILE_READERROR, [&] {
    return plugin::GetFile(WideText(RemoteName), WideText(LocalName), CopyFlags, ri);
  });
}

QUILLFS_EXPORT int32_t FsPutFileW(plugin::WCHAR* LocalName, plugin::WCHAR* RemoteName,
                                  int32_t CopyFlags) {
  return Guarded("FsPutFileW", plugin::FS_FILE_WRITEERROR, [&] {
    return plugin::PutFile(WideText(LocalName), WideText(RemoteName), CopyFlags);
  });
}

QUILLFS_EXPORT int32_t FsExecuteFileW(plugin::HWND MainWin, plugin::WCHAR* RemoteName,
                                      plugin::WCHAR* Verb) {
  (void)MainWin;
  // RemoteName goes on as the raw buffer, not as a view, because ExecuteFile writes "/" into it
  // when it answers FS_EXEC_SYMLINK. The null check is made there too.
  return Guarded("FsExecuteFileW", plugin::FS_EXEC_ERROR,
                 [&] { return plugin::ExecuteFile(RemoteName, WideText(Verb)); });
}

QUILLFS_EXPORT int32_t FsContentGetSupportedField(int32_t FieldIndex, char* FieldName, char* Units,
                                                  int32_t maxlen) {
  // The host asks with rising indexes until it gets ft_nomorefields, so an exception ends the
  // field list at that index.
  return Guarded("FsContentGetSupportedField", plugin::ft_nomorefields, [&] {
    return plugin::ContentGetSupportedField(FieldIndex, FieldName, Units, maxlen);
  });
}

QUILLFS_EXPORT int32_t FsContentGetSupportedFieldFlags(int32_t FieldIndex) {
  (void)FieldIndex;
  return 0;
}

QUILLFS_EXPORT int32_t FsContentGetValueW(plugin::WCHAR* FileName, int32_t FieldIndex,
                                          int32_t UnitIndex, void* FieldValue, int32_t maxlen,
                                          int32_t Flags) {
  return Guarded("FsContentGetValueW", plugin::ft_fieldempty, [&] {
    return plugin::ContentGetValue(WideText(FileName), FieldIndex, UnitIndex, FieldValue, maxlen,
                                   Flags);
  });
}

QUILLFS_EXPORT plugin::BOOL FsContentGetDefaultViewW(plugin::WCHAR* ViewContents,
                                                     plugin::WCHAR* ViewHeaders,
                                                     plugin::WCHAR* ViewWidths,
                                                     plugin::WCHAR* ViewOptions, int32_t maxlen) {
  return Guarded("FsContentGetDefaultViewW", plugin::BOOL(0), [&] {
    return plugin::BOOL(
        plugin::ContentGetDefaultView(ViewContents, ViewHeaders, ViewWidths, ViewOptions, maxlen));
  });
}

QUILLFS_EXPORT int32_t FsExtractCustomIconW(plugin::WCHAR* RemoteName, int32_t ExtractFlags,
                                            plugin::HICON* TheIcon) {
  return Guarded("FsExtractCustomIconW", plugin::FS_ICON_USEDEFAULT, [&] {
    // A local copy lets the call run without a TheIcon, starting from 0 in that case.
    plugin::HICON icon = TheIcon ? *TheIcon : 0;
    const int32_t result = plugin::ExtractCustomIcon(RemoteName, ExtractFlags, icon);
    // Written back only after a normal return: when ExtractCustomIcon raises, the host's handle
    // keeps its old value.
    if (TheIcon) *TheIcon = icon;
    return result;
  });
}

// ---- the single-byte forms: fixed results, arguments ignored

QUILLFS_EXPORT int32_t FsInit(int32_t, void*, void*, void*) {
  // The same value FsInitW gives when it fails.
  return 1;
}
QUILLFS_EXPORT plugin::HANDLE FsFindFirst(char*, void*) {
  return plugin::INVALID_HANDLE_VALUE;
}
QUILLFS_EXPORT plugin::BOOL FsFindNext(plugin::HANDLE, void*) {
  return 0;
}
QUILLFS_EXPORT plugin::BOOL FsDisconnect(char*) {
  return 0;
}
QUILLFS_EXPORT void FsStatusInfo(char*, int32_t, int32_t) {}
QUILLFS_EXPORT void FsContentStopGetValue(char*) {}
QUILLFS_EXPORT plugin::BOOL FsMkDir(char*) {
  return 0;
}
QUILLFS_EXPORT plugin::BOOL FsRemoveDir(char*) {
  return 0;
}
QUILLFS_EXPORT plugin::BOOL FsDeleteFile(char*) {
  return 0;
}
QUILLFS_EXPORT int32_t FsRenMovFile(char*, char*, plugin::BOOL, plugin::BOOL, void*) {
  return 1;
}
QUILLFS_EXPORT int32_t FsExecuteFile(plugin::HWND, char*, char*) {
  return 1;
}
QUILLFS_EXPORT int32_t FsGetFile(char*, char*, int32_t, void*) {
  return 1;
}
QUILLFS_EXPORT int32_t FsPutFile(char*, char*, int32_t) {
  return 1;
}
QUILLFS_EXPORT int32_t FsExtractCustomIcon(char*, int32_t, plugin::HICON*) {
  return 1;
}
QUILLFS_EXPORT int32_t FsContentGetValue(char*, int32_t, int32_t, void*, int32_t, int32_t) {
  return 1;
}
// The content fields are read-only.
QUILLFS_EXPORT int32_t FsContentSetValue(char*, int32_t, int32_t, int32_t, void*, int32_t) {
  return 1;
}
// A UTF-16 form among the single-byte ones: it also ignores its arguments and has no work that
// could raise.
QUILLFS_EXPORT int32_t FsContentSetValueW(plugin::WCHAR*, int32_t, int32_t, int32_t, void*,
                                          int32_t) {
  return 1;
}
QUILLFS_EXPORT plugin::BOOL FsContentGetDefaultView(char*, char*, char*, char*, int32_t) {
  return 0;
}

}  // extern "C"
