// Mail dates and the local time-zone bias of the MIME unit. Every test that
// depends on the local zone sets TZ itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "core/StringUnit.h"
#include "mail/MimeUnit.h"
#include "system/DateUtils.h"
#include "tests/support/TempDir.h"
#include "tests/system/ScopedTimeZone.h"

namespace {

using core::TDateTime;
using quilltest::ScopedTimeZone;

// A date-time as "yyyy-mm-dd hh:nn:ss", "0" for 0.
std::string Text(TDateTime DT) {
  // 0 is also what the parser returns for a date it cannot read, so a wanted "0" in the tables
  // below means failure.
  if (DT == 0) return "0";
  return core::FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", DT);
}

// Days and the fraction of a day are simply added. That holds for the callers here, whose dates
// all lie after 1899-12-30, the zero of TDateTime.
TDateTime At(int Y, int M, int D, int h, int m, int s) {
  return sys::EncodeDate(Y, M, D) + sys::EncodeTime(h, m, s, 0);
}

// The bias is what must be added to local time to get UTC, so zones east of Greenwich are
// negative: Berlin in winter has -60, and 12:00 local becomes 11:00 UTC. LocalZoneText has the
// opposite sign. The blocks make sure that one zone object is destroyed before the next is
// created.
TEST(MimeTimeZoneBias, FollowsTheLocalZone) {
  {
    ScopedTimeZone zone("Europe/Berlin");
    const TDateTime winter_noon = At(2026, 1, 15, 12, 0, 0);
    EXPECT_EQ(mail::TimeZoneBiasMinutes(winter_noon), -60);
    // TimeZoneBias gives the same value in days, so -60 minutes is -1/24.
    EXPECT_DOUBLE_EQ(mail::TimeZoneBias(winter_noon), -1.0 / 24);
    EXPECT_EQ(Text(mail::LocalToUTC(winter_noon)), "2026-01-15 11:00:00");
    EXPECT_EQ(Text(mail::UTCToLocal(At(2026, 1, 15, 11, 0, 0))), "2026-01-15 12:00:00");
    // The bias at the date, whatever the season now.
    EXPECT_EQ(mail::TimeZoneBiasMinutes(At(2026, 7, 15, 12, 0, 0)), -120);
    EXPECT_EQ(Text(mail::UTCToLocal(At(2026, 7, 15, 10, 0, 0))), "2026-07-15 12:00:00");
    // 0 stands for "no date" and passes through unchanged, although the zone set here has a bias.
    EXPECT_EQ(mail::LocalToUTC(0), 0);
    EXPECT_EQ(mail::UTCToLocal(0), 0);
  }
  {
    // In a POSIX TZ string the offset is positive to the west, so -1:30 means an hour and a half
    // ahead of UTC. The zone has no daylight rule, which makes the answer for date 0 independent
    // of the season.
    ScopedTimeZone zone("<+0130>-1:30");
    EXPECT_EQ(mail::TimeZoneBiasMinutes(0), -90);
    EXPECT_DOUBLE_EQ(mail::TimeZoneBias(0), -1.0 / 24 - 30.0 / 1440);
    EXPECT_EQ(mail::LocalZoneText(), "+0130");
  }
  {
    ScopedTimeZone zone("America/St_Johns");
    EXPECT_EQ(mail::TimeZoneBiasMinutes(At(2026, 1, 15, 12, 0, 0)), 210);
    // LocalZoneText takes no date, and this zone changes its offset with the season, so just the
    // length is checked: a sign and four digits.
    EXPECT_EQ(mail::LocalZoneText().size(), 5u);
  }
}

TEST(MimeTimeZoneBias, CurrentUTC) {
  const TDateTime seconds = mail::NowUTCSeconds();
  const double ms = seconds * 86400000.0;
  // Rounding to whole milliseconds must come before fmod. A double slightly below a full second
  // would otherwise leave a remainder near 1000 instead of 0.
  EXPECT_NEAR(std::fmod(std::round(ms), 1000.0), 0.0, 0.5);
  // The two calls read the clock at different moments and one drops the fraction, hence the
  // tolerance of two seconds.
  EXPECT_NEAR(seconds, mail::NowUTC(), 2.0 / 86400);
}

// Names must be exactly three letters, in any case; "Dece" and "Sunday" are unknown and return the
// second argument. Weekdays count from Sunday as 0, so their fallback here is -1, which no day
// uses.
TEST(MimeDateNames, MonthsDaysAndWeekdays) {
  struct NameCase {
    std::string Name;
    int32_t Want;
  };
  for (const NameCase& c :
       {NameCase{"Jan", 1}, {"DEC", 12}, {"sep", 9}, {"Dece", 0}, {"", 0}, {"Ja", 0}, {"Janu", 0}})
    EXPECT_EQ(mail::MonthNameToNumber(c.Name, 0), c.Want) << c.Name;
  EXPECT_EQ(mail::MonthNameToNumber("xyz", 7), 7);
  for (const NameCase& c : {NameCase{"sun", 0}, {"Sat", 6}, {"WED", 3}, {"Sunday", -1}, {"", -1}})
    EXPECT_EQ(mail::DayNameToNumber(c.Name, -1), c.Want) << c.Name;

  // When the month has no fifth such weekday, 5 means the last one: the Sundays of April 2026 are
  // 5, 12, 19 and 26, giving 26. A count of 0 gives the last one too. A month, weekday or year out
  // of range returns 0, which is no day of a month.
  struct WeekdayCase {
    int32_t Year, Month, DayOfWeek, N;
    uint16_t Want;
  } cases[] = {
      {2026, 3, 0, 5, 29}, {2026, 3, 0, 2, 8},  {2026, 4, 0, 5, 26}, {2026, 4, 0, 0, 26},
      {2026, 3, 0, 1, 1},  {2024, 2, 4, 5, 29}, {2023, 2, 2, 5, 28}, {1970, 10, 0, 5, 25},
      {2026, 13, 0, 1, 0}, {2026, 0, 0, 1, 0},  {2026, 3, 7, 1, 0},  {2026, 3, -1, 1, 0},
      {0, 3, 0, 1, 0},
  };
  for (const WeekdayCase& c : cases)
    EXPECT_EQ(mail::NthWeekdayOfMonth(c.Year, c.Month, c.DayOfWeek, c.N), c.Want)
        << c.Year << "-" << c.Month << " dow " << c.DayOfWeek << " #" << c.N;
}

TEST(MimeRFC822Format, ZoneOffsetsAndDates) {
  // Here minutes are positive to the east, the reverse of the bias. Hours and minutes are split
  // from the absolute value, so -270 is 4 hours 30 and prints as -0430, and 845 prints as +1405.
  for (const auto& [minutes, want] : {std::pair{60, "+0100"},
                                      {-270, "-0430"},
                                      {0, "+0000"},
                                      {330, "+0530"},
                                      {-600, "-1000"},
                                      {845, "+1405"}})
    EXPECT_EQ(mail::FormatZoneOffset(minutes), want) << minutes;

  // The weekday is the third field, before the day of the month: this is weekday 1, day 5.
  sys::TSystemTime st{2026, 1, 1, 5, 10, 20, 3, 0};  // Monday
  EXPECT_EQ(mail::FormatRFC822Date(st, false, "+0100"), "Mon, 05 Jan 2026 10:20:03 +0100");
  // The second argument leaves the zone off, whatever zone text is passed.
  EXPECT_EQ(mail::FormatRFC822Date(st, true, "+0100"), "Mon, 05 Jan 2026 10:20:03");
  EXPECT_EQ(mail::FormatRFC822Date(st, true, "+0100 (CET)"), "Mon, 05 Jan 2026 10:20:03");
  // A weekday out of range is taken from the date; a month out of range
  // gives nothing.
  st.wDayOfWeek = 9;
  EXPECT_EQ(mail::FormatRFC822Date(st, false, "GMT"), "Mon, 05 Jan 2026 10:20:03 GMT");
  st.wDayOfWeek = 1;
  st.wMonth = 13;
  EXPECT_EQ(mail::FormatRFC822Date(st, false, "GMT"), "");
  st.wMonth = 0;
  EXPECT_EQ(mail::FormatRFC822Date(st, false, "GMT"), "");
  // Weekday 9 has to be replaced from the date, but there is no 31 February to take it from, so
  // the result is empty.
  sys::TSystemTime bad{2026, 2, 9, 31, 0, 0, 0, 0};
  EXPECT_EQ(mail::FormatRFC822Date(bad, false, "GMT"), "");

  // A given zone text is appended as it stands; the time is not converted to it.
  EXPECT_EQ(mail::FormatDateTimeRFC822(At(1999, 12, 31, 23, 59, 59), false, "-0800"),
            "Fri, 31 Dec 1999 23:59:59 -0800");
  EXPECT_EQ(mail::FormatDateTimeRFC822(At(2026, 3, 9, 7, 5, 0), true, ""),
            "Mon, 09 Mar 2026 07:05:00");
}

TEST(MimeRFC822Format, LocalZoneOfTheDate) {
  ScopedTimeZone zone("Europe/Berlin");
  // An empty zone text asks for the local offset, taken at the date being formatted and not at the
  // current one. That is why July and January differ within one run.
  EXPECT_EQ(mail::FormatDateTimeRFC822(At(2026, 7, 1, 12, 0, 0), false, ""),
            "Wed, 01 Jul 2026 12:00:00 +0200");
  EXPECT_EQ(mail::FormatDateTimeRFC822(At(2026, 1, 1, 12, 0, 0), false, ""),
            "Thu, 01 Jan 2026 12:00:00 +0100");

  const std::string gmt = mail::FormatNowRFC822(true, true);
  EXPECT_TRUE(gmt.ends_with(" GMT")) << gmt;
  // The text has whole seconds and the clock moves on between the two calls, so the comparison
  // allows five seconds.
  EXPECT_NEAR(mail::ParseRFC822Date(gmt, true, false), mail::NowUTC(), 5.0 / 86400) << gmt;
  const std::string local = mail::FormatNowRFC822(false, false);
  // The local text has to carry its offset, or reading it back as UTC would be off by an hour or
  // two in this zone.
  EXPECT_NEAR(mail::ParseRFC822Date(local, true, false), mail::NowUTC(), 5.0 / 86400) << local;
  const std::string no_zone = mail::FormatNowRFC822(true, false);
  // Without a zone the text has a fixed length: 16 characters up to the year, a blank and 8 for
  // the time.
  EXPECT_EQ(no_zone.size(), 25u) << no_zone;
}

// No zone is set here because nothing is converted to local time. A weekday is skipped when a
// comma follows it; "Mon 5 Jan" without one is unreadable. Comments may nest, unlike in
// StripAddressComments. The year goes by its number of digits, not its value: "49" is 2049, "049"
// is 1949, and "126" is 1900 + 126.
TEST(MimeRFC822Parse, Table) {
  struct Case {
    std::string Text;
    // With ToUTC the written offset is subtracted, so 10:20:30 +0130 becomes 08:50:30. Without it
    // the time stays as written, but the zone is still reported.
    bool ToUTC;
    std::string Want;
    // Minutes east of UTC. A missing zone, an unknown name such as CET and the single letter A
    // count as 0, so the time is then taken as UTC.
    int32_t WantZone;
  } cases[] = {
      {"Mon, 05 Jan 2026 10:20:30 +0130", true, "2026-01-05 08:50:30", 90},
      {"Mon, 05 Jan 2026 10:20:30 +0130", false, "2026-01-05 10:20:30", 90},
      {"5 Jan 2026 10:20:30 -0130", true, "2026-01-05 11:50:30", -90},
      // Only whitespace after the comma is skipped.
      {"Mon,15 Jan 2026 10:00:00 +0000", false, "2026-01-15 10:00:00", 0},
      // Runs of blanks, TABs, folding and comments.
      {"Mon,  05\tJan  2026   10:20:30  +0100", true, "2026-01-05 09:20:30", 60},
      {"Fri, 21 Nov 1997 09:55:06 -0800 (PST)", true, "1997-11-21 17:55:06", -480},
      {"Thu,\r\n     13\r\n       Feb\r\n         1969\r\n     23:32\r\n"
       "              -0330 (Newfoundland Time)",
       true, "1969-02-14 03:02:00", -210},
      {"(comment) 1 (x) Jan (y (nested)) 2026 (z) 12:00 (w) +0200", true, "2026-01-01 10:00:00",
       120},
      // The examples of RFC 5322.
      {"Fri, 21 Nov 1997 09:55:06 -0600", true, "1997-11-21 15:55:06", -360},
      {"Tue, 1 Jul 2003 10:52:37 +0200", true, "2003-07-01 08:52:37", 120},
      {"Thu, 13 Feb 1969 23:32:54 -0330", true, "1969-02-14 03:02:54", -210},
      {"21 Nov 97 09:55:06 GMT", true, "1997-11-21 09:55:06", 0},
      // Years: two digits widened, three get 1900, four as written.
      {"1 Jan 26 00:00:00 +0000", false, "2026-01-01 00:00:00", 0},
      {"1 Jan 49 00:00:00 +0000", false, "2049-01-01 00:00:00", 0},
      {"1 Jan 50 00:00:00 +0000", false, "1950-01-01 00:00:00", 0},
      {"1 Jan 99 00:00:00 +0000", false, "1999-01-01 00:00:00", 0},
      {"1 Jan 049 00:00:00 +0000", false, "1949-01-01 00:00:00", 0},
      {"1 Jan 126 00:00:00 +0000", false, "2026-01-01 00:00:00", 0},
      {"1 Jan 0026 00:00:00 +0000", false, "0026-01-01 00:00:00", 0},
      // Zone names.
      {"5 Jan 2026 10:00:00 EST", true, "2026-01-05 15:00:00", -300},
      {"5 Jan 2026 10:00:00 EDT", true, "2026-01-05 14:00:00", -240},
      {"5 Jan 2026 10:00:00 CST", true, "2026-01-05 16:00:00", -360},
      {"5 Jan 2026 10:00:00 CDT", true, "2026-01-05 15:00:00", -300},
      {"5 Jan 2026 10:00:00 MST", true, "2026-01-05 17:00:00", -420},
      {"5 Jan 2026 10:00:00 MDT", true, "2026-01-05 16:00:00", -360},
      {"5 Jan 2026 10:00:00 pst", true, "2026-01-05 18:00:00", -480},
      {"5 Jan 2026 10:00:00 PDT", true, "2026-01-05 17:00:00", -420},
      {"5 Jan 2026 10:00:00 UT", true, "2026-01-05 10:00:00", 0},
      {"5 Jan 2026 10:00:00 Z", true, "2026-01-05 10:00:00", 0},
      {"5 Jan 2026 10:00:00 A", true, "2026-01-05 10:00:00", 0},
      {"5 Jan 2026 10:00:00 CET", true, "2026-01-05 10:00:00", 0},
      {"5 Jan 2026 10:00:00", true, "2026-01-05 10:00:00", 0},
      {"5 Jan 2026", true, "2026-01-05 00:00:00", 0},
      // A leap second reads as 59 and the zone still applies.
      {"5 Jan 2026 23:59:60 +0100", true, "2026-01-05 22:59:59", 60},
      // An unknown month name means January.
      {"5 Foo 2026 10:00:00 +0000", false, "2026-01-05 10:00:00", 0},
      // Before 1899-12-30 the zone moves the time the right way too.
      {"1 Jan 1850 01:00:00 +0200", true, "1849-12-31 23:00:00", 120},
      // Unreadable.
      {"31 Feb 2026 10:00:00 +0000", true, "0", 0},
      // A year that is not decimal digits is unreadable; it is not year 0
      // widened by its length into a plausible date.
      {"1 Jan xx", true, "0", 0},
      {"7 Jan -1 14:03", true, "0", 0},
      {"1 Jan abc", true, "0", 0},
      {"Mon, 05 Jan 2O 10:20:30 +0100", true, "0", 0},  // letter O
      {"1 Jan +26 10:00:00 +0000", true, "0", 0},
      {"5 Jan 2026 25:00:00 +0000", true, "0", 0},
      {"5 Jan 2026 10:60:00 +0000", true, "0", 0},
      {"5 Jan 2026 10:00:61 +0000", true, "0", 0},
      {"0 Jan 2026 10:00:00 +0000", true, "0", 0},
      {"Mon 5 Jan 2026 10:00:00 +0000", true, "0", 0},
      {"garbage", true, "0", 0},
      {"", true, "0", 0},
  };
  for (const Case& c : cases) {
    // The odd start value shows that the parser really stores a zone, even when that zone is 0.
    int32_t zone = 12345;
    EXPECT_EQ(Text(mail::ParseRFC822Date(c.Text, c.ToUTC, false, &zone)), c.Want) << c.Text;
    // For unreadable texts the table makes no claim about the zone, so it is not compared.
    if (c.Want != "0") {
      EXPECT_EQ(zone, c.WantZone) << c.Text;
    }
  }
  // The zone pointer may be null when the caller does not need it.
  EXPECT_NE(mail::ParseRFC822Date("5 Jan 2026 10:00:00 +0000", true, false, nullptr), 0);
}

TEST(MimeRFC822Parse, ToLocalUsesTheBiasAtTheDate) {
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(Text(mail::ParseRFC822Date("Wed, 01 Jul 2026 10:00:00 +0000", true, true)),
            "2026-07-01 12:00:00");
  EXPECT_EQ(Text(mail::ParseRFC822Date("Thu, 01 Jan 2026 10:00:00 +0000", true, true)),
            "2026-01-01 11:00:00");
  // Both steps show here: 10:00 -0700 is 17:00 UTC, and Berlin in July is two hours ahead, giving
  // 19:00.
  EXPECT_EQ(Text(mail::ParseRFC822Date("Wed, 01 Jul 2026 10:00:00 -0700", true, true)),
            "2026-07-01 19:00:00");
  // A formatted local date reads back as the same local date.
  const TDateTime summer = At(2026, 8, 2, 21, 30, 5);
  // The formatter writes +0200 for this date; parsing goes to UTC, 19:30:05, and back by the same
  // bias.
  EXPECT_EQ(Text(mail::ParseRFC822Date(mail::FormatDateTimeRFC822(summer, false, ""), true, true)),
            Text(summer));
}

// File dates are unsigned 32-bit seconds since 1970 in UTC, and 0 means there is none. 4294967295
// is the last value that fits; one second later gives 0, as do the epoch itself, earlier times and
// unreadable text.
TEST(MimeRFC822Parse, FileDates) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    std::string Text;
    uint32_t Want;
  } cases[] = {
      {"Wed, 01 Jul 2026 10:00:00 +0000", 1782900000u},
      {"Mon, 05 Jan 2026 10:20:30 +0100", 1767604830u},
      {"Sun, 07 Feb 2106 06:28:15 +0000", 4294967295u},
      {"Sun, 07 Feb 2106 06:28:16 +0000", 0},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
      {"Wed, 31 Dec 1969 23:59:59 +0000", 0},
      {"Thu, 13 Feb 1969 23:32:54 -0330", 0},
      {"not a date", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::RFC822DateToFileDate(c.Text, true, true), c.Want) << c.Text;
  int32_t minutes = 0;
  // An offset can lift a time past the epoch: 00:00:01 -0130 is 01:30:01 UTC, or 5400 + 1 seconds.
  EXPECT_EQ(mail::RFC822DateToFileDate("Thu, 01 Jan 1970 00:00:01 -0130", true, true, &minutes),
            5401u);
  EXPECT_EQ(minutes, -90);
}

