// The host's file-system plug-in interface as the host passes it on 64-bit
// Linux: records, callback types, result codes and the entry points in their
// single-byte (ANSI) and UTF-16 (wide) forms. Used by the command-line host
// wfxhost and its probe plug-in. The shipped plug-ins declare the interface in
// their own headers and never include this one, so the host's checks of their
// records rest on a layout written independently of theirs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wfx {

// The host's Boolean: a 32-bit integer, 0 false, anything else true.
typedef int32_t BOOL;
// Handles are pointer-sized integers; a find handle of -1 means "no listing".
typedef intptr_t HANDLE;
typedef intptr_t HWND;
typedef intptr_t HICON;
typedef intptr_t HBITMAP;
// One UTF-16 code unit of the wide forms.
typedef char16_t WCHAR;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;
// Length of the host's path buffers in characters, terminating zero included.
constexpr int MAX_PATH = 4096;

// A time in 100-nanosecond steps since 1601-01-01 UTC, as two 32-bit words.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
// Low and high words that a plug-in sets for "no time known".
constexpr uint32_t FileTimeUnknownLow = 0xFFFFFFFE;
constexpr uint32_t FileTimeUnknownHigh = 0xFFFFFFFF;
// FILETIME of the Unix epoch.
constexpr uint64_t FileTimeUnixEpoch = 116444736000000000ULL;

// One listed entry, single-byte form. The host's record ends right after
// cAlternateFileName (FindDataASize bytes); sizeof() adds 2 bytes of padding
// that are not part of the host's buffer.
struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;  // Unix mode when dwFileAttributes has FILE_ATTRIBUTE_UNIX_MODE
  uint32_t dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
constexpr size_t FindDataASize = offsetof(WIN32_FIND_DATAA, cAlternateFileName) + 14;

// One listed entry, wide form (no padding: 8264 bytes).
struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
constexpr size_t FindDataWSize = sizeof(WIN32_FIND_DATAW);

// What the host knows about the source of a download, rename or move.
struct tRemoteInfo {
  uint32_t SizeLow;
  uint32_t SizeHigh;
  FILETIME LastWriteTime;
  int32_t Attr;
};

// Passed to FsSetDefaultParams.
struct tFsDefaultParamStruct {
  int32_t size;  // sizeof(tFsDefaultParamStruct)
  uint32_t PluginInterfaceVersionLow;
  uint32_t PluginInterfaceVersionHi;
  char DefaultIniName[MAX_PATH];
};

// File attribute bits.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;   // a link
constexpr uint32_t FILE_ATTRIBUTE_UNIX_MODE = 0x80000000;  // dwReserved0 holds the Unix mode

// Callbacks. Progress: a non-zero answer asks to cancel. Request: the answer
// says whether the user confirmed; ReturnedText (maxlen characters) may be null.
typedef int32_t (*TProgressProc)(int32_t PluginNr, char* SourceName, char* TargetName,
                                 int32_t PercentDone);
typedef int32_t (*TProgressProcW)(int32_t PluginNr, WCHAR* SourceName, WCHAR* TargetName,
                                  int32_t PercentDone);
typedef void (*TLogProc)(int32_t PluginNr, int32_t MsgType, char* LogString);
typedef void (*TLogProcW)(int32_t PluginNr, int32_t MsgType, WCHAR* LogString);
typedef BOOL (*TRequestProc)(int32_t PluginNr, int32_t RequestType, char* CustomTitle,
                             char* CustomText, char* ReturnedText, int32_t maxlen);
typedef BOOL (*TRequestProcW)(int32_t PluginNr, int32_t RequestType, WCHAR* CustomTitle,
                              WCHAR* CustomText, WCHAR* ReturnedText, int32_t maxlen);

