// The pacing record of slow directory walks: after every SleepEvery ticks a
// walk pauses SleepMs milliseconds. NilSleepInfo is the shared record of walks
// that must never pause. System services (FileUnit).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Object.h"

namespace sys {

class TSleepInfo : public core::TObject {
 public:
  QUILL_CLASS_NAME(TSleepInfo)

  // All three values 0: never pauses.
  TSleepInfo() = default;

  // The two settings, read and written atomically (another thread may retune
  // a running walk).
  int32_t GetSleepEvery() const { return sleep_every_.load(std::memory_order_relaxed); }
  void SetSleepEvery(int32_t N) { sleep_every_.store(N, std::memory_order_relaxed); }
  int32_t GetSleepMs() const { return sleep_ms_.load(std::memory_order_relaxed); }
  void SetSleepMs(int32_t Ms) { sleep_ms_.store(Ms, std::memory_order_relaxed); }

  // When SleepEvery is above 0: C += 1, and once C has reached SleepEvery,
  // sleeps SleepMs milliseconds and C := 0. With SleepEvery 0 or less nothing
  // happens (C is not touched).
  void Tick(int32_t& C);
  // Ticks the object's own counter (which belongs to the walking thread).
  void Tick() { Tick(Counter); }
  void ResetCounter() { Counter = 0; }

  int32_t Counter = 0;

 private:
  std::atomic<int32_t> sleep_every_{0};
  std::atomic<int32_t> sleep_ms_{0};
};

// A TSleepInfo that is never set up, for walks that must not pause.
class TNilSleepInfo : public TSleepInfo {
 public:
  QUILL_CLASS_NAME(TNilSleepInfo)
};

// The shared TNilSleepInfo instance, made on first use and kept until the
// process ends. Its settings must stay 0; ticking it does nothing, from any
// thread.
TNilSleepInfo& NilSleepInfo();

}  // namespace sys
