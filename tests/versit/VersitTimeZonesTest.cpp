// VTIMEZONE blocks, offset texts and the offset of a zone at a date, checked
// against the system's zone files.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

#include "system/DateUtils.h"
#include "tests/support/ScopedEnv.h"
#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// A time is a count of days with the clock time as its fraction, so the two encoded parts can
// simply be added. Noon adds 0.5.
core::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, 0, 0);
}

// Offsets are fractions of a day as well; +0200 is 2 * Hour, or 2/24.
constexpr double Hour = 1.0 / 24;

core::TDateTime June2026() {
  return At(2026, 6, 1, 12);
}

// Fixes the versit clock for one test.
class VersitTimeZones : public ::testing::Test {
 protected:
  // Which part of a zone is chosen depends on the current year. With the clock held at June 2026
  // the expected parts do not change with the day the tests run.
  void SetUp() override { SetVersitClock(&June2026); }
  // The clock is shared by the whole program, so the fixed one must not outlive the test.
  void TearDown() override { SetVersitClock(nullptr); }

  // A failed read is recorded but does not stop the test, and the caller still gets a zone object
  // to look at.
  static core::Ref<TvTimeZone> Read(const std::string& Text, TVersitFormat Format = vf8bit) {
    auto zone = core::MakeRef<TvTimeZone>();
    EXPECT_TRUE(ReadTimeZone(Text, *zone, Format));
    return zone;
  }
};

// Rule is a complete property line with its name, or several joined by CR LF. An empty Rule adds
// no line at all, since a blank line would otherwise stand inside the block.
std::string Part(const char* Kind, const char* From, const char* To, const char* Start,
                 const std::string& Rule) {
  std::string text = std::string("BEGIN:") + Kind + "\r\nTZOFFSETFROM:" + From +
                     "\r\nTZOFFSETTO:" + To + "\r\nDTSTART:" + Start + "\r\n";
  if (!Rule.empty()) text += Rule + "\r\n";
  return text + "END:" + Kind + "\r\n";
}

// Parts must already end with CR LF, as Part leaves it, because END:VTIMEZONE follows directly.
std::string Zone(const char* TZID, const std::string& Parts) {
  return std::string("BEGIN:VTIMEZONE\r\nTZID:") + TZID + "\r\n" + Parts + "END:VTIMEZONE\r\n";
}

// Each DTSTART is the local clock time just before the change: 02:00 under +0100 in spring and
// 03:00 under +0200 in autumn. Both are the same UTC hour, 01:00.
const std::string Prague =
    Zone("Europe/Prague", Part("DAYLIGHT", "+0100", "+0200", "19700329T020000",
                               "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU") +
                              Part("STANDARD", "+0200", "+0100", "19701025T030000",
                                   "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"));

// Daylight time runs from October to April here, over the turn of the year, so January and
// December both have +1100.
const std::string Sydney = Zone(
    "Australia/Sydney",
    Part("STANDARD", "+1100", "+1000", "20080406T030000", "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU") +
        Part("DAYLIGHT", "+1000", "+1100", "20081005T020000",
             "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU"));

// RFC 5545 section 3.6.5, the New York zone with its history.
const std::string NewYork =
    Zone("America/New_York",
         Part("DAYLIGHT", "-0500", "-0400", "19670430T020000",
              "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=-1SU;UNTIL=19730429T070000Z") +
             Part("STANDARD", "-0400", "-0500", "19671029T020000",
                  "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;UNTIL=20061029T060000Z") +
             Part("DAYLIGHT", "-0500", "-0400", "19740106T020000", "RDATE:19750223T020000") +
             Part("DAYLIGHT", "-0500", "-0400", "19760425T020000",
                  "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=-1SU;UNTIL=19860427T070000Z") +
             Part("DAYLIGHT", "-0500", "-0400", "19870405T020000",
                  "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU;UNTIL=20060402T070000Z") +
             Part("DAYLIGHT", "-0500", "-0400", "20070311T020000",
                  "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU") +
             Part("STANDARD", "-0400", "-0500", "20071104T020000",
                  "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"));

