// The verbs of the host's execute call: "quote CMD" runs the user's shell
// command in the device folder (its output in the host's log window),
// "chmod MODE" and "chown OWNER[:GROUP]" change a device entry through the
// command ladder, "open" acts on the root's "Connect To Device" and
// "Options", "properties" opens the options dialog at the root. Also the
// command-echo flag, which the log hook reads: while it is raised every
// log line of the ADB clients also goes to the host's log window. Unit
// ExecuteVerbs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "plugin/HostInterface.h"

namespace plugin {

// The command-echo flag as a count of the verbs running that raised it, so
// that verbs on several host threads raise and lower it independently.
std::atomic<int32_t>& CommandEcho();
// True while at least one verb has the flag raised.
inline bool CommandEchoRaised() {
  return CommandEcho().load() > 0;
}

// Raises the flag for its lifetime.
class TCommandEchoRaised {
 public:
  TCommandEchoRaised() { CommandEcho().fetch_add(1); }
  ~TCommandEchoRaised() { CommandEcho().fetch_sub(1); }
  TCommandEchoRaised(const TCommandEchoRaised&) = delete;
  TCommandEchoRaised& operator=(const TCommandEchoRaised&) = delete;
};

// FsExecuteFileW on the host path in RemoteName (a buffer of MAX_PATH
// UTF-16 units, zero-terminated) with Verb (case-sensitive):
//   "quote CMD"   "cd" into the folder and, only when that worked, CMD;
//                 after a read-only answer once more after a remount, after
//                 a refusal under su. FS_EXEC_OK when the server took a
//                 command.
//   "chmod ARG", "chown ARG"  the ladder with ARG and the path, each one
//                 argument; FS_EXEC_OK when the last command exited with 0.
//                 An empty ARG (blanks only) is refused before anything is
//                 sent.
//   "open"        "/Connect To Device": asks for an address (the setting
//                 LastDevice offered), connects it with the ADB tool and
//                 keeps it as LastDevice; "/Options": the options dialog;
//                 both then write "/" into RemoteName: FS_EXEC_SYMLINK.
//   "properties"  "/": the options dialog, FS_EXEC_OK.
// Anything else (and an ".apk" entry's properties, which need its
// metadata): FS_EXEC_ERROR.
int32_t ExecuteFile(WCHAR* RemoteName, std::u16string_view Verb);

}  // namespace plugin
