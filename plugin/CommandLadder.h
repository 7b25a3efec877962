// The command ladder through which every change to a device's file tree
// runs (make folder, remove, delete, move, copy, chmod, chown): busybox
// first, a remount read-write after a read-only answer, su after a refusal,
// the device's plain command last; and the classifiers of shell answers that
// choose the next rung. Unit CommandLadder.
//
// Every rung's command reports its exit status: "; echo "MARKER$?"" is
// appended (outside su for the root rung), where MARKER is a fixed prefix
// and a random token of this process, so no output can fake it. The marker
// line is stripped before the output is classified or returned; the status
// of the last command sent decides the outcome, and a missing marker counts
// as a failure. The classifiers look at the first line only; the ladder
// hands them the first line of the answer, which spans one more line for
// each line feed of the command (a name with line feeds that a message
// quotes).
//
// Threads: runs on the calling thread with its client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/ADBLib.h"

namespace plugin {

// The first line of Output contains "not found" or "exec failed" (ASCII
// case ignored): the command does not exist.
bool IsNotFoundError(std::string_view Output);
// The first line contains "read-only": a read-only file system.
bool IsReadOnlyError(std::string_view Output);
// The first line contains "permission denied" or "operation not permitted".
bool IsPermissionError(std::string_view Output);

// The marker that precedes the exit status of a ladder command: a fixed
// prefix and 16 random hexadecimal digits, the same for the whole process.
const std::string& StatusMarker();
// Command followed by "; echo "MARKER$?"".
TShellCommand WithExitStatus(const TShellCommand& Command);
// Strips the status marker (and what follows it on its line) from the end
// of Output and returns the status; -1, with Output unchanged, when the
// output does not end in a marker and a decimal status.
int32_t StripExitStatus(std::string& Output);

// How a ladder ended.
struct TLadderResult {
  bool Accepted = false;  // the server accepted every command sent
  int32_t Status = -1;    // the exit status of the last command (-1: no marker)
  std::string Output;     // the last command's output without its marker
  bool Succeeded() const { return Accepted && Status == 0; }
};

// Runs the ladder of one change: the busybox rung Busybox (a whole command
// beginning with "busybox"), after a read-only answer RemountSystem(true)
// and the busybox rung once more, after a permission answer the root rung
// (Busybox under "su -c"), and after a not-found or permission answer the
// plain rung Plain. Every command waits at most TimeoutMs of silence (-1:
// the client's idle time-out). Stops at the first command the server
// refuses.
TLadderResult RunCommandLadder(TADBClass& Client, const TShellCommand& Busybox,
                               const TShellCommand& Plain, int32_t TimeoutMs = -1);

}  // namespace plugin
