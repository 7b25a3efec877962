// A thread-safe five-minute history of one measured value: 60 slots of 5
// seconds, each with the count, sum and largest of its samples, and
// snapshots of it as lists of slot records. System services; the server
// socket records its connection count in one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/GenericList.h"
#include "core/Object.h"
#include "system/SyncObjs.h"

namespace sys {

// One slot: the samples' count, sum and largest value.
class TStatisticInfo : public core::TObject {
 public:
  QUILL_CLASS_NAME(TStatisticInfo)

  int64_t Sum = 0;
  uint32_t Max = 0;
  int32_t Count = 0;

  // Count, Sum and Max 0.
  void Clear();
  // One sample of Value.
  void Fill(uint32_t Value);
  // Adds one sample.
  void AddValue(uint32_t Value);
  void CopyFrom(const TStatisticInfo& Other);
  // A new object with the same three fields (the caller owns it).
  TStatisticInfo* Clone() const;
};

// A snapshot: slot records, oldest first, which the list owns and frees.
class TStatList : public core::TAutoCleanGenericList<TStatisticInfo> {
 public:
  QUILL_CLASS_NAME(TStatList)

 protected:
  ~TStatList() override = default;
};

// Several snapshots to combine (the list does not own them: ClearAndFree
// releases them).
using TStatListList = core::TGenericList<TStatList>;

// The ring of 60 slots. Slot numbers BaseSlot to BaseSlot + Count - 1 are in
// use; slot N lies at ring position (N - BaseSlot + Head) mod 60.
class TCyclicBuffer : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCyclicBuffer)
  static constexpr int32_t SlotCount = 60;

  // The slot record of slot number Slot, moving the ring forward as needed
  // (slots skipped on the way get one sample of FillValue; a new slot is
  // cleared when Reset); nullptr for a slot older than the history.
  TStatisticInfo* GetSlot(uint32_t Slot, bool Reset, uint32_t FillValue);
  // Moves the ring start forward by N slots and fills the freed positions
  // with one sample of FillValue; the ring then holds 60 slots.
  void Shift(uint32_t N, uint32_t FillValue);
  // Brings the ring up to Slot - 1, then appends a copy of every slot in
  // use to List, oldest first.
  void CopyTo(uint32_t Slot, TStatList& List, uint32_t FillValue);

  int32_t GetHead() const { return Head; }
  uint32_t GetCount() const { return Count; }
  uint32_t GetBaseSlot() const { return BaseSlot; }

 private:
  TStatisticInfo& At(uint32_t Position) { return Slots[(uint32_t(Head) + Position) % SlotCount]; }

  std::array<TStatisticInfo, SlotCount> Slots;
  int32_t Head = 0;
  uint32_t Count = 0;
  uint32_t BaseSlot = 0;
};

// The figures of a snapshot: the largest sample of each slot.
struct TRealtimeInfo {
  uint32_t Values[60];
  uint32_t SlotCount;
};
static_assert(sizeof(TRealtimeInfo) == 244, "TRealtimeInfo is 244 bytes");
using PRealtimeInfo = TRealtimeInfo*;

// The statistics of one value. Add and GetStatList may be called from any
// thread.
class TRealtimeStatistics : public core::TObject {
 public:
  QUILL_CLASS_NAME(TRealtimeStatistics)

  // The current slot number. The default is the monotonic clock's seconds
  // div 5, so changes of the wall clock (daylight saving, corrections)
  // neither drop nor misplace samples; tests give their own.
  using TSlotClock = std::function<uint32_t()>;

  TRealtimeStatistics();
  explicit TRealtimeStatistics(TSlotClock Clock);

  // Adds a sample to the current slot (dropped when the slot is older than
  // the history); Value becomes LastValue in every case. Allocates nothing.
  void Add(uint32_t Value);
  // A snapshot of at most 60 slots, oldest first, reaching up to at least
  // the slot before the current one (slots without samples repeat the last
  // value). The caller owns it.
  core::Ref<TStatList> GetStatList();
  // CombineStatLists over this object's snapshot alone.
  void GetRealtimeInfo(TRealtimeInfo& Info);
  // Aligns the lists at their newest slots: SlotCount is the longest list's
  // count (0 for none) and each figure the sum of the slot's Max over the
  // lists that reach it; the other figures are 0.
  static void CombineStatLists(const TStatListList& Lists, TRealtimeInfo& Info);

  uint32_t GetLastValue();
  // The slot number now.
  uint32_t CurrentSlot() const;
  // The default slot clock.
  static uint32_t MonotonicSlot();

 private:
  TCriticalSection Guard;
  TCyclicBuffer Buffer;
  uint32_t LastValue = 0;
  TSlotClock clock_;
};

}  // namespace sys