TEST(VersitOffsets, TextsBothWays) {
  // The sign covers the whole text, also when the hours are zero: -000130 is minus 90 seconds. Six
  // digits carry seconds, and a text that is no offset counts as 0.
  const struct {
    const char* Text;
    double Days;
  } parsed[] = {{"+0000", 0},
                {"+0100", Hour},
                {"-0530", -(5 * Hour + 30.0 / 1440)},
                {"+1245", 12 * Hour + 45.0 / 1440},
                {"+013045", Hour + 30.0 / 1440 + 45.0 / 86400},
                {"-000130", -(1.0 / 1440 + 30.0 / 86400)},
                {"x", 0},
                {"", 0}};
  for (const auto& p : parsed) EXPECT_NEAR(ParseOffset(p.Text), p.Days, 1e-12) << p.Text;
  // Not-a-number is written as -0000, which keeps it apart from a true zero offset, written as
  // +0000.
  const struct {
    double Days;
    const char* Text;
  } written[] = {{Hour, "+0100"},
                 {-(5 * Hour + 30.0 / 1440), "-0530"},
                 {0, "+0000"},
                 {14 * Hour, "+1400"},
                 {NAN, "-0000"}};
  for (const auto& w : written) EXPECT_EQ(OffsetText(w.Days), w.Text) << w.Text;
}

TEST_F(VersitTimeZones, NorthernAndSouthernRules) {
  auto prague = Read(Prague);
  EXPECT_EQ(prague->TZID, "Europe/Prague");
  // The pairs stand one minute before and exactly at each change. On 25 October 2026, 02:59 still
  // has +0200 and 03:00 has +0100, so the repeated hour from 02:00 counts as daylight time.
  const struct {
    core::TDateTime Date;
    double Offset;
  } north[] = {{At(2026, 7, 15), 2 * Hour},         {At(2026, 1, 15), Hour},
               {At(2026, 10, 25, 2, 59), 2 * Hour}, {At(2026, 10, 25, 3, 0), Hour},
               {At(2026, 3, 29, 1, 59), Hour},      {At(2026, 3, 29, 2, 0), 2 * Hour}};
  for (const auto& c : north) EXPECT_NEAR(prague->GetOffset(c.Date, true), c.Offset, 1e-9);
  // The same rules with the months exchanged.
  std::string swapped = Prague;
  // The X holds the place of the first month. Were 3 turned into 10 at once, the next search for
  // BYMONTH=10 would find the DAYLIGHT rule again and turn it back.
  swapped.replace(swapped.find("BYMONTH=3"), 9, "BYMONTH=X");
  swapped.replace(swapped.find("BYMONTH=10"), 10, "BYMONTH=3");
  swapped.replace(swapped.find("BYMONTH=X"), 9, "BYMONTH=10");
  auto south = Read(swapped);
  // Daylight time now starts in October and ends in March, so January has +0200 and July +0100.
  EXPECT_NEAR(south->GetOffset(At(2026, 1, 15), true), 2 * Hour, 1e-9);
  EXPECT_NEAR(south->GetOffset(At(2026, 7, 15), true), Hour, 1e-9);
}

TEST_F(VersitTimeZones, RulesWithoutAYearlySwitchGiveTheStandardOffset) {
  // With no DAYLIGHT part there is nothing to switch to, and a July date gets the standard offset.
  auto standardOnly = Read(Zone("X", Part("STANDARD", "+0300", "+0300", "19700101T000000", "")));
  EXPECT_NEAR(standardOnly->GetOffset(At(2026, 7, 1), true), 3 * Hour, 1e-9);
  EXPECT_TRUE(standardOnly->Standard->Defined);
  EXPECT_FALSE(standardOnly->Daylight->Defined);

  std::string month13 = Prague;
  // The first match lies in the DAYLIGHT part, so the standard rule stays intact. A month out of
  // range makes the daylight rule unusable, and July falls back to +0100.
  month13.replace(month13.find("BYMONTH=3"), 9, "BYMONTH=13");
  EXPECT_NEAR(Read(month13)->GetOffset(At(2026, 7, 15), true), Hour, 1e-9);
  std::string noWeekday = Prague;
  // Without a weekday the change cannot be placed as a yearly switch, even though DTSTART still
  // has a date.
  noWeekday.replace(noWeekday.find(";BYDAY=-1SU"), 11, "");
  EXPECT_NEAR(Read(noWeekday)->GetOffset(At(2026, 7, 15), true), Hour, 1e-9);

  // A zone without parts still gets a defined standard part, with offset 0.
  auto empty = Read("BEGIN:VTIMEZONE\r\nTZID:Empty\r\nEND:VTIMEZONE\r\n");
  EXPECT_TRUE(empty->Standard->Defined);
  EXPECT_EQ(empty->GetOffset(At(2026, 7, 15), true), 0);
}

