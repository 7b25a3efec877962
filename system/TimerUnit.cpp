#include "system/TimerUnit.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sys {

namespace {

int64_t MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec);
}

std::atomic<detail::TTimerClock> TimerClock{&MonotonicSeconds};

// Where a running pass stands: the record it holds, and where it goes on
// when that record's timer went meanwhile.
struct TPassCursor {
  TTimerRec* Current = nullptr;
  bool CurrentGone = false;
  TTimerRec* Resume = nullptr;
  TPassCursor* NextPass = nullptr;
};

// The timer list and the passes walking it, made on first use.
struct TTimerList {
  std::mutex Mutex;
  TTimerRec* Head = nullptr;
  TPassCursor* Passes = nullptr;
};

TTimerList& Timers() {
  static TTimerList list;
  return list;
}

void Unregister(TTimerList& List, TPassCursor* Cursor) {
  for (TPassCursor** p = &List.Passes; *p != nullptr; p = &(*p)->NextPass) {
    if (*p == Cursor) {
      *p = Cursor->NextPass;
      return;
    }
  }
}

// Moves the pass from Rec (locked by it) to the next record, which it then
// holds; nullptr at the end, when the cursor has left the list of passes.
// Rec is let go before the list is taken, so the lock order stays the list
// first, then a record; while the cursor names Rec, a timer freed meanwhile
// leaves its record to the pass.
TTimerRec* MoveOn(TTimerList& List, TPassCursor& Cursor, TTimerRec* Rec) {
  Rec->Mutex.unlock();
  std::lock_guard<std::mutex> guard(List.Mutex);
  const bool gone = Cursor.CurrentGone;
  TTimerRec* next = gone ? Cursor.Resume : Rec->Next;
  Cursor.CurrentGone = false;
  Cursor.Resume = nullptr;
  if (gone) delete Rec;
  if (next != nullptr) next->Mutex.lock();
  Cursor.Current = next;
  if (next == nullptr) Unregister(List, &Cursor);
  return next;
}

}  // namespace

TTimer::TTimer(core::TComponent* AOwner) : TComponent(AOwner), Rec(new TTimerRec) {
  Rec->Timer = this;
  TTimerList& list = Timers();
  std::lock_guard<std::mutex> guard(list.Mutex);
  Rec->Next = list.Head;
  if (list.Head != nullptr) list.Head->Prev = Rec;
  list.Head = Rec;
}

TTimer::~TTimer() {
  TTimerList& list = Timers();
  // While a pass on another thread fires the timer, wait until its OnTimer
  // returned; its own OnTimer (on the pass's thread) may free it at once.
  for (;;) {
    list.Mutex.lock();
    Rec->Mutex.lock();
    if (Rec->FiringThread == std::thread::id() || Rec->FiringThread == std::this_thread::get_id())
      break;
    Rec->Mutex.unlock();
    list.Mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Rec->Prev != nullptr) Rec->Prev->Next = Rec->Next;
  if (Rec->Next != nullptr) Rec->Next->Prev = Rec->Prev;
  if (list.Head == Rec) list.Head = Rec->Next;
  // A pass that names the record (its OnTimer freed the timer on the pass's
  // own thread, or the pass is moving on from it) frees it once it moved on.
  bool held_by_pass = false;
  for (TPassCursor* cursor = list.Passes; cursor != nullptr; cursor = cursor->NextPass) {
    if (cursor->Current == Rec) {
      cursor->CurrentGone = true;
      cursor->Resume = Rec->Next;
      held_by_pass = true;
    } else if (cursor->CurrentGone && cursor->Resume == Rec) {
      cursor->Resume = Rec->Next;
    }
  }
  Rec->Timer = nullptr;
  Rec->Next = Rec->Prev = nullptr;
  Rec->Mutex.unlock();
  list.Mutex.unlock();
  if (!held_by_pass) delete Rec;
}

int32_t TTimer::Interval() {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  return Rec->Interval;
}

void TTimer::SetInterval(int32_t Milliseconds) {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  Rec->Interval = Milliseconds / 1000;
}

TNotifyEvent TTimer::OnTimer() {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  return Rec->OnTimer;
}

void TTimer::SetOnTimer(TNotifyEvent Handler) {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  Rec->OnTimer = std::move(Handler);
}

bool TTimer::Enabled() {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  return Rec->Enabled;
}

void TTimer::SetEnabled(bool Value) {
  std::lock_guard<std::recursive_mutex> guard(Rec->Mutex);
  Rec->Enabled = Value;
}

TTimer* CreateTimer(TNotifyEvent OnTimer, int32_t IntervalMs, bool Enabled) {
  TTimer* timer = core::New<TTimer>(nullptr);
  timer->SetOnTimer(std::move(OnTimer));
  timer->SetInterval(IntervalMs);
  timer->SetEnabled(Enabled);
  return timer;
}

void FreeTimer(TTimer*& Timer) {
  core::DisposeAndNil(Timer);
}

void ProcessTimers() {
  TTimerList& list = Timers();
  TPassCursor cursor;
  TTimerRec* rec = nullptr;
  {
    std::lock_guard<std::mutex> guard(list.Mutex);
    rec = list.Head;
    if (rec == nullptr) return;
    rec->Mutex.lock();
    cursor.Current = rec;
    cursor.NextPass = list.Passes;
    list.Passes = &cursor;
  }
  while (rec != nullptr) {
    try {
      const int64_t now = TimerClock.load(std::memory_order_relaxed)();
      if (!rec->Fired || now - rec->LastFired >= rec->Interval) {
        if (rec->Enabled && rec->OnTimer) {
          // A copy: the handler may replace itself or free its timer. No
          // lock is held while it runs; the record counts as firing.
          const TNotifyEvent handler = rec->OnTimer;
          rec->FiringThread = std::this_thread::get_id();
          rec->Mutex.unlock();
          try {
            handler(nullptr);
          } catch (...) {
            rec->Mutex.lock();
            rec->FiringThread = std::thread::id();
            throw;
          }
          rec->Mutex.lock();
          rec->FiringThread = std::thread::id();
        }
        rec->LastFired = now;
        rec->Fired = true;
      }
    } catch (...) {
      // Leave the pass as at its end: the record let go (and freed when its
      // timer went), the cursor out of the list.
      rec->Mutex.unlock();
      std::lock_guard<std::mutex> guard(list.Mutex);
      if (cursor.CurrentGone) delete rec;
      Unregister(list, &cursor);
      throw;
    }
    rec = MoveOn(list, cursor, rec);
  }
}

namespace detail {

TTimerClock SetTimerClockForTesting(TTimerClock Clock) {
  return TimerClock.exchange(Clock != nullptr ? Clock : &MonotonicSeconds);
}

}  // namespace detail

}  // namespace sys
