// The five-minute history: slots filling, skipped slots repeating the last
// value, the ring sliding after a long pause, samples older than the history,
// snapshots combined, and the monotonic slot clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "system/RealtimeStatisticsUnit.h"

namespace {

using sys::TRealtimeInfo;
using sys::TRealtimeStatistics;
using sys::TStatList;

// Statistics on a slot clock the test moves.
struct SteppedStatistics {
  // Starts well above 0 so that a test can also step back without wrapping the unsigned value.
  uint32_t slot = 1000;
  // The clock reads slot through this, so the object must stay where it was created. slot is
  // declared first and therefore has its value before stats is built.
  TRealtimeStatistics stats{[this] { return slot; }};
};

struct Slot {
  int32_t count;
  int64_t sum;
  uint32_t max;
  bool operator==(const Slot&) const = default;
};

std::vector<Slot> Snapshot(TRealtimeStatistics& Stats) {
  std::vector<Slot> slots;
  // The Ref keeps the list alive while its items are copied into plain values.
  core::Ref<TStatList> list = Stats.GetStatList();
  for (int32_t i = 0; i < list->Count(); ++i)
    slots.push_back({list->GetItem(i)->Count, list->GetItem(i)->Sum, list->GetItem(i)->Max});
  return slots;
}

// googletest finds this by its name and argument type, and prints a slot readably when a
// comparison fails.
void PrintTo(const Slot& s, std::ostream* os) {
  *os << "{" << s.count << "," << s.sum << "," << s.max << "}";
}

TEST(RealtimeStatistics, SlotsFillAndSkippedSlotsRepeatTheLastValue) {
  SteppedStatistics s;
  s.stats.Add(5);
  EXPECT_EQ(Snapshot(s.stats), (std::vector<Slot>{{1, 5, 5}}));
  // At 1002, slot 1001 is filled with the last value as one sample. Slot 1002 is still running
  // without a sample and is not listed.
  s.slot += 2;  // two periods later: the slot before now is brought in
  EXPECT_EQ(Snapshot(s.stats), (std::vector<Slot>{{1, 5, 5}, {1, 5, 5}}));

  SteppedStatistics t;
  t.stats.Add(3);
  t.stats.Add(7);
  t.slot += 4;  // three slots without samples, then a new one
  t.stats.Add(1);
  // Slot 1000 holds 3 + 7 = 10 with maximum 7. Slots 1001 to 1003 repeat the last value, 7, and
  // not the sum, and 1004 holds the new sample.
  EXPECT_EQ(Snapshot(t.stats),
            (std::vector<Slot>{{2, 10, 7}, {1, 7, 7}, {1, 7, 7}, {1, 7, 7}, {1, 1, 1}}));
}

TEST(RealtimeStatistics, LongPauseSlidesTheRingToSixtySlotsOfTheLastValue) {
  SteppedStatistics s;
  for (uint32_t i = 0; i < 70; ++i) {  // more than a full ring of samples first
    s.stats.Add(i);
    ++s.slot;
  }
  EXPECT_EQ(Snapshot(s.stats).size(), 60u);
  EXPECT_EQ(Snapshot(s.stats).front(), (Slot{1, 10, 10}));  // slots 0..9 fell out
  s.slot += 120;                                            // ten minutes
  const std::vector<Slot> slots = Snapshot(s.stats);
  ASSERT_EQ(slots.size(), 60u);
  // 120 slots are twice the ring, so no real sample is left and each slot repeats the last value,
  // 69.
  for (const Slot& slot : slots) EXPECT_EQ(slot, (Slot{1, 69, 69}));
}

TEST(RealtimeStatistics, SampleOlderThanTheHistoryIsDroppedButBecomesLastValue) {
  SteppedStatistics s;
  s.stats.Add(4);
  s.slot -= 3;
  // Slot 997 lies before the first one at 1000, so the 9 gets no slot. It does fill slot 1001
  // later, as the last value.
  s.stats.Add(9);
  EXPECT_EQ(s.stats.GetLastValue(), 9u);
  s.slot += 5;  // two slots after the first sample
  EXPECT_EQ(Snapshot(s.stats), (std::vector<Slot>{{1, 4, 4}, {1, 9, 9}}));
}

TEST(RealtimeStatistics, CombineAlignsListsAtTheirNewestSlots) {
  SteppedStatistics full, short_one;
  for (uint32_t i = 0; i < 60; ++i) {
    full.stats.Add(i + 1);
    ++full.slot;
  }
  for (uint32_t i = 0; i < 10; ++i) {
    short_one.stats.Add(100 * (i + 1));
    ++short_one.slot;
  }
  auto lists = core::MakeRef<sys::TStatListList>();
  // Detach takes the list out of its Ref, so ClearAndFree below is what releases it.
  lists->Add(full.stats.GetStatList().Detach());
  lists->Add(short_one.stats.GetStatList().Detach());
  ASSERT_EQ(lists->GetItem(0)->Count(), 60);
  ASSERT_EQ(lists->GetItem(1)->Count(), 10);
  TRealtimeInfo info{};
  TRealtimeStatistics::CombineStatLists(*lists, info);
  lists->ClearAndFree();
  EXPECT_EQ(info.SlotCount, 60u);
  EXPECT_EQ(info.Values[0], 1u);
  EXPECT_EQ(info.Values[49], 50u);
  // The short list lines up with the end of the long one, although its clock stopped 50 slots
  // earlier. Index 50 gives 51 + 100 = 151 and index 59 gives 60 + 1000 = 1060.
  for (uint32_t j = 0; j < 10; ++j) EXPECT_EQ(info.Values[50 + j], 51 + j + 100 * (j + 1)) << j;

  TRealtimeInfo none{};
  // An old value, to show that combining no lists clears the result too.
  none.Values[3] = 7;
  TRealtimeStatistics::CombineStatLists(*core::MakeRef<sys::TStatListList>(), none);
  EXPECT_EQ(none.SlotCount, 0u);
  EXPECT_EQ(none.Values[3], 0u);

  SteppedStatistics one;
  one.stats.Add(6);
  TRealtimeInfo mine{};
  one.stats.GetRealtimeInfo(mine);
  EXPECT_EQ(mine.SlotCount, 1u);
  EXPECT_EQ(mine.Values[0], 6u);
}

TEST(RealtimeStatistics, DefaultClockIsMonotonicFiveSecondPeriods) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint32_t expected = uint32_t(now.tv_sec / 5);
  const uint32_t slot = TRealtimeStatistics().CurrentSlot();
  EXPECT_GE(slot, expected);
  // A new period may begin between the two readings of the clock, for example 14 / 5 = 2 and then
  // 15 / 5 = 3.
  EXPECT_LE(slot, expected + 1);
}

TEST(RealtimeStatisticsThreaded, AddersAndReadersShareTheRing) {
  // Atomic, because the adding threads move the clock while others read it through the callback.
  std::atomic<uint32_t> slot{1};
  TRealtimeStatistics stats([&] { return slot.load(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        stats.Add(uint32_t(t) * 10000 + i);
        // Each thread moves the clock 20 times, so four threads make 80 steps, enough to fill the
        // 60 slots checked at the end.
        if (i % 100 == 0) slot.fetch_add(1);
        if (i % 250 == 0) {
          EXPECT_LE(stats.GetStatList()->Count(), 60);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  int64_t samples = 0;
  for (const Slot& s : Snapshot(stats)) samples += s.count;
  // Samples in slots that fell out are gone, so the exact number depends on how the threads ran.
  EXPECT_GT(samples, 0);
  EXPECT_EQ(Snapshot(stats).size(), 60u);
}

}  // namespace