TEST_F(VersitTimeZones, ThePartInForceInTheCurrentYear) {
  const std::string rule = "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU";
  // The three parts start in 1970, 2007 and 2030. With the clock in 2026 the one from 2007 is the
  // latest that has begun, so its +0130 is expected. The order in the text is not what decides,
  // since the last part has not started yet.
  auto chosen = Read(Zone("X", Part("STANDARD", "+0200", "+0100", "19701025T030000", rule) +
                                   Part("STANDARD", "+0200", "+0130", "20071028T030000", rule) +
                                   Part("STANDARD", "+0200", "+0145", "20301027T030000", rule)));
  EXPECT_NEAR(chosen->Standard->OffsetTo, Hour + 30.0 / 1440, 1e-12);
  EXPECT_EQ(chosen->Standard->Start, At(2007, 10, 28, 3));
  // When the sole part starts after the current year, its start is moved into that year with
  // month, day and time kept: 27 October 2030 becomes 27 October 2026.
  auto future = Read(Zone("X", Part("STANDARD", "+0200", "+0145", "20301027T030000", rule)));
  EXPECT_EQ(future->Standard->Start, At(2026, 10, 27, 3));

  // The parts whose UNTIL has passed, and the one with dates of the 1970s, must give way to the
  // two rules from 2007.
  auto newYork = Read(NewYork);
  EXPECT_EQ(newYork->Daylight->Start, At(2007, 3, 11, 2));
  EXPECT_EQ(newYork->Standard->Start, At(2007, 11, 4, 2));
  EXPECT_NEAR(newYork->GetOffset(At(2026, 7, 1), true), -4 * Hour, 1e-9);
  EXPECT_NEAR(newYork->GetOffset(At(2026, 12, 1), true), -5 * Hour, 1e-9);
}

TEST_F(VersitTimeZones, RDatePartsOfTheCurrentYear) {
  auto zone = Read(Zone(
      "X", Part("STANDARD", "+0200", "+0100", "19701025T030000",
                "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU") +
               Part("DAYLIGHT", "+0100", "+0200", "20260329T020000",
                    "RDATE:20250330T020000\r\nRDATE:20260329T020000\r\nRDATE:20270328T020000")));
  // Of the three dates only the one in 2026 counts, and it becomes a yearly rule with a single
  // occurrence.
  const TvRecurrence& rule = *zone->Daylight->Recurrence;
  EXPECT_EQ(rule.RecurrenceType, rtYearMonthly);
  EXPECT_EQ(rule.YearInterval, 1);
  EXPECT_EQ(rule.Occurrences, 1);
  EXPECT_EQ(zone->Daylight->Start, At(2026, 3, 29, 2));
  // The date's month, weekday and position place the change.
  EXPECT_EQ(rule.MonthOfYear, 3);
  // Bit 0 is Sunday.
  EXPECT_EQ(rule.DayOfWeekMask, 1);
  // 29 March is the fifth Sunday of its month and also the last, which the model writes as 5.
  EXPECT_EQ(rule.Instance, 5);
  EXPECT_NEAR(zone->GetOffset(At(2026, 7, 1), true), 2 * Hour, 1e-9);
  EXPECT_NEAR(zone->GetOffset(At(2026, 2, 1), true), Hour, 1e-9);

  // 5 April is listed twice but counts once. The two dates left are a week apart and become a
  // daily rule with interval 7, held in DayOfMonth, and two occurrences. The start is the earlier
  // date, though it is listed second.
  auto twoDates = ParseTimeZonePart(
      Part("DAYLIGHT", "+0100", "+0200", "20260329T020000",
           "RDATE:20260405T020000\r\nRDATE:20260329T020000\r\nRDATE:20260405T020000"),
      vf8bit, 0);
  EXPECT_EQ(twoDates->Recurrence->RecurrenceType, rtDaily);
  EXPECT_EQ(twoDates->Recurrence->DayOfMonth, 7);
  EXPECT_EQ(twoDates->Recurrence->Occurrences, 2);
  EXPECT_EQ(twoDates->Start, At(2026, 3, 29, 2));
  // No date falls in the clock's year, so the part is left without a recurrence.
  auto otherYears = ParseTimeZonePart(
      Part("DAYLIGHT", "+0100", "+0200", "20250330T020000", "RDATE:20250330T020000"), vf8bit, 0);
  EXPECT_EQ(otherYears->Recurrence->RecurrenceType, rtNone);
}

