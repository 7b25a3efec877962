#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "system/SleepInfo.h"

using namespace sys;

namespace {

TEST(SleepInfo, PausesAfterEverySleepEveryTicks) {
  TSleepInfo info;
  EXPECT_EQ(info.GetSleepEvery(), 0);
  EXPECT_EQ(info.GetSleepMs(), 0);
  info.SetSleepEvery(3);
  info.SetSleepMs(30);
  using Clock = std::chrono::steady_clock;
  std::vector<bool> paused;
  for (int i = 0; i < 6; ++i) {
    const auto start = Clock::now();
    info.Tick();
    paused.push_back(Clock::now() - start >= std::chrono::milliseconds(25));
  }
  EXPECT_EQ(paused, (std::vector<bool>{false, false, true, false, false, true}));
  EXPECT_EQ(info.Counter, 0);
  info.Tick();
  EXPECT_EQ(info.Counter, 1);
  info.ResetCounter();
  EXPECT_EQ(info.Counter, 0);
  int32_t own = 2;
  info.Tick(own);
  EXPECT_EQ(own, 0) << "the third tick of an outside counter";
}

TEST(SleepInfo, NeverPausesWithoutSleepEvery) {
  TSleepInfo info;
  info.SetSleepMs(1000);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) info.Tick();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_STREQ(std::string(NilSleepInfo().ClassName()).c_str(), "TNilSleepInfo");
  EXPECT_EQ(&NilSleepInfo(), &NilSleepInfo());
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
