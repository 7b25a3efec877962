/*
 * Sends commands to an app on a device as shell broadcasts and picks the fields out of its
 * answers. QuillaideExecute takes the bridge lock, runs Prepare the first time it meets a serial,
 * stores the outcome in the table of prepared devices, sends the command and then calls
 * InsideLock, all before the lock is released. AppMissing and ForgetPreparedDevices work on the
 * same table under the same lock. Prepare and QuillaideExecute share BroadcastRequest and
 * ReplyField, so a change to the request or answer format affects both.
 */
#include "plugin/Quillaide.h"

#include <memory>
#include <mutex>

#include "core/Numbers.h"
#include "core/ObjectCollection.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeURL.h"
#include "plugin/ADBLib.h"
#include "plugin/SharedSettings.h"
#include "system/FileUnit.h"
#include "system/SyncObjs.h"
#include "system/SystemPaths.h"

namespace plugin {

namespace {

constexpr std::string_view ClipboardCommand = "command=clipboard";

// The prepared devices and the bridge lock, made on first use (the
// creation of function-local statics is safe when threads arrive at once).
struct TBridge {
  sys::TCriticalSection Lock;
  // Maps a serial to the mark "1" (app present, or not known to be absent) or "0" (absent and not
  // installable). A serial without an entry has not been prepared yet.
  core::THashObjectCollection Prepared{true};
  ~TBridge() { Prepared.ClearAndFree(); }
};

TBridge& Bridge() {
  static TBridge bridge;
  return bridge;
}

// What the log shows of a clipboard exchange: the request with the value
// given by its length, and the answer by its length alone.
TCommandLog ClipboardLog(std::string_view Command) {
  TCommandLog log;
  // Everything from "value=" to the end counts as the value, and the 6 subtracted below is the
  // length of "value=". For "command=clipboard&value=hello" (29 characters, "value=" at 18) the
  // log shows "command=clipboard&value=(5 bytes)".
  const size_t value = Command.find("value=");
  std::string shown(Command.substr(0, value == std::string_view::npos ? Command.size() : value));
  if (value != std::string_view::npos)
    shown += "value=(" + std::to_string(Command.size() - value - 6) + " bytes)";
  log.Request = TQuillaideClass::BroadcastRequest(shown);
  log.Output = std::string("(the answer of a clipboard command)");
  return log;
}

// Installs the app's package on Client's device, when the plug-in folder
// has it. True when it was installed.
bool InstallApp(TADBClass& Client) {
  const std::string file = TQuillaideClass::PackageFile();
  if (!sys::FileExistsEx(file)) {
    ADBLog("Quillaide: \"" + file + "\" is missing; the app is not installed");
    return false;
  }
  std::string output;
  bool reinstalled = false;
  if (Client.InstallAPK(file, 0, output, reinstalled)) return true;
  ADBLog("Quillaide: the app could not be installed: " + output);
  return false;
}

// Makes the app ready on Client's device: installed, its service started,
// at least QuillaideMinVersion. What fails is logged and left. False when
// the package manager named no app and it could not be installed.
bool Prepare(TADBClass& Client) {
  std::string output;
  // A package list that could not be fetched says nothing about the app, so the device is not
  // marked as lacking it and the remaining steps are skipped.
  if (!Client.ExecuteCommand(
          ShellRequest(TShellCommand("pm list packages -u").Add(QuillaidePackage)), output))
    return true;
  bool check_version = true;
  bool present = true;
  if (ParsePackageList(output, 0, QuillaidePackage).empty()) {
    present = InstallApp(Client);
    // After an install attempt the version is not asked for: a new package needs no comparison,
    // and a failed install leaves nothing to ask.
    check_version = false;
  }
  const std::string service = std::string(QuillaidePackage) + "/.Service";
  Client.ExecuteCommand(ShellRequest(TShellCommand("am startservice").Add(service)), output);
  // The start is repeated for user 0 when the first attempt was answered with a security
  // exception. The second answer is not examined.
  if (TADBClass::FindInOutput("java.lang.SecurityException", output, true))
    Client.ExecuteCommand(ShellRequest(TShellCommand("am startservice --user 0").Add(service)),
                          output);
  if (!check_version) return present;
  Client.ExecuteCommand(TQuillaideClass::BroadcastRequest("command=version"), output);
  const std::string data = TQuillaideClass::ReplyField("data", output);
  bool found = false;
  const std::string version = mail::URLParameter("value", data, '&', false, {}, false, &found);
  // An answer without data, or with data but no "value" parameter, is treated like a version that
  // is too old, so the package is installed again.
  if (data.empty() || !found ||
      !sys::IsVersionAtLeast(version, QuillaideMinVersion, false, false)) {
    ADBLog("Quillaide: the app's version \"" + version + "\" is older than " +
           std::string(QuillaideMinVersion));
    // The outcome does not change the result: the package list named the app, so a failed update
    // still leaves an app that can be sent commands.
    InstallApp(Client);
  }
  return true;
}

}  // namespace

void TQuillaideClass::QuillaideExecute(std::string& Reply, const std::string& Serial,
                                       const std::string& Command, TADBClass* Client,
                                       int32_t& ResultCode) {
  // The nullptr becomes an empty std::function, which the longer overload tests before calling.
  QuillaideExecute(Reply, Serial, Command, Client, ResultCode, nullptr);
}

void TQuillaideClass::QuillaideExecute(std::string& Reply, const std::string& Serial,
                                       const std::string& Command, TADBClass* Client,
                                       int32_t& ResultCode,
                                       const std::function<void(TADBClass&, int32_t)>& InsideLock) {
  Reply.clear();
  ResultCode = 0;
  TBridge& bridge = Bridge();
  std::unique_ptr<TADBClass> own;
  if (Client == nullptr) {
    // A client made here is owned by this call and freed on return. It is declared before the lock
    // guard, so it is destroyed after the lock has been released.
    own.reset(core::New<TADBClass>());
    Client = own.get();
  }
  Client->SetSerial(Serial);
  std::lock_guard<sys::TCriticalSection> lock(bridge.Lock);
  try {
    if (!bridge.Prepared.ContainsKey(Serial)) {
      // The mark is added once Prepare has returned. If Prepare raises, no entry is made and the
      // next command for this serial prepares the device again, whereas a stored "0" is kept and
      // not retried.
      const bool present = Prepare(*Client);
      bridge.Prepared.Add(Serial, core::New<core::TAnsiStringObject>(present ? "1" : "0"), true);
    }
    // A Command shorter than the prefix is handled too: compare clamps the length and reports a
    // difference.
    const bool clipboard = Command.compare(0, ClipboardCommand.size(), ClipboardCommand) == 0;
    std::string output;
    // The clipboard case passes a replacement log text, so the clipboard value is not in the text
    // handed over for logging. The other commands pass an empty TCommandLog.
    if (Client->ExecuteCommand(TQuillaideClass::BroadcastRequest(Command), output, false, -1,
                               clipboard ? ClipboardLog(Command) : TCommandLog{})) {
      Reply = ReplyField("data", output);
      ResultCode = core::StrToIntVal(ReplyField("result", output));
    }
    if (InsideLock) InsideLock(*Client, ResultCode);
  } catch (const std::exception& e) {
    // Reply and ResultCode are not reset here, so when InsideLock raises, they keep what the
    // answer already gave.
    ADBLog(std::string("Quillaide: the exchange failed: ") + e.what());
  }
}

bool TQuillaideClass::AppMissing(const std::string& Serial) {
  TBridge& bridge = Bridge();
  std::lock_guard<sys::TCriticalSection> lock(bridge.Lock);
  const auto* mark = static_cast<core::TAnsiStringObject*>(bridge.Prepared.Get(Serial));
  // A device that was not prepared has no mark and gives false, as does one whose package list
  // could not be fetched. Callers therefore get a useful answer after a first QuillaideExecute for
  // that serial.
  return mark != nullptr && mark->Value == "0";
}

std::string TQuillaideClass::BroadcastRequest(std::string_view Command) {
  return ShellRequest(
      TShellCommand("am broadcast -a").Add(QuillaidePackage).Add("-e data").Arg(Command));
}

std::string TQuillaideClass::ReplyField(std::string_view Name, std::string_view Reply) {
  std::string value = mail::GetHeaderParameter(Name, Reply, ',', true, false, '"');
  // The quotes are still on the value here: "value=abc" in double quotes becomes value=abc. A lone
  // quote is empty after the erase, and the inner test keeps pop_back from running on an empty
  // string, which is undefined.
  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    if (!value.empty()) value.pop_back();
  }
  return value;
}

std::string TQuillaideClass::PackageFile() {
  // PluginDir already ends in "/", so no separator is added.
  return CurrentSettings()->PluginDir + "bin/quillaide.apk";
}

void TQuillaideClass::ForgetPreparedDevices() {
  TBridge& bridge = Bridge();
  std::lock_guard<sys::TCriticalSection> lock(bridge.Lock);
  bridge.Prepared.ClearAndFree();
}

}  // namespace plugin
