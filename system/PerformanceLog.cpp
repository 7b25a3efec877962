/*
 * Times operations against a threshold and hands slow ones as text lines to an installed callback;
 * two small wrappers forward formatted and exception texts to the error log. Reporters hold a
 * shared handle to the settings record, so a replacement cannot pull it away while a line is being
 * built. Timers push a tick on a per-thread stack, and stopping one pops it and goes through
 * LogPerformance. The checkpoint analyzer stands apart: it uses neither settings nor callback and
 * returns its report as text.
 */
#include "system/PerformanceLog.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "core/StringFormat.h"
#include "system/ErrorLogUnit.h"
#include "system/ExceptionText.h"
#include "system/LoggerHelpers.h"
#include "system/SafeCalls.h"

namespace sys {

namespace {

struct TPerformanceSettings {
  TLoggingProc Callback = nullptr;
  int32_t MinSeconds = 0;
  uint8_t Level = 0;
  std::string Prefix;
  int32_t SlowLimitSeconds = 0;
};

using TSettingsRef = std::shared_ptr<const TPerformanceSettings>;

// Set while a record with a callback is installed: the one load that callers
// pay while the log is off.
std::atomic<bool> g_enabled{false};

// The current record. A reader copies the handle under the lock and uses the
// record outside it; records are never changed, only replaced.
std::mutex g_settings_lock;
TSettingsRef& SettingsSlot() {
  static TSettingsRef slot;  // released at unload
  return slot;
}

TSettingsRef LoadSettings() {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  return SettingsSlot();
}

// The current settings with a callback, or nullptr while the log is off.
TSettingsRef ActiveSettings() {
  if (!g_enabled.load(std::memory_order_acquire)) return nullptr;
  TSettingsRef settings = LoadSettings();
  // The flag and the record are read at separate moments, so the callback is tested again: the log
  // may have been switched off in between.
  return settings && settings->Callback != nullptr ? settings : nullptr;
}

// 2.5 has an even whole part and stays 2, while 3.5 goes up to 4.
double RoundHalfEven(double x) {
  double whole = std::floor(x);
  const double rest = x - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return whole;
}

thread_local std::vector<uint32_t> PerformanceStartTicks;

}  // namespace

// ---------------------------------------------------------------------------
// Error log

bool LogErrorFmt(std::string_view Fmt, core::TVarRecs Args) {
  return LogError(core::SafeFormat(Fmt, Args));
}

void LogErrorException(const std::exception& E) {
  LogException(E);
}

// ---------------------------------------------------------------------------
// Performance log

void SetupPerformanceLog(TLoggingProc Callback, int32_t MinSeconds, uint8_t Level,
                         std::string_view Prefix, int32_t SlowLimitSeconds) {
  auto settings = std::make_shared<TPerformanceSettings>();
  settings->Callback = Callback;
  settings->MinSeconds = MinSeconds;
  settings->Level = Level;
  settings->Prefix = std::string(Prefix);
  settings->SlowLimitSeconds = SlowLimitSeconds;
  // Declared outside the locked block so that the old record is released after the mutex.
  TSettingsRef previous;
  {
    std::lock_guard<std::mutex> lock(g_settings_lock);
    previous = std::exchange(SettingsSlot(), std::move(settings));
    // Stored under the same lock as the record, so two concurrent setups cannot leave the flag of
    // one with the record of the other.
    g_enabled.store(Callback != nullptr, std::memory_order_release);
  }
  // The old record ends here, or with the last reader still holding it.
}

bool IsPerformanceLogLevel(uint8_t Level) {
  TSettingsRef settings = ActiveSettings();
  return settings && settings->Level >= Level;
}

bool IsSlowerThanThreshold(uint32_t ElapsedMs) {
  // Works with the log off too: no callback is required, and before the first setup the minimum is
  // 0, so 1 ms already counts as slower.
  TSettingsRef settings = LoadSettings();
  const int32_t min_seconds = settings ? settings->MinSeconds : 0;
  return min_seconds < ElapsedMs / 1000.0;
}

void LogPerformance(uint32_t ElapsedMs, std::string_view Text, bool Force) {
  TSettingsRef settings = ActiveSettings();
  if (!settings) return;
  const double seconds = ElapsedMs / 1000.0;
  if (!Force && !(settings->MinSeconds < seconds)) return;
  std::string line = settings->Prefix + ": " + ":";
  if (Force) {
    line += std::to_string(ElapsedMs) + " ms.  ";
  } else {
    line += std::to_string(static_cast<int64_t>(RoundHalfEven(seconds))) + " s.  ";
  }
  line.append(Text);
  if (settings->SlowLimitSeconds < seconds) line += "\r\n" + GetCallStackText(3);
  settings->Callback(line.c_str());
}

bool SendPerformanceLine(const std::string& Line) {
  TSettingsRef settings = ActiveSettings();
  if (!settings) return false;
  return settings->Callback(Line.c_str());
}

void StartPerformanceTimer() {
  PerformanceStartTicks.push_back(GetTickCount());
}

void StopPerformanceTimer(std::string_view Text) {
  if (PerformanceStartTicks.empty()) return;
  // Unsigned subtraction survives a wrap of the tick counter: start 0xFFFFFFF0 and now 0x10 give
  // 0x20, that is 32 ms.
  const uint32_t elapsed = GetTickCount() - PerformanceStartTicks.back();
  PerformanceStartTicks.pop_back();
  LogPerformance(elapsed, Text, false);
}

// ---------------------------------------------------------------------------
// TPerformanceAnalyzer

TPerformanceAnalyzer::TPerformanceAnalyzer(std::string_view FirstCheckpoint) {
  if (!FirstCheckpoint.empty()) Checkpoint(FirstCheckpoint);
}

void TPerformanceAnalyzer::Checkpoint(std::string_view Name) {
  CloseCheckpoint(Name, false);
}

void TPerformanceAnalyzer::Finish() {
  CloseCheckpoint("", true);
}

void TPerformanceAnalyzer::CloseCheckpoint(std::string_view Name, bool Finish) {
  const uint32_t now = GetTickCount();
  // LastTick moves only when a new checkpoint starts: "a" begun at tick 100 and "b" at 150 give
  // "a" 50 ms.
  if (!Checkpoints.empty()) Checkpoints.back().second += now - LastTick;
  if (Finish) return;
  Checkpoints.emplace_back(std::string(Name), 0);
  LastTick = now;
}

std::string TPerformanceAnalyzer::GetReport(int32_t Count) {
  std::string report;
  if (Count == 0) Count = static_cast<int32_t>(Checkpoints.size());
  // Each round scans for the largest remaining time and zeroes it, which takes it out of later
  // rounds. Times 5, 9 and 5 for a, b and c come out as b, a, c.
  for (int32_t n = 0; n < Count; ++n) {
    std::pair<std::string, uint32_t>* slowest = nullptr;
    for (auto& checkpoint : Checkpoints)
      if (checkpoint.second > 0 && (slowest == nullptr || checkpoint.second > slowest->second))
        slowest = &checkpoint;
    if (slowest == nullptr) break;
    report += slowest->first + ":" + std::to_string(slowest->second) + "ms.;";
    slowest->second = 0;
  }
  return report;
}

}  // namespace sys
