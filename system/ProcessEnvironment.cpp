/*
 * Answers questions about the process and its host: environment, command line, shell commands,
 * shared libraries, memory, processors and a one-time debug header. Most answers come straight
 * from the system or from files under /proc and /sys, and failures mostly turn into an empty, zero
 * or minimal result. The command-line routines build on one tokenizer when given a text, and on a
 * cached argument list otherwise. The memory-info path and the debug header are shared state, each
 * behind its own mutex.
 */
#include "system/ProcessEnvironment.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/Exceptions.h"
#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "net/NetAddressUnit.h"
#include "system/ChildStart.h"
#include "system/FileLayer.h"
#include "system/FileNames.h"
#include "system/PCMemStubUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"

namespace sys {

namespace {

// The whole content of the file at Path read with EINTR-safe calls; false
// when it cannot be opened. A failed read raises EInOutError.
bool ReadWholeFile(const std::string& Path, std::string& Content) {
  const int fd = SafeOpen(Path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  Content.clear();
  char buffer[4096];
  for (;;) {
    const int64_t got = SafeRead(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      // errno is saved first because closing the file may overwrite it.
      const int error = errno;
      SafeClose(fd);
      throw core::EInOutError(IOResultCodeOfErrno(error));
    }
    Content.append(buffer, size_t(got));
  }
  SafeClose(fd);
  return true;
}

// The process's arguments, argv[0] included, read once.
const std::vector<std::string>& ProcessArguments() {
  // Filled once, on first use; a failed read leaves the list empty for the rest of the process.
  static const std::vector<std::string> arguments = [] {
    std::vector<std::string> list;
    std::string content;
    try {
      if (!ReadWholeFile("/proc/self/cmdline", content)) return list;
    } catch (const core::EInOutError&) {
      return list;
    }
    size_t start = 0;
    while (start < content.size()) {
      // Each argument ends with a NUL, so "prog\0-x\0" gives two entries and the final NUL adds no
      // third. Empty arguments in between are kept.
      size_t end = content.find('\0', start);
      if (end == std::string::npos) end = content.size();
      list.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    return list;
  }();
  return arguments;
}

std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink writes no terminating NUL, so the length must come from its result.
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::string LowerAscii(std::string_view Text) {
  std::string result(Text);
  for (char& c : result) c = core::LowerChar(c);
  return result;
}

std::mutex& MemInfoLock() {
  static std::mutex lock;
  return lock;
}
std::string& MemInfoPath() {
  static std::string path = "/proc/meminfo";
  return path;
}

std::mutex& DebugHeaderLock() {
  static std::mutex lock;
  return lock;
}
std::string& DebugHeaderText() {
  static std::string text;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment and command line

bool IsEnvSet(const char* Name) {
  const char* value = Name != nullptr ? std::getenv(Name) : nullptr;
  // A value that trims to nothing counts as not set.
  return value != nullptr && !core::TrimFast(value).empty();
}

// Reads one token from P and returns the position after it, to be passed in for the next one.
// Quotes are dropped and only switch blank handling, so a" b"c gives the single token "a bc"; an
// unclosed quote runs to the end of the text. The uint8_t casts keep UTF-8 bytes from 0x80 up from
// comparing as negative and ending a token.
const char* ParseCommandLineToken(const char* P, std::string& Token) {
  Token.clear();
  while (*P != '\0' && uint8_t(*P) < uint8_t('!')) ++P;
  bool quoted = false;
  for (; *P != '\0'; ++P) {
    if (*P == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && uint8_t(*P) < uint8_t('!')) break;
    Token += *P;
  }
  return P;
}

int32_t ParamCountEx(const char* CmdLine) {
  if (CmdLine == nullptr) {
    const size_t count = ProcessArguments().size();
    return count > 1 ? int32_t(count - 1) : 0;
  }
  std::string token;
  // The first token is the program name and is not counted: "prog -a b" gives 2. An empty token
  // ends the count.
  const char* p = ParseCommandLineToken(CmdLine, token);
  int32_t count = 0;
  for (;;) {
    p = ParseCommandLineToken(p, token);
    if (token.empty()) break;
    ++count;
  }
  return count;
}

std::string ParamStrEx(int32_t Index, bool, const char* CmdLine) {
  // Index 0 gives the path of the running executable even when CmdLine is passed.
  if (Index == 0) return ProgramPath();
  if (Index < 0) return {};
  if (CmdLine == nullptr) {
    const std::vector<std::string>& arguments = ProcessArguments();
    return size_t(Index) < arguments.size() ? arguments[size_t(Index)] : std::string();
  }
  std::string token;
  const char* p = CmdLine;
  // Runs Index + 1 times, because token 0 of CmdLine is the program name.
  for (int32_t i = 0; i <= Index; ++i) {
    p = ParseCommandLineToken(p, token);
    if (token.empty()) return {};
  }
  return token;
}

bool FindCmdLineSwitch(std::string_view Name, std::string& Value, bool CaseSensitive, bool,
                       const char* CmdLine) {
  const std::string name = CaseSensitive ? std::string(Name) : LowerAscii(Name);
  const int32_t count = ParamCountEx(CmdLine);
  for (int32_t i = 1; i <= count; ++i) {
    const std::string param = ParamStrEx(i, false, CmdLine);
    if (param.size() <= 1 || (param[0] != '-' && param[0] != '/')) continue;
    std::string rest = param.substr(1);
    // A second dash or slash is dropped, so "--port" matches the same name as "-port".
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '/')) rest.erase(0, 1);
    std::string value;
    if (const size_t equals = rest.find('='); equals != std::string::npos) {
      value = rest.substr(equals + 1);
      rest.resize(equals);
    } else {
      // Without "=" the next argument is the value: "-port=80" and "-port 80" both give "80". For
      // the last argument this is empty.
      value = ParamStrEx(i + 1, false, CmdLine);
    }
    // Lowered only after the value was split off, so the value keeps its case.
    if (!CaseSensitive) rest = LowerAscii(rest);
    if (rest == name) {
      Value = value;
      return true;
    }
  }
  Value.clear();
  return false;
}

bool FindCmdLineSwitch(std::string_view Name, bool CaseSensitive, const char* CmdLine) {
  std::string value;
  return FindCmdLineSwitch(Name, value, CaseSensitive, false, CmdLine);
}

int RunSystemCommand(const char* Command) {
  // As with the C function system, a null command asks whether a shell is available.
  if (Command == nullptr) return access("/bin/sh", X_OK) == 0 ? 1 : 0;
  TChildStartOptions options;
  options.Program = "/bin/sh";
  options.Arguments = {"sh", "-c", Command};
  const TChildStartResult started = StartChild(options);
  if (started.Pid < 0) return -1;
  int status = 0;
  // The wait comes before the ExecErrno test, so a child that could not run the shell is still
  // reaped.
  if (SafeWait(started.Pid, &status) < 0) return -1;
  return started.ExecErrno != 0 ? -1 : status;
}

// ---------------------------------------------------------------------------
// Libraries and memory

TLibHandle LoadLibrary(const char* Name) {
  if (Name == nullptr) return 0;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookup for libraries loaded afterwards.
  return reinterpret_cast<TLibHandle>(dlopen(Name, RTLD_NOW | RTLD_LOCAL));
}

TLibHandle LoadLibrary(const std::string& Name) {
  return LoadLibrary(Name.c_str());
}

void* GetProcAddress(TLibHandle Lib, const char* Name) {
  if (Lib == 0 || Name == nullptr) return nullptr;
  return dlsym(reinterpret_cast<void*>(Lib), Name);
}

// Returns -1 on success and 0 for a zero handle or a failed dlclose. Lib is zeroed only on
// success, so a failed call leaves the handle usable for another try.
int32_t FreeLibrary(TLibHandle& Lib) {
  if (Lib == 0) return 0;
  if (dlclose(reinterpret_cast<void*>(Lib)) != 0) return 0;
  Lib = 0;
  return -1;
}

TLibHandle LoadLibraryFromPath(const std::string& FileName) {
  std::string dir = ExtractFilePathEx(FileName);
  // A relative directory is taken from the executable's folder, not from the current directory.
  if (!IsAbsolutePath(dir)) dir = GetExeDir() + dir;
  const std::string path = dir + ExtractFileNameEx(FileName);
  // Only a path is loaded, never a name the loader would search for.
  if (!IsAbsolutePath(path)) return 0;
  return LoadLibrary(path);
}

// P must come from the malloc family; nullptr is allowed, since free ignores it.
void FreeMemAndNil(void*& P) {
  std::free(P);
  P = nullptr;
}

// ---------------------------------------------------------------------------
// Host and platform

std::string GetHostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer)) != 0) return {};
  // gethostname need not terminate a name it had to cut off.
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

