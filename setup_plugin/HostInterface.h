// The part of the host's file-system plug-in interface that quillsetup uses:
// the single-byte records, callback types and result codes, laid out as the
// host passes them on 64-bit Linux (plain C calling convention).
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

// The host's Boolean: a 32-bit integer, 0 false, anything else true.
typedef int32_t BOOL;
// Handles (find handles, windows) are pointer-sized integers.
typedef intptr_t HANDLE;
typedef intptr_t HWND;

// Length of the host's path buffers, terminating zero included.
constexpr int MAX_PATH = 4096;

// A time in 100-nanosecond steps since 1601-01-01 UTC, as two 32-bit words.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// One listed entry in single-byte form. The host's record ends right after
// cAlternateFileName (HostFindDataSize bytes); sizeof() adds 2 bytes of
// padding that are not the host's, so the record is never written by sizeof.
struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

// Bytes of the host's find record: up to the end of cAlternateFileName.
constexpr size_t HostFindDataSize = offsetof(WIN32_FIND_DATAA, cAlternateFileName) + 14;

// What the host knows about the source of a rename, move or download.
struct tRemoteInfo {
  uint32_t SizeLow;
  uint32_t SizeHigh;
  FILETIME LastWriteTime;
  int32_t Attr;
};

// Host callbacks. Progress: a non-zero answer asks to cancel. Request: the
// answer says whether the user confirmed; ReturnedText may be null.
typedef int32_t (*TProgressProc)(int32_t PluginNr, char* SourceName, char* TargetName,
                                 int32_t PercentDone);
typedef void (*TLogProc)(int32_t PluginNr, int32_t MsgType, char* LogString);
typedef BOOL (*TRequestProc)(int32_t PluginNr, int32_t RequestType, char* CustomTitle,
                             char* CustomText, char* ReturnedText, int32_t maxlen);

// Result codes used here.
constexpr int32_t FileResultOk = 0;  // rename, move, copy: done
constexpr int32_t ExecResultOk = 0;  // execute: done
// Request type of a message box with an OK button.
constexpr int32_t RequestMsgOK = 8;

static_assert(sizeof(BOOL) == 4);
static_assert(sizeof(HANDLE) == sizeof(void*));
static_assert(sizeof(FILETIME) == 8);
static_assert(offsetof(WIN32_FIND_DATAA, dwFileAttributes) == 0);
static_assert(offsetof(WIN32_FIND_DATAA, ftCreationTime) == 4);
static_assert(offsetof(WIN32_FIND_DATAA, ftLastAccessTime) == 12);
static_assert(offsetof(WIN32_FIND_DATAA, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeLow) == 32);
static_assert(offsetof(WIN32_FIND_DATAA, dwReserved0) == 36);
static_assert(offsetof(WIN32_FIND_DATAA, dwReserved1) == 40);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 4140);
static_assert(HostFindDataSize == 4154);
static_assert(sizeof(WIN32_FIND_DATAA) == 4156, "natural alignment pads 2 bytes");
static_assert(sizeof(tRemoteInfo) == 20);
static_assert(offsetof(tRemoteInfo, SizeHigh) == 4);
static_assert(offsetof(tRemoteInfo, LastWriteTime) == 8);
static_assert(offsetof(tRemoteInfo, Attr) == 16);

}  // namespace setup
