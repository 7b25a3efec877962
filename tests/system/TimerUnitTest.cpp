// Second-based timers, passed over with a seconds clock of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "system/TimerUnit.h"
#include "tests/support/Wait.h"

using namespace sys;

namespace {

// Atomic because the last test runs its pass, and so may read the clock, on another thread.
std::atomic<int64_t> FakeSeconds{1000};

int64_t FakeClock() {
  return FakeSeconds.load();
}

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is global and tests move it, so each one starts again at 1000.
    FakeSeconds = 1000;
    detail::SetTimerClockForTesting(&FakeClock);
  }
  void TearDown() override {
    // FreeTimer takes the pointer by reference and clears it, hence the reference in the loop.
    for (TTimer*& timer : timers_) FreeTimer(timer);
    detail::SetTimerClockForTesting(nullptr);
  }

  // A timer counting its firings into Count.
  TTimer* Counting(int& Count, int32_t IntervalMs, bool Enabled = true) {
    // The handler keeps a reference to Count, so no pass may run the timer once that variable is
    // gone.
    timers_.push_back(CreateTimer([&Count](core::TObject*) { ++Count; }, IntervalMs, Enabled));
    return timers_.back();
  }

  // Timers that TearDown frees. A test that frees one another way must take it out or leave it
  // out, or it would be freed twice.
  std::vector<TTimer*> timers_;
};

TEST_F(Timers, IntervalsInWholeSeconds) {
  const struct {
    int32_t interval_ms;
    bool enabled;
    int fired;  // in 10 passes a second apart
  } cases[] = {
      {1000, true, 10}, {5000, true, 2}, {5999, true, 2}, {500, true, 10}, {1000, false, 0},
  };
  // Intervals are cut to whole seconds. The passes read seconds 0 to 9 after the start, so 5999 ms
  // counts as 5 and fires at 0 and 5, while 500 ms becomes 0 and fires on each pass.
  for (const auto& c : cases) {
    int count = 0;
    TTimer* timer = Counting(count, c.interval_ms, c.enabled);
    for (int pass = 0; pass < 10; ++pass) {
      ProcessTimers();
      FakeSeconds += 1;
    }
    EXPECT_EQ(count, c.fired) << c.interval_ms << (c.enabled ? "" : " disabled");
    EXPECT_EQ(timer->Interval(), c.interval_ms / 1000);
    // The handler refers to this round's count, so the timer has to go before the next round's
    // passes.
    FreeTimer(timers_.back());
    timers_.pop_back();
  }
}

TEST_F(Timers, PropertiesAndTheFirstPass) {
  TTimer* timer = core::New<TTimer>(nullptr);
  timers_.push_back(timer);
  EXPECT_EQ(timer->Interval(), 1);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(timer->OnTimer());
  timer->SetInterval(5000);
  EXPECT_EQ(timer->Interval(), 5);
  int count = 0;
  timer->SetOnTimer([&](core::TObject* Sender) {
    EXPECT_EQ(Sender, nullptr);
    ++count;
  });
  timer->SetEnabled(true);
  // A timer that never fired fires on the first pass, whatever the clock
  // reads.
  FakeSeconds = 0;
  ProcessTimers();
  EXPECT_EQ(count, 1);
  // The clock has not moved, so the interval of 5 seconds has not passed and nothing fires.
  ProcessTimers();
  EXPECT_EQ(count, 1);
  // A disabled timer still counts as fired when its interval passed.
  timer->SetEnabled(false);
  // The disabled timer comes due at 5 and is marked as fired without a call. At 9 just 4 seconds
  // have passed since then; at 10 the full 5 have, and the handler runs.
  FakeSeconds = 5;
  ProcessTimers();
  timer->SetEnabled(true);
  FakeSeconds = 9;
  ProcessTimers();
  EXPECT_EQ(count, 1);
  FakeSeconds = 10;
  ProcessTimers();
  EXPECT_EQ(count, 2);
}

TEST_F(Timers, TimerMadeDuringAPassWaitsForTheNext) {
  int made_count = 0;
  TTimer* made = nullptr;
  timers_.push_back(CreateTimer(
      [&](core::TObject*) {
        if (made == nullptr) made = Counting(made_count, 1000);
      },
      1000, true));
  ProcessTimers();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made_count, 0);
  // The clock stands still, so the timer's maker is not due again, but the new timer has not fired
  // yet and does so now.
  ProcessTimers();
  EXPECT_EQ(made_count, 1);
}

