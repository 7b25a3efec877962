// The XML item helpers: time-zone records built byte by byte and checked
// against the zone files, the machine's record, sensitivity, categories,
// item dates under several zones, item bodies and the dialects' texts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "streams/XMLObject.h"
#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"
#include "tests/mail/TnefLzfu.h"
#include "tests/support/Exceptions.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using xmlitemtest::At;
using xmlitemtest::Hour;

// --- records written byte by byte, little-endian, as the wire has them

struct Change {
  uint16_t Year, Month, DayOfWeek, Day, Hour, Minute;
};

void Le16(std::string& Out, uint16_t V) {
  Out += char(V & 0xFF);
  Out += char(V >> 8);
}

void Le32(std::string& Out, int32_t V) {
  for (int k = 0; k < 4; ++k) Out += char((uint32_t(V) >> (8 * k)) & 0xFF);
}

void Name64(std::string& Out, const std::string& Ascii) {
  for (size_t k = 0; k < 32; ++k) Le16(Out, k < Ascii.size() ? uint8_t(Ascii[k]) : 0);
}

void Date16(std::string& Out, const Change& C) {
  for (uint16_t v :
       {C.Year, C.Month, C.DayOfWeek, C.Day, C.Hour, C.Minute, uint16_t(0), uint16_t(0)}) {
    Le16(Out, v);
  }
}

std::string Record(int32_t Bias, const std::string& StandardName, Change Standard,
                   int32_t StandardBias, const std::string& DaylightName, Change Daylight,
                   int32_t DaylightBias) {
  std::string out;
  Le32(out, Bias);
  Name64(out, StandardName);
  Date16(out, Standard);
  Le32(out, StandardBias);
  Name64(out, DaylightName);
  Date16(out, Daylight);
  Le32(out, DaylightBias);
  EXPECT_EQ(out.size(), 172u);
  return out;
}

core::Ref<TvTimeZone> ZoneOf(const std::string& Bytes) {
  return TimeZoneInfoToVTimeZone(TimeZoneInfoFromBytes(Bytes));
}

struct NamedZone {
  const char* Name;
  std::string Bytes;
  const char* StandardName;
  double Standard, Daylight;  // hours east of UTC
  int StandardMonth, StandardInstance;
  core::TDateTime StandardStart;
  int DaylightMonth, DaylightInstance;
  core::TDateTime DaylightStart;
};

std::vector<NamedZone> NamedZones() {
  return {
      {"Europe/Prague",
       Record(-60, "Central Europe Standard Time", {0, 10, 0, 5, 3, 0}, 0,
              "Central Europe Daylight Time", {0, 3, 0, 5, 2, 0}, -60),
       "Central Europe Standard Time", 1, 2, 10, 5, At(1970, 10, 25, 3), 3, 5, At(1970, 3, 29, 2)},
      {"America/New_York",
       Record(300, "Eastern Standard Time", {0, 11, 0, 1, 2, 0}, 0, "Eastern Daylight Time",
              {0, 3, 0, 2, 2, 0}, -60),
       "Eastern Standard Time", -5, -4, 11, 1, At(1970, 11, 1, 2), 3, 2, At(1970, 3, 8, 2)},
      {"Australia/Sydney",
       Record(-600, "AUS Eastern Standard Time", {0, 4, 0, 1, 3, 0}, 0, "AUS Eastern Daylight Time",
              {0, 10, 0, 1, 2, 0}, -60),
       "AUS Eastern Standard Time", 10, 11, 4, 1, At(1970, 4, 5, 3), 10, 1, At(1970, 10, 4, 2)},
  };
}

