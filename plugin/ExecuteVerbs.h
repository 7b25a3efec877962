// The verbs of the host's execute call ("quote", "chmod", "chown", "open",
// "properties"). So far the command-echo flag, which the log hook reads:
// while it is raised every log line of the ADB clients also goes to the
// host's log window. Unit ExecuteVerbs.
#pragma once

#include <atomic>
#include <cstdint>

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

}  // namespace plugin
