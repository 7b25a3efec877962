/*
 * Answers the plug-in's progress, log and request calls and reports them as text lines on standard
 * output. The narrow and wide callbacks quote their strings, then share OnProgress, OnLog, or
 * RequestLine with NextAnswer, and OutLine writes the result. Display settings and queued answers
 * are process-wide behind one mutex, because callbacks can arrive on several threads; the prefix,
 * call time and cancel record belong to a single thread. A host thread therefore has to call
 * SetHostThread and SetThreadCallbacks itself before it enters the plug-in.
 */
#include "tools/wfxhost/Callbacks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "tools/wfxhost/TextCodec.h"

namespace wfxhost {
namespace {

// Separate from the state's lock; no path here holds both, so the two cannot deadlock.
std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

// Lock guards the other members, which commands set while callbacks on other threads may read
// them.
struct TSharedState {
  std::mutex Lock;
  std::deque<TScriptedAnswer> Answers;
  TDefaultAnswer Default = daAuto;
  bool ProgressShown = true;
  bool LogShown = true;
};

TSharedState& Shared() {
  static TSharedState state;
  return state;
}

// Atomic because OutLine reads it without a lock; the nanosecond count is per thread and needs
// none.
std::atomic<bool> gCallTiming{false};
thread_local int64_t tCallNanos = 0;

thread_local bool tHostThread = false;
thread_local std::string tPrefix;
// Borrowed, not owned: the record must stay alive until it is replaced or detached with null.
thread_local TThreadCallbacks* tCallbacks = nullptr;

// Null is caught first, since building a string from a null pointer is undefined.
std::string Quoted(const char* Text) {
  return Text == nullptr ? "null" : QuoteBytes(Text);
}

std::string Quoted(const wfx::WCHAR* Text) {
  if (Text == nullptr) return "null";
  return QuoteUtf16(std::u16string_view(Text));
}

// What the plug-in put into the return buffer before asking.
std::string DefaultText(const char* Buffer, int32_t maxlen) {
  if (Buffer == nullptr) return "null";
  // With no room declared, the buffer is not read at all.
  if (maxlen <= 0) return "none";
  return QuoteBytes(std::string_view(Buffer, BoundedLength(Buffer, maxlen)));
}

std::string DefaultText(const wfx::WCHAR* Buffer, int32_t maxlen) {
  if (Buffer == nullptr) return "null";
  if (maxlen <= 0) return "none";
  return QuoteUtf16(std::u16string_view(Buffer, BoundedLength(Buffer, maxlen)));
}

int32_t OnProgress(int32_t PluginNr, const std::string& Source, const std::string& Target,
                   int32_t PercentDone) {
  int32_t answer = 0;
  if (TThreadCallbacks* state = tCallbacks) {
    ++state->ProgressCalls;
    state->LastPercent = PercentDone;
    const TCancelRule& rule = state->Cancel;
    // Once cancelled, a command stays cancelled even if the percentage falls. With ckAt 50,
    // reports of 20, 50 and 30 are answered 0, 1 and 1. With ckAfter 3, the third call is the
    // first to get 1, as the counter was already raised above.
    if (state->Cancelled || (rule.Kind == TCancelRule::ckAt && PercentDone >= rule.Value) ||
        (rule.Kind == TCancelRule::ckAfter && state->ProgressCalls >= rule.Value)) {
      state->Cancelled = true;
      answer = 1;
    }
  }
  bool shown;
  {
    // The flag is copied and the lock released before the output, so a slow write does not hold up
    // the shared state.
    std::lock_guard<std::mutex> guard(Shared().Lock);
    shown = Shared().ProgressShown;
  }
  if (shown) {
    OutLine("progress nr=" + std::to_string(PluginNr) + " source=" + Source + " target=" + Target +
            " percent=" + std::to_string(PercentDone) + " answer=" + std::to_string(answer));
  }
  return answer;
}

void OnLog(int32_t PluginNr, int32_t MsgType, const std::string& Text) {
  {
    std::lock_guard<std::mutex> guard(Shared().Lock);
    if (!Shared().LogShown) return;
  }
  OutLine("log nr=" + std::to_string(PluginNr) + " type=" + std::to_string(MsgType) +
          " name=" + LogTypeName(MsgType) + " text=" + Text);
}

// Takes the next scripted answer, or makes the default one.
TScriptedAnswer NextAnswer(int32_t RequestType) {
  // Test and removal happen under one lock, so two threads asking at once cannot take the same
  // answer. Queued answers go out in order, whatever the request type.
  std::lock_guard<std::mutex> guard(Shared().Lock);
  TSharedState& state = Shared();
  if (!state.Answers.empty()) {
    TScriptedAnswer answer = std::move(state.Answers.front());
    state.Answers.pop_front();
    return answer;
  }
  // HasText stays false here, so a default answer never changes the plug-in's buffer, even with
  // daYes.
  TScriptedAnswer answer;
  switch (state.Default) {
    case daYes:
      answer.Confirm = true;
      break;
    case daNo:
      answer.Confirm = false;
      break;
    case daAuto:
      answer.Confirm = RequestType == wfx::rtMsgOK;
      break;
  }
  return answer;
}

std::string RequestLine(int32_t PluginNr, int32_t RequestType, const std::string& Title,
                        const std::string& Text, const std::string& Default, int32_t maxlen) {
  return "request nr=" + std::to_string(PluginNr) + " type=" + std::to_string(RequestType) +
         " name=" + RequestTypeName(RequestType) + " title=" + Title + " text=" + Text +
         " default=" + Default + " maxlen=" + std::to_string(maxlen);
}

}  // namespace

void OutLine(const std::string& Text) {
  std::string line = (tHostThread ? tPrefix : std::string("[ext] ")) + Text;
  // rfind from position 0 tests only for a prefix. A count of 1234567 ns is printed as "
  // ms=1.235", then cleared so that the next result line starts from zero.
  if (tHostThread && gCallTiming.load() && Text.rfind("result ", 0) == 0) {
    char ms[32];
    snprintf(ms, sizeof(ms), " ms=%.3f", double(tCallNanos) / 1e6);
    line += ms;
    tCallNanos = 0;
  }
  line += "\n";
  // The line is already complete, so the lock covers just the write and the flush, and lines from
  // different threads cannot mix.
  std::lock_guard<std::mutex> guard(OutputLock());
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void SetCallTiming(bool On) {
  gCallTiming.store(On);
}

void AddCallTime(int64_t Nanos) {
  tCallNanos += Nanos;
}

void ResetCallTime() {
  tCallNanos = 0;
}

void SetHostThread(const std::string& Prefix) {
  tHostThread = true;
  tPrefix = Prefix;
}

void SetThreadCallbacks(TThreadCallbacks* Callbacks) {
  tCallbacks = Callbacks;
}

void PushAnswer(TScriptedAnswer Answer) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  Shared().Answers.push_back(std::move(Answer));
}

void ClearAnswers() {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  Shared().Answers.clear();
}

// Takes effect only when the queue of scripted answers is empty.
void SetDefaultAnswer(TDefaultAnswer Answer) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  Shared().Default = Answer;
}

