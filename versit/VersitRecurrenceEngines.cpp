#include "versit/VersitRecurrenceEngines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace versit {

namespace {

// A count of days or occurrences as 32 bits, saturated.
int32_t IndexOf64(int64_t Index) {
  return int32_t(std::min<int64_t>(Index, std::numeric_limits<int32_t>::max()));
}

}  // namespace

TRecurrenceEngine::TRecurrenceEngine(TRecurrencePattern* APattern) : Pattern(APattern) {
  if (Pattern->RecurrenceType() != rtNone && Pattern->Interval() < 1)
    throw EInvalidRecurrencePatternException("Invalid interval value");
  const double span = std::trunc(Pattern->StartTime() + Pattern->Duration());
  // A span beyond the calendar (or not a number) reaches past every day.
  DaySpan = std::isnan(span) ? 0 : int32_t(std::clamp(span, 0.0, double(LastOccurrenceDay)));
}

TRecurrenceEngine::~TRecurrenceEngine() = default;

int32_t TRecurrenceEngine::GetNextOccurrenceDate(int32_t D) {
  return GetNthOccurrenceDate(GetNextOccurrenceIndex(D));
}

int32_t TRecurrenceEngine::GetAfterEndDate() {
  int64_t r = LastOccurrenceDay;
  if (!Pattern->NoEndDate()) r = int64_t(Pattern->EndDate()) + DaySpan + 1;
  if (Pattern->Count() > 0) {
    const int32_t last = GetNthOccurrenceDate(Pattern->Count() - 1);
    if (last != 0) r = std::min<int64_t>(r, int64_t(last) + DaySpan + 1);
  }
  return IndexOf64(r);
}

bool TRecurrenceEngine::OutsideCount(int32_t N) const {
  return N < 0 || (Pattern->Count() > 0 && N >= Pattern->Count());
}

int32_t TRecurrenceEngine::Accept(int64_t Day) const {
  if (Day > LastOccurrenceDay || Day < Pattern->StartDate()) return 0;
  if (!Pattern->NoEndDate() && Day > Pattern->EndDate()) return 0;
  return int32_t(Day);
}

int32_t TNoRecurrence::GetNextOccurrenceIndex(int32_t D) {
  return Pattern->StartDate() + Pattern->StartTime() + Pattern->Duration() > D ? 0 : 1;
}

int32_t TNoRecurrence::GetNthOccurrenceDate(int32_t N) {
  return N == 0 ? Pattern->StartDate() : 0;
}

int32_t TRecurrenceDaily::GetNextOccurrenceIndex(int32_t D) {
  const int64_t b = int64_t(D) - DaySpan - Pattern->StartDate();
  if (b <= 0) return 0;
  const int64_t interval = Pattern->Interval();
  return IndexOf64((b + interval - 1) / interval);
}

int32_t TRecurrenceDaily::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  return Accept(int64_t(Pattern->StartDate()) + int64_t(N) * Pattern->Interval());
}

}  // namespace versit
