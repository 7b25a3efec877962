/*
 * Implements the event with one mutex and two condition variables: changed_ wakes waiters when the
 * event is set or destroyed, and drained_ tells the destructor that the last waiter has left.
 * WaitFor counts itself in waiters_ before it sleeps, so the destructor can keep the members alive
 * until that count is back at 0.
 */
#include "system/SyncObjs.h"

#include <chrono>
#include <system_error>

namespace sys {

TEvent::TEvent(bool ManualReset, bool InitialState)
    : manual_reset_(ManualReset), signaled_(InitialState) {}

TEvent::~TEvent() {
  std::unique_lock<std::mutex> lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
  drained_.wait(lock, [this] { return waiters_ == 0; });
}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manual_reset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool TEvent::IsSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaled_;
}

int TEvent::GetWaiterCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    if (abandoned_) return wrAbandoned;
    ++waiters_;
    auto ready = [this] { return signaled_ || abandoned_; };
    bool woke;
    if (TimeoutMs == INFINITE) {
      changed_.wait(lock, ready);
      woke = true;
    } else {
      // Fixed once, so wake-ups that find the event unset do not stretch the wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
      woke = changed_.wait_until(lock, deadline, ready);
    }
    --waiters_;
    TWaitResult result;
    if (abandoned_) {
      result = wrAbandoned;
      if (waiters_ == 0) drained_.notify_all();
    } else if (woke) {
      result = wrSignaled;
      // Unset under the same lock that saw it set, so no second waiter can pass on this SetEvent.
      if (!manual_reset_) signaled_ = false;
    } else {
      result = wrTimeout;
    }
    return result;
  } catch (const std::system_error&) {
    return wrError;
  }
}

}  // namespace sys