TEST(VersitXmlTimeZones, NamedZoneRecordsBothWays) {
  for (const NamedZone& z : NamedZones()) {
    SCOPED_TRACE(z.Name);
    auto zone = ZoneOf(z.Bytes);
    EXPECT_EQ(zone->TZID, z.StandardName);
    const TvTimeZoneData& s = *zone->Standard;
    const TvTimeZoneData& d = *zone->Daylight;
    EXPECT_TRUE(s.Defined);
    EXPECT_TRUE(d.Defined);
    EXPECT_EQ(s.TZName, z.StandardName);
    EXPECT_NEAR(s.OffsetTo, z.Standard * Hour, 1e-12);
    EXPECT_NEAR(s.OffsetFrom, z.Daylight * Hour, 1e-12);
    EXPECT_NEAR(d.OffsetTo, z.Daylight * Hour, 1e-12);
    EXPECT_NEAR(d.OffsetFrom, z.Standard * Hour, 1e-12);
    EXPECT_NEAR(s.Start, z.StandardStart, 1e-9);
    EXPECT_NEAR(d.Start, z.DaylightStart, 1e-9);
    for (const auto& [part, month, instance] :
         {std::tuple(&s, z.StandardMonth, z.StandardInstance),
          std::tuple(&d, z.DaylightMonth, z.DaylightInstance)}) {
      EXPECT_EQ(part->Recurrence->RecurrenceType, rtYearDaily);
      EXPECT_EQ(part->Recurrence->MonthOfYear, month);
      EXPECT_EQ(part->Recurrence->Instance, instance);
      EXPECT_EQ(part->Recurrence->DayOfWeekMask, 1);  // Sunday
      EXPECT_EQ(part->Recurrence->YearInterval, 1);
    }
    // Back to the same bytes, with or without years (a weekday rule has
    // none), and through Base64.
    for (const bool noYear : {true, false}) {
      EXPECT_EQ(TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*zone, noYear)), z.Bytes);
    }
    const std::string base64 = VTimeZoneToBase64(*zone, true, false);
    EXPECT_EQ(base64, core::EncodeBase64(z.Bytes));
    EXPECT_EQ(base64.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*Base64ToVTimeZone(base64), true)),
              z.Bytes);
  }
}

// The zones made from the records give the zone files' offsets at every hour
// of a year, in UTC and on the local clock.
TEST(VersitXmlTimeZones, RecordZonesMatchTheZoneFiles) {
  for (const NamedZone& z : NamedZones()) {
    if (!xmlitemtest::HaveZoneFile(z.Name)) GTEST_SKIP() << "no zone file for " << z.Name;
    SCOPED_TRACE(z.Name);
    xmlitemtest::ZoneScope scope(std::string(z.Name));
    auto zone = ZoneOf(z.Bytes);
    int mismatches = 0;
    for (int hour = 0; hour < 365 * 24 && mismatches < 5; ++hour) {
      const core::TDateTime utc = At(2026, 1, 1) + hour * Hour;
      const double expected = xmlitemtest::SystemOffset(utc);
      if (std::fabs(zone->GetOffset(utc, true, true) - expected) > 1e-9) {
        ++mismatches;
        ADD_FAILURE() << "UTC hour " << hour;
      }
      // The zone clock converts back to the same instant, except in the
      // hour the clock repeats.
      const core::TDateTime local = UTCToZoneTime(*zone, utc);
      EXPECT_NEAR(local, utc + expected, 1e-9);
      if (std::fabs(xmlitemtest::SystemOffset(utc - Hour) - expected) < 1e-9 &&
          std::fabs(xmlitemtest::SystemOffset(utc + Hour) - expected) < 1e-9 &&
          std::fabs(ZoneTimeToUTC(*zone, local) - utc) > 1e-9) {
        ++mismatches;
        ADD_FAILURE() << "local hour " << hour;
      }
    }
  }
}

// The Eastern time zone of the EAS calendar documentation: "EST" and "EDT",
// bias 300, to standard time on the first Sunday of November at 2:00, to
// daylight time on the second Sunday of March at 2:00, daylight bias -60.
TEST(VersitXmlTimeZones, EasCalendarTimeZoneExample) {
  const std::string example =
      "LAEAAEUAUwBUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAsAAAABAAIAAAAAAAAAAAAAAEUARABUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAMAAAACAAIAAAAAAAAAxP///w==";
  auto zone = Base64ToVTimeZone(example);
  EXPECT_EQ(zone->TZID, "EST");
  EXPECT_EQ(zone->Standard->TZName, "EST");
  EXPECT_EQ(zone->Daylight->TZName, "EDT");
  EXPECT_NEAR(zone->Standard->OffsetTo, -5 * Hour, 1e-12);
  EXPECT_NEAR(zone->Daylight->OffsetTo, -4 * Hour, 1e-12);
  EXPECT_EQ(zone->Standard->Recurrence->MonthOfYear, 11);
  EXPECT_EQ(zone->Standard->Recurrence->Instance, 1);
  EXPECT_EQ(zone->Daylight->Recurrence->MonthOfYear, 3);
  EXPECT_EQ(zone->Daylight->Recurrence->Instance, 2);
  // In 2026: daylight time from 8 March 07:00 UTC to 1 November 06:00 UTC.
  EXPECT_NEAR(zone->GetOffset(At(2026, 3, 8, 6, 59), true, true), -5 * Hour, 1e-12);
  EXPECT_NEAR(zone->GetOffset(At(2026, 3, 8, 7), true, true), -4 * Hour, 1e-12);
  EXPECT_NEAR(zone->GetOffset(At(2026, 11, 1, 5, 59), true, true), -4 * Hour, 1e-12);
  EXPECT_NEAR(zone->GetOffset(At(2026, 11, 1, 6), true, true), -5 * Hour, 1e-12);
  EXPECT_EQ(VTimeZoneToBase64(*zone, true, false), example);
}