TEST_F(VersitTimeZones, WrittenAndReadAgain) {
  auto prague = Read(Prague);
  const std::string text = TimeZoneToText(*prague, vf8bit);
  // Searching backwards from position 0 tests the beginning of the text only. STANDARD comes first
  // although the source has DAYLIGHT first.
  EXPECT_EQ(text.rfind("BEGIN:VTIMEZONE\r\nTZID:Europe/Prague\r\nBEGIN:STANDARD\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
                      "RRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("END:DAYLIGHT\r\nEND:VTIMEZONE"), std::string::npos) << text;
  auto again = Read(text);
  // The texts may differ, as by the INTERVAL=1 that is written out, so the parts are compared by
  // their keys.
  EXPECT_EQ(again->Standard->KeyText(), prague->Standard->KeyText());
  EXPECT_EQ(again->Daylight->KeyText(), prague->Daylight->KeyText());

  // Every part carries a DTSTART.
  prague->Standard->Start = 0;
  // A start of 0 is written as the first day of 1970 and not left out.
  EXPECT_NE(TimeZonePartToText(*prague->Standard, vttStandard, vf8bit)
                .find("\r\nDTSTART:19700101T000000\r\n"),
            std::string::npos);

  // The 7-bit form writes and reads the vCalendar 1.0 rule; the yearly
  // change keeps its month through DTSTART.
  auto legacy = Read(Prague);
  // The old form has the yearly change as a monthly rule with interval 12: the last Sunday, with
  // #0 for no end. The rule text no longer names the month.
  const std::string old = TimeZoneToText(*legacy, vf7bit);
  EXPECT_NE(old.find("RRULE:MP12 1- SU #0"), std::string::npos) << old;
  auto back = Read(old, vf7bit);
  // The rule comes back as the monthly kind and not the yearly one, with October taken from
  // DTSTART; the offsets below must still agree.
  EXPECT_EQ(back->Standard->Recurrence->RecurrenceType, rtMonthDaily);
  EXPECT_EQ(back->Standard->Recurrence->MonthOfYear, 10);
  for (const core::TDateTime date : {At(2026, 1, 10), At(2026, 7, 10), At(2026, 10, 25, 3)}) {
    EXPECT_NEAR(back->GetOffset(date, true), legacy->GetOffset(date, true), 1e-9);
  }
  // A null item is allowed and has empty parameters.
  EXPECT_EQ(GetParameter(nullptr, "X"), "");
}

// The zone files' offset in days at a UTC day count, through the C library.
double SystemOffset(core::TDateTime Utc) {
  // An hour as a fraction of a day is not exact in binary. Plain truncation could land one second
  // early, just before a change, so the seconds are rounded.
  const time_t t = time_t(std::llround((Utc - sys::UnixDateDelta) * 86400));
  struct tm local {};
  localtime_r(&t, &local);
  // The C library gives seconds east of UTC for the zone in TZ, so the caller must have set TZ
  // first.
  return double(local.tm_gmtoff) / 86400;
}

TEST_F(VersitTimeZones, OffsetsMatchTheSystemZoneFiles) {
  const struct {
    const char* Name;
    const std::string* Text;
  } zones[] = {
      {"Europe/Prague", &Prague}, {"America/New_York", &NewYork}, {"Australia/Sydney", &Sydney}};
  for (const auto& z : zones) {
    // Skipping leaves the whole test, so zones later in the list are not tried either.
    if (!std::ifstream(std::string("/usr/share/zoneinfo/") + z.Name)) {
      GTEST_SKIP() << "no zone file for " << z.Name;
    }
    quilltest::ScopedEnv tz("TZ", std::string(":") + z.Name);
    // localtime_r need not look at TZ again by itself, so the new value is made known here.
    tzset();
    auto zone = Read(*z.Text);
    const double offsets[] = {zone->Standard->OffsetTo, zone->Daylight->OffsetTo};
    int mismatches = 0;
    // The year 2026 has 365 days, so this visits 8760 hours. The loop ends after five mismatches
    // to keep a wrong rule from flooding the output.
    for (int hour = 0; hour < 365 * 24 && mismatches < 5; ++hour) {
      const core::TDateTime utc = At(2026, 1, 1) + hour * Hour;
      const double expected = SystemOffset(utc);
      // The third argument says that the date is in UTC; the call further down leaves it out and
      // passes local time.
      if (std::fabs(zone->GetOffset(utc, true, true) - expected) > 1e-9) {
        ++mismatches;
        ADD_FAILURE() << z.Name << " UTC " << hour;
      }
      // The local clock time, unless it repeats (it then also belongs to an
      // instant under the other offset).
      const core::TDateTime local = utc + expected;
      bool repeats = false;
      // In Prague, 01:00 UTC on 25 October is 02:00 local under +0100. Taken under +0200 the same
      // clock time is 00:00 UTC, where +0200 was indeed in force, so the hour repeats and is not
      // compared.
      for (const double other : offsets) {
        if (std::fabs(other - expected) > 1e-9 &&
            std::fabs(SystemOffset(local - other) - other) < 1e-9) {
          repeats = true;
        }
      }
      if (!repeats && std::fabs(zone->GetOffset(local, true) - expected) > 1e-9) {
        ++mismatches;
        ADD_FAILURE() << z.Name << " local " << hour;
      }
    }
  }
  // TZ has its former value again once the loop is left; the C library must be told here as well.
  tzset();
}

}  // namespace
