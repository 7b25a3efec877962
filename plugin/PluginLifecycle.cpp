/*
 * Holds what the host hands over at start-up and serves its later calls. InitPlugin stores the
 * plug-in number and callbacks, then SetDefaultParams settles the ini file and plug-in folder,
 * loads the settings, picks the tools and installs the log hooks. Log text then runs from
 * PluginLog through HostLog to the host's callback, with one shared flag deciding when the connect
 * message is sent. A listing lives in a heap object whose address is the handle: FindFirst makes
 * it, FindNext reads on from it and FindClose deletes it. Many of the entry functions first call
 * ThreadAdbClient, so that the calling thread has its client.
 */
#include "plugin/PluginLifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/AnsiStringList.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/TypesUnit.h"
#include "plugin/DebugLogger.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/FileUnit.h"
#include "system/SystemUnit.h"
#include "system/ThreadTools.h"

namespace plugin {

namespace {

constexpr uint16_t DefaultServerPort = 5037;
// How long the check of the configured ADB tool may run.
constexpr int32_t ToolCheckMs = 10000;
// From this length on a logged text goes to the host line by line.
constexpr size_t HostLogLineLimit = 256;

// Each value is atomic by itself, but the group is not: a reader running during InitPlugin can see
// a new number together with an old callback.
struct THostValues {
  std::atomic<int32_t> Nr{0};
  std::atomic<TProgressProcW> Progress{nullptr};
  std::atomic<TLogProcW> Log{nullptr};
  std::atomic<TRequestProcW> Request{nullptr};
  std::atomic<bool> LogWindowAnnounced{false};
};

// The static is built on the first call, so nothing is constructed when the library is loaded.
THostValues& Host() {
  static THostValues values;
  return values;
}

// A regular file this process may execute.
bool IsExecutableFile(const std::string& Path) {
  struct stat info {};
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(Path.c_str(), X_OK) == 0;
}

void SendToLogWindow(int32_t MsgType, std::string_view Line) {
  const TLogProcW log = Host().Log.load();
  if (log == nullptr) return;
  // The callback takes a pointer to writable text, so it gets a local copy, which lives only until
  // the call returns.
  std::u16string text = core::UTF8ToUTF16(Line);
  log(Host().Nr.load(), MsgType, text.data());
}

// The ini file name of the host's record: the bytes up to the first zero,
// at most 4095.
std::string IniNameOf(const tFsDefaultParamStruct& Params) {
  const char* name = Params.DefaultIniName;
  return std::string(name, ::strnlen(name, MAX_PATH - 1));
}

// The configured ADB tool, or the bundled one when the configured one
// cannot run and the bundled one can.
void CheckAdbTool(const std::string& PluginDir) {
  int32_t exit_code = 0;
  // Success leaves the configured tool alone. After a failure the bundled one replaces it only if
  // it is an executable regular file; otherwise the setting stays as it was.
  if (ThreadAdbClient().RunADBTool("", true, 0, &exit_code, ToolCheckMs)) return;
  const std::string bundled = PluginDir + "bin/adb";
  if (!IsExecutableFile(bundled)) return;
  ChangeSettings([&](TPluginSettings& s) { s.ADBBinary = bundled; });
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's values

int32_t PluginNr() {
  return Host().Nr.load();
}
TProgressProcW ProgressProc() {
  return Host().Progress.load();
}
TLogProcW LogProc() {
  return Host().Log.load();
}
TRequestProcW RequestProc() {
  return Host().Request.load();
}

bool AskHost(int32_t RequestType, std::string_view Title, std::string_view Text,
             std::string& Value) {
  // The buffer's room and how much of it the host may fill.
  constexpr size_t BufferUnits = 255;
  // One unit less than the buffer, which leaves room for the terminating zero.
  constexpr int32_t MaxLen = 254;
  const TRequestProcW request = RequestProc();
  if (request == nullptr) return false;
  std::u16string title = core::UTF8ToUTF16(Title);
  std::u16string text = core::UTF8ToUTF16(Text);
  std::u16string buffer = core::UTF8ToUTF16(Value);
  if (buffer.size() > size_t(MaxLen)) {
    size_t length = size_t(MaxLen);
    // A high surrogate in the last kept unit has lost its partner to the cut, so it goes too and
    // 253 units remain.
    if (buffer[length - 1] >= 0xD800 && buffer[length - 1] <= 0xDBFF) --length;
    buffer.resize(length);
  }
  // Fills the rest with zeros, so the offered text is terminated and the buffer has its full size
  // before the host writes into it.
  buffer.resize(BufferUnits, u'\0');
  if (!request(PluginNr(), RequestType, title.data(), text.data(), buffer.data(), MaxLen))
    return false;
  Value = core::UTF16ToUTF8(std::u16string_view(buffer).substr(0, buffer.find(u'\0')));
  return true;
}

// ---------------------------------------------------------------------------
// Start-up

uint16_t ServerPortFromEnvironment() {
  const char* text = std::getenv("ANDROID_ADB_SERVER_PORT");
  // At most five characters pass, so the number cannot exceed 99999 and the sum below cannot
  // overflow. "05037" is read as 5037, but "005037" gives the default.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return DefaultServerPort;
  uint32_t port = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return DefaultServerPort;
    port = port * 10 + static_cast<uint32_t>(*c - '0');
  }
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : DefaultServerPort;
}

int32_t InitPlugin(int32_t Nr, TProgressProcW Progress, TLogProcW Log, TRequestProcW Request) {
  static std::once_flag first_entry;
  // Later calls still replace the number, callbacks and port, but leave the main thread as the
  // first call set it.
  std::call_once(first_entry, [] {
    sys::SetMainThread();
    sys::InitializeSystemUnit();
  });
  THostValues& host = Host();
  host.Nr.store(Nr);
  host.Progress.store(Progress);
  host.Log.store(Log);
  host.Request.store(Request);
  const uint16_t port = ServerPortFromEnvironment();
  ChangeSettings([port](TPluginSettings& s) { s.ServerPort = port; });
  ThreadAdbClient();
  ListingCache();
  return 0;
}

void WriteHostText(WCHAR* Buffer, int32_t Units, std::u16string_view Text) {
  if (Buffer == nullptr || Units <= 0) return;
  size_t count = std::min(Text.size(), size_t(Units - 1));
  // The check matters only when text is cut. With Units 3 and "a" followed by a surrogate pair,
  // count starts at 2, the unit before the cut is a high surrogate, and only "a" is written.
  if (count > 0 && count < Text.size() && Text[count - 1] >= 0xD800 && Text[count - 1] <= 0xDBFF)
    --count;
  std::memcpy(Buffer, Text.data(), count * sizeof(WCHAR));
  Buffer[count] = u'\0';
}

void SetDefaultParams(const tFsDefaultParamStruct* Params) {
  ThreadAdbClient();
  std::string ini = Params ? IniNameOf(*Params) : std::string();
  // A null Params gives an empty name and so also tries the file beside the host. If that one is
  // missing too, the name stays as given.
  if (!sys::FileExistsEx(ini)) {
    const std::string exe_dir = sys::GetExeDir();
    const std::string beside_host = exe_dir + "fsplugin.ini";
    if (!exe_dir.empty() && sys::FileExistsEx(beside_host)) ini = beside_host;
  }
  const std::string plugin_dir = sys::ExtractFilePathEx(ini) + "plugins/wfx/quillfs/";
  // LoadSettings is given no path, so the ini name and folder are stored before it is called.
  ChangeSettings([&](TPluginSettings& s) {
    s.IniFileName = ini;
    s.PluginDir = plugin_dir;
  });
  try {
    LoadSettings();
    CheckAdbTool(plugin_dir);
    const std::string bundled_aapt = plugin_dir + "bin/aapt";
    const std::string aapt = IsExecutableFile(bundled_aapt) ? bundled_aapt : "aapt";
    ChangeSettings([&](TPluginSettings& s) { s.AAPTBinary = aapt; });
  } catch (...) {
    // What was read so far stands.
  }
  // Stands outside the try block, so the cache folder is set even when loading or a tool check
  // throws.
  ChangeSettings([&](TPluginSettings& s) { s.APKCacheDir = plugin_dir + ".cache/"; });
  if (CurrentSettings()->DebugLog)
    OpenDebugLog(plugin_dir + "debug.log", nullptr, dlTimeStamp | dlThreadId);
  // Last, so that nothing of the start-up reaches the log.
  SetLogHook(PluginLog);
  core::SetWriteDebugLogHook(WriteDebugLog);
}

// ---------------------------------------------------------------------------
// The log

void PluginLog(int32_t LogLevel, std::string_view LogString) {
  (void)LogLevel;
  const TPluginSettingsRef settings = CurrentSettings();
  if (settings->DebugLog) WriteDebugLog(core::TrimFast(std::string(LogString)));
  if (!settings->UseFTPConnect && !CommandEchoRaised()) return;
  // exchange hands the old value to exactly one caller, so threads logging at the same moment
  // still send a single connect message.
  if (!Host().LogWindowAnnounced.exchange(true)) SendToLogWindow(MSGTYPE_CONNECT, "CONNECT /");
  HostLog(LogString);
}

void HostLog(std::string_view Text) {
  if (Host().Log.load() == nullptr) return;
  const std::string trimmed = core::TrimFast(std::string(Text));
  // The length is measured before trimming. A shorter text goes out in one call, even if it
  // contains line breaks.
  if (Text.size() < HostLogLineLimit) {
    SendToLogWindow(MSGTYPE_DETAILS, trimmed);
    return;
  }
  core::TAnsiStringList lines;
  lines.SetTextStr(trimmed);
  for (int32_t i = 0; i < lines.Count(); ++i) SendToLogWindow(MSGTYPE_DETAILS, lines.Get(i));
}

void ResetLogWindow() {
  Host().LogWindowAnnounced.store(false);
}

// ---------------------------------------------------------------------------
// Listings

HANDLE FindFirst(std::u16string_view Path, WIN32_FIND_DATAW& FindData) {
  ThreadAdbClient();
  sys::SetLastError(NothingListedError);
  auto find = std::unique_ptr<TFindData>(core::New<TFindData>());
  BuildListing(*find, core::UTF16ToUTF8(Path), false);
  // release gives the object up to the host's handle; from here on only FindClose frees it.
  if (FillFindRecord(*find, FindData)) return reinterpret_cast<HANDLE>(find.release());
  // Freed before the error number is set, so that the cleanup cannot overwrite it.
  find.reset();
  // The listing's own system calls change the thread's error number.
  sys::SetLastError(NothingListedError);
  return INVALID_HANDLE_VALUE;
}

bool FindNext(HANDLE Handle, WIN32_FIND_DATAW& FindData) {
  ThreadAdbClient();
  // Neither value stands for a listing, and the cast below would turn it into a bad pointer.
  if (Handle == INVALID_HANDLE_VALUE || Handle == 0) return false;
  return FillFindRecord(*reinterpret_cast<TFindData*>(Handle), FindData);
}

void FindClose(HANDLE Handle) {
  ThreadAdbClient();
  if (Handle == INVALID_HANDLE_VALUE || Handle == 0) return;
  delete reinterpret_cast<TFindData*>(Handle);
}

// ---------------------------------------------------------------------------
// The rest

void StatusInfo(int32_t InfoStartEnd, int32_t InfoOperation) {
  // Other operations leave the thread's client alone, so it outlives them.
  if (InfoOperation != FS_STATUS_OP_GET_MULTI_THREAD &&
      InfoOperation != FS_STATUS_OP_PUT_MULTI_THREAD)
    return;
  if (InfoStartEnd == FS_STATUS_START) {
    ThreadAdbClient();
  } else if (InfoStartEnd == FS_STATUS_END) {
    FreeThreadAdbClient();
  }
}

void GetDefRootName(char* DefRootName, int32_t maxlen) {
  if (DefRootName == nullptr || maxlen <= 0) return;
  const size_t length = std::min(PluginRootName.size(), static_cast<size_t>(maxlen) - 1);
  std::memcpy(DefRootName, PluginRootName.data(), length);
  DefRootName[length] = '\0';
}

void StopGetValue() {
  // Looks up the client without making one, since a thread that has none has nothing to stop.
  if (TADBClass* client = ThreadAdbClientIfAny()) client->Aborted.store(true);
}

void PluginUnloading() {
  UserInterface().ReleaseWindows();
}

}  // namespace plugin
