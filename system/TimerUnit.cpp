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
TTimerRec* MoveOn(TTimerList& List, TPassCursor& Cursor, TTimerRec* Rec) {
  std::lock_guard<std::mutex> guard(List.Mutex);
  const bool gone = Cursor.CurrentGone;
  TTimerRec* next = gone ? Cursor.Resume : Rec->Next;
  Cursor.CurrentGone = false;
  Cursor.Resume = nullptr;
  Rec->Mutex.unlock();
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
  // A pass on another thread holds the record while the timer fires.
  for (;;) {
    list.Mutex.lock();
    if (Rec->Mutex.try_lock()) break;
    list.Mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Rec->Prev != nullptr) Rec->Prev->Next = Rec->Next;
  if (Rec->Next != nullptr) Rec->Next->Prev = Rec->Prev;
  if (list.Head == Rec) list.Head = Rec->Next;
  // The try-lock passes on the thread whose pass holds the record (its own
  // OnTimer frees the timer): that pass frees the record once it moved on.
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
          // A copy: the handler may replace itself or free its timer.
          const TNotifyEvent handler = rec->OnTimer;
          handler(nullptr);
        }
        rec->LastFired = now;
        rec->Fired = true;
      }
    } catch (...) {
      // Leave the pass as at its end: the record unlocked (and freed when
      // its timer went), the cursor out of the list.
      std::lock_guard<std::mutex> guard(list.Mutex);
      const bool gone = cursor.CurrentGone;
      rec->Mutex.unlock();
      if (gone) delete rec;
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