TEST(VersitXmlTimeZones, RecordShapes) {
  // Standard time only: 1970-01-01 plus the time of day, one offset.
  auto plain =
      ZoneOf(Record(-330, "India Standard Time", {0, 0, 0, 0, 0, 0}, 0, "", {0, 0, 0, 0, 0, 0}, 0));
  EXPECT_FALSE(plain->Daylight->Defined);
  EXPECT_NEAR(plain->Standard->Start, At(1970, 1, 1), 1e-9);
  EXPECT_NEAR(plain->Standard->OffsetTo, 5.5 * Hour, 1e-12);
  EXPECT_EQ(plain->Standard->OffsetFrom, plain->Standard->OffsetTo);
  EXPECT_EQ(plain->Standard->Recurrence->RecurrenceType, rtNone);
  // Cleared again on the way back, and the standard month with it when
  // asked for.
  auto withMonth = ZoneOf(Record(-330, "X", {0, 4, 0, 1, 3, 0}, 0, "", {0, 0, 0, 0, 0, 0}, 0));
  EXPECT_EQ(VTimeZoneToTimeZoneInfo(*withMonth, true, false).StandardDate.wMonth, 1);
  EXPECT_EQ(VTimeZoneToTimeZoneInfo(*withMonth, true, true).StandardDate.wMonth, 0);

  // Day 6 and above is a day of the month.
  auto byDay = ZoneOf(Record(0, "S", {0, 10, 0, 20, 3, 0}, 0, "D", {0, 3, 0, 5, 2, 0}, -60));
  EXPECT_EQ(byDay->Standard->Recurrence->RecurrenceType, rtYearMonthly);
  EXPECT_EQ(byDay->Standard->Recurrence->DayOfMonth, 20);
  EXPECT_EQ(byDay->Daylight->Recurrence->RecurrenceType, rtYearDaily);
  EXPECT_EQ(byDay->Daylight->Recurrence->Instance, 5);

  // Absolute changes (a year set) are dates without a rule; the years stay
  // unless NoYear.
  const std::string absolute =
      Record(-120, "S", {2026, 10, 0, 4, 3, 30}, 0, "D", {2026, 3, 0, 29, 2, 15}, -60);
  auto dated = ZoneOf(absolute);
  EXPECT_NEAR(dated->Standard->Start, At(2026, 10, 4, 3, 30), 1e-9);
  EXPECT_NEAR(dated->Daylight->Start, At(2026, 3, 29, 2, 15), 1e-9);
  EXPECT_EQ(dated->Daylight->Recurrence->RecurrenceType, rtNone);
  const TIME_ZONE_INFORMATION back = VTimeZoneToTimeZoneInfo(*dated, false);
  EXPECT_EQ(TimeZoneInfoToBytes(back), absolute);
  EXPECT_EQ(VTimeZoneToTimeZoneInfo(*dated, true).DaylightDate.wYear, 0);

  // A record without a standard name keeps the literal TZID; two records
  // keep apart.
  EXPECT_EQ(ZoneOf(std::string(172, '\0'))->TZID, "TZID");
  EXPECT_NE(ZoneOf(NamedZones()[0].Bytes)->TZID, ZoneOf(NamedZones()[1].Bytes)->TZID);
  // A name of 32 units has no terminating zero.
  const std::string full(32, 'N');
  EXPECT_EQ(ZoneOf(Record(0, full, {0, 0, 0, 0, 0, 0}, 0, "", {0, 0, 0, 0, 0, 0}, 0))->TZID, full);
}

TEST(VersitXmlTimeZones, Base64Lengths) {
  const std::string prague = NamedZones()[0].Bytes;
  // Shorter: the rest is zero (here: no daylight part).
  auto cut = Base64ToVTimeZone(core::EncodeBase64(prague.substr(0, 100)));
  EXPECT_EQ(cut->TZID, "Central Europe Standard Time");
  EXPECT_FALSE(cut->Daylight->Defined);
  EXPECT_NEAR(cut->Standard->OffsetTo, 1 * Hour, 1e-12);
  // Longer: cut at 172 bytes.
  auto longer = Base64ToVTimeZone(core::EncodeBase64(prague + std::string(40, '\x7F')));
  EXPECT_EQ(TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*longer, true)), prague);
  // Empty: the machine's zone.
  EXPECT_EQ(TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*Base64ToVTimeZone(""), true)),
            TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*LocalVTimeZone(), true)));
}

