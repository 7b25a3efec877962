#include "system/TimeZoneBias.h"

#include <time.h>

#include <algorithm>

#include "system/DateUtils.h"

namespace sys {

namespace {

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC as Unix seconds: the span
// of day-count date-times the library handles.
constexpr int64_t kFirstUnixSecond = -62135596800LL;
constexpr int64_t kLastUnixSecond = 253402300799LL;

// The C library's UTC offset in seconds at Unix second Seconds, 0 when it
// cannot break the time down.
long LocalOffsetSeconds(int64_t Seconds) {
  time_t t = static_cast<time_t>(std::clamp(Seconds, kFirstUnixSecond, kLastUnixSecond));
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

}  // namespace

int32_t GetLocalUTCOffset(TDateTime DT) {
  return static_cast<int32_t>(LocalOffsetSeconds(DateTimeToUnixRounded(DT)) / 60);
}

int32_t TimeZoneBiasMinutes(TDateTime DT) {
  if (DT == 0) return static_cast<int32_t>(-(LocalOffsetSeconds(time(nullptr)) / 60));
  return -GetLocalUTCOffset(DT);
}

TDateTime TimeZoneBias(TDateTime DT) {
  const int32_t bias = TimeZoneBiasMinutes(DT);
  return static_cast<TDateTime>(bias / 60) / 24 + static_cast<TDateTime>(bias % 60) / 1440;
}

void LocalToUTCInPlace(TDateTime& DT) {
  if (DT != 0) DT = ShiftDateTime(DT, TimeZoneBias(DT));
}

void UTCToLocalInPlace(TDateTime& DT) {
  if (DT != 0) DT = ShiftDateTime(DT, -TimeZoneBias(DT));
}

}  // namespace sys
