/*
 * Runs one device command through successive fallbacks, choosing each from the text of the
 * previous answer. RunCommandLadder has an exit-status marker appended to every request; SendRung
 * sends the request and strips the marker, leaving the bare output for the classifiers. They are
 * given only the head of that output, cut to the line count of the command. A refused send ends
 * the run at once, and the result describes the last request sent.
 */
#include "plugin/CommandLadder.h"

#include <algorithm>

#include "core/Numbers.h"
#include "core/StringFormat.h"

namespace plugin {

namespace {

// Sends one rung with its exit status; fills Result.
bool SendRung(TADBClass& Client, const std::string& Request, int32_t TimeoutMs,
              TLadderResult& Result) {
  Result.Accepted = Client.ExecuteCommand(Request, Result.Output, false, TimeoutMs);
  Result.Status = Result.Accepted ? StripExitStatus(Result.Output) : -1;
  return Result.Accepted;
}

// The part of Output that answers the command's first line: as many lines
// as Command holds, since a message that quotes a name with line feeds
// spreads over that many lines.
std::string AnswerHead(const TShellCommand& Command, const std::string& Output) {
  // A command with one line feed in a file name gives two lines, so a message that quotes the name
  // keeps its error words in the head. Shorter output is taken whole.
  const std::string text = Command.Text();
  size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t end = 0;
  while (lines-- > 0 && end != std::string::npos) {
    end = Output.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  std::string head = end == std::string::npos ? Output : Output.substr(0, end);
  // The classifiers read one line: join the lines of the head.
  std::replace(head.begin(), head.end(), '\n', ' ');
  return head;
}

}  // namespace

bool IsNotFoundError(std::string_view Output) {
  return TADBClass::FindInOutput("not found", Output) ||
         TADBClass::FindInOutput("exec failed", Output);
}

bool IsReadOnlyError(std::string_view Output) {
  return TADBClass::FindInOutput("read-only", Output);
}

bool IsPermissionError(std::string_view Output) {
  return TADBClass::FindInOutput("permission denied", Output) ||
         TADBClass::FindInOutput("operation not permitted", Output);
}

const std::string& StatusMarker() {
  // Made once per process, so the marker written into a request is the same one StripExitStatus
  // searches for.
  static const std::string marker =
      "quillfs-exit-" + core::BinToHexStr(core::RandomBytes(8), true) + "=";
  return marker;
}

TShellCommand WithExitStatus(const TShellCommand& Command) {
  return TShellCommand(Command).Append("; echo \"" + StatusMarker() + "$?\"");
}

int32_t StripExitStatus(std::string& Output) {
  const std::string& marker = StatusMarker();
  const size_t at = Output.rfind(marker);
  if (at == std::string::npos) return -1;
  size_t end = at + marker.size();
  const size_t digits = end;
  int64_t status = 0;
  // At most nine digits keep the value within int32_t; a tenth stays unread and makes the check
  // below return -1.
  while (end < Output.size() && Output[end] >= '0' && Output[end] <= '9' && end - digits < 9)
    status = status * 10 + (Output[end++] - '0');
  if (end == digits) return -1;
  // Only the line end may follow.
  for (size_t i = end; i < Output.size(); ++i)
    if (Output[i] != '\r' && Output[i] != '\n') return -1;
  Output.resize(at);
  return int32_t(status);
}

TLadderResult RunCommandLadder(TADBClass& Client, const TShellCommand& Busybox,
                               const TShellCommand& Plain, int32_t TimeoutMs) {
  TLadderResult result;
  const std::string busybox = ShellRequest(WithExitStatus(Busybox));
  // Reads result.Output anew at each call, so every check below judges the latest answer.
  const auto head = [&] { return AnswerHead(Busybox, result.Output); };
  if (!SendRung(Client, busybox, TimeoutMs, result)) return result;
  if (IsReadOnlyError(head())) {
    Client.RemountSystem(true);
    if (!SendRung(Client, busybox, TimeoutMs, result)) return result;
  }
  if (IsPermissionError(head())) {
    // Wraps the bare command; the marker is added outside su, so the status reported is the one su
    // returns.
    const TShellCommand root = TShellCommand("su -c").Command(Busybox);
    if (!SendRung(Client, ShellRequest(WithExitStatus(root)), TimeoutMs, result)) return result;
  }
  const std::string last = head();
  if (IsNotFoundError(last) || IsPermissionError(last))
    SendRung(Client, ShellRequest(WithExitStatus(Plain)), TimeoutMs, result);
  return result;
}

}  // namespace plugin
