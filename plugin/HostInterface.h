// The part of the host's file-system plug-in interface that quillfs uses: the
// UTF-16 records, callback types, result codes and the entry points, laid out
// as the host passes them on 64-bit Linux (plain C calling convention).
//
// Written for this plug-in alone: the command-line host (tools/wfxhost)
// declares the interface independently, so its guard bytes and fill checks
// test these records against a layout that does not share this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plugin {

// The host's Boolean: a 32-bit integer, 0 false, anything else true.
typedef int32_t BOOL;
// Handles (find handles, windows) are pointer-sized integers.
typedef intptr_t HANDLE;
typedef intptr_t HWND;
typedef intptr_t HICON;
// One UTF-16 code unit.
typedef char16_t WCHAR;

// The find handle that means "nothing to list".
constexpr HANDLE INVALID_HANDLE_VALUE = -1;
// Length of the host's path buffers in characters, terminating zero included.
constexpr int MAX_PATH = 4096;

// A time in 100-nanosecond steps since 1601-01-01 UTC, as two 32-bit words.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// One listed entry in UTF-16 form.
struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;  // the Unix mode when dwFileAttributes has FILE_ATTRIBUTE_UNIX_MODE
  uint32_t dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// What the host knows about the source of a download, rename or move.
struct tRemoteInfo {
  uint32_t SizeLow;
  uint32_t SizeHigh;
  FILETIME LastWriteTime;
  int32_t Attr;
};

// The record of FsSetDefaultParams.
struct tFsDefaultParamStruct {
  int32_t size;
  uint32_t PluginInterfaceVersionLow;
  uint32_t PluginInterfaceVersionHi;
  char DefaultIniName[MAX_PATH];
};

// Attribute bits of a find record.
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;   // a link
constexpr uint32_t FILE_ATTRIBUTE_UNIX_MODE = 0x80000000;  // dwReserved0 holds a Unix mode

// Callbacks. Progress: a non-zero answer asks to cancel. Request: the answer
// says whether the user confirmed; ReturnedText (maxlen characters) may be
// null.
typedef int32_t (*TProgressProcW)(int32_t PluginNr, WCHAR* SourceName, WCHAR* TargetName,
                                  int32_t PercentDone);
typedef void (*TLogProcW)(int32_t PluginNr, int32_t MsgType, WCHAR* LogString);
typedef BOOL (*TRequestProcW)(int32_t PluginNr, int32_t RequestType, WCHAR* CustomTitle,
                              WCHAR* CustomText, WCHAR* ReturnedText, int32_t maxlen);

// RequestType of the request callback: a text the user types (an address).
constexpr int32_t RT_URL = 7;

// Results of the transfers and of FsRenMovFileW.
constexpr int32_t FS_FILE_OK = 0;
constexpr int32_t FS_FILE_EXISTS = 1;
constexpr int32_t FS_FILE_READERROR = 3;
constexpr int32_t FS_FILE_WRITEERROR = 4;
constexpr int32_t FS_FILE_USERABORT = 5;
constexpr int32_t FS_FILE_NOTSUPPORTED = 6;

// Bits of the CopyFlags of FsGetFileW and FsPutFileW.
constexpr int32_t FS_COPYFLAGS_OVERWRITE = 1;
constexpr int32_t FS_COPYFLAGS_MOVE = 4;

// Results of FsExecuteFileW.
constexpr int32_t FS_EXEC_OK = 0;
constexpr int32_t FS_EXEC_ERROR = 1;
constexpr int32_t FS_EXEC_SYMLINK = -2;  // RemoteName holds the path the host shows next

// MsgType of the log callback.
constexpr int32_t MSGTYPE_CONNECT = 1;
constexpr int32_t MSGTYPE_DETAILS = 3;

// InfoStartEnd and InfoOperation of FsStatusInfo.
constexpr int32_t FS_STATUS_START = 0;
constexpr int32_t FS_STATUS_END = 1;
constexpr int32_t FS_STATUS_OP_GET_MULTI_THREAD = 19;  // a download in a background thread
constexpr int32_t FS_STATUS_OP_PUT_MULTI_THREAD = 20;  // an upload in a background thread

// Flags of FsGetBackgroundFlags: downloads and uploads may run in the host's
// background threads.
constexpr int32_t BG_DOWNLOAD = 1;
constexpr int32_t BG_UPLOAD = 2;

static_assert(sizeof(BOOL) == 4);
static_assert(sizeof(HANDLE) == sizeof(void*));
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(FILETIME) == 8);
static_assert(offsetof(WIN32_FIND_DATAW, dwFileAttributes) == 0);
static_assert(offsetof(WIN32_FIND_DATAW, ftCreationTime) == 4);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastAccessTime) == 12);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAW, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAW, nFileSizeLow) == 32);
static_assert(offsetof(WIN32_FIND_DATAW, dwReserved0) == 36);
static_assert(offsetof(WIN32_FIND_DATAW, dwReserved1) == 40);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 8236);
static_assert(sizeof(WIN32_FIND_DATAW) == 8264, "no padding: the host's record");
static_assert(sizeof(tRemoteInfo) == 20);
static_assert(offsetof(tRemoteInfo, SizeHigh) == 4);
static_assert(offsetof(tRemoteInfo, LastWriteTime) == 8);
static_assert(offsetof(tRemoteInfo, Attr) == 16);
static_assert(offsetof(tFsDefaultParamStruct, PluginInterfaceVersionLow) == 4);
static_assert(offsetof(tFsDefaultParamStruct, PluginInterfaceVersionHi) == 8);
static_assert(offsetof(tFsDefaultParamStruct, DefaultIniName) == 12);
static_assert(sizeof(tFsDefaultParamStruct) == 4108);

}  // namespace plugin

