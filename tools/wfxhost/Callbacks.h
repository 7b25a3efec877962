// The host side of the plug-in interface's callbacks (progress, log, request)
// and the host's output. Every output line is written whole under one lock,
// behind the calling thread's prefix ("[t2] " on the threads of a parallel
// block, "[ext] " on threads that the plug-in started). Part of wfxhost.
#pragma once

#include <cstdint>
#include <string>

#include "tools/wfxhost/WfxInterface.h"

namespace wfxhost {

// Writes one line to standard output and flushes it. With call timing on,
// a "result" line of a host thread ends in " ms=N.NNN": the time the
// thread spent in calls into the plug-in since the last result line (or
// ResetCallTime).
void OutLine(const std::string& Text);

// Call timing (--time): on for the whole run once set.
void SetCallTiming(bool On);
// Adds Nanos to the calling thread's time in the plug-in.
void AddCallTime(int64_t Nanos);
// Starts the calling thread's count again (at the start of each command).
void ResetCallTime();

// Marks the calling thread as a host thread with the given line prefix ("" on
// the main thread). Threads never marked are the plug-in's own.
void SetHostThread(const std::string& Prefix);

// When the progress callback answers "cancel" during one command.
struct TCancelRule {
  enum TKind { ckOff, ckAt, ckAfter } Kind = ckOff;
  int32_t Value = 0;  // ckAt: a percentage; ckAfter: the number of the call, from 1
};

// Per host thread: the cancel rule and what the progress callback saw during
// the current command.
struct TThreadCallbacks {
  TCancelRule Cancel;
  int32_t ProgressCalls = 0;
  int32_t LastPercent = -1;
  bool Cancelled = false;
};
// Sets the calling thread's record (null to detach); the callbacks update it.
void SetThreadCallbacks(TThreadCallbacks* Callbacks);

// A scripted answer to the next request.
struct TScriptedAnswer {
  bool Confirm = false;
  bool HasText = false;
  std::string Text;  // UTF-8; written into the plug-in's buffer when HasText
};
// How requests are answered when no scripted answer is left: daAuto confirms
// message boxes with only an OK button and cancels everything else.
enum TDefaultAnswer { daAuto, daYes, daNo };

void PushAnswer(TScriptedAnswer Answer);
void ClearAnswers();
void SetDefaultAnswer(TDefaultAnswer Answer);
void SetProgressShown(bool Shown);
void SetLogShown(bool Shown);

// The callbacks handed to FsInit and FsInitW.
extern "C" int32_t HostProgress(int32_t PluginNr, char* SourceName, char* TargetName,
                                int32_t PercentDone);
extern "C" int32_t HostProgressW(int32_t PluginNr, wfx::WCHAR* SourceName, wfx::WCHAR* TargetName,
                                 int32_t PercentDone);
extern "C" void HostLog(int32_t PluginNr, int32_t MsgType, char* LogString);
extern "C" void HostLogW(int32_t PluginNr, int32_t MsgType, wfx::WCHAR* LogString);
extern "C" wfx::BOOL HostRequest(int32_t PluginNr, int32_t RequestType, char* CustomTitle,
                                 char* CustomText, char* ReturnedText, int32_t maxlen);
extern "C" wfx::BOOL HostRequestW(int32_t PluginNr, int32_t RequestType, wfx::WCHAR* CustomTitle,
                                  wfx::WCHAR* CustomText, wfx::WCHAR* ReturnedText, int32_t maxlen);

// Display names of the interface's codes ("msgok", "details", "get_multi_thread").
std::string RequestTypeName(int32_t RequestType);
std::string LogTypeName(int32_t MsgType);

}  // namespace wfxhost
