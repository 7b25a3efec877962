/*
 * Collects samples of one value in a ring of five-second slots that moves forward when a sample is
 * added or a snapshot taken, not by a timer. Add and GetStatList read the clock, take Guard and
 * let GetSlot bring the ring up to date, with LastValue filling skipped slots. Snapshots hold
 * cloned records, so CombineStatLists can work on them without the lock.
 */
#include "system/RealtimeStatisticsUnit.h"

#include <time.h>

#include <algorithm>
#include <mutex>

namespace sys {

// ---------------------------------------------------------------------------
// Slot records

void TStatisticInfo::Clear() {
  Count = 0;
  Sum = 0;
  Max = 0;
}

void TStatisticInfo::Fill(uint32_t Value) {
  Count = 1;
  Sum = Value;
  Max = Value;
}

void TStatisticInfo::AddValue(uint32_t Value) {
  ++Count;
  Sum += Value;
  Max = std::max(Max, Value);
}

void TStatisticInfo::CopyFrom(const TStatisticInfo& Other) {
  Count = Other.Count;
  Sum = Other.Sum;
  Max = Other.Max;
}

TStatisticInfo* TStatisticInfo::Clone() const {
  auto* copy = core::New<TStatisticInfo>();
  copy->CopyFrom(*this);
  return copy;
}

// ---------------------------------------------------------------------------
// The ring

TStatisticInfo* TCyclicBuffer::GetSlot(uint32_t Slot, bool Reset, uint32_t FillValue) {
  // The first call starts the history at Slot, cleared even without Reset.
  if (Count == 0) {
    Count = 1;
    BaseSlot = Slot;
    Head = 0;
    Slots[0].Clear();
    return &Slots[0];
  }
  if (Slot < BaseSlot) return nullptr;
  if (Slot < BaseSlot + Count) return &At(Slot - BaseSlot);
  const uint32_t offset = Slot - BaseSlot;
  if (offset < uint32_t(SlotCount)) {
    for (uint32_t position = Count; position <= offset; ++position) At(position).Fill(FillValue);
    Count = offset + 1;
  } else {
    // Moves just far enough that Slot becomes the last position: offset 62 shifts by 3 and Slot
    // ends at 59.
    Shift(offset - (SlotCount - 1), FillValue);
  }
  TStatisticInfo& info = At(Slot - BaseSlot);
  if (Reset) info.Clear();
  return &info;
}

void TCyclicBuffer::Shift(uint32_t N, uint32_t FillValue) {
  BaseSlot += N;
  // A jump past every slot in use leaves nothing to keep; otherwise the N oldest drop out by
  // moving Head, without copying records.
  if (Count < N) {
    Head = 0;
    Count = 0;
  } else {
    Head = int32_t((uint32_t(Head) + N) % SlotCount);
    Count -= N;
  }
  for (uint32_t position = Count; position < uint32_t(SlotCount); ++position)
    At(position).Fill(FillValue);
  Count = SlotCount;
}

void TCyclicBuffer::CopyTo(uint32_t Slot, TStatList& List, uint32_t FillValue) {
  // The slot numbered Slot itself is copied only if Add has already opened it.
  GetSlot(Slot - 1, false, FillValue);
  for (uint32_t position = 0; position < Count; ++position) List.Add(At(position).Clone());
}

// ---------------------------------------------------------------------------
// Statistics

TRealtimeStatistics::TRealtimeStatistics() : clock_(&TRealtimeStatistics::MonotonicSlot) {}

// Calling an empty function would throw, so it gives way to the default clock.
TRealtimeStatistics::TRealtimeStatistics(TSlotClock Clock)
    : clock_(Clock ? std::move(Clock) : TSlotClock(&TRealtimeStatistics::MonotonicSlot)) {}

uint32_t TRealtimeStatistics::MonotonicSlot() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) / 5);
}

uint32_t TRealtimeStatistics::CurrentSlot() const {
  return clock_();
}

void TRealtimeStatistics::Add(uint32_t Value) {
  const uint32_t slot = CurrentSlot();
  std::lock_guard guard(Guard);
  // LastValue is still the previous sample here: after 5 in slot 10, Add(8) in slot 13 gives slots
  // 11 and 12 a 5, and Reset clears slot 13 so that it holds 8 alone.
  if (TStatisticInfo* info = Buffer.GetSlot(slot, true, LastValue)) info->AddValue(Value);
  LastValue = Value;
}

core::Ref<TStatList> TRealtimeStatistics::GetStatList() {
  auto list = core::MakeRef<TStatList>();
  const uint32_t slot = CurrentSlot();
  std::lock_guard guard(Guard);
  Buffer.CopyTo(slot, *list, LastValue);
  return list;
}

uint32_t TRealtimeStatistics::GetLastValue() {
  std::lock_guard guard(Guard);
  return LastValue;
}

void TRealtimeStatistics::GetRealtimeInfo(TRealtimeInfo& Info) {
  auto lists = core::MakeRef<TStatListList>();
  // Detach hands the snapshot's reference to lists, and ClearAndFree below gives it back.
  lists->Add(GetStatList().Detach());
  CombineStatLists(*lists, Info);
  lists->ClearAndFree();
}

void TRealtimeStatistics::CombineStatLists(const TStatListList& Lists, TRealtimeInfo& Info) {
  Info.SlotCount = 0;
  for (int32_t i = 0; i < Lists.Count(); ++i)
    if (TStatList* list = Lists.GetItem(i))
      Info.SlotCount = std::max(Info.SlotCount, uint32_t(list->Count()));
  std::fill(std::begin(Info.Values), std::end(Info.Values), 0u);
  for (int32_t i = 0; i < Lists.Count(); ++i) {
    TStatList* list = Lists.GetItem(i);
    if (list == nullptr) continue;
    for (int32_t j = list->Count() - 1; j >= 0; --j) {
      // With SlotCount 60, a list of 10 puts its newest record at 59 and its oldest at 50.
      const uint32_t index = Info.SlotCount - uint32_t(list->Count()) + uint32_t(j);
      if (index < 60) Info.Values[index] += list->GetItem(j)->Max;
    }
  }
}

}  // namespace sys
