// The plain synchronisation primitives every unit shares: a recursive
// critical section with try-enter and an event with manual or automatic
// reset. System services; the locks between threads and processes build on them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/Object.h"

namespace sys {

// A time-out that waits without limit.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// The result of waiting on an event.
enum TWaitResult : int {
  wrSignaled = 0,   // the event was set
  wrTimeout = 1,    // the time-out passed first
  wrAbandoned = 2,  // the event was destroyed while the caller waited
  wrError = 3,      // the wait itself failed
};

// A recursive mutex: the thread that holds it may enter it again and must
// leave it as often as it entered. Also usable with std::lock_guard and
// std::unique_lock (lock, unlock, try_lock).
class TCriticalSection : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCriticalSection)

  // Waits until the calling thread holds the section.
  void Enter() { mutex_.lock(); }
  // Takes the section when no other thread holds it; false otherwise, at once.
  bool TryEnter() { return mutex_.try_lock(); }
  // Gives up one entry of the calling thread.
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// An event. A manual-reset event stays set until ResetEvent and lets every
// waiter through; an automatic-reset event lets exactly one waiter through per
// SetEvent and is unset again by that waiter. Timed waits run on the
// monotonic clock. Destroying the event wakes its waiters with wrAbandoned
// and returns once they have all left.
class TEvent : public core::TObject {
 public:
  QUILL_CLASS_NAME(TEvent)

  TEvent(bool ManualReset, bool InitialState);
  ~TEvent() override;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set (wrSignaled), TimeoutMs has passed
  // (wrTimeout; 0 only tests, INFINITE waits without limit), the event is
  // being destroyed (wrAbandoned) or the wait failed (wrError).
  TWaitResult WaitFor(uint32_t TimeoutMs = INFINITE);
  // True while the event is set (does not consume an automatic-reset event).
  bool IsSet();
  bool GetManualReset() const { return manual_reset_; }
  // The number of threads waiting on the event right now.
  int GetWaiterCount();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable drained_;
  const bool manual_reset_;
  bool signaled_;
  bool abandoned_ = false;
  int waiters_ = 0;
};

// A manual-reset event, created unset.
class TSimpleEvent : public TEvent {
 public:
  QUILL_CLASS_NAME(TSimpleEvent)
  TSimpleEvent() : TEvent(true, false) {}
};

}  // namespace sys
