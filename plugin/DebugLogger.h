// The debug log: text lines appended to a file, optionally behind a time
// stamp and the writing thread's id. The plug-in keeps one default log
// ("debug.log" in its folder, opened when the setting DebugLog is on); a
// program may keep further logs in records of its own. Unit DebugLogger.
//
// Threads: any thread may write to a log while another opens it again; each
// line is one uninterrupted append. The file is opened and closed for every
// line, so it may be read, moved or deleted between writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/SyncObjs.h"

namespace plugin {

// Flag bits of a log and of a write.
enum TDebugLogFlags : uint32_t {
  dlTimeStamp = 0x1,    // "yyyy-mm-dd hh:nn:ss " (local time) in front of each line
  dlThreadId = 0x2,     // "[" + the thread id in upper-case hexadecimal, even digits + "] "
  dlFirstLine = 0x4,    // of a text with line feeds only its first line, trimmed
  dlStartEmpty = 0x80,  // opening the log deletes its file
  dlStdOut = 0x100,     // lines go to standard output instead of the file
  dlDisabled = 0x200,   // the log is switched off (tested on the log's own flags)
};

// One log. Its fields are read and written only under Lock, which is made
// with the record and lives as long as it; use the operations below.
struct TDebugStruct {
  std::string FileName;  // may hold date-time patterns between double quotes
  uint32_t Flags = 0;    // the log's own flags
  sys::TCriticalSection Lock;
  bool Opened = false;  // nothing is written before the log was opened
};
using PDebugStruct = TDebugStruct*;

// The plug-in's default log: not opened until OpenDebugLog.
TDebugStruct& DefaultDebugLog();

// Opens Log (nullptr: the default log) on FileName with its own Flags; a log
// already open gets the new name and flags, and writers running meanwhile
// keep excluding each other. With dlStartEmpty the file named by the date
// expansion of FileName (now) is deleted. Returns true.
bool OpenDebugLog(const std::string& FileName, PDebugStruct Log = nullptr, uint32_t Flags = 0);

// Appends Text as one line to Log (a PDebugStruct; nullptr: the default log)
// with Flags (0: the log's own flags). Level is not used; the signature is
// that of core::TWriteDebugLogHook, so the library's core::DebugLogText can
// reach the default log through core::SetWriteDebugLogHook(WriteDebugLog).
// The file name is expanded for date-time patterns between double quotes
// (sys::ExpandDateTemplate, now), so a daily pattern gives a file per day.
// A missing file is created with mode 0600 (its folder with every missing
// parent), an existing one keeps its mode. With dlStdOut Text and a line
// end go to standard output instead.
// True when the line went into the file; false for a log not opened or
// switched off (dlDisabled), for standard output, and when the file cannot
// be created or written (the line is lost, nothing is reported). Never
// raises.
bool WriteDebugLog(std::string_view Text, void* Log = nullptr, int32_t Level = 0,
                   uint32_t Flags = 0);

// Closes Log (nullptr: the default log): later writes do nothing until it
// is opened again. Its lock stays with the record.
void CloseDebugLog(PDebugStruct Log = nullptr);

}  // namespace plugin