// The entry points (plugin/EntryPoints.cpp; only these are exported). Every
// UTF-16 form runs inside one exception frame and answers its failure code;
// the single-byte forms do nothing and return fixed values.
extern "C" {
int32_t FsInitW(int32_t PluginNr, plugin::TProgressProcW pProgressProcW,
                plugin::TLogProcW pLogProcW, plugin::TRequestProcW pRequestProcW);
void FsSetDefaultParams(plugin::tFsDefaultParamStruct* dps);
plugin::HANDLE FsFindFirstW(plugin::WCHAR* Path, plugin::WIN32_FIND_DATAW* FindData);
plugin::BOOL FsFindNextW(plugin::HANDLE Hdl, plugin::WIN32_FIND_DATAW* FindData);
int32_t FsFindClose(plugin::HANDLE Hdl);
void FsStatusInfoW(plugin::WCHAR* RemoteDir, int32_t InfoStartEnd, int32_t InfoOperation);
plugin::BOOL FsDisconnectW(plugin::WCHAR* DisconnectRoot);
void FsGetDefRootName(char* DefRootName, int32_t maxlen);
int32_t FsGetBackgroundFlags();
void FsContentStopGetValueW(plugin::WCHAR* FileName);
void FsContentPluginUnloading();

plugin::BOOL FsMkDirW(plugin::WCHAR* Path);
plugin::BOOL FsRemoveDirW(plugin::WCHAR* RemoteName);
plugin::BOOL FsDeleteFileW(plugin::WCHAR* RemoteName);
int32_t FsRenMovFileW(plugin::WCHAR* OldName, plugin::WCHAR* NewName, plugin::BOOL Move,
                      plugin::BOOL OverWrite, plugin::tRemoteInfo* ri);
int32_t FsExecuteFileW(plugin::HWND MainWin, plugin::WCHAR* RemoteName, plugin::WCHAR* Verb);
int32_t FsGetFileW(plugin::WCHAR* RemoteName, plugin::WCHAR* LocalName, int32_t CopyFlags,
                   plugin::tRemoteInfo* ri);
int32_t FsPutFileW(plugin::WCHAR* LocalName, plugin::WCHAR* RemoteName, int32_t CopyFlags);
int32_t FsContentGetSupportedField(int32_t FieldIndex, char* FieldName, char* Units,
                                   int32_t maxlen);
int32_t FsContentGetSupportedFieldFlags(int32_t FieldIndex);
int32_t FsContentGetValueW(plugin::WCHAR* FileName, int32_t FieldIndex, int32_t UnitIndex,
                           void* FieldValue, int32_t maxlen, int32_t Flags);
plugin::BOOL FsContentGetDefaultViewW(plugin::WCHAR* ViewContents, plugin::WCHAR* ViewHeaders,
                                      plugin::WCHAR* ViewWidths, plugin::WCHAR* ViewOptions,
                                      int32_t maxlen);
int32_t FsExtractCustomIconW(plugin::WCHAR* RemoteName, int32_t ExtractFlags,
                             plugin::HICON* TheIcon);

int32_t FsInit(int32_t PluginNr, void* pProgressProc, void* pLogProc, void* pRequestProc);
plugin::HANDLE FsFindFirst(char* Path, void* FindData);
plugin::BOOL FsFindNext(plugin::HANDLE Hdl, void* FindData);
plugin::BOOL FsDisconnect(char* DisconnectRoot);
void FsStatusInfo(char* RemoteDir, int32_t InfoStartEnd, int32_t InfoOperation);
void FsContentStopGetValue(char* FileName);
plugin::BOOL FsMkDir(char* Path);
plugin::BOOL FsRemoveDir(char* RemoteName);
plugin::BOOL FsDeleteFile(char* RemoteName);
int32_t FsRenMovFile(char* OldName, char* NewName, plugin::BOOL Move, plugin::BOOL OverWrite,
                     void* ri);
int32_t FsExecuteFile(plugin::HWND MainWin, char* RemoteName, char* Verb);
int32_t FsGetFile(char* RemoteName, char* LocalName, int32_t CopyFlags, void* ri);
int32_t FsPutFile(char* LocalName, char* RemoteName, int32_t CopyFlags);
int32_t FsExtractCustomIcon(char* RemoteName, int32_t ExtractFlags, plugin::HICON* TheIcon);
int32_t FsContentGetValue(char* FileName, int32_t FieldIndex, int32_t UnitIndex, void* FieldValue,
                          int32_t maxlen, int32_t Flags);
int32_t FsContentSetValue(char* FileName, int32_t FieldIndex, int32_t UnitIndex, int32_t FieldType,
                          void* FieldValue, int32_t Flags);
int32_t FsContentSetValueW(plugin::WCHAR* FileName, int32_t FieldIndex, int32_t UnitIndex,
                           int32_t FieldType, void* FieldValue, int32_t Flags);
plugin::BOOL FsContentGetDefaultView(char* ViewContents, char* ViewHeaders, char* ViewWidths,
                                     char* ViewOptions, int32_t maxlen);
}
