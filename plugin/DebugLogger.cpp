/*
 * Appends lines of text to a log file, or sends them to standard output when the flags say so.
 * OpenDebugLog does not create the file, it stores the name and flags in the record; WriteDebugLog
 * expands the date patterns of that name at the time of the write, so successive lines may go to
 * different files. Opening, writing and closing all hold the record's lock, which keeps name,
 * flags and open state consistent for the length of a write.
 */
#include "plugin/DebugLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "system/FileLayer.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"

namespace plugin {

namespace {

using Guard = std::lock_guard<sys::TCriticalSection>;

TDebugStruct& LogOf(void* Log) {
  return Log != nullptr ? *static_cast<PDebugStruct>(Log) : DefaultDebugLog();
}

std::string ExpandedName(const std::string& FileName) {
  return sys::ExpandDateTemplate(FileName, '"', 0);
}

// "yyyy-mm-dd hh:nn:ss " of the local time now.
std::string TimeStamp() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The file opened for appending; a missing one is created private (0600),
// its folder first. -1 when it cannot be had.
int OpenForAppend(const std::string& Name) {
  if (!sys::IsUsablePath(Name)) return -1;
  int fd = sys::SafeOpen(Name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // Creation is tried only for a missing file; other errors, such as a denied access, are passed
  // on as the failed open.
  if (fd >= 0 || errno != ENOENT) return fd;
  const std::string folder = sys::ExtractFilePathEx(Name);
  if (!folder.empty()) sys::ForceDirectories(folder);
  fd = sys::CreateFileExclusive(Name, 0600);
  if (fd < 0) {
    // Made by someone else in the meantime: append to theirs.
    if (errno == EEXIST) return sys::SafeOpen(Name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return -1;
  }
  // Appending from here on, as for an existing file: writers of other
  // processes may share it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) < 0) {
    sys::SafeClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TDebugStruct& DefaultDebugLog() {
  static TDebugStruct log;  // its name is released at unload
  return log;
}

bool OpenDebugLog(const std::string& FileName, PDebugStruct Log, uint32_t Flags) {
  TDebugStruct& log = LogOf(Log);
  Guard lock(log.Lock);
  log.FileName = FileName;
  log.Flags = Flags;
  log.Opened = true;
  // The name is expanded with the current time, so with a daily pattern this deletes today's file
  // and leaves those of earlier days.
  if (Flags & dlStartEmpty) sys::DeleteFileEx(ExpandedName(FileName));
  return true;
}

bool WriteDebugLog(std::string_view Text, void* Log, int32_t /*Level*/, uint32_t Flags) {
  try {
    TDebugStruct& log = LogOf(Log);
    Guard lock(log.Lock);
    if (!log.Opened || (log.Flags & dlDisabled)) return false;
    // dlDisabled was tested on the log's own flags before this, so flags passed by the caller
    // cannot switch a disabled log on.
    if (Flags == 0) Flags = log.Flags;

    if (Flags & dlStdOut) {
      std::string line(Text);
      line += '\n';
      sys::SafeWrite(STDOUT_FILENO, line.data(), line.size());
      return false;
    }

    const int fd = OpenForAppend(ExpandedName(log.FileName));
    if (fd < 0) return false;
    std::string line;
    if (Flags & dlTimeStamp) line += TimeStamp();
    if (Flags & dlThreadId) line += "[" + core::IntToHexEven(uint64_t(gettid())) + "] ";
    // With dlFirstLine, " a \nb" is logged as "a"; a text without a line feed is appended as it
    // is, untrimmed.
    const size_t lf = Text.find('\n');
    if ((Flags & dlFirstLine) && lf != std::string_view::npos)
      line += core::TrimFast(std::string(Text.substr(0, lf)));
    else
      line.append(Text);
    line += '\n';
    // Stamp, thread id, text and line end go out in a single write, so lines of several writers do
    // not mix. A short write counts as a failure.
    const bool written = sys::SafeWrite(fd, line.data(), line.size()) == int64_t(line.size());
    sys::SafeClose(fd);
    return written;
  } catch (...) {
    return false;
  }
}

void CloseDebugLog(PDebugStruct Log) {
  TDebugStruct& log = LogOf(Log);
  Guard lock(log.Lock);
  log.Opened = false;
}

}  // namespace plugin
