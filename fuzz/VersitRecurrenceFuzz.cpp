// A recurrence pattern and its engine from fuzzed versit recurrence fields
// and dates: intervals of 0, days past the calendar and near 9999-12-31
// included. Every occurrence lies between the start and the end, in order,
// never past 9999-12-31; the first occurrence not ended by a day has every
// earlier one ended and itself still running; the written recurrence reads
// back into the same pattern.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "versit/VersitRecurrenceUnit.h"

namespace {

using namespace versit;

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Reads fixed-size values from the input, zeros after its end.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
  template <class T>
  T Take() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  // A day: mostly near 2024, near 9999-12-31 or anywhere in 32 bits.
  int32_t TakeDay() {
    const uint8_t how = Take<uint8_t>();
    const int32_t raw = Take<int32_t>();
    switch (how % 4) {
      case 0:
        return 45000 + raw % 20000;
      case 1:
        return LastOccurrenceDay - (raw & 0xFFFF) + 16;
      case 2:
        return raw;
      default:
        return raw % 800;
    }
  }
  // A small count or anything, negative values included.
  int32_t TakeSmall() {
    const int32_t raw = Take<int32_t>();
    return Take<uint8_t>() % 4 == 0 ? raw : raw % 40;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void CheckEngine(TRecurrencePattern& P, TFuzzInput& In) {
  std::unique_ptr<TRecurrenceEngine> engine;
  try {
    engine = CreateRecurrenceEngine(&P);
  } catch (const EInvalidRecurrencePatternException&) {
    return;
  }
  const bool none = P.RecurrenceType() == rtNone;
  int32_t previous = 0;
  for (int32_t n = 0; n < 24; ++n) {
    const int32_t day = engine->GetNthOccurrenceDate(n);
    if (day == 0) continue;
    Check(day >= P.StartDate() || none);
    Check(day <= LastOccurrenceDay || none);
    Check(none || P.NoEndDate() || day <= P.EndDate());
    Check(previous == 0 || day > previous);
    previous = day;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t far = engine->GetNthOccurrenceDate(In.Take<int32_t>());
    Check(far == 0 || (far >= P.StartDate() && far <= LastOccurrenceDay) || none);
  }
  (void)engine->GetAfterEndDate();
  if (none) return;
  for (int i = 0; i < 6; ++i) {
    const int64_t near = int64_t(P.StartDate()) + int64_t(In.TakeSmall()) * 9;
    const int32_t d = i % 2 ? In.TakeDay()
                            : int32_t(std::clamp<int64_t>(near, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
    const int32_t index = engine->GetNextOccurrenceIndex(d);
    Check(index >= 0);
    if (index == std::numeric_limits<int32_t>::max()) continue;  // saturated
    const int64_t span = engine->DaySpan;
    const int32_t at = engine->GetNthOccurrenceDate(index);
    Check(at == 0 || at + span >= d);
    Check(engine->GetNextOccurrenceDate(d) == at);
    if (index > 0) {
      const int32_t before = engine->GetNthOccurrenceDate(index - 1);
      Check(before == 0 || before + span < d);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput in(Data, Size);
  auto rule = core::MakeRef<TvRecurrence>();
  rule->RecurrenceType = TRecurrenceType(in.Take<uint8_t>() % 7);
  rule->DayOfWeekMask = in.Take<int32_t>();
  rule->DayOfMonth = in.TakeSmall();
  rule->MonthOfYear = in.TakeSmall();
  rule->Instance = in.TakeSmall();
  rule->WeekInterval = in.TakeSmall();
  rule->MonthInterval = in.TakeSmall();
  rule->YearInterval = in.TakeSmall();
  rule->Occurrences = in.TakeSmall();
  const uint8_t until = in.Take<uint8_t>();
  rule->Until = until % 3 == 0   ? 0
                : until % 3 == 1 ? double(in.TakeDay()) + (until & 0x80 ? -0.5 : 0.25)
                                 : in.Take<double>();

  auto pattern = core::MakeRef<TRecurrencePattern>();
  try {
    pattern->LoadFromVersitRecurrence(*rule);
    // A loaded pattern writes back into a recurrence that loads the same.
    auto back = core::MakeRef<TvRecurrence>();
    pattern->SaveToVersitRecurrence(*back);
    auto again = core::MakeRef<TRecurrencePattern>(*back);
    Check(again->RecurrenceType() == pattern->RecurrenceType());
    Check(again->Interval() == pattern->Interval());
    Check(again->DayOfWeekMask() == pattern->DayOfWeekMask());
    Check(again->Count() == pattern->Count());
    Check(again->EndDate() == pattern->EndDate());
  } catch (const EInvalidRecurrencePatternException&) {
    // The fields stay as loaded: the engine must refuse what it cannot use.
  }
  // The setters store before they validate.
  try {
    pattern->SetStartDate(in.TakeDay());
    pattern->SetStartTime(double(in.Take<uint8_t>()) / 24);
    pattern->SetDuration(double(in.Take<int16_t>()) / 24);
  } catch (const EInvalidRecurrencePatternException&) {
  }
  CheckEngine(*pattern, in);

  // The same from plain values, with a week start of its own.
  try {
    auto plain = core::MakeRef<TRecurrencePattern>(
        TRecurrenceType(in.Take<uint8_t>() % 7), in.TakeDay(), 0, double(in.Take<uint8_t>()) / 96,
        in.TakeSmall(), double(in.Take<uint16_t>()) / 96, in.TakeSmall(), true,
        in.Take<TWeekDays>(), in.TakeSmall(), in.TakeSmall(), in.TakeSmall(),
        TWeekDay(in.Take<uint8_t>() % 7));
    CheckEngine(*plain, in);
  } catch (const EInvalidRecurrencePatternException&) {
  }
  return 0;
}