// The file date is the moment the text names, computed without a round trip
// through local time: in the hour that repeats when daylight time ends, both
// readings keep their own moment, and a time in the hour that is skipped
// when it begins is the moment just after the jump. Two zones of each
// hemisphere.
TEST(MimeRFC822Parse, FileDatesAcrossDaylightChanges) {
  // In Berlin's repeated hour, 02:30 +0200 and 02:30 +0100 must come out 3600 seconds apart,
  // 1792888200 and 1792891800. A trip through local time would see 02:30 for both and lose the
  // difference.
  struct Case {
    const char* Zone;
    const char* Text;
    bool ToUTC;
    uint32_t Want;
  } cases[] = {
      {"Europe/Berlin", "Sun, 25 Oct 2026 00:30:00 +0000", true, 1792888200u},
      {"Europe/Berlin", "Sun, 25 Oct 2026 02:30:00 +0200", true, 1792888200u},
      {"Europe/Berlin", "Sun, 25 Oct 2026 02:30:00 +0100", true, 1792891800u},
      {"Europe/Berlin", "Sun, 29 Mar 2026 02:30:00 +0100", true, 1774747800u},
      // ToLocal alone: the written time taken as UTC.
      {"Europe/Berlin", "Sun, 25 Oct 2026 00:30:00 +0500", false, 1792888200u},
      {"America/New_York", "Sun, 01 Nov 2026 01:30:00 -0400", true, 1793511000u},
      {"America/New_York", "Sun, 01 Nov 2026 01:30:00 -0500", true, 1793514600u},
      {"America/New_York", "Sun, 08 Mar 2026 02:30:00 -0500", true, 1772955000u},
      {"Australia/Sydney", "Sun, 05 Apr 2026 02:30:00 +1100", true, 1775316600u},
      {"Australia/Sydney", "Sun, 05 Apr 2026 02:30:00 +1000", true, 1775320200u},
      {"Australia/Sydney", "Sun, 04 Oct 2026 02:30:00 +1000", true, 1791045000u},
      {"Pacific/Auckland", "Sun, 05 Apr 2026 02:30:00 +1300", true, 1775309400u},
      {"Pacific/Auckland", "Sun, 05 Apr 2026 02:30:00 +1200", true, 1775313000u},
      {"Pacific/Auckland", "Sun, 27 Sep 2026 02:30:00 +1200", true, 1790433000u},
  };
  quilltest::TempDir dir;
  for (const Case& c : cases) {
    // Names the zone and date in any failure, since the checks below are shared by all rows.
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Text);
    ScopedTimeZone zone(c.Zone);
    EXPECT_EQ(mail::RFC822DateToFileDate(c.Text, c.ToUTC, true), c.Want);
    // FileDateFromHeader has no such switch and applies the written offset, so the row that
    // ignores it cannot be compared.
    if (!c.ToUTC) continue;
    const std::string file = dir.file("m.eml");
    quilltest::WriteFileBytes(file, std::string("Date: ") + c.Text + "\r\n\r\nbody\r\n");
    EXPECT_EQ(mail::FileDateFromHeader(file), c.Want);
  }
}

