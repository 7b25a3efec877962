// The process environment of the system unit: the environment and the
// command line (the process's own from /proc/self/cmdline, or a text given
// by the caller), a shell command, dynamic libraries, raw memory, the host
// name, free memory, the processor masks and the debug header. System
// services (SystemUnit); the thread's last error number is in
// system/ProcessServices.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "system/LinuxMemoryManagerUnit.h"

namespace sys {

// ---------------------------------------------------------------------------
// Environment and command line
//
// A command-line text is NUL-terminated; nullptr stands for the process's
// own command line, read once from /proc/self/cmdline (a library has no
// argc). Tokens are separated by bytes below "!"; a double quote opens a
// section that runs to the next double quote (or the end) whose bytes,
// blanks included, belong to the token, without the quotes themselves.

// True when the variable Name exists and is not empty after trimming.
bool IsEnvSet(const char* Name);
// Reads the token at P into Token (blanks and control bytes before it
// skipped, quotes dropped) and returns the position after it (after a
// closing quote when it ends with one). Without a further token Token is
// empty and the result points at the terminating NUL.
const char* ParseCommandLineToken(const char* P, std::string& Token);
// The number of parameters: of CmdLine, the tokens after the first (the
// program) up to the first empty one (an empty quoted token also ends the
// count); of the process, argc - 1 (0 without parameters).
int32_t ParamCountEx(const char* CmdLine = nullptr);
// Index 0: the process's own program path (/proc/self/exe), whatever
// CmdLine holds. Otherwise token Index of CmdLine (0 being the program; the
// tokens end at the first empty one), or parameter Index of the process;
// empty when there are fewer. The Boolean has no effect.
std::string ParamStrEx(int32_t Index, bool Unused = false, const char* CmdLine = nullptr);
// Looks for the switch Name among the parameters (of CmdLine or of the
// process): a parameter longer than one byte beginning with "-" or "/"
// (a second "-" or "/" dropped as well) whose name is Name (without
// CaseSensitive both lower-cased, ASCII). "name=value" gives Value the text
// after the first "="; otherwise Value is the next parameter (empty when
// there is none). False with Value emptied when no switch matched.
// ConvertFromUTF8 converts nothing on this platform.
bool FindCmdLineSwitch(std::string_view Name, std::string& Value, bool CaseSensitive = false,
                       bool ConvertFromUTF8 = false, const char* CmdLine = nullptr);
// The same without the value.
bool FindCmdLineSwitch(std::string_view Name, bool CaseSensitive = false,
                       const char* CmdLine = nullptr);
// Runs "/bin/sh -c" Command as a child (sys::StartChild) with this process's
// standard streams and waits for it; the wait status as system() gives it,
// -1 when no shell could be started. A nullptr Command asks whether a shell
// is there (1 or 0). Command runs as shell text: quote any outside text in
// it.
int RunSystemCommand(const char* Command);

// ---------------------------------------------------------------------------
// Libraries and memory

// A dynamic library handle; 0 is none.
using TLibHandle = uintptr_t;

// dlopen(Name, RTLD_NOW | RTLD_LOCAL); 0 on failure.
TLibHandle LoadLibrary(const char* Name);
TLibHandle LoadLibrary(const std::string& Name);
// The address of symbol Name in Lib; nullptr when missing or Lib is 0.
void* GetProcAddress(TLibHandle Lib, const char* Name);
// Unloads Lib: 0 for an empty handle; -1 (all bits set, true) with Lib
// cleared when unloading worked; 0 otherwise.
int32_t FreeLibrary(TLibHandle& Lib);
// Loads the library FileName by its absolute path: a relative directory
// part (or none) counts from the directory of the running executable. The
// current directory is not changed (other threads' relative paths keep
// their meaning): the library finds its own dependencies through its run
// path, and a library that opens files relative to the current directory
// while it loads is not served. 0 on failure.
TLibHandle LoadLibraryFromPath(const std::string& FileName);
// Frees a raw block of the C library (std::malloc, AllocZeroMemory) and sets
// P to nullptr.
void FreeMemAndNil(void*& P);
template <class T>
void FreeMemAndNil(T*& P) {
  std::free(const_cast<void*>(static_cast<const void*>(P)));
  P = nullptr;
}

// ---------------------------------------------------------------------------
// Host and platform

// The host name (at most 255 bytes); empty on failure.
std::string GetHostName();
// True when the node name (uname) has an IPv4 address through the system's
// own resolver (net::LookupARecord, asking GlobalDnsProperties); false
// without an answer or when uname fails.
bool HostNameResolves();
// MemFree + Buffers + Cached of /proc/meminfo in KiB, saturated to 32 bits;
// 0 when one of the three lines is missing or the file cannot be opened.
// Raises core::EInOutError for a read error in the middle of the file.
uint32_t GetAvailableMemoryKB();
// ProcessMask: the processors the process Process (0: this one) may run on
// (sched_getaffinity; the first 64 as bits); SystemMask: the processors
// online. True; false with both masks 1 when the affinity cannot be read.
bool GetProcessAffinityMask(uint64_t& ProcessMask, uint64_t& SystemMask, pid_t Process = 0);
// The number of processors this process may run on (at least 1).
int32_t GetProcessorCount();
// Leaves the crash signals as they are: the C++ run time hooks none of them,
// and handlers a sanitizer or the host installed stay.
void RestoreCrashSignals();
// Passes P to the memory manager's hook (PCMemHook) when the choice is
// ummPCMem; answers the choice.
TUsedMemoryManager MemoryManagerHook(void* P);

// ---------------------------------------------------------------------------
// Debug header

// Fills DebugHeader once, while it is empty: "@@NVDEBUGHEADERSTART@@" + Text
// + "@" + the length of Text + "@@NVDEBUGHEADEREND@@", Text being "Server
// Version=" + ServerVersion + ", " + "MemInfo Ptr=%p" of PCMemGetInfo (empty
// for another memory manager).
void SetDebugHeader(std::string_view ServerVersion);
// The header SetDebugHeader made; empty until then.
std::string DebugHeader();

namespace detail {
// The file GetAvailableMemoryKB reads ("/proc/meminfo"; empty restores it).
// Returns the previous one. Not for use while another thread asks.
std::string SetMemInfoPathForTesting(std::string Path);
}  // namespace detail

}  // namespace sys