void SetProgressShown(bool Shown) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  Shared().ProgressShown = Shown;
}

void SetLogShown(bool Shown) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  Shared().LogShown = Shown;
}

extern "C" int32_t HostProgress(int32_t PluginNr, char* SourceName, char* TargetName,
                                int32_t PercentDone) {
  return OnProgress(PluginNr, Quoted(SourceName), Quoted(TargetName), PercentDone);
}

extern "C" int32_t HostProgressW(int32_t PluginNr, wfx::WCHAR* SourceName, wfx::WCHAR* TargetName,
                                 int32_t PercentDone) {
  return OnProgress(PluginNr, Quoted(SourceName), Quoted(TargetName), PercentDone);
}

extern "C" void HostLog(int32_t PluginNr, int32_t MsgType, char* LogString) {
  OnLog(PluginNr, MsgType, Quoted(LogString));
}

extern "C" void HostLogW(int32_t PluginNr, int32_t MsgType, wfx::WCHAR* LogString) {
  OnLog(PluginNr, MsgType, Quoted(LogString));
}

extern "C" wfx::BOOL HostRequest(int32_t PluginNr, int32_t RequestType, char* CustomTitle,
                                 char* CustomText, char* ReturnedText, int32_t maxlen) {
  // Built before any answer is copied, because the default it shows is read from the buffer that
  // the answer overwrites.
  std::string line = RequestLine(PluginNr, RequestType, Quoted(CustomTitle), Quoted(CustomText),
                                 DefaultText(ReturnedText, maxlen), maxlen);
  const TScriptedAnswer answer = NextAnswer(RequestType);
  line += answer.Confirm ? " answer=true" : " answer=false";
  if (answer.Confirm && answer.HasText && ReturnedText != nullptr && maxlen > 0) {
    // One byte is kept for the terminator: with maxlen 5, "password" becomes "pass". A maxlen of 1
    // yields an empty string.
    const size_t count = std::min(answer.Text.size(), static_cast<size_t>(maxlen) - 1);
    memcpy(ReturnedText, answer.Text.data(), count);
    ReturnedText[count] = '\0';
    line += " returned=" + QuoteBytes(std::string_view(ReturnedText, count));
  }
  OutLine(line);
  return answer.Confirm ? 1 : 0;
}