// Yearly changes whose fields form no date raise the date-encoding error
// before any table sees them; the limits themselves pass.
TEST(VersitXmlTimeZones, ImpossibleRecordsRaise) {
  const Change good{0, 3, 0, 5, 2, 0};
  const struct {
    const char* Name;
    Change Standard, Daylight;
    bool Raises;
  } cases[] = {
      {"limits", {0, 12, 6, 31, 23, 59}, {0, 1, 6, 1, 0, 0}, false},
      {"standard month 13", {0, 13, 0, 1, 3, 0}, good, true},
      {"daylight month 13", {0, 10, 0, 5, 3, 0}, {0, 13, 0, 5, 2, 0}, true},
      {"weekday 7", {0, 10, 7, 5, 3, 0}, good, true},
      {"daylight weekday 9", {0, 10, 0, 5, 3, 0}, {0, 3, 9, 5, 2, 0}, true},
      {"day 0", {0, 10, 0, 0, 3, 0}, good, true},
      {"daylight day 0", {0, 10, 0, 5, 3, 0}, {0, 3, 0, 0, 2, 0}, true},
      {"day 32", {0, 10, 0, 32, 3, 0}, good, true},
      {"hour 24", {0, 10, 0, 5, 24, 0}, good, true},
      {"absolute month 13", {2026, 13, 0, 1, 3, 0}, good, true},
      {"absolute 31 February", {2026, 2, 0, 31, 3, 0}, good, true},
      {"standard without month, weekday 8", {0, 0, 8, 1, 0, 0}, good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = Record(-60, "S", c.Standard, 0, "D", c.Daylight, -60);
    const std::string message = quilltest::MessageOf([&] { ZoneOf(bytes); });
    if (c.Raises) {
      EXPECT_TRUE(message.starts_with("EConvertError: Invalid argument to")) << message;
    } else {
      EXPECT_EQ(message, "no exception");
    }
  }
  // Extreme biases do not overflow.
  auto far = ZoneOf(Record(INT32_MAX, "S", good, INT32_MAX, "", {0, 0, 0, 0, 0, 0}, 0));
  EXPECT_NEAR(far->Standard->OffsetTo, -2.0 * INT32_MAX / 1440, 1);
}

// Rule fields the record has no room for.
TEST(VersitXmlTimeZones, ZoneRulesToRecords) {
  const auto zoneWith = [](int StandardMonth, int DaylightMonth, int DaylightDay) {
    auto zone = core::MakeRef<TvTimeZone>();
    zone->Standard->Defined = zone->Daylight->Defined = true;
    zone->Standard->OffsetTo = 1 * Hour;
    zone->Daylight->OffsetTo = 2 * Hour;
    zone->Standard->Start = At(1970, 1, 1, 3);
    zone->Daylight->Start = At(1970, 1, 1, 2, 30);
    TvRecurrence& s = *zone->Standard->Recurrence;
    s.RecurrenceType = rtYearDaily;
    s.MonthOfYear = StandardMonth;
    s.Instance = 5;
    s.DayOfWeekMask = 1 << 3;
    TvRecurrence& d = *zone->Daylight->Recurrence;
    d.RecurrenceType = rtYearMonthly;
    d.MonthOfYear = DaylightMonth;
    d.DayOfMonth = DaylightDay;
    return zone;
  };
  const struct {
    int StandardMonth, DaylightMonth, DaylightDay;
    uint16_t Month, Day;
  } cases[] = {
      // A daylight rule without a month: six months after the standard one,
      // always 1 to 12 (June gives December, not 0).
      {6, 0, 10, 12, 10},
      {10, 0, 10, 4, 10},
      {12, 0, 10, 6, 10},
      {1, 0, 10, 7, 10},
      {3, 4, 10, 4, 10},
      // The last day of the month is written as 31.
      {10, 3, -1, 3, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.StandardMonth * 100 + c.DaylightMonth);
    auto zone = zoneWith(c.StandardMonth, c.DaylightMonth, c.DaylightDay);
    const TIME_ZONE_INFORMATION info = VTimeZoneToTimeZoneInfo(*zone, true);
    EXPECT_EQ(info.DaylightDate.wMonth, c.Month);
    EXPECT_EQ(info.DaylightDate.wDay, c.Day);
    EXPECT_EQ(info.DaylightDate.wHour, 2);
    EXPECT_EQ(info.DaylightDate.wMinute, 30);
    EXPECT_EQ(info.StandardDate.wMonth, c.StandardMonth);
    EXPECT_EQ(info.StandardDate.wDayOfWeek, 3);
    EXPECT_EQ(info.StandardDate.wDay, 5);
    EXPECT_EQ(info.Bias, -60);
    EXPECT_EQ(info.DaylightBias, -60);
    // What is written reads again.
    EXPECT_EQ(quilltest::MessageOf([&] { TimeZoneInfoToVTimeZone(info); }), "no exception");
  }
  // Without NoYear, rules by day of the month keep the year of their start
  // (the daylight one only when the standard rule is by day of month too).
  auto byDay = zoneWith(10, 3, 15);
  byDay->Standard->Recurrence->Instance = 0;
  byDay->Standard->Recurrence->DayOfMonth = 25;
  const TIME_ZONE_INFORMATION dated = VTimeZoneToTimeZoneInfo(*byDay, false);
  EXPECT_EQ(dated.StandardDate.wYear, 1970);
  EXPECT_EQ(dated.StandardDate.wDay, 25);
  EXPECT_EQ(dated.DaylightDate.wYear, 1970);
  EXPECT_EQ(VTimeZoneToTimeZoneInfo(*byDay, true).DaylightDate.wYear, 0);
  // Offsets are rounded to whole minutes.
  byDay->Standard->OffsetTo = (60.0 + 29.0 / 60) / 1440;
  EXPECT_EQ(VTimeZoneToTimeZoneInfo(*byDay, true).Bias, -60);
}

// The machine's zone, whatever it is, and the named zones set through TZ:
// the record GetTimeZoneInformation gives converts to a zone that writes the
// same record back and keeps the zone files' offsets through the year.
TEST(VersitXmlTimeZones, LocalZoneFollowsTheMachine) {
  const std::optional<std::string> zones[] = {std::nullopt, "UTC", "Europe/Prague",
                                              "America/New_York", "Australia/Sydney"};
  for (const auto& name : zones) {
    if (name && !xmlitemtest::HaveZoneFile(*name)) continue;
    SCOPED_TRACE(name.value_or("machine"));
    xmlitemtest::ZoneScope scope(name);
    TIME_ZONE_INFORMATION info{};
    sys::GetTimeZoneInformation(info);
    auto zone = LocalVTimeZone();
    if (info.DaylightDate.wMonth != 0) {
      EXPECT_EQ(TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(*zone, true)),
                TimeZoneInfoToBytes(info));
    } else {
      // Without daylight time the standard date is 1 January, which the
      // cleared month marks as no change.
      const TIME_ZONE_INFORMATION back = VTimeZoneToTimeZoneInfo(*zone, true, true);
      EXPECT_EQ(back.Bias, info.Bias);
      EXPECT_EQ(back.StandardDate.wMonth, 0);
      EXPECT_EQ(back.DaylightDate.wMonth, 0);
      EXPECT_EQ(TimeZoneInfoToBytes(back).substr(0, 68), TimeZoneInfoToBytes(info).substr(0, 68));
    }
    const int year = sys::DecodeDateTime(sys::Now()).Year;
    int mismatches = 0;
    for (int hour = 0; hour < 365 * 24 && mismatches < 5; hour += name ? 1 : 24) {
      const core::TDateTime utc = At(year, 1, 1) + hour * Hour;
      if (std::fabs(zone->GetOffset(utc, true, true) - xmlitemtest::SystemOffset(utc)) > 1e-9) {
        ++mismatches;
        ADD_FAILURE() << "UTC hour " << hour;
      }
    }
  }
}

