// The plug-in's face to the host: what the entry points do (plugin/
// EntryPoints.cpp wraps each in one exception frame), the process-wide
// values the host gives at start-up (the plug-in number and the three
// callbacks), the start-up sequence, and the log hook through which the ADB
// clients write to the debug log and the host's log window. Unit
// PluginLifecycle.
//
// Nothing is made when the library is loaded: the first FsInitW makes the
// listing cache and the calling thread's client, FsSetDefaultParams reads
// the settings.
//
// Threads: the host calls from its user-interface thread and from its
// background transfer threads; each thread works with its own client. The
// host's values are written at start-up and read by every thread
// (atomically).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/HostInterface.h"

namespace plugin {

// The root's name in the host.
inline constexpr std::string_view PluginRootName = "Quillfs";
// The thread error number FsFindFirstW leaves when it lists nothing.
constexpr int32_t NothingListedError = 5000;

// ---- the host's values

// The plug-in number of the last FsInitW (any value, 0 included).
int32_t PluginNr();
TProgressProcW ProgressProc();
TLogProcW LogProc();
TRequestProcW RequestProc();

// Asks the user for a text through the host's request callback:
// RequestType, Title and Text, with Value offered in a buffer of 255 UTF-16
// units (at most 254 taken, never half a surrogate pair). True, with Value
// the answer up to its first zero character, when the host confirms; false
// (Value unchanged) when it cancels or gave no callback.
bool AskHost(int32_t RequestType, std::string_view Title, std::string_view Text,
             std::string& Value);

// Writes Text into a host buffer of Units UTF-16 units: cut to Units - 1
// units (never half a surrogate pair) and a terminating zero; nothing for a
// null buffer or no room.
void WriteHostText(WCHAR* Buffer, int32_t Units, std::u16string_view Text);

// ---- start-up

// FsInitW: makes the calling thread the library's main thread (first call
// only), stores the number and the callbacks, reads the server port from
// the environment, makes the calling thread's client and the listing cache
// (once). Returns 0.
int32_t InitPlugin(int32_t PluginNr, TProgressProcW ProgressProc, TLogProcW LogProc,
                   TRequestProcW RequestProc);
// FsSetDefaultParams: takes the ini file from Params (at most 4095 bytes;
// when no file of that name exists, "fsplugin.ini" beside the host program
// if that one exists), the plug-in folder beside it, loads the settings,
// checks the ADB tool (the bundled one in the plug-in folder when the
// configured tool cannot run and the bundled one can), sets the aapt tool
// and the cache folder, opens the debug log when the settings ask for it,
// and installs the log hooks last. Failures of the settings and the tool
// checks are swallowed.
void SetDefaultParams(const tFsDefaultParamStruct* Params);
// The port of the environment variable ANDROID_ADB_SERVER_PORT (decimal,
// 1 to 65535); 5037 when it is unset, empty or anything else.
uint16_t ServerPortFromEnvironment();

// ---- the log

// The clients' log hook: Text trimmed to the debug log when the setting
// DebugLog is on; to the host's log window (HostLog) when the setting
// UseFTPConnect is on or a verb raised the command-echo flag, opened first
// with one "CONNECT /" connect message. LogLevel is not used.
void PluginLog(int32_t LogLevel, std::string_view LogString);
// Text as detail lines of the host's log window: a text of 256 bytes or
// more trimmed and sent line by line, a shorter one trimmed as one line.
// Nothing without a log callback.
void HostLog(std::string_view Text);
// FsDisconnectW: the next logged line opens the host's log window again.
void ResetLogWindow();

// ---- listings

// FsFindFirstW: lists Path (UTF-16) and fills FindData from the first
// entry; the find handle, or INVALID_HANDLE_VALUE with the thread's error
// number NothingListedError when nothing was listed.
HANDLE FindFirst(std::u16string_view Path, WIN32_FIND_DATAW& FindData);
// FsFindNextW: the next entry of the handle; false when none is left.
bool FindNext(HANDLE Handle, WIN32_FIND_DATAW& FindData);
// FsFindClose: frees the handle.
void FindClose(HANDLE Handle);

// ---- the rest

// FsStatusInfoW: the start of a background transfer (operations 19 and 20)
// makes the calling thread's client, its end frees it; nothing else.
void StatusInfo(int32_t InfoStartEnd, int32_t InfoOperation);
// FsGetDefRootName: PluginRootName cut to maxlen - 1 bytes and a zero;
// nothing for a maxlen of 0 or less or a null buffer.
void GetDefRootName(char* DefRootName, int32_t maxlen);
// FsContentStopGetValueW: sets the Aborted flag of the calling thread's
// client, when it has one.
void StopGetValue();
// FsContentPluginUnloading: frees the windows of the user-interface layer.
void PluginUnloading();

}  // namespace plugin
