// quillsetup: a minimal file-system plug-in for the host. It shows the root
// "Quillfs" with one fixed entry in every folder and answers rename, move and
// execute by showing the two names it was given in a message box.
//
// Written without the C++ run-time (no exceptions, no RTTI, nothing of
// libstdc++), so that the library needs the C library only.
#include <cstring>

#include "setup_plugin/HostInterface.h"

#define QUILLSETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace setup {
namespace {

constexpr char RootName[] = "Quillfs";
constexpr char EntryName[] = "Hello, world.txt";
constexpr HANDLE FindHandle = 1985;

// Stored by FsInit and kept until unload. Only FsInit writes them, and the
// host calls it before anything else, so the other exports only read.
int32_t PluginNr = 0;
TProgressProc ProgressProc = nullptr;
TLogProc LogProc = nullptr;
TRequestProc RequestProc = nullptr;

// Shows Title and Text in a message box with an OK button; the answer does
// not matter. Without a request callback there is nothing to show on.
void ShowMessage(char* Title, char* Text) {
  TRequestProc request = RequestProc;
  if (request == nullptr) return;
  request(PluginNr, RequestMsgOK, Title, Text, nullptr, 0);
}

}  // namespace
}  // namespace setup

using namespace setup;

// Stores the plug-in number and the three callbacks, replacing earlier ones.
QUILLSETUP_EXPORT int32_t FsInit(int32_t PluginNr, TProgressProc pProgressProc, TLogProc pLogProc,
                                 TRequestProc pRequestProc) {
  setup::PluginNr = PluginNr;
  ProgressProc = pProgressProc;
  LogProc = pLogProc;
  RequestProc = pRequestProc;
  return 0;
}

// Every path lists the same single entry: a plain, empty file without times.
// Only the host's record is written, which ends with the short-name field;
// the padding that sizeof() would add is not the host's memory.
QUILLSETUP_EXPORT HANDLE FsFindFirst(char* /*Path*/, WIN32_FIND_DATAA* FindData) {
  if (FindData == nullptr) return FindHandle;
  memset(FindData, 0, HostFindDataSize);
  FindData->dwFileAttributes = 0;
  memcpy(FindData->cFileName, EntryName, sizeof(EntryName));
  return FindHandle;
}

// There is never a second entry; the record is left as it is.
QUILLSETUP_EXPORT BOOL FsFindNext(HANDLE /*Hdl*/, WIN32_FIND_DATAA* /*FindData*/) {
  return 0;
}

// Nothing was allocated for a listing.
QUILLSETUP_EXPORT int32_t FsFindClose(HANDLE /*Hdl*/) {
  return 0;
}

// Copies the root name, cut so that it and its terminating zero fit maxlen
// bytes. A length of zero or less leaves the buffer alone.
QUILLSETUP_EXPORT void FsGetDefRootName(char* DefRootName, int32_t maxlen) {
  if (DefRootName == nullptr || maxlen <= 0) return;
  size_t count = sizeof(RootName) - 1;
  if (static_cast<size_t>(maxlen) - 1 < count) count = static_cast<size_t>(maxlen) - 1;
  memcpy(DefRootName, RootName, count);
  DefRootName[count] = '\0';
}

// Shows the old name as the title and the new name as the text. The flags and
// the remote information do not matter, and the entry is virtual, so nothing
// can be lost: the answer is always success.
QUILLSETUP_EXPORT int32_t FsRenMovFile(char* OldName, char* NewName, BOOL /*Move*/,
                                       BOOL /*OverWrite*/, tRemoteInfo* /*ri*/) {
  ShowMessage(OldName, NewName);
  return FileResultOk;
}

// Shows the remote name as the title and the verb as the text; the remote
// name is left unchanged and the answer is always success.
QUILLSETUP_EXPORT int32_t FsExecuteFile(HWND /*MainWin*/, char* RemoteName, char* Verb) {
  ShowMessage(RemoteName, Verb);
  return ExecResultOk;
}