TEST(VersitXmlItems, Sensitivity) {
  const struct {
    int32_t Number;
    TVersitClass Class;
  } cases[] = {{-1, vcPublic}, {0, vcPublic},       {1, vcPublic},
               {2, vcPrivate}, {3, vcConfidential}, {4, vcPublic}};
  for (const auto& c : cases) EXPECT_EQ(SensitivityToVersitClass(c.Number), c.Class) << c.Number;
  EXPECT_EQ(VersitClassToSensitivity(vcPublic), 0);
  EXPECT_EQ(VersitClassToSensitivity(vcPrivate), 2);
  EXPECT_EQ(VersitClassToSensitivity(vcConfidential), 3);
}

TEST(VersitXmlItems, Categories) {
  streams::TXMLObject doc(
      "<Item><Cal:Categories><Cal:Category>Work</Cal:Category><Cal:Category>A &amp; "
      "B</Cal:Category></Cal:Categories><Empty/><Categories>x, y</Categories></Item>");
  const streams::TXMLObject* item = doc.FirstChild();
  EXPECT_EQ(ReadItemCategories(item, "Categories", true), "Work,A & B");
  EXPECT_EQ(ReadItemCategories(item, "Empty", true), "");
  EXPECT_EQ(ReadItemCategories(item, "Missing", true), "");
  EXPECT_EQ(ReadItemCategories(nullptr, "Categories", true), "");
  // SIF: the text of the (first) element whose local name matches.
  EXPECT_EQ(ReadItemCategories(item, "Empty", false), "");
  EXPECT_EQ(ReadItemCategories(nullptr, "Categories", false), "");

  streams::TXMLObject out;
  streams::TXMLObject& parent = *out.AddChild("Item");
  WriteItemCategories(parent, "Tasks:Categories", " Work ,, ,<Home>,", true);
  WriteItemCategories(parent, "Tasks:Empty", "", true);
  WriteItemCategories(parent, "Categories", "Work, \"Home\"", false);
  EXPECT_EQ(SaveItemDocument(out),
            "<Item>\r\n"
            "  <Tasks:Categories>\r\n"
            "    <Category>Work</Category>\r\n"
            "    <Category>&lt;Home&gt;</Category>\r\n"
            "  </Tasks:Categories>\r\n"
            "  <Tasks:Empty/>\r\n"
            "  <Categories>Work, \"Home\"</Categories>\r\n"
            "</Item>\r\n");
  EXPECT_EQ(ReadItemCategories(&parent, "Tasks:Categories", true), "Work,<Home>");
}

