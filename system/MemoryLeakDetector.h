// The front end of the allocation tracer: a test program marks the start of
// a phase and later asks for the report of what that phase allocated and did
// not release. The tracing memory manager itself is not part of the library:
// a program that links it (tools/leaktrace) reads NVS_MMLEAKS at its first
// allocation and registers here; everywhere else (the plug-ins) nothing is
// ever installed, whatever NVS_MMLEAKS says. System services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

// The underlying memory manager's operations (the C library's malloc,
// realloc, free and calloc).
using TGetMemFunc = void* (*)(size_t Size);
using TReallocMemFunc = void* (*)(void* P, size_t Size);
using TFreeMemFunc = void (*)(void* P);
using TGetZeroedMemFunc = void* (*)(size_t Count, size_t Size);

// What a tracing memory manager linked into the program offers. Every
// member is set; none of them is called before InitLeakDetector installed
// the manager.
struct TTracingMemoryManager {
  // Takes over the underlying operations and the level (InstallTracer).
  void (*InstallTracer)(int32_t Level, TGetMemFunc Get, TReallocMemFunc Reallocate,
                        TFreeMemFunc Release, TGetZeroedMemFunc GetZeroed);
  // Makes the tracer the process's memory manager.
  void (*Activate)();
  // Starts a marked phase (StartMarkingTrace).
  void (*StartMarkingTrace)();
  // Writes the report of the marked phase to FileName and ends the phase;
  // true when it has content (WriteTraceReport). Raises core::EInOutError
  // when the file cannot be written.
  bool (*WriteTraceReport)(const char* FileName);
  // The file the reports go to, in a folder of the tracer's own (a text of
  // the tracer that lives as long as the process: asking for it allocates
  // nothing, so it does not end up in the report of a marked phase).
  const char* (*ReportFileName)();
};

// The start-up of the front end, run by a tracing memory manager at the
// process's first allocation: Level := ReadLeakSwitch; when it is not 0,
// InstallTracer(Level, malloc, realloc, free, calloc), Activate, and the
// detector counts as enabled. Allocates nothing itself. Only the first call
// acts; true when the detector is enabled afterwards.
bool InitLeakDetector(const TTracingMemoryManager& Manager);
// NVS_MMLEAKS as a decimal number when it is set and is one; 0 otherwise
// (unset, empty, or any other text). Allocates nothing.
int32_t ReadLeakSwitch();
// True once a tracer was installed.
bool IsLeakDetectorEnabled();
// Raises core::Exception "MemoryLeakDetector not enabled/initialized.
// Requires the "NVS_MMLEAKS=1" environment variable." when not enabled.
void CheckLeakDetectorEnabled();
// Starts a marked phase when enabled; nothing otherwise.
void StartMarking();
// The report of the marked phase, which this ends: empty when disabled or
// when nothing was reported (the report file then stays); otherwise the
// file's content, and the file is deleted. Raises core::EInOutError when the
// report cannot be written.
std::string GetLeakReport();

}  // namespace sys