bool HostNameResolves() {
  utsname names{};
  if (uname(&names) != 0) return false;
  return !net::LookupARecord(names.nodename).empty();
}

uint32_t GetAvailableMemoryKB() {
  std::string path;
  {
    // Only the path is copied under the lock; the file is read after its release.
    std::lock_guard<std::mutex> guard(MemInfoLock());
    path = MemInfoPath();
  }
  std::string content;
  if (!ReadWholeFile(path, content)) return 0;
  static constexpr std::string_view kKeys[3] = {"memfree:", "buffers:", "cached:"};
  bool found[3] = {};
  int64_t total = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = LowerAscii(std::string_view(content).substr(start, end - start));
    start = end + 1;
    for (int key = 0; key < 3; ++key) {
      // The key must start the line, so "SwapCached:" is not taken for "cached:". Values of 1000,
      // 200 and 300 for the three keys add up to 1500.
      if (line.compare(0, kKeys[key].size(), kKeys[key]) != 0) continue;
      // The second item of the line; runs of blanks count as one.
      const size_t value_start = line.find_first_not_of(" \t", line.find_first_of(" \t"));
      const std::string item =
          value_start == std::string::npos
              ? std::string()
              : line.substr(value_start, line.find_first_of(" \t", value_start) - value_start);
      const int64_t kib = core::StrToInt64Def(item, 0);
      // The sum stops at INT64_MAX, as signed overflow would be undefined.
      total = kib > 0 && total > INT64_MAX - kib ? INT64_MAX : total + kib;
      found[key] = true;
    }
  }
  // All three keys must have been seen; a partial sum is reported as 0.
  if (!found[0] || !found[1] || !found[2] || total <= 0) return 0;
  return total > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(total);
}