TEST(VersitXmlItems, ParseAndFormatItemDates) {
  const struct {
    const char* Text;
    bool DateTime;
    core::TDateTime Expected;
  } cases[] = {
      {"2026-03-10T10:15:30.000Z", true, At(2026, 3, 10, 10, 15, 30)},
      {"20260310T101530Z", true, At(2026, 3, 10, 10, 15, 30)},
      {"20260310T101530", true, At(2026, 3, 10, 10, 15, 30)},
      {"2026-03-10", true, At(2026, 3, 10)},  // a date: the magnitude
      {"2026-03-10", false, At(2026, 3, 10)},
      {"", true, 0},
      {"not a date", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ParseItemDate(c.Text, c.DateTime), c.Expected, 1e-9) << c.Text;
  }
  EXPECT_EQ(FormatItemDate(0, true), "");
  EXPECT_EQ(FormatItemDate(At(2026, 3, 10, 10), false), "20260310");
}

// The bias paths: local values written as UTC and read back, in four zones.
TEST(VersitXmlItems, ItemDatesUnderZones) {
  const struct {
    const char* Zone;
    const char* MarchTen;  // 2026-03-10 10:00 local, as UTC
    const char* JulyTen;   // 2026-07-10 10:00 local, as UTC
  } zones[] = {
      {"UTC", "2026-03-10T10:00:00.000Z", "2026-07-10T10:00:00.000Z"},
      {"Europe/Prague", "2026-03-10T09:00:00.000Z", "2026-07-10T08:00:00.000Z"},
      {"America/New_York", "2026-03-10T14:00:00.000Z", "2026-07-10T14:00:00.000Z"},
      {"Australia/Sydney", "2026-03-09T23:00:00.000Z", "2026-07-10T00:00:00.000Z"},
  };
  for (const auto& z : zones) {
    if (!xmlitemtest::HaveZoneFile(z.Zone)) continue;
    SCOPED_TRACE(z.Zone);
    xmlitemtest::ZoneScope scope(std::string(z.Zone));
    const core::TDateTime march = At(2026, 3, 10, 10), july = At(2026, 7, 10, 10);
    EXPECT_EQ(FormatItemDate(march, true), z.MarchTen);
    EXPECT_EQ(FormatItemDate(july, true), z.JulyTen);
    // Extended EAS form: with FromLocal the local value goes out as UTC,
    // without it the figures are the value's own.
    EXPECT_EQ(WriteItemDate(true, htfFloating, nullptr, true, true, march), z.MarchTen);
    EXPECT_EQ(WriteItemDate(true, htfUTC, nullptr, true, false, march), "2026-03-10T10:00:00.000Z");
    // All-day EAS dates: the local midnight as UTC, or kept.
    EXPECT_NEAR(ReadItemDate(z.MarchTen, true, nullptr, nullptr, true, false),
                march + sys::TimeZoneBias(march) + sys::TimeZoneBias(march), 1e-9);
    EXPECT_NEAR(ReadItemDate(z.MarchTen, true, nullptr, nullptr, true, true),
                march + sys::TimeZoneBias(march), 1e-9);
  }
}

