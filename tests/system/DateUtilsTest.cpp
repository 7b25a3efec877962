/*
 * Checks the conversions between day-count date-times and calendar parts, Unix seconds, file
 * dates, Julian days, texts and system-time records, and then the clock functions. EncodeDate is
 * pinned to literal day counts first, and the later tables build their expected values from it
 * through At(). Where a result depends on the local zone, a ScopedTimeZone is declared ahead of
 * the conversion and lives to the end of the enclosing block. The test that calls SetSystemClock
 * does so in a forked child, which reports to the parent through its exit status.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "system/DateUtils.h"
#include "tests/system/ScopedTimeZone.h"

using namespace sys;
using quilltest::ScopedTimeZone;

namespace {

// Joins the parts through ComposeDateTime and not by a plain sum, because below day 0 the fraction
// has to lead away from zero. 1899-12-29 06:00 is day -1 with fraction 0.25 and must become -1.25,
// where adding the two would give -0.75. An invalid part throws core::EConvertError.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, ms));
}

// One second in TDateTime's unit, the day. It serves for offsets below a second and as tolerance
// between clock readings.
constexpr double kSecond = 1.0 / 86400;

// ---------------------------------------------------------------------------
// Calendar arithmetic

TEST(DateUtilsCalendar, EncodeAndDecodeDates) {
  // The rows take day 0 and its successor, a leap day, and both ends of the supported years 1 to
  // 9999. DayOfWeek counts from Sunday as 0, so 1899-12-30, a Saturday, gives 6.
  struct Case {
    int Year, Month, Day;
    double DayCount;
    int DayOfWeek;
  } cases[] = {
      {1899, 12, 30, 0, 6},       {1899, 12, 31, 1, 0},    {1970, 1, 1, 25569, 4},
      {2000, 2, 29, 36585, 2},    {2026, 1, 5, 46027, 1},  {1, 1, 1, -693593, 1},
      {9999, 12, 31, 2958465, 5}, {1800, 3, 1, -36463, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DayCount);
    // Whole day counts are exact in a double, so no tolerance is needed. Encoding and decoding are
    // both held against the same literal, which catches an error that would cancel out in a mere
    // round trip.
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.DayCount);
    TDateTimeParts p = DecodeDateTime(c.DayCount);
    EXPECT_EQ(p.Year, c.Year);
    EXPECT_EQ(p.Month, c.Month);
    EXPECT_EQ(p.Day, c.Day);
    EXPECT_EQ(p.DayOfWeek, c.DayOfWeek);
  }
}

TEST(DateUtilsCalendar, InvalidDatesAndTimes) {
  TDateTime out = 123;
  EXPECT_FALSE(TryEncodeDate(2026, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));  // not a leap year
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  // Years run from 1 to 9999, and both neighbours of that range are refused.
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, out));
  EXPECT_FALSE(TryEncodeDate(2026, 13, 1, out));
  // 24, 60 and 1000 are the first values out of range for their fields. 24:00 is therefore not
  // accepted as the end of a day.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
  // The forms without Try report the same kind of bad input by throwing, here 31 April and second
  // 60.
  EXPECT_THROW(EncodeDate(2026, 4, 31), core::EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), core::EConvertError);
  TDateTimeParts p;
  EXPECT_FALSE(TryDecodeDateTime(NAN, p));
  EXPECT_FALSE(TryDecodeDateTime(INFINITY, p));
  // The last valid day is 2958465 (9999-12-31) and the first is -693593 (0001-01-01), so these two
  // lie one day outside on either side.
  EXPECT_FALSE(TryDecodeDateTime(2958466, p));
  EXPECT_FALSE(TryDecodeDateTime(-693594, p));
  EXPECT_THROW(DecodeDateTime(NAN), core::EConvertError);
}

TEST(DateUtilsCalendar, TimeOfDayRoundsToTheMillisecond) {
  // A time such as 10:20:03.250 is seldom an exact binary fraction of a day. The decoder has to
  // round to the nearest millisecond, since cutting off could yield 249.
  TDateTimeParts p = DecodeDateTime(At(2026, 1, 5, 10, 20, 3, 250));
  EXPECT_EQ(p.Hour, 10);
  EXPECT_EQ(p.Minute, 20);
  EXPECT_EQ(p.Second, 3);
  EXPECT_EQ(p.MilliSecond, 250);
  // Half a millisecond before midnight rounds up into the next day.
  p = DecodeDateTime(EncodeDate(2026, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay);
  // The time is 86399999.6 ms, which rounds to 86400000, a full day. The carry has to reach day,
  // month and year, and must not leave an hour of 24.
  EXPECT_EQ(p.Year, 2027);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.MilliSecond, 0);
}

TEST(DateUtilsCalendar, DatesBeforeTheEpochCountTheTimeForward) {
  // -1.25 is 1899-12-29 06:00: the whole part counts down, the fraction up.
  TDateTimeParts p = DecodeDateTime(-1.25);
  // Cutting toward zero gives day -1, 29 December, and the size of the fraction, 0.25, is 6 hours.
  // Rounding down to -2 would give 18:00 on 28 December instead.
  EXPECT_EQ(p.Year, 1899);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6), -1.25);
  // Just before midnight of 1899-12-30 rounds to 1899-12-31, not backwards.
  p = DecodeDateTime(-0.9999999999);
  // The whole part is 0 and the fraction rounds to 24 hours, so the carry goes up to day 1.
  // Carrying away from zero would land on day -1, 29 December.
  EXPECT_EQ(p.Day, 31);
  EXPECT_EQ(p.Hour, 0);
}

// Moving a date-time along the time line keeps day and time of day in step on
// both sides of 1899-12-30, where a plain addition would move the time of
// day of a negative day count backwards.
TEST(DateUtilsCalendar, ShiftDateTimeAcrossTheEpoch) {
  const double hour = 1.0 / 24;
  // Days is a signed distance in time, not a number to add. In the second row 12:00 on 1899-12-29
  // is -1.5, and two hours later is about -1.5833, so the value falls as time advances. A plain
  // sum gives about -1.4167, which reads as 10:00.
  struct Case {
    const char* Name;
    TDateTime From;
    double Days;
    TDateTime Want;
  } cases[] = {
      {"after the epoch", At(2020, 1, 2, 12), 2 * hour, At(2020, 1, 2, 14)},
      {"before it, forwards", At(1899, 12, 29, 12), 2 * hour, At(1899, 12, 29, 14)},
      {"before it, backwards", At(1899, 12, 29, 12), -2 * hour, At(1899, 12, 29, 10)},
      {"into the day before", At(1899, 12, 29, 1), -2 * hour, At(1899, 12, 28, 23)},
      {"across the epoch forwards", At(1899, 12, 29, 23), 2 * hour, At(1899, 12, 30, 1)},
      {"across the epoch backwards", At(1899, 12, 30, 1), -2 * hour, At(1899, 12, 29, 23)},
      {"whole days", At(1800, 6, 15, 6), -3.0, At(1800, 6, 12, 6)},
      {"nothing", At(1800, 6, 15, 6), 0, At(1800, 6, 15, 6)},
  };
  // 1e-9 days is about 0.09 ms: wide enough for rounding in the double, too narrow to hide an
  // error of one millisecond.
  for (const Case& c : cases) EXPECT_NEAR(ShiftDateTime(c.From, c.Days), c.Want, 1e-9) << c.Name;
  // NaN is handed through here, not thrown on as in DecodeDateTime.
  EXPECT_TRUE(std::isnan(ShiftDateTime(NAN, 1)));
}

// ---------------------------------------------------------------------------
// Unix seconds

TEST(DateUtilsUnix, DateTimeToUnixInUTC) {
  // The result is an unsigned 32-bit count of seconds. Values outside its range, the infinities
  // included, give the nearer end of it and raise no error.
  struct Case {
    TDateTime DT;
    uint32_t Expected;
  } cases[] = {
      {0, 0},
      {At(1970, 1, 1, 0, 0, 1), 1},
      {At(1970, 1, 2), 86400},
      {At(2038, 1, 19, 3, 14, 8), 2147483648u},  // past the signed range
      {At(2106, 2, 7, 6, 28, 15), 4294967295u},  // last representable second
      {At(2106, 2, 7, 6, 28, 16), 4294967295u},  // saturated
      {At(9999, 12, 31), 4294967295u},
      {At(1969, 12, 31, 23, 59, 59), 0},  // before 1970: 0, never a wrapped value
      {At(1, 1, 1), 0},
      {-INFINITY, 0},
      {INFINITY, 4294967295u},
      {At(2020, 1, 2, 12, 30, 45) + 0.4 * kSecond, 1577968245},  // rounded down
      {At(2020, 1, 2, 12, 30, 45) + 0.6 * kSecond, 1577968246},  // rounded up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DT);
    EXPECT_EQ(DateTimeToUnix(c.DT, true), c.Expected);
    // The Safe form takes its flag first and the date second. It has to agree with DateTimeToUnix
    // on these rows; the two part on NaN below, where one throws and the other gives 0.
    EXPECT_EQ(DateTimeToUnixSafe(true, c.DT), c.Expected);
  }
  // No zone is set for this local conversion because none matters: 1899 lies before 1970 under any
  // offset, so the result stays 0.
  EXPECT_EQ(DateTimeToUnix(0, false), 0u);
  EXPECT_THROW(DateTimeToUnix(NAN, true), core::EConvertError);
  EXPECT_EQ(DateTimeToUnixSafe(true, NAN), 0u);
}

TEST(DateUtilsUnix, LocalTimeGoesThroughTheBias) {
  // Berlin is one hour ahead of UTC in January and two in July. A bias taken from the current
  // date, or a fixed one, would fail one of the next two checks; it has to belong to the date
  // being converted.
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(DateTimeToUnix(At(2026, 1, 15, 13), false), DateTimeToUnix(At(2026, 1, 15, 12), true));
  EXPECT_EQ(DateTimeToUnix(At(2026, 7, 1, 14), false), DateTimeToUnix(At(2026, 7, 1, 12), true));
  EXPECT_NEAR(UnixToDateTime(DateTimeToUnix(At(2026, 7, 1, 12), true), false), At(2026, 7, 1, 14),
              1e-9);
  // 1970-01-01 01:00 local is Unix second 0: the boundary, not a wrap.
  EXPECT_EQ(DateTimeToUnix(At(1970, 1, 1, 0, 30), false), 0u);
}

TEST(DateUtilsUnix, UnixToDateTime) {
  // Second 0 gives day count 0 and not 25569, the count of 1970-01-01. This holds for local time
  // as well, so no offset is added to it.
  EXPECT_EQ(UnixToDateTime(0, true), 0);
  EXPECT_EQ(UnixToDateTime(0, false), 0);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400, true), At(1970, 1, 2));
  EXPECT_NEAR(UnixToDateTime(4294967295u, true), At(2106, 2, 7, 6, 28, 15), 1e-9);
  // The signed form reaches back before 1970, here by exactly one day.
  EXPECT_NEAR(UnixToDateTimeSigned(-86400, true), At(1969, 12, 31), 1e-12);
  // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int, so
  // the minus sign would apply to a wider type.
  EXPECT_NEAR(UnixToDateTimeSigned(-2147483647 - 1, true), At(1901, 12, 13, 20, 45, 52), 1e-9);
  EXPECT_EQ(UnixToDateTimeSigned(0, false), 0);
  ScopedTimeZone zone("America/New_York");
  // New York is five hours behind UTC at that date, so midnight of 31 December becomes 19:00 on
  // the 30th.
  EXPECT_NEAR(UnixToDateTimeSigned(-86400, false), At(1969, 12, 30, 19), 1e-9);
}

TEST(DateUtilsUnix, RoundedSecondsIn64Bits) {
  // Day count 0 is a special case: by arithmetic it would be -25569 * 86400 = -2209161600. Other
  // days before 1970 do come out negative, as two lines below.
  EXPECT_EQ(DateTimeToUnixRounded(0), 0);
  EXPECT_EQ(DateTimeToUnixRounded(At(1970, 1, 2)), 86400);
  EXPECT_EQ(DateTimeToUnixRounded(At(1969, 12, 31)), -86400);
  EXPECT_EQ(DateTimeToUnixRounded(At(2200, 1, 1)), 7258118400);
  EXPECT_EQ(DateTimeToUnixRounded(NAN), 0);
  // 1e300 days is far outside 64 bits, and C++ leaves the conversion of such a double to an
  // integer undefined. The result is expected at the limits of the type, which takes a range check
  // ahead of any cast.
  EXPECT_EQ(DateTimeToUnixRounded(1e300), INT64_MAX);
  EXPECT_EQ(DateTimeToUnixRounded(-1e300), INT64_MIN);
}

// ---------------------------------------------------------------------------
// File dates

TEST(DateUtilsFileDates, ConversionsKeepTheInstant) {
  // File dates go in as signed 64-bit seconds and come out as unsigned 32-bit ones. The last row
  // has to stop at the maximum; keeping just the low 32 bits of 5000000000 would give 705032704.
  struct Case {
    int64_t FileDate;
    uint32_t Unix;
  } cases[] = {
      {0, 0},
      {1, 1},
      {-1, 0},  // "missing" and every moment before 1970 give 0
      {-2147483648LL, 0},
      {2147483647, 2147483647u},
      {3000000000LL, 3000000000u},  // an unsigned device time after 2038
      {5000000000LL, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FileDate);
    EXPECT_EQ(FileDateToUnix(c.FileDate), c.Unix);
    EXPECT_EQ(FileDateToUnixRaw(c.FileDate), c.Unix);
  }
  // Values above 2147483647 must stay positive on the way. Passed through a signed 32-bit type,
  // 3000000000 would become -1294967296 and then read back as 0.
  EXPECT_EQ(UnixToFileDate(3000000000u), 3000000000u);
  EXPECT_EQ(FileDateToUnix(UnixToFileDate(4294967295u)), 4294967295u);
  // The signed variant keeps a negative value as it is.
  EXPECT_EQ(UnixToFileDateSigned(-5), -5);
}

TEST(DateUtilsFileDates, FileDateAsLocalDateTime) {
  ScopedTimeZone zone("Europe/Berlin");
  // File date 0 gives day count 0, not 01:00 on 1970-01-01 as the Berlin offset would make it.
  EXPECT_EQ(FileDateToDateTimeSafe(0), 0);
  EXPECT_NEAR(FileDateToDateTimeSafe(86400), At(1970, 1, 2, 1), 1e-9);
  // Second 3000000000 is 05:20 UTC, and the winter offset adds one hour.
  EXPECT_NEAR(FileDateToDateTimeSafe(3000000000LL), At(2065, 1, 24, 6, 20), 1e-9);
  // -1 ("missing") is the local time of Unix second -1.
  EXPECT_NEAR(FileDateToDateTimeSafe(-1), At(1970, 1, 1, 0, 59, 59), 1e-9);
}

// ---------------------------------------------------------------------------
// Julian days

TEST(DateUtilsJulian, DayNumbersBothWays) {
  // In these rows the Julian day is the day count plus 2415019: 1970-01-01 is 25569 + 2415019 =
  // 2440588. Dates before 1582-10-15 follow the Gregorian rules extended backwards, so 0001-01-01
  // is 1721426, where the Julian calendar would give 1721424.
  struct Case {
    int32_t JD;
    int Year, Month, Day;
  } cases[] = {
      {2451545, 2000, 1, 1},   {2299161, 1582, 10, 15}, {1721426, 1, 1, 1},
      {2415020, 1899, 12, 31}, {2440588, 1970, 1, 1},   {5373484, 9999, 12, 31},
      {2461100, 2026, 2, 28},  {2461125, 2026, 3, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.JD);
    EXPECT_EQ(JulianDayToDate(c.JD), EncodeDate(c.Year, c.Month, c.Day));
    EXPECT_EQ(DateToJulianDay(EncodeDate(c.Year, c.Month, c.Day)), static_cast<uint32_t>(c.JD));
  }
  // The time of day does not change the day number.
  EXPECT_EQ(DateToJulianDay(At(2000, 1, 1, 23, 59)), 2451545u);
  // 0 stands for no date in both directions. Day count 0 would be Julian day 2415019 by
  // arithmetic, yet it gives 0, and the numbers outside years 1 to 9999 give 0 too.
  EXPECT_EQ(JulianDayToDate(0), 0);
  EXPECT_EQ(DateToJulianDay(0), 0u);
  EXPECT_EQ(JulianDayToDate(5373485), 0);  // year 10000
  EXPECT_EQ(JulianDayToDate(1721425), 0);  // before year 1
  EXPECT_EQ(JulianDayToDate(-5), 0);
  EXPECT_EQ(DateToJulianDay(NAN), 0u);
}

// ---------------------------------------------------------------------------
// Texts

TEST(DateUtilsTexts, DateTimeToISO8601) {
  // The first argument says that the value is UTC, which is written as Z. Milliseconds appear when
  // they are not zero, padded to three digits, and midnight drops the time and the zone together.
  EXPECT_EQ(DateTimeToISO8601(true, At(2020, 1, 2, 12, 30, 45)), "2020-01-02T12:30:45Z");
  EXPECT_EQ(DateTimeToISO8601(true, At(2020, 1, 2, 12, 30, 45, 250)), "2020-01-02T12:30:45.250Z");
  EXPECT_EQ(DateTimeToISO8601(true, At(2020, 1, 2, 0, 0, 0, 7)), "2020-01-02T00:00:00.007Z");
  EXPECT_EQ(DateTimeToISO8601(true, At(2020, 1, 2)), "2020-01-02");
  EXPECT_EQ(DateTimeToISO8601(false, At(2020, 1, 2)), "2020-01-02");  // midnight: no zone
  // The year is padded to four digits, unlike in FormatDateText.
  EXPECT_EQ(DateTimeToISO8601(true, At(33, 3, 4, 5, 6, 7)), "0033-03-04T05:06:07Z");
  EXPECT_EQ(DateTimeToISO8601(true, NAN), "");
  // St. John's is 150 minutes behind UTC in July. The sign has to be split off before dividing
  // into hours and minutes: rounding -150 down to whole hours would give -3. The last row shows
  // that a local zone without offset is also written as Z.
  struct Case {
    const char* Zone;
    const char* Expected;
  } zones[] = {
      {"Europe/Berlin", "2020-07-02T12:30:45+02:00"},
      {"America/New_York", "2020-07-02T12:30:45-04:00"},
      {"America/St_Johns", "2020-07-02T12:30:45-02:30"},
      {"Asia/Kolkata", "2020-07-02T12:30:45+05:30"},
      {"UTC", "2020-07-02T12:30:45Z"},
  };
  for (const Case& c : zones) {
    // Declared inside the loop, so that the zone of one row is gone before the next row sets its
    // own.
    ScopedTimeZone zone(c.Zone);
    EXPECT_EQ(DateTimeToISO8601(false, At(2020, 7, 2, 12, 30, 45)), c.Expected) << c.Zone;
  }
}

TEST(DateUtilsTexts, ISO8601ToDateTimeInUTC) {
  // An offset tells how far the text is ahead of UTC, so it is subtracted: 12:30:45+02:00 is
  // 10:30:45 UTC, and 12:30:45-05:00 is 17:30:45. Fraction digits count by their place, so .5 is
  // 500 ms and not 5.
  struct Case {
    const char* Text;
    TDateTime Expected;
  } cases[] = {
      {"2020-01-02T12:30:45Z", At(2020, 1, 2, 12, 30, 45)},
      {"2020-01-02T12:30:45.250Z", At(2020, 1, 2, 12, 30, 45, 250)},
      {"2020-01-02T12:30:45.5Z", At(2020, 1, 2, 12, 30, 45, 500)},
      {"2020-01-02T12:30:45.12345Z", At(2020, 1, 2, 12, 30, 45, 123)},
      {"2020-01-02T12:30:45+02:00", At(2020, 1, 2, 10, 30, 45)},
      {"2020-01-02T12:30:45.250+02:00", At(2020, 1, 2, 10, 30, 45, 250)},
      {"2020-01-02T12:30:45-05:00", At(2020, 1, 2, 17, 30, 45)},
      {"2020-01-02T12:30:45+05:30", At(2020, 1, 2, 7, 0, 45)},
      {"2020-01-02T01:00:00+02", At(2020, 1, 1, 23)},  // zone minutes may be left out
      {"2020-01-02T12::Z", At(2020, 1, 2, 12)},        // empty items count 0
      {"2020-01-02", At(2020, 1, 2)},                  // a date alone is taken as it stands
      {" 2020-1-2 ", At(2020, 1, 2)},
      // Before 1899-12-30 the day count is negative while its fraction counts
      // forward from midnight: the zone still moves the time the right way,
      // within the day and across the epoch in both directions.
      {"1899-12-29T12:00:00Z", At(1899, 12, 29, 12)},
      {"1899-12-29T12:00:00+02:00", At(1899, 12, 29, 10)},
      {"1899-12-29T12:00:00-02:00", At(1899, 12, 29, 14)},
      {"1899-12-29T23:00:00-02:00", At(1899, 12, 30, 1)},
      {"1899-12-30T01:00:00+02:00", At(1899, 12, 29, 23)},
      {"1899-12-31T12:00:00+02:00", At(1899, 12, 31, 10)},
      {"1800-06-15T00:30:00+01:00", At(1800, 6, 14, 23, 30)},
      {"0001-01-01T12:00:00-05:00", At(1, 1, 1, 17)},
      // Errors give 0.
      {"", 0},
      {"2020-13-01", 0},
      {"2020-02-30T10:00:00Z", 0},
      {"2020-01-02-07", 0},
      {"abc", 0},
      {"2020-01-02T25:00:00Z", 0},
      {"2020-01-02T12:61:00Z", 0},
      {"2020-01-02Tab:00:00Z", 0},
      {"2020-01-02T12:30:45+xx:00", 0},
      {"2020-01-02T12:30:45+24:00", 0},
  };
  // Berlin is set although the results are wanted in UTC. A date alone, or a text with its own
  // zone, would be off by an hour or more if the local offset crept in.
  ScopedTimeZone zone("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Failure is reported as day count 0, so midnight of 1899-12-30 cannot be told from a text
    // that does not parse.
    EXPECT_NEAR(ISO8601ToDateTime(c.Text, true), c.Expected, 1e-9);
  }
  // Both ways: the written text reads back to the same value.
  for (TDateTime dt : {At(2020, 1, 2, 12, 30, 45), At(2020, 1, 2, 12, 30, 45, 250), At(2020, 1, 2)})
    EXPECT_NEAR(ISO8601ToDateTime(DateTimeToISO8601(true, dt), true), dt, 1e-9);
}

TEST(DateUtilsTexts, ISO8601ToDateTimeInLocalTime) {
  // The text decides how the input is read and the second argument decides the zone of the result,
  // so the two are tried in combination.
  ScopedTimeZone zone("Europe/Berlin");
  // Without a zone the text is local time.
  EXPECT_NEAR(ISO8601ToDateTime("2020-07-02T12:30:45", true), At(2020, 7, 2, 10, 30, 45), 1e-9);
  // Local in and local out: the two conversions must cancel and leave the value unchanged.
  EXPECT_NEAR(ISO8601ToDateTime("2020-07-02T12:30:45", false), At(2020, 7, 2, 12, 30, 45), 1e-9);
  // UTC and zoned texts come out in local time unless KeepUTC.
  EXPECT_NEAR(ISO8601ToDateTime("2020-07-02T10:30:45Z", false), At(2020, 7, 2, 12, 30, 45), 1e-9);
  // Two offsets apply in turn: 12:30:45-05:00 is 17:30:45 UTC, and Berlin's winter hour makes it
  // 18:30:45.
  EXPECT_NEAR(ISO8601ToDateTime("2020-01-02T12:30:45-05:00", false), At(2020, 1, 2, 18, 30, 45),
              1e-9);
  // Before 1899-12-30 too: Berlin's local mean time was 53 minutes ahead.
  EXPECT_NEAR(ISO8601ToDateTime("1850-01-01T12:00:00Z", false), At(1850, 1, 1, 12, 53), 1e-9);
  // Berlin's mean time was 53 minutes 28 seconds ahead. The expected values leave out the 28
  // seconds, so the offset counts in whole minutes in both directions.
  EXPECT_NEAR(ISO8601ToDateTime("1850-01-01T12:53:00", true), At(1850, 1, 1, 12), 1e-9);
  // The local text of a local value reads back to it.
  const TDateTime local = At(2020, 7, 2, 12, 30, 45);
  EXPECT_NEAR(ISO8601ToDateTime(DateTimeToISO8601(false, local), false), local, 1e-9);
}

TEST(DateUtilsTexts, ParseDateAndTimeText) {
  // What follows the day is ignored, with or without a separator: 202603051230 gives the date of
  // its first eight digits. A month or day may have one digit between separators, but an
  // incomplete or impossible date gives 0.
  struct DateCase {
    const char* Text;
    TDateTime Expected;
  } dates[] = {
      {"2026/03/05", At(2026, 3, 5)},
      {"2026/3/5 12:00", At(2026, 3, 5)},
      {"2026-03-05", At(2026, 3, 5)},
      {"20260305", At(2026, 3, 5)},
      {"2026-03-05 10:00", At(2026, 3, 5)},
      {"202603051230", At(2026, 3, 5)},
      {"2026/03", 0},
      {"0000-01-01", 0},
      {"2026-02-30", 0},
      {"2026/x/05", 0},
      {"abc", 0},
      {"", 0},
  };
  for (const DateCase& c : dates) EXPECT_EQ(ParseDateText(c.Text), c.Expected) << c.Text;

  // With AllowDays, hours past 23 turn into whole days: 49:30:00 is 2 days and 1:30. Without it
  // they are an error. Missing seconds count as 0, and an error gives 0, the same value as
  // midnight.
  struct TimeCase {
    const char* Text;
    bool AllowDays;
    TDateTime Expected;
  } times[] = {
      {"12:30:15", false, EncodeTime(12, 30, 15, 0)},
      {"123015", false, EncodeTime(12, 30, 15, 0)},
      {"12:30", false, EncodeTime(12, 30, 0, 0)},
      {"25:00:00", true, 1 + EncodeTime(1, 0, 0, 0)},
      {"49:30:00", true, 2 + EncodeTime(1, 30, 0, 0)},
      {"25:00:00", false, 0},
      {"12:60:00", false, 0},
      {"12:30:ab", false, 0},
      {"abc", false, 0},
  };
  for (const TimeCase& c : times)
    EXPECT_NEAR(ParseTimeText(c.Text, c.AllowDays), c.Expected, 1e-12) << c.Text;
}

TEST(DateUtilsTexts, FormatDateAndTimeText) {
  // The first argument makes day count 0 an empty text; without it, 0 is printed as the date it
  // stands for.
  EXPECT_EQ(FormatDateText(true, 0), "");
  EXPECT_EQ(FormatDateText(false, 0), "1899/12/30");
  EXPECT_EQ(FormatDateText(false, At(2026, 3, 5, 14, 7)), "2026/03/05");
  EXPECT_EQ(FormatDateText(true, At(33, 11, 9)), "33/11/09");
  EXPECT_EQ(FormatDateText(false, NAN), "");

  // The value is rounded to milliseconds first and the seconds are cut afterwards. 23:59:59.600
  // therefore stays 23:59:59, while 23:59:59.9996 becomes a full 24 hours. With days, hours go on
  // past 23: 400 days and one hour are 9601. A negative value is then a length of time: -1.5 is
  // -36 hours, not noon of 1899-12-29.
  struct Case {
    bool WithDays;
    TDateTime DT;
    const char* Expected;
  } cases[] = {
      {true, 1.5, "36:00:00"},
      {false, 1.5, "12:00:00"},
      {true, 0, "0:00:00"},
      {false, EncodeTime(7, 5, 9, 0), "7:05:09"},
      {false, EncodeTime(23, 59, 59, 600), "23:59:59"},  // seconds are not rounded
      {false, EncodeTime(23, 59, 59, 999) + 0.6 / MSecsPerDay, "0:00:00"},  // milliseconds are
      {true, EncodeTime(23, 59, 59, 999) + 0.6 / MSecsPerDay, "24:00:00"},
      {true, 400 + EncodeTime(1, 2, 3, 0), "9601:02:03"},
      {true, -1.5, "-36:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimeText(c.WithDays, c.DT), c.Expected) << c.DT;
  EXPECT_EQ(FormatTimeText(true, NAN), "");
}

// ---------------------------------------------------------------------------
// Clocks and system-time records

TEST(DateUtilsClock, SystemTimeRecords) {
  TSystemTime st;
  DateTimeToSystemTime(st, At(2026, 1, 5, 10, 20, 3, 250));
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDayOfWeek, 1);  // Monday
  EXPECT_EQ(st.wDay, 5);
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMinute, 20);
  EXPECT_EQ(st.wSecond, 3);
  EXPECT_EQ(st.wMilliseconds, 250);
  EXPECT_EQ(SystemTimeToDateTime(st), At(2026, 1, 5, 10, 20, 3, 250));

  // The record still holds the date from above, so this shows that old fields are wiped and not
  // left behind. NaN does not throw here.
  DateTimeToSystemTime(st, NAN);  // cleared, nothing filled
  EXPECT_EQ(st.wYear, 0);
  EXPECT_EQ(st.wDay, 0);

  TSystemTime bad;
  bad.wYear = 2026;
  bad.wMonth = 13;
  bad.wDay = 1;
  EXPECT_EQ(SystemTimeToDateTime(bad), 0);
  // The month is made valid so that the hour is what gets refused this time.
  bad.wMonth = 12;
  bad.wHour = 24;
  EXPECT_EQ(SystemTimeToDateTime(bad), 0);
}

TEST(DateUtilsClock, UTCAndLocalClocks) {
  // In a POSIX zone string the sign counts west of Greenwich, hence the minus for east. Such a
  // rule needs no zone database.
  ScopedTimeZone zone("XXX-2");  // two hours east of UTC, no daylight saving
  const time_t before = time(nullptr);
  const TDateTime utc = NowUTC();
  const TDateTime local = Now();
  const time_t after = time(nullptr);
  // time() cuts to whole seconds while the value under test is rounded, so the bracket gets one
  // second of slack at either end.
  EXPECT_GE(DateTimeToUnix(utc, true) + 1, static_cast<uint32_t>(before));
  EXPECT_LE(DateTimeToUnix(utc, true), static_cast<uint32_t>(after) + 1);
  // The two clocks were read one after the other, so their distance is two hours plus the time
  // between the calls.
  EXPECT_NEAR(local - utc, 2.0 / 24, 2 * kSecond);
  EXPECT_NEAR(TodayUTC() + TimeOfDayUTC(), NowUTC(), 2 * kSecond);
  EXPECT_EQ(TodayUTC(), std::trunc(TodayUTC()));

  TSystemTime sys_st, local_st;
  GetSystemTime(sys_st);
  EXPECT_TRUE(GetLocalTime(local_st));
  EXPECT_NEAR(SystemTimeToDateTime(local_st) - SystemTimeToDateTime(sys_st), 2.0 / 24, 2 * kSecond);
}

// Whether the calling process holds CAP_SYS_TIME in its effective or
// permitted set.
bool HoldsSysTime() {
  // Version 3 of the interface spreads the capabilities over two 32-bit words, hence the array.
  // Process id 0 means the caller.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Answering true on failure makes the child give up with 77 before it gets near the clock.
  if (syscall(SYS_capget, &header, data) != 0) return true;  // cannot tell: assume so
  const unsigned bit = 1u << (CAP_SYS_TIME % 32);
  // The permitted set counts as well, because a process may raise a permitted capability into its
  // effective set by itself.
  return (data[CAP_SYS_TIME / 32].effective & bit) || (data[CAP_SYS_TIME / 32].permitted & bit);
}

// SetSystemClock is only ever called where it must fail: in a child that has
// given up CAP_SYS_TIME (bounding set, then the user nobody) and verified
// that with capget. It passes the current time, so even a kernel that took it
// would not move the clock. The values it refuses itself are tried there too.
TEST(DateUtilsClock, SetSystemClockFailsWithoutThePrivilege) {
  // A capability dropped from the bounding set cannot be regained, so a child gives it up and the
  // other tests keep theirs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This call fails for an ordinary user. Its result is not looked at because HoldsSysTime
    // decides below.
    prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    if (getuid() == 0) {
      // The order matters: once setuid has left root, the process may no longer change its groups.
      // Leaving user 0 also clears the permitted and effective sets.
      setgroups(0, nullptr);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    }
    if (HoldsSysTime()) _exit(77);
    if (SetSystemClock(NAN) || SetSystemClock(At(1960, 1, 1))) _exit(3);
    // Cleared so that an EPERM seen below comes from this call and not from an earlier one.
    errno = 0;
    const bool set = SetSystemClock(Now());
    // _exit ends the child on the spot. A return would run the remaining tests a second time in
    // the child, and exit() would flush output buffers copied from the parent.
    _exit(set ? 1 : errno == EPERM ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this has to hold before the status is read as
  // one.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "could not drop CAP_SYS_TIME in a child";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the clock was set; 2: failed, but not with EPERM; 3: a bad value was accepted";
}

}  // namespace
