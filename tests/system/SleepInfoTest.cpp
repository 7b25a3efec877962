#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "system/SleepInfo.h"

using namespace sys;

namespace {

using Clock = std::chrono::steady_clock;

// How long one Tick takes.
template <class TickCall>
Clock::duration TimeOf(TickCall tick) {
  const auto start = Clock::now();
  tick();
  return Clock::now() - start;
}

// A pause lasts at least SleepMs, which a loaded machine only lengthens. A
// tick that must not pause runs with a SleepMs of 20 s, so a wrong pause
// shows as a tick of seconds, which no load makes of a call of nanoseconds.
constexpr int32_t kPauseMs = 30;
constexpr int32_t kNoPauseMs = 20000;
constexpr auto kNoPauseLimit = std::chrono::seconds(5);

TEST(SleepInfo, PausesAfterEverySleepEveryTicks) {
  TSleepInfo info;
  EXPECT_EQ(info.GetSleepEvery(), 0);
  EXPECT_EQ(info.GetSleepMs(), 0);
  info.SetSleepEvery(3);
  const bool pauses[] = {false, false, true, false, false, true};
  const int32_t counters[] = {1, 2, 0, 1, 2, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    info.SetSleepMs(pauses[i] ? kPauseMs : kNoPauseMs);
    const Clock::duration took = TimeOf([&] { info.Tick(); });
    if (pauses[i])
      EXPECT_GE(took, std::chrono::milliseconds(kPauseMs));
    else
      EXPECT_LT(took, kNoPauseLimit);
    EXPECT_EQ(info.Counter, counters[i]);
  }
  info.Tick();
  info.ResetCounter();
  EXPECT_EQ(info.Counter, 0);
  int32_t own = 2;
  info.SetSleepMs(kPauseMs);
  EXPECT_GE(TimeOf([&] { info.Tick(own); }), std::chrono::milliseconds(kPauseMs));
  EXPECT_EQ(own, 0) << "the third tick of an outside counter";
  EXPECT_EQ(info.Counter, 0) << "the object's own counter is not touched";
}

TEST(SleepInfo, NeverPausesWithoutSleepEvery) {
  for (const int32_t every : {0, -1}) {
    SCOPED_TRACE(every);
    TSleepInfo info;
    info.SetSleepEvery(every);
    info.SetSleepMs(kNoPauseMs);
    int32_t outside = 7;
    EXPECT_LT(TimeOf([&] {
                for (int i = 0; i < 100; ++i) info.Tick();
                info.Tick(outside);
              }),
              kNoPauseLimit);
    EXPECT_EQ(info.Counter, 0) << "the counter is not touched";
    EXPECT_EQ(outside, 7);
  }
  // The shared record of walks that never pause leaves any counter alone.
  int32_t walk_counter = 3;
  for (int i = 0; i < 10; ++i) NilSleepInfo().Tick(walk_counter);
  EXPECT_EQ(walk_counter, 3);
}

TEST(SleepInfoThreaded, TheSharedNilInfoIsTickedFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) NilSleepInfo().Tick();
    });
  TSleepInfo tuned;
  std::thread tuner([&tuned] {
    for (int i = 0; i < 1000; ++i) tuned.SetSleepEvery(i % 2 == 0 ? 0 : 1000000);
  });
  int32_t counter = 0;
  for (int i = 0; i < 1000; ++i) tuned.Tick(counter);
  tuner.join();
  for (auto& th : threads) th.join();
  EXPECT_EQ(NilSleepInfo().Counter, 0);
}

}  // namespace