TEST(VersitXmlItems, WriteAndReadItemDates) {
  auto prague = ZoneOf(NamedZones()[0].Bytes);
  const core::TDateTime march = At(2026, 3, 10, 10), july = At(2026, 7, 10, 10);
  const struct {
    const char* Name;
    bool EAS;
    TvtHelperTimeFormat Format;
    const TvTimeZone* Zone;
    core::TDateTime Value;
    const char* Expected;
  } writes[] = {
      {"EAS compact UTC", true, htfUTC, nullptr, march, "20260310T100000Z"},
      {"EAS drops the floating mark", true, htfFloating, nullptr, -At(2026, 3, 10),
       "20260310T000000Z"},
      {"EAS zoned time as its instant (winter)", true, htfTZ, prague.get(), march,
       "20260310T090000Z"},
      {"EAS zoned time as its instant (summer)", true, htfTZ, prague.get(), july,
       "20260710T080000Z"},
      {"SIF UTC", false, htfUTC, nullptr, march, "20260310T100000Z"},
      {"SIF floating", false, htfFloating, nullptr, march, "20260310T100000"},
      {"SIF zoned keeps its clock", false, htfTZ, prague.get(), march, "20260310T100000"},
      {"SIF date", false, htfFloating, nullptr, -At(2026, 3, 10), "20260310"},
      {"SIF none", false, htfUTC, nullptr, 0, ""},
      {"EAS none", true, htfUTC, nullptr, 0, ""},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(WriteItemDate(w.EAS, w.Format, w.Zone, false, false, w.Value), w.Expected) << w.Name;
  }
  EXPECT_EQ(WriteItemDate(true, htfTZ, prague.get(), true, false, july),
            "2026-07-10T08:00:00.000Z");

  const struct {
    const char* Name;
    const char* Text;
    const TvTimeZone* Zone;
    core::TDateTime Expected;
    TvtHelperTimeFormat Format;
  } reads[] = {
      {"UTC", "20260310T100000Z", nullptr, march, htfUTC},
      {"extended UTC", "2026-03-10T10:00:00.000Z", nullptr, march, htfUTC},
      {"floating", "20260310T100000", nullptr, march, htfFloating},
      {"date", "20260310", nullptr, -At(2026, 3, 10), htfFloating},
      // A UTC time of a zoned item is that instant on the zone's clock.
      {"UTC into the zone (winter)", "20260310T090000Z", prague.get(), march, htfTZ},
      {"UTC into the zone (summer)", "2026-07-10T08:00:00.000Z", prague.get(), july, htfTZ},
      {"zone clock as it is", "20260310T100000", prague.get(), march, htfTZ},
  };
  for (const auto& r : reads) {
    TvtHelperTimeFormat format = htfUTC;
    EXPECT_NEAR(ReadItemDate(r.Text, true, &format, r.Zone, false, false), r.Expected, 1e-9)
        << r.Name;
    EXPECT_EQ(format, r.Format) << r.Name;
    // Read back what the EAS writer makes of it: the same value.
    const std::string written = WriteItemDate(true, format, r.Zone, false, false, r.Expected);
    if (r.Expected > 0) {
      EXPECT_NEAR(ReadItemDate(written, true, &format, r.Zone, false, false), r.Expected, 1e-9)
          << r.Name << " " << written;
    }
  }
  TvtHelperTimeFormat untouched = htfTZ;
  EXPECT_EQ(ReadItemDate("", true, &untouched, nullptr, false, false), 0);
  EXPECT_EQ(untouched, htfTZ);
}

std::string Base64Of(const std::string& Bytes) {
  return core::EncodeBase64(Bytes);
}

std::string MelaValue(const std::string& Rtf) {
  std::string value;
  tneftest::PutLE32(value, uint32_t(Rtf.size() + 12));
  tneftest::PutLE32(value, uint32_t(Rtf.size()));
  value += "MELA";
  tneftest::PutLE32(value, 0);
  return value + Rtf;
}

