/*
 * Connects the program to an allocation tracer through a table of function pointers. The first
 * InitLeakDetector call reads the environment switch and, for a non-zero level, sets the tracer up
 * and publishes the table's address in Installed. The other routines load that pointer and, while
 * it is null, do nothing or raise.
 */
#include "system/MemoryLeakDetector.h"

#include <atomic>
#include <cstdlib>

#include "core/Exceptions.h"
#include "system/WholeFile.h"

namespace sys {

namespace {

// Constant-initialised: the tracer registers before any constructor runs.
std::atomic<const TTracingMemoryManager*> Installed{nullptr};
// Set by the first InitLeakDetector call even when the level is 0, so a later call cannot install
// a tracer.
std::atomic<bool> Initialised{false};

}  // namespace

int32_t ReadLeakSwitch() {
  const char* text = std::getenv("NVS_MMLEAKS");
  if (text == nullptr || *text == '\0') return 0;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the 64-bit product cannot overflow: 2147483647 is accepted,
    // 2147483648 gives 0.
    if (value > INT32_MAX) return 0;
  }
  return int32_t(value);
}

bool InitLeakDetector(const TTracingMemoryManager& Manager) {
  if (Initialised.exchange(true)) return IsLeakDetectorEnabled();
  const int32_t level = ReadLeakSwitch();
  if (level == 0) return false;
  Manager.InstallTracer(level, &std::malloc, &std::realloc, &std::free, &std::calloc);
  Manager.Activate();
  // Stored last, so a thread that sees the pointer also sees a tracer that is set up. Just the
  // address is kept: Manager must outlive every later use.
  Installed.store(&Manager, std::memory_order_release);
  return true;
}

bool IsLeakDetectorEnabled() {
  return Installed.load(std::memory_order_acquire) != nullptr;
}

void CheckLeakDetectorEnabled() {
  if (!IsLeakDetectorEnabled())
    throw core::Exception(
        "MemoryLeakDetector not enabled/initialized. Requires the \"NVS_MMLEAKS=1\" environment "
        "variable.");
}

void StartMarking() {
  if (const TTracingMemoryManager* manager = Installed.load(std::memory_order_acquire))
    manager->StartMarkingTrace();
}

std::string GetLeakReport() {
  const TTracingMemoryManager* manager = Installed.load(std::memory_order_acquire);
  if (manager == nullptr) return {};
  const char* file = manager->ReportFileName();
  if (!manager->WriteTraceReport(file)) return {};
  return LoadFileToString(file, /*DeleteAfterLoad=*/true);
}

}  // namespace sys