// Results of FsGetFile, FsPutFile and FsRenMovFile.
enum TFileResult : int32_t {
  frOk = 0,
  frExists = 1,
  frNotFound = 2,
  frReadError = 3,
  frWriteError = 4,
  frUserAbort = 5,
  frNotSupported = 6,
  frExistsResumeAllowed = 7,
};
// Results of FsExecuteFile.
enum TExecResult : int32_t {
  erOk = 0,
  erError = 1,
  erYourself = -1,  // the host is to download and open the file itself
  erSymlink = -2,   // the plug-in wrote the path to go to into RemoteName
};
// CopyFlags of FsGetFile and FsPutFile.
enum TCopyFlags : int32_t {
  cfOverwrite = 1,
  cfResume = 2,
  cfMove = 4,
  cfExistsSameCase = 8,
  cfExistsDifferentCase = 16,
};
// RequestType of the request callback.
enum TRequestType : int32_t {
  rtOther = 0,
  rtUserName = 1,
  rtPassword = 2,
  rtAccount = 3,
  rtUserNameFirewall = 4,
  rtPasswordFirewall = 5,
  rtTargetDir = 6,
  rtURL = 7,
  rtMsgOK = 8,
  rtMsgYesNo = 9,
  rtMsgOKCancel = 10,
};
// MsgType of the log callback.
enum TLogMsgType : int32_t {
  lmConnect = 1,
  lmDisconnect = 2,
  lmDetails = 3,
  lmTransferComplete = 4,
  lmConnectComplete = 5,
  lmImportantError = 6,
  lmOperationComplete = 7,
};
// InfoStartEnd and InfoOperation of FsStatusInfo.
enum TStatusStartEnd : int32_t { ssStart = 0, ssEnd = 1 };
enum TStatusOperation : int32_t {
  soList = 1,
  soGetSingle = 2,
  soGetMulti = 3,
  soPutSingle = 4,
  soPutMulti = 5,
  soRenMovSingle = 6,
  soRenMovMulti = 7,
  soDelete = 8,
  soAttrib = 9,
  soMkDir = 10,
  soExec = 11,
  soCalcSize = 12,
  soSearch = 13,
  soSearchText = 14,
  soSyncSearch = 15,
  soSyncGet = 16,
  soSyncPut = 17,
  soSyncDelete = 18,
  soGetMultiThread = 19,  // background download
  soPutMultiThread = 20,  // background upload
};
// ExtractFlags and results of FsExtractCustomIcon.
enum TIconFlags : int32_t { ifSmall = 1, ifBackground = 2 };
enum TIconResult : int32_t {
  irUseDefault = 0,
  irExtracted = 1,
  irExtractedDestroy = 2,
  irDelayed = 3,
};
// Flags of FsGetBackgroundFlags.
enum TBackgroundFlags : int32_t { bfDownload = 1, bfUpload = 2, bfAskUser = 4 };
// Field types and results of the content functions.
enum TFieldType : int32_t {
  ftNoMoreFields = 0,  // FsContentGetSupportedField: no such field
  ftDelayed = 0,       // FsContentGetValue: ask again without cfDelayIfSlow
  ftNumeric32 = 1,
  ftNumeric64 = 2,
  ftNumericFloating = 3,
  ftDate = 4,
  ftTime = 5,
  ftBoolean = 6,
  ftMultipleChoice = 7,
  ftString = 8,
  ftFullText = 9,
  ftDateTime = 10,
  ftStringW = 11,
  ftNoSuchField = -1,
  ftFileError = -2,
  ftFieldEmpty = -3,
  ftOnDemand = -4,
  ftNotSupported = -5,
  ftSetCancel = -6,
};
// Flags of FsContentGetValue.
enum TContentFlags : int32_t { cfDelayIfSlow = 1, cfPassUnicode = 2 };

// Values of the date and time field types.
struct TFieldDate {
  uint16_t wYear, wMonth, wDay;
};
struct TFieldTime {
  uint16_t wHour, wMinute, wSecond;
};

// Entry points, as the host looks them up by name.
typedef int32_t (*TFsInit)(int32_t PluginNr, TProgressProc, TLogProc, TRequestProc);
typedef int32_t (*TFsInitW)(int32_t PluginNr, TProgressProcW, TLogProcW, TRequestProcW);
typedef HANDLE (*TFsFindFirst)(char* Path, WIN32_FIND_DATAA* FindData);
typedef HANDLE (*TFsFindFirstW)(WCHAR* Path, WIN32_FIND_DATAW* FindData);
typedef BOOL (*TFsFindNext)(HANDLE Hdl, WIN32_FIND_DATAA* FindData);
typedef BOOL (*TFsFindNextW)(HANDLE Hdl, WIN32_FIND_DATAW* FindData);
typedef int32_t (*TFsFindClose)(HANDLE Hdl);
typedef BOOL (*TFsMkDir)(char* Path);
typedef BOOL (*TFsMkDirW)(WCHAR* Path);
typedef int32_t (*TFsExecuteFile)(HWND MainWin, char* RemoteName, char* Verb);
typedef int32_t (*TFsExecuteFileW)(HWND MainWin, WCHAR* RemoteName, WCHAR* Verb);
typedef int32_t (*TFsRenMovFile)(char* OldName, char* NewName, BOOL Move, BOOL OverWrite,
                                 tRemoteInfo* RemoteInfo);
typedef int32_t (*TFsRenMovFileW)(WCHAR* OldName, WCHAR* NewName, BOOL Move, BOOL OverWrite,
                                  tRemoteInfo* RemoteInfo);
typedef int32_t (*TFsGetFile)(char* RemoteName, char* LocalName, int32_t CopyFlags,
                              tRemoteInfo* RemoteInfo);
typedef int32_t (*TFsGetFileW)(WCHAR* RemoteName, WCHAR* LocalName, int32_t CopyFlags,
                               tRemoteInfo* RemoteInfo);
