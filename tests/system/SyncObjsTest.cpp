/*
 * Checks events and the critical section by what waiting threads observe. The single-threaded
 * cases wait for zero or 30 ms, so their results rest on the event's state alone. The threaded
 * cases start their waiters, poll GetWaiterCount until those are counted as waiting, and then set
 * or destroy the event; without that order a set could come before the wait and prove nothing
 * about releasing. The critical section is probed from a second thread, since its holder may enter
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "system/SafeCalls.h"
#include "system/SyncObjs.h"
#include "tests/support/Wait.h"

using namespace sys;

namespace {

using quilltest::Eventually;
using quilltest::SleepMs;

}  // namespace

TEST(SyncObjs, EventStatesAndWaitResults) {
  struct Step {
    const char* what;
    bool manual;
    bool initial;
    bool set_first;
    TWaitResult first, second;  // two zero-time waits in a row
  };
  const std::vector<Step> steps = {
      {"manual, unset", true, false, false, wrTimeout, wrTimeout},
      {"manual, created set", true, true, false, wrSignaled, wrSignaled},
      {"manual, set", true, false, true, wrSignaled, wrSignaled},
      {"automatic, created set", false, true, false, wrSignaled, wrTimeout},
      {"automatic, set", false, false, true, wrSignaled, wrTimeout},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    TEvent event(s.manual, s.initial);
    if (s.set_first) event.SetEvent();
    // The first wait uses up the signal of an automatic event, so the second wait of such a row
    // times out, while a manual event stays signaled until ResetEvent.
    EXPECT_EQ(event.WaitFor(0), s.first);
    EXPECT_EQ(event.WaitFor(0), s.second);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), wrTimeout) << "after ResetEvent";
    EXPECT_FALSE(event.IsSet());
  }

  TSimpleEvent simple;
  EXPECT_TRUE(simple.GetManualReset());
  EXPECT_FALSE(simple.IsSet());
  const uint64_t start = GetTickCount64();
  EXPECT_EQ(simple.WaitFor(30), wrTimeout);
  EXPECT_GE(GetTickCount64() - start, 30u);
}

TEST(SyncObjsThreaded, ManualEventReleasesAllWaitersAutomaticOnlyOne) {
  struct Case {
    bool manual;
    int released_by_one_set;
  };
  for (const Case& c : {Case{true, 3}, Case{false, 1}}) {
    SCOPED_TRACE(c.manual ? "manual" : "automatic");
    TEvent event(c.manual, false);
    std::atomic<int> signaled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (event.WaitFor() == wrSignaled) ++signaled;
      });
    ASSERT_TRUE(Eventually([&] { return event.GetWaiterCount() == 3; }));
    event.SetEvent();
    ASSERT_TRUE(Eventually([&] { return signaled.load() >= c.released_by_one_set; }));
    // The pause gives a wrongly released waiter time to show up, as the count may reach 1 while a
    // second thread is still on its way.
    SleepMs(20);
    EXPECT_EQ(signaled.load(), c.released_by_one_set);
    // Two sets of an automatic event before a waiter wakes may release just one thread, so the
    // loop goes by the count and not by a fixed number of sets.
    while (signaled.load() < 3) {  // let the rest through, one by one
      event.SetEvent();
      SleepMs(1);
    }
    for (std::thread& w : waiters) w.join();
  }
}

TEST(SyncObjsThreaded, DestroyingAnEventAbandonsItsWaiters) {
  auto* event = new TEvent(true, false);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event->WaitFor(); });
  // The waiter must be inside WaitFor before the delete, or it would call into a destroyed object.
  ASSERT_TRUE(Eventually([&] { return event->GetWaiterCount() == 1; }));
  delete event;  // returns once the waiter has left
  waiter.join();
  EXPECT_EQ(result.load(), wrAbandoned);
}

TEST(SyncObjsThreaded, CriticalSectionIsRecursiveWithTryEnter) {
  TCriticalSection section;
  auto other_thread_gets_it = [&] {
    bool got = false;
    // The attempt needs a thread of its own because recursion lets the holder in. It leaves at
    // once when it got in, so a probe does not change the state.
    std::thread t([&] {
      got = section.TryEnter();
      if (got) section.Leave();
    });
    t.join();
    return got;
  };
  section.Enter();
  EXPECT_TRUE(section.TryEnter()) << "the holder enters again";
  EXPECT_FALSE(other_thread_gets_it());
  section.Leave();
  EXPECT_FALSE(other_thread_gets_it()) << "still held once";
  section.Leave();
  EXPECT_TRUE(other_thread_gets_it());

  // Exclusion under contention.
  int counter = 0;
  // The counter is a plain int, so a gap in the exclusion can lose increments and end below 4 *
  // 1000.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        std::lock_guard<TCriticalSection> lock(section);
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}