extern "C" wfx::BOOL HostRequestW(int32_t PluginNr, int32_t RequestType, wfx::WCHAR* CustomTitle,
                                  wfx::WCHAR* CustomText, wfx::WCHAR* ReturnedText,
                                  int32_t maxlen) {
  std::string line = RequestLine(PluginNr, RequestType, Quoted(CustomTitle), Quoted(CustomText),
                                 DefaultText(ReturnedText, maxlen), maxlen);
  const TScriptedAnswer answer = NextAnswer(RequestType);
  line += answer.Confirm ? " answer=true" : " answer=false";
  if (answer.Confirm && answer.HasText && ReturnedText != nullptr && maxlen > 0) {
    std::u16string text;
    // If the conversion fails, a single replacement character stands in for the whole text.
    if (!Utf8ToUtf16(answer.Text, text)) text.assign(1, u'\uFFFD');
    // Counted in 16-bit units, not bytes. A letter followed by an emoji is three units; maxlen 3
    // leaves room for two, the second being half a pair, so only the letter is copied.
    size_t count = std::min(text.size(), static_cast<size_t>(maxlen) - 1);
    // Never leave the first half of a surrogate pair at the end.
    if (count > 0 && count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
      --count;
    memcpy(ReturnedText, text.data(), count * sizeof(wfx::WCHAR));
    ReturnedText[count] = u'\0';
    line += " returned=" + QuoteUtf16(std::u16string_view(ReturnedText, count));
  }
  OutLine(line);
  return answer.Confirm ? 1 : 0;
}

std::string RequestTypeName(int32_t RequestType) {
  static const char* const names[] = {
      "other",     "username", "password", "account",  "username_firewall", "password_firewall",
      "targetdir", "url",      "msgok",    "msgyesno", "msgokcancel"};
  // The code is the index, so the table's order must match the interface's numbering.
  if (RequestType >= 0 && RequestType <= 10) return names[RequestType];
  return "unknown";
}

std::string LogTypeName(int32_t MsgType) {
  static const char* const names[] = {"connect",          "disconnect",      "details",
                                      "transfercomplete", "connectcomplete", "importanterror",
                                      "operationcomplete"};
  // Log codes start at 1, hence the shift: 1 gives "connect", 7 "operationcomplete", while 0 and 8
  // give "unknown".
  if (MsgType >= 1 && MsgType <= 7) return names[MsgType - 1];
  return "unknown";
}

}  // namespace wfxhost