typedef int32_t (*TFsPutFile)(char* LocalName, char* RemoteName, int32_t CopyFlags);
typedef int32_t (*TFsPutFileW)(WCHAR* LocalName, WCHAR* RemoteName, int32_t CopyFlags);
typedef BOOL (*TFsDeleteFile)(char* RemoteName);
typedef BOOL (*TFsDeleteFileW)(WCHAR* RemoteName);
typedef BOOL (*TFsRemoveDir)(char* RemoteName);
typedef BOOL (*TFsRemoveDirW)(WCHAR* RemoteName);
typedef BOOL (*TFsDisconnect)(char* DisconnectRoot);
typedef BOOL (*TFsDisconnectW)(WCHAR* DisconnectRoot);
typedef BOOL (*TFsSetAttr)(char* RemoteName, int32_t NewAttr);
typedef BOOL (*TFsSetAttrW)(WCHAR* RemoteName, int32_t NewAttr);
typedef BOOL (*TFsSetTime)(char* RemoteName, FILETIME* CreationTime, FILETIME* LastAccessTime,
                           FILETIME* LastWriteTime);
typedef BOOL (*TFsSetTimeW)(WCHAR* RemoteName, FILETIME* CreationTime, FILETIME* LastAccessTime,
                            FILETIME* LastWriteTime);
typedef void (*TFsStatusInfo)(char* RemoteDir, int32_t InfoStartEnd, int32_t InfoOperation);
typedef void (*TFsStatusInfoW)(WCHAR* RemoteDir, int32_t InfoStartEnd, int32_t InfoOperation);
typedef void (*TFsGetDefRootName)(char* DefRootName, int32_t maxlen);
typedef int32_t (*TFsExtractCustomIcon)(char* RemoteName, int32_t ExtractFlags, HICON* TheIcon);
typedef int32_t (*TFsExtractCustomIconW)(WCHAR* RemoteName, int32_t ExtractFlags, HICON* TheIcon);
typedef void (*TFsSetDefaultParams)(tFsDefaultParamStruct* dps);
typedef int32_t (*TFsGetPreviewBitmap)(char* RemoteName, int32_t width, int32_t height,
                                       HBITMAP* ReturnedBitmap);
typedef int32_t (*TFsGetPreviewBitmapW)(WCHAR* RemoteName, int32_t width, int32_t height,
                                        HBITMAP* ReturnedBitmap);
typedef BOOL (*TFsLinksToLocalFiles)();
typedef BOOL (*TFsGetLocalName)(char* RemoteName, int32_t maxlen);
typedef BOOL (*TFsGetLocalNameW)(WCHAR* RemoteName, int32_t maxlen);
typedef int32_t (*TFsGetBackgroundFlags)();
typedef int32_t (*TFsContentGetSupportedField)(int32_t FieldIndex, char* FieldName, char* Units,
                                               int32_t maxlen);
typedef int32_t (*TFsContentGetValue)(char* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                      void* FieldValue, int32_t maxlen, int32_t flags);
typedef int32_t (*TFsContentGetValueW)(WCHAR* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                       void* FieldValue, int32_t maxlen, int32_t flags);
typedef void (*TFsContentStopGetValue)(char* FileName);
typedef void (*TFsContentStopGetValueW)(WCHAR* FileName);
typedef int32_t (*TFsContentGetDefaultSortOrder)(int32_t FieldIndex);
typedef void (*TFsContentPluginUnloading)();
typedef int32_t (*TFsContentGetSupportedFieldFlags)(int32_t FieldIndex);
typedef int32_t (*TFsContentSetValue)(char* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                      int32_t FieldType, void* FieldValue, int32_t flags);
typedef int32_t (*TFsContentSetValueW)(WCHAR* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                       int32_t FieldType, void* FieldValue, int32_t flags);
typedef BOOL (*TFsContentGetDefaultView)(char* ViewContents, char* ViewHeaders, char* ViewWidths,
                                         char* ViewOptions, int32_t maxlen);
typedef BOOL (*TFsContentGetDefaultViewW)(WCHAR* ViewContents, WCHAR* ViewHeaders,
                                          WCHAR* ViewWidths, WCHAR* ViewOptions, int32_t maxlen);

static_assert(sizeof(BOOL) == 4 && sizeof(WCHAR) == 2);
static_assert(sizeof(HANDLE) == sizeof(void*));
static_assert(sizeof(FILETIME) == 8);
static_assert(offsetof(WIN32_FIND_DATAA, ftCreationTime) == 4);
static_assert(offsetof(WIN32_FIND_DATAA, ftLastAccessTime) == 12);
static_assert(offsetof(WIN32_FIND_DATAA, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeLow) == 32);
static_assert(offsetof(WIN32_FIND_DATAA, dwReserved0) == 36);
static_assert(offsetof(WIN32_FIND_DATAA, dwReserved1) == 40);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 4140);
static_assert(FindDataASize == 4154 && sizeof(WIN32_FIND_DATAA) == 4156);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 44 + 2 * MAX_PATH);
static_assert(sizeof(WIN32_FIND_DATAW) == 8264);
static_assert(sizeof(tRemoteInfo) == 20);
static_assert(offsetof(tRemoteInfo, LastWriteTime) == 8 && offsetof(tRemoteInfo, Attr) == 16);
static_assert(offsetof(tFsDefaultParamStruct, DefaultIniName) == 12);
static_assert(sizeof(tFsDefaultParamStruct) == 12 + MAX_PATH);
static_assert(sizeof(TFieldDate) == 6 && sizeof(TFieldTime) == 6);

}  // namespace wfx