TEST(MimeRFC822Parse, MessageFileTimes) {
  ScopedTimeZone zone("Europe/Berlin");
  quilltest::TempDir dir;
  const std::string dated = dir.file("dated.eml");
  quilltest::WriteFileBytes(dated,
                            "Received: x\r\nDate: Wed, 01 Jul 2026 10:00:00 +0000\r\n"
                            "Subject: s\r\n\r\nbody\r\n");
  EXPECT_EQ(mail::FileDateFromHeader(dated), 1782900000u);
  uint32_t file_time = 0;
  EXPECT_TRUE(mail::SetFileDateFromHeader(dated, &file_time));
  EXPECT_EQ(file_time, 1782900000u);
  struct stat st {};
  // This must stop the test on failure, as the times read below would otherwise come from an empty
  // struct.
  ASSERT_EQ(stat(dated.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1782900000);
  // The access time is set along with the modification time.
  EXPECT_EQ(st.st_atime, 1782900000);

  const std::string undated = dir.file("undated.eml");
  // The Date line stands after the blank line that ends the header, so it belongs to the body and
  // must not be used.
  quilltest::WriteFileBytes(undated, "Subject: s\r\n\r\nDate: Wed, 01 Jul 2026 10:00:00 +0000\r\n");
  struct stat before {};
  ASSERT_EQ(stat(undated.c_str(), &before), 0);
  // A leftover value shows that failure stores 0 instead of leaving the variable alone.
  file_time = 77;
  EXPECT_FALSE(mail::SetFileDateFromHeader(undated, &file_time));
  EXPECT_EQ(file_time, 0u);
  struct stat after {};
  ASSERT_EQ(stat(undated.c_str(), &after), 0);
  // Without a usable date the file keeps the modification time it had.
  EXPECT_EQ(after.st_mtime, before.st_mtime);

  // A file that does not exist gives the same 0 as one without a date, so callers cannot tell the
  // two apart by this value.
  EXPECT_EQ(mail::FileDateFromHeader(dir.file("missing.eml")), 0u);
  EXPECT_FALSE(mail::SetFileDateFromHeader(dir.file("missing.eml")));
}

}  // namespace