TEST(VersitXmlItems, ReadItemBody) {
  const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Arial;}}Hello \\b rich\\b0  text}";
  const std::string plain = RTFToText(rtf);
  ASSERT_EQ(plain, "Hello rich text");
  const struct {
    const char* Name;
    std::string Xml;
    std::string Description;
    std::string HTML;
  } cases[] = {
      {"plain type", "<B><Type>1</Type><Data>a &amp; b</Data></B>", "a & b", ""},
      {"unknown type", "<B><Type>4</Type><Data>mime</Data></B>", "mime", ""},
      {"HTML", "<B><Type>2</Type><Data>&lt;p&gt;Hi &amp;amp; bye&lt;/p&gt;</Data></B>",
       "Hi & bye\r\n\r\n", "<p>Hi &amp; bye</p>"},
      {"RTF as it stands", "<B><Type>3</Type><Data>" + streams::XMLEncode(rtf) + "</Data></B>",
       plain, ""},
      {"Base64 of RTF", "<B><Type>3</Type><Data>" + Base64Of(rtf) + "</Data></B>", plain, ""},
      {"Base64 of compressed RTF",
       "<B><Type>3</Type><Data>" + Base64Of(tneftest::CompressedRtfValue(rtf)) + "</Data></B>",
       plain, ""},
      {"Base64 of uncompressed RTF value",
       "<B><Type>3</Type><Data>" + Base64Of(MelaValue(rtf)) + "</Data></B>", plain, ""},
      {"Base64 of something else",
       "<B><Type>3</Type><Data>" + Base64Of("just text") + "</Data></B>", "", ""},
      {"not Base64 either", "<B><Type>3</Type><Data>plain words</Data></B>", "", ""},
      {"Body element", "<B><Body>text</Body><CompressedRTF>x</CompressedRTF></B>", "text", ""},
      {"CompressedRTF",
       "<B><CompressedRTF>" + Base64Of(tneftest::CompressedRtfValue(rtf)) + "</CompressedRTF></B>",
       plain, ""},
      {"CompressedRTF not RTF", "<B><CompressedRTF>words</CompressedRTF></B>", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    streams::TXMLObject doc(c.Xml);
    auto note = core::MakeRef<TvNote>();
    note->HTMLDescription = "old";
    ReadItemBody(doc.FirstChild(), *note);
    EXPECT_EQ(note->Description, c.Description);
    EXPECT_EQ(note->HTMLDescription, c.HTML);
  }
  auto note = core::MakeRef<TvNote>();
  note->Description = note->HTMLDescription = "old";
  ReadItemBody(nullptr, *note);
  EXPECT_EQ(note->Description, "");
  EXPECT_EQ(note->HTMLDescription, "");
}

TEST(VersitXmlItems, TextToVNote) {
  const std::string text = "Line one, with; marks\r\nLine \\two";
  const std::string vnote = TextToVNote(text);
  EXPECT_TRUE(vnote.starts_with("BEGIN:VNOTE\r\n")) << vnote;
  auto note = core::MakeRef<TvNote>();
  ASSERT_TRUE(note->LoadFromString(vnote));
  EXPECT_EQ(note->Description, text);
}

TEST(VersitXmlItems, SifTexts) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"&apos;&quot;&#13;&#10;", "'\"\r\n"},
      {"&amp;quot; &lt; &amp; &gt;", "&amp;quot; &lt; &amp; &gt;"},
      {"&amp;apos;", "&amp;apos;"},
      {"&APOS;&#9;", "&APOS;&#9;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeSIFEntities(c.Text), c.Expected) << c.Text;

  // Element text: SIF keeps quotes and line ends, both escape the markup
  // characters, and both read back as they were.
  const std::string text = "He said \"it's <b> & \"\r\nnext";
  EXPECT_EQ(ItemText(text, false), "He said \"it's &lt;b&gt; &amp; \"\r\nnext");
  EXPECT_EQ(ItemText(text, true), "He said &quot;it&apos;s &lt;b&gt; &amp; &quot;&#13;&#10;next");
  std::vector<std::string> documents;
  for (const bool eas : {false, true}) {
    streams::TXMLObject doc;
    streams::TXMLObject& item = *doc.AddChild("note");
    AddItemElement(item, "Body", text, eas);
    // Attribute values stay escaped whatever the dialect.
    item.SetAttribute("TYPE", "image/jpeg\" onload=\"x");
    documents.push_back(SaveItemDocument(doc));
    streams::TXMLObject back(documents.back());
    EXPECT_EQ(ItemValue(back.FirstChild(), "Body"), text);
    EXPECT_EQ(back.FirstChild()->GetAttribute("TYPE"), "image/jpeg\" onload=\"x");
    EXPECT_EQ(back.FirstChild()->Attributes().size(), 1u);
  }
  xmlitemtest::ExpectWellFormed(documents);
}

}  // namespace
