// Second-based timers fired one pass at a time from a program's main loop
// (the daemon framework's Idle runs ProcessTimers). System services.
//
// Every timer has a record in the process-wide timer list, newest first. A
// pass walks the list and fires each enabled timer whose interval has passed
// since it last fired; while its OnTimer runs the record counts as firing
// and no lock is held, so the handler may make and free timers (its own
// too). Lock order: the list first, then a record. Passes run on one thread
// at a time (the program's main loop); the timers' properties may be used
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/Component.h"

namespace sys {

class TTimer;

// A method taking its sender (nullptr when a pass fires a timer).
using TNotifyEvent = std::function<void(core::TObject* Sender)>;

// The record of one timer in the timer list. It lives apart from its TTimer:
// a timer freed by its own OnTimer (on the thread running the pass) leaves
// the list at once, and the pass frees the record once it has moved on, so
// it never touches freed memory.
struct TTimerRec {
  TTimerRec* Next = nullptr;  // the next older record
  TTimerRec* Prev = nullptr;  // the next newer record
  TTimer* Timer = nullptr;    // the owning timer; nullptr once it went
  int32_t Interval = 1;       // seconds
  TNotifyEvent OnTimer;
  bool Enabled = false;
  std::recursive_mutex Mutex;  // guards the fields of the record
  // The thread whose pass runs OnTimer right now; none otherwise.
  std::thread::id FiringThread;
  // Monotonic seconds of the last firing; a timer that never fired
  // (Fired false) fires on the next pass whatever the clock reads.
  int64_t LastFired = 0;
  bool Fired = false;
};

// A second-based timer, created disabled with an interval of 1 second and
// inserted at the head of the timer list. Freeing it from another thread
// while its OnTimer runs waits until the handler has returned; freeing it
// from inside its own OnTimer is allowed.
class TTimer : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TTimer)

  explicit TTimer(core::TComponent* AOwner);
  // Leaves the timer list (waiting, 10 ms at a time, while another thread's
  // pass fires it).
  ~TTimer() override;

  // The interval in whole seconds.
  int32_t Interval();
  // Sets the interval from milliseconds, kept in whole seconds (5000 reads
  // back as 5, 500 as 0: such a timer fires on every pass).
  void SetInterval(int32_t Milliseconds);
  TNotifyEvent OnTimer();
  void SetOnTimer(TNotifyEvent Handler);
  bool Enabled();
  void SetEnabled(bool Value);

 private:
  TTimerRec* Rec;
};

// A new timer without owner with OnTimer, the interval (milliseconds) and
// Enabled set. The caller frees it (FreeTimer).
TTimer* CreateTimer(TNotifyEvent OnTimer, int32_t IntervalMs, bool Enabled);
// Frees Timer (nothing for nullptr) and clears the variable.
void FreeTimer(TTimer*& Timer);
// One pass over the timer list: each timer whose interval has passed since
// it last fired (or that never fired) fires when it is enabled and has an
// OnTimer, and counts as fired now either way. Timers made during the pass
// are not seen by it. An exception of an OnTimer leaves the pass and goes on
// to the caller.
void ProcessTimers();

namespace detail {
// The seconds clock of the timers (monotonic seconds); nullptr restores it.
// Returns the previous one.
using TTimerClock = int64_t (*)();
TTimerClock SetTimerClockForTesting(TTimerClock Clock);
}  // namespace detail

}  // namespace sys
