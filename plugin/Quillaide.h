// The bridge to the companion app on a device, for what the shell cannot
// do (the clipboard, launcher shortcuts, package details): once per device
// and process the app is made ready (installed from the plug-in folder's
// bin/quillaide.apk when missing or older than QuillaideMinVersion, its
// service started), then each command goes to it as a broadcast through
// the device shell and its answer is read from the broadcast's result line
// ("Broadcast completed: result=1, data="value=..."). Unit Quillaide
// (static operations of TQuillaideClass).
//
// Threads: every exchange, preparation included, runs under the bridge's
// one lock, so a device is prepared once however many threads reach it
// first. Clipboard texts are logged by their length only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plugin {

class TADBClass;

// The companion app's package and the oldest version the bridge talks to.
inline constexpr std::string_view QuillaidePackage = "org.tarvek.quillaide";
inline constexpr std::string_view QuillaideMinVersion = "1.0.5";

class TQuillaideClass {
 public:
  // Sends Command (a "command=..." text, one argument of the broadcast) to
  // the app on the device Serial, through Client (switched to Serial) or a
  // client of its own; prepares the device first when this process has not
  // prepared it yet. Reply is the answer's "data" field, ResultCode its
  // "result" field as a number (1: success); both stay "" and 0 when the
  // broadcast is not answered, the server refuses it or anything raises.
  static void QuillaideExecute(std::string& Reply, const std::string& Serial,
                               const std::string& Command, TADBClass* Client, int32_t& ResultCode);
  // The same, and then InsideLock (with the client used and the result
  // code) before the bridge is released, so that what the app wrote for
  // this command is read before another command can overwrite it.
  // InsideLock runs also when the command failed; what it raises ends the
  // exchange quietly.
  static void QuillaideExecute(std::string& Reply, const std::string& Serial,
                               const std::string& Command, TADBClass* Client, int32_t& ResultCode,
                               const std::function<void(TADBClass&, int32_t)>& InsideLock);
  // Whether this process prepared the device Serial and found the app
  // neither installed nor installable (its commands then go unanswered).
  static bool AppMissing(const std::string& Serial);
  // The device request of the broadcast that carries Command to the app.
  static std::string BroadcastRequest(std::string_view Command);
  // The value of the field Name in a broadcast answer: name=value pairs
  // separated by commas, a value maybe in double quotes (which are
  // removed); "" when there is none.
  static std::string ReplyField(std::string_view Name, std::string_view Reply);
  // The package file installed on devices: the plug-in folder's
  // "bin/quillaide.apk".
  static std::string PackageFile();
  // Forgets which devices were prepared (tests).
  static void ForgetPreparedDevices();
};

}  // namespace plugin
