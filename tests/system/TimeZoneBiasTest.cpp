#include <gtest/gtest.h>

#include <cmath>

#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"
#include "tests/system/ScopedTimeZone.h"

using namespace sys;
using quilltest::ScopedTimeZone;

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, 0));
}

// The offset and the bias of a zone at one instant (read as UTC).
struct ZoneCase {
  const char* Zone;
  TDateTime Instant;
  int32_t Offset;  // minutes east of UTC
};

TEST(TimeZoneBias, OffsetAndBiasFollowTheZoneAndTheSeason) {
  const ZoneCase cases[] = {
      {"Europe/Berlin", At(2026, 1, 15, 12), 60},
      {"Europe/Berlin", At(2026, 7, 1, 12), 120},  // summer time
      {"America/New_York", At(2026, 1, 15, 12), -300},
      {"America/New_York", At(2026, 7, 1, 12), -240},
      {"Asia/Kolkata", At(2026, 1, 15, 12), 330},
      {"America/St_Johns", At(2026, 1, 15, 12), -210},  // -3:30
      {"XXX-1:30", At(2026, 1, 15, 12), 90},            // POSIX form: UTC+1:30
      {"UTC", At(2026, 1, 15, 12), 0},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.Zone);
    ScopedTimeZone zone(c.Zone);
    EXPECT_EQ(GetLocalUTCOffset(c.Instant), c.Offset);
    EXPECT_EQ(TimeZoneBiasMinutes(c.Instant), -c.Offset);
    // Hours and minutes are each truncated toward zero before adding.
    const int32_t bias = -c.Offset;
    EXPECT_DOUBLE_EQ(TimeZoneBias(c.Instant), (bias / 60) / 24.0 + (bias % 60) / 1440.0);
  }
}

TEST(TimeZoneBias, FractionOfDaysForHalfHourZones) {
  ScopedTimeZone zone("XXX-1:30");
  EXPECT_DOUBLE_EQ(TimeZoneBias(At(2026, 1, 15)), -1.0 / 24 - 30.0 / 1440);
  ScopedTimeZone west("America/St_Johns");
  EXPECT_DOUBLE_EQ(TimeZoneBias(At(2026, 1, 15)), 3.0 / 24 + 30.0 / 1440);
}

TEST(TimeZoneBias, ZeroMeansNow) {
  // In a zone without daylight saving the bias of "now" is fixed.
  ScopedTimeZone zone("Asia/Tokyo");
  EXPECT_EQ(TimeZoneBiasMinutes(0), -540);
  EXPECT_DOUBLE_EQ(TimeZoneBias(0), -9.0 / 24);
}

TEST(TimeZoneBias, InstantIsReadAsUTC) {
  // Berlin switches to summer time at 01:00 UTC on 2026-03-29 and back at
  // 01:00 UTC on 2026-10-25: the offset changes exactly at those UTC instants.
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(GetLocalUTCOffset(At(2026, 3, 29, 0, 59, 59)), 60);
  EXPECT_EQ(GetLocalUTCOffset(At(2026, 3, 29, 1, 0, 0)), 120);
  EXPECT_EQ(GetLocalUTCOffset(At(2026, 10, 25, 0, 59, 59)), 120);
  EXPECT_EQ(GetLocalUTCOffset(At(2026, 10, 25, 1, 0, 0)), 60);
}

TEST(TimeZoneBias, LocalAndUTCConversions) {
  ScopedTimeZone zone("Europe/Berlin");
  TDateTime winter = At(2026, 1, 15, 12);
  LocalToUTCInPlace(winter);
  EXPECT_NEAR(winter, At(2026, 1, 15, 11), 1e-9);
  UTCToLocalInPlace(winter);
  EXPECT_NEAR(winter, At(2026, 1, 15, 12), 1e-9);

  TDateTime summer = At(2026, 7, 1, 10);
  UTCToLocalInPlace(summer);
  EXPECT_NEAR(summer, At(2026, 7, 1, 12), 1e-9);

  // No date stays no date.
  TDateTime none = 0;
  LocalToUTCInPlace(none);
  EXPECT_EQ(none, 0);
  UTCToLocalInPlace(none);
  EXPECT_EQ(none, 0);

  // A UTC value converts with the bias at its own instant, so the result is
  // exact on both sides of a change.
  TDateTime before = At(2026, 3, 29, 0, 59);
  TDateTime after = At(2026, 3, 29, 1, 1);
  UTCToLocalInPlace(before);
  UTCToLocalInPlace(after);
  EXPECT_NEAR(before, At(2026, 3, 29, 1, 59), 1e-9);
  EXPECT_NEAR(after, At(2026, 3, 29, 3, 1), 1e-9);

  // Before 1899-12-30 the time of day moves the right way too (Berlin's local
  // mean time was 53 minutes ahead of UTC).
  TDateTime old_local = At(1850, 1, 1, 12);
  LocalToUTCInPlace(old_local);
  EXPECT_NEAR(old_local, At(1850, 1, 1, 11, 7), 1e-9);
  UTCToLocalInPlace(old_local);
  EXPECT_NEAR(old_local, At(1850, 1, 1, 12), 1e-9);
}

TEST(TimeZoneBias, NeverFailsOnValuesOutsideTheCalendar) {
  ScopedTimeZone zone("America/New_York");
  // Far outside the years 1 to 9999 the nearest end of that range counts.
  EXPECT_EQ(GetLocalUTCOffset(1e12), GetLocalUTCOffset(At(9999, 12, 31, 23, 59, 59)));
  EXPECT_EQ(GetLocalUTCOffset(-1e12), GetLocalUTCOffset(At(1, 1, 1)));
  EXPECT_EQ(GetLocalUTCOffset(INFINITY), GetLocalUTCOffset(At(9999, 12, 31, 23, 59, 59)));
  // A NaN reads as Unix second 0 (1970-01-01, winter in New York).
  EXPECT_EQ(GetLocalUTCOffset(NAN), -300);
  TDateTime nan = NAN;
  LocalToUTCInPlace(nan);
  EXPECT_TRUE(std::isnan(nan));
}

}  // namespace