bool GetProcessAffinityMask(uint64_t& ProcessMask, uint64_t& SystemMask, pid_t Process) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(Process, sizeof(set), &set) != 0) {
    ProcessMask = 1;
    SystemMask = 1;
    return false;
  }
  ProcessMask = 0;
  // The result has 64 bits, so processors numbered 64 and up are left out.
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) ProcessMask |= uint64_t(1) << cpu;
  // The online processors: "0-3,5" in sysfs; else the first as many as are
  // online.
  SystemMask = 0;
  std::string online;
  try {
    ReadWholeFile("/sys/devices/system/cpu/online", online);
  } catch (const core::EInOutError&) {
    online.clear();
  }
  size_t pos = 0;
  // For "0-3,5" the first round sets bits 0 to 3 and the second bit 5, giving 0x2F. A newline or
  // other non-digit ends the loop.
  while (pos < online.size() && online[pos] >= '0' && online[pos] <= '9') {
    size_t used = 0;
    const unsigned long first = std::stoul(online.substr(pos), &used);
    unsigned long last = first;
    pos += used;
    if (pos < online.size() && online[pos] == '-') {
      last = std::stoul(online.substr(pos + 1), &used);
      pos += used + 1;
    }
    for (unsigned long cpu = first; cpu <= last && cpu < 64; ++cpu)
      SystemMask |= uint64_t(1) << cpu;
    if (pos < online.size() && online[pos] == ',') ++pos;
  }
  if (SystemMask == 0) {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // 64 or more is handled apart because shifting a 64-bit value by 64 is undefined. A count of 4
    // gives 15; a failed query gives 1.
    SystemMask = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << (count > 0 ? count : 1)) - 1;
  }
  return true;
}

// Counts the processors the calling thread may run on, which can be fewer than the machine has;
// never less than 1.
int32_t GetProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

void RestoreCrashSignals() {}

TUsedMemoryManager MemoryManagerHook(void* P) {
  const TUsedMemoryManager kind = GetUsedMemoryManager();
  if (kind == ummPCMem) PCMemHook(P);
  return kind;
}

// ---------------------------------------------------------------------------
// Debug header

void SetDebugHeader(std::string_view ServerVersion) {
  std::lock_guard<std::mutex> guard(DebugHeaderLock());
  std::string& header = DebugHeaderText();
  // The first call wins; later versions are ignored.
  if (!header.empty()) return;
  const std::string mem_info = GetUsedMemoryManager() == ummPCMem
                                   ? core::SafeFormat("MemInfo Ptr=%p", {PCMemGetInfo()})
                                   : "";
  std::string text = "Server Version=";
  text.append(ServerVersion).append(", ").append(mem_info);
  // The number is the length of the text between the start marker and the "@": version "1.0"
  // without memory info gives "Server Version=1.0, " and 20.
  header =
      "@@NVDEBUGHEADERSTART@@" + text + "@" + std::to_string(text.size()) + "@@NVDEBUGHEADEREND@@";
}

std::string DebugHeader() {
  std::lock_guard<std::mutex> guard(DebugHeaderLock());
  return DebugHeaderText();
}

namespace detail {

// Returns the previous path so that the caller can put it back; an empty Path restores the
// default.
std::string SetMemInfoPathForTesting(std::string Path) {
  std::lock_guard<std::mutex> guard(MemInfoLock());
  std::string previous = MemInfoPath();
  MemInfoPath() = Path.empty() ? std::string("/proc/meminfo") : std::move(Path);
  return previous;
}

}  // namespace detail

}  // namespace sys