TEST_F(Timers, TimerFreedByItsOwnOnTimer) {
  // Newest first: self_freeing, then older, which must still fire.
  int older_count = 0;
  Counting(older_count, 1000);
  int self_count = 0;
  TTimer* self_freeing = nullptr;
  self_freeing = CreateTimer(
      [&](core::TObject*) {
        ++self_count;
        // Frees the timer whose handler is running; the pass must still find its way to the older
        // one.
        FreeTimer(self_freeing);
      },
      1000, true);
  ProcessTimers();
  EXPECT_EQ(self_freeing, nullptr);
  EXPECT_EQ(self_count, 1);
  EXPECT_EQ(older_count, 1);
  FakeSeconds += 1;
  ProcessTimers();
  EXPECT_EQ(self_count, 1);
  EXPECT_EQ(older_count, 2);
}

TEST_F(Timers, TimerFreedByAnotherOnTimer) {
  int victim_count = 0;
  TTimer* victim = Counting(victim_count, 1000);  // older: after the killer in a pass
  // The killer frees this timer, so TearDown must not do it again.
  timers_.pop_back();
  int killer_count = 0;
  timers_.push_back(CreateTimer(
      [&](core::TObject*) {
        ++killer_count;
        FreeTimer(victim);
      },
      1000, true));
  ProcessTimers();
  EXPECT_EQ(killer_count, 1);
  // The victim was due in this same pass, so the pass must notice that it has been freed.
  EXPECT_EQ(victim_count, 0);
  EXPECT_EQ(victim, nullptr);
}

TEST_F(Timers, OwnerFreesItsTimers) {
  auto* owner = core::New<core::TComponent>(nullptr);
  int count = 0;
  TTimer* timer = core::New<TTimer>(owner);
  timer->SetOnTimer([&](core::TObject*) { ++count; });
  timer->SetEnabled(true);
  ProcessTimers();
  EXPECT_EQ(count, 1);
  // The timer would be due again a second later, so an unchanged count shows that it left the pass
  // together with its owner.
  core::DisposeAndNil(owner);
  FakeSeconds += 1;
  ProcessTimers();
  EXPECT_EQ(count, 1);
}

TEST_F(Timers, ExceptionLeavesThePass) {
  int count = 0;
  Counting(count, 1000);
  bool throwing = true;
  timers_.push_back(CreateTimer(
      [&](core::TObject*) {
        if (throwing) throw std::runtime_error("timer failed");
      },
      1000, true));
  // The failed pass must leave the timers usable: the older one stays due and fires in the next
  // pass.
  EXPECT_THROW(ProcessTimers(), std::runtime_error);
  EXPECT_EQ(count, 0);  // the pass ended at the newer timer
  throwing = false;
  FakeSeconds += 1;
  ProcessTimers();
  EXPECT_EQ(count, 1);
}

// Freeing a timer from another thread waits until its OnTimer returned.
TEST(TimersThreaded, FreeFromAnotherThreadWaitsForOnTimer) {
  // This test has no fixture, so it installs the clock and gives it back itself. A timer that has
  // not fired yet is due whatever the clock was left at.
  detail::SetTimerClockForTesting(&FakeClock);
  std::promise<void> entered;
  std::atomic<bool> release{false};
  std::atomic<bool> handler_done{false};
  TTimer* timer = CreateTimer(
      [&](core::TObject*) {
        entered.set_value();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handler_done = true;
      },
      1000, true);
  std::thread pass([] { ProcessTimers(); });
  // The free must start while the handler is running; if it came first, the handler would not be
  // entered and this wait would not end.
  entered.get_future().wait();
  std::atomic<bool> freed{false};
  std::thread freer([&] {
    FreeTimer(timer);
    freed = true;
  });
  // Gives a free that does not wait the time to return and set the flag.
  quilltest::SleepMs(50);
  EXPECT_FALSE(freed);
  // Must come before both joins, since the handler, and the free waiting behind it, depend on it.
  release = true;
  freer.join();
  pass.join();
  EXPECT_TRUE(handler_done);
  EXPECT_TRUE(freed);
  detail::SetTimerClockForTesting(nullptr);
}

}  // namespace
