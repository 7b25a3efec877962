// The formatted and exception forms of the error log, and the performance
// log: slow operations timed against a threshold and reported as single text
// lines to a callback the embedding program installs. System services
// (ErrorLogUnit).
//
// The performance settings form one immutable record that SetupPerformanceLog
// replaces as a whole, so a thread reporting a line always sees one
// consistent set of settings. Nothing in this system installs a callback:
// IsPerformanceLogLevel then answers false after one atomic load.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Object.h"
#include "core/VarRec.h"

namespace sys {

// ---------------------------------------------------------------------------
// Error log (LogError itself is in system/ErrorLogUnit.h)

// LogError(SafeFormat(Fmt, Args)); returns true. A format that does not match
// its arguments still logs (the format text). An exception of a registered
// service passes to the caller.
bool LogErrorFmt(std::string_view Fmt, core::TVarRecs Args);
// Logs the exception text of E with lsError (LogException(E)).
void LogErrorException(const std::exception& E);

// ---------------------------------------------------------------------------
// Performance log

// Receives one NUL-terminated line; the result is not used by the log. May be
// called from several threads at once.
using TLoggingProc = bool (*)(const char* Line);

// Stores the settings as one record: Callback (nullptr switches the log off),
// MinSeconds (a duration is reported only above it), Level (a caller asking
// for level L gets timing only when Level >= L), Prefix (starts every line)
// and SlowLimitSeconds (a reported duration above it also carries the call
// stack). Safe to call while other threads report.
void SetupPerformanceLog(TLoggingProc Callback, int32_t MinSeconds, uint8_t Level,
                         std::string_view Prefix, int32_t SlowLimitSeconds);
// True when a callback is set and the level is at least Level.
bool IsPerformanceLogLevel(uint8_t Level);
// True when the minimum in seconds is less than ElapsedMs / 1000 (1500 ms
// against 1 second is slower, 1000 ms is not).
bool IsSlowerThanThreshold(uint32_t ElapsedMs);
// With a callback set, and Force or a duration above the minimum: sends
// Prefix + ": " + ":" + the number + unit + Text, where the number is
// ElapsedMs with the unit " ms.  " under Force, otherwise the whole seconds
// (halves to even) with " s.  "; above the slow limit CR LF and the call-stack
// text follow. Does nothing otherwise.
void LogPerformance(uint32_t ElapsedMs, std::string_view Text, bool Force);
// Calls the callback with Line (NUL-terminated) and returns its result; false
// without a callback.
bool SendPerformanceLine(const std::string& Line);
// Pushes the current tick onto the calling thread's timer stack.
void StartPerformanceTimer();
// With a non-empty timer stack: removes the top tick and logs the time since
// then (LogPerformance(..., Text, false), wrap-safe); otherwise nothing.
void StopPerformanceTimer(std::string_view Text);

// Splits one measured operation into named checkpoints; owned by one thread.
class TPerformanceAnalyzer : public core::TObject {
 public:
  QUILL_CLASS_NAME(TPerformanceAnalyzer)

  // Starts the first checkpoint when FirstCheckpoint is not empty.
  explicit TPerformanceAnalyzer(std::string_view FirstCheckpoint = {});

  // Closes the running checkpoint and starts Name (an empty name too).
  void Checkpoint(std::string_view Name);
  // Closes the running checkpoint. It stays the last one, so a second Finish
  // adds the whole time since it started once more.
  void Finish();
  // Adds the time since the running checkpoint started to the last one; then,
  // unless Finish, starts a new checkpoint Name.
  void CloseCheckpoint(std::string_view Name, bool Finish);
  // Up to Count checkpoints (0: all), slowest first (the first of equal ones
  // first), as "name:NNms.;" each; checkpoints with no time are left out. The
  // report consumes the times: a second call gives an empty text.
  std::string GetReport(int32_t Count);

 private:
  std::vector<std::pair<std::string, uint32_t>> Checkpoints;
  uint32_t LastTick = 0;
};

}  // namespace sys
