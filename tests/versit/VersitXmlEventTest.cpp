// Events, tasks and journal entries in the XML item form, both ways: the
// writer's elements and their edge cases, the reader's, zoned times, task
// dates, reminders, exceptions, and round trips in both dialects under
// several machine zones. Every document written is checked with xmllint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "streams/XMLObject.h"
#include "system/TimeZoneBias.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitDates.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using xmlitemtest::At;
using xmlitemtest::Hour;

// A TDateTime counts days, so a minute is 1/1440 and a second 1/86400. Minute scales reminder
// offsets such as -15 * Minute; Second is the usual tolerance when a time has passed through text
// and floating-point steps.
constexpr double Minute = 1.0 / 1440;
constexpr double Second = 1.0 / 86400;

// The converter takes its clock as a plain function pointer, which can't capture anything, so the
// time it returns sits in this variable. SetUp writes it again before each test; a test may read
// it to work out an expected "now".
core::TDateTime ClockValue = 0;
core::TDateTime TestClock() {
  return ClockValue;
}

// Fills all 32 units, so what follows the text is zero and the name is terminated. The text has to
// be shorter than 32 characters to leave room for that zero; both names used here have 28.
void SetName(char16_t (&Name)[32], const char* Ascii) {
  for (size_t k = 0; k < 32; ++k) Name[k] = k < std::strlen(Ascii) ? char16_t(Ascii[k]) : u'\0';
}

// Central Europe: UTC+1, UTC+2 from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
core::Ref<TvTimeZone> PragueZone() {
  // Value initialisation zeroes the fields that aren't set below, StandardBias among them, so
  // winter time is the plain Bias.
  TIME_ZONE_INFORMATION info{};
  // The bias is what is added to local time to get UTC, in minutes: -60 means 10:00 local is 09:00
  // UTC.
  info.Bias = -60;
  SetName(info.StandardName, "Central Europe Standard Time");
  // The fields are year, month, weekday, day, then the time. Year 0 makes it a yearly rule, in
  // which weekday 0 is Sunday and day 5 stands for the last such weekday of the month, not for the
  // fifth day.
  info.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  SetName(info.DaylightName, "Central Europe Daylight Time");
  info.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  // This is added to Bias, not used in its place: -60 + -60 = -120 minutes, so 11:00 in summer is
  // 09:00 UTC.
  info.DaylightBias = -60;
  return TimeZoneInfoToVTimeZone(info);
}

// Shared ground for the tests: a fixed clock, helpers that build, write, query and load, and a
// record of the XML written. A test normally goes from a calendar through Write to text, then
// through XMLToVCalendarObject and Load to a second calendar, and compares the two. XML that is to
// be checked at the end has to come from Write, because a direct call to the converter isn't
// recorded.
class VersitXmlEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time is off the half hour on purpose of the default slot check: 10:31 has to move up to
    // 11:00. The date is the "today" from which carried tasks are dated.
    ClockValue = At(2026, 6, 1, 10, 31);
    SetVersitClock(&TestClock);
  }
  void TearDown() override {
    // The clock is set outside the fixture object and would outlast it, so the setting made in
    // SetUp is taken back here.
    SetVersitClock(nullptr);
    // Google Test runs TearDown even when an ASSERT has ended the test body early, so documents
    // written up to that point are still checked.
    xmlitemtest::ExpectWellFormed(written_);
  }

  // Every document a test writes goes through xmllint at its end.
  std::string Write(TvCalendar& Calendar, bool EAS, uint32_t Options,
                    PReminderCallbackData Data = nullptr, TReminderCallback Callback = nullptr) {
    // Data and Callback are in the opposite order to this function's own parameters, which lets a
    // test pass the data alone and leave the callback null.
    std::string xml = VCalendarObjectToXML(Calendar, EAS, Options, Callback, Data);
    written_.push_back(xml);
    return xml;
  }

  // Parses the text anew on each call and follows a slash-separated path that starts at the root
  // element, with prefixes spelled out as in "ApplicationData/Cal:Start". Tests take an empty
  // result to mean that the element has no value.
  static std::string Value(const std::string& Xml, const std::string& Path) {
    streams::TXMLObject doc(Xml);
    return doc.GetPathValue(Path);
  }

  // Gives a calendar with one object of the wanted type. Tests keep a plain reference to
  // FirstObject(), so the returned Ref has to stay alive as long as that reference is used.
  static core::Ref<TvCalendar> NewCalendar(TVersitCalendarType Kind = vctEvent) {
    auto calendar = core::MakeRef<TvCalendar>();
    calendar->AddObject()->CalendarType = Kind;
    return calendar;
  }

  // A text read into a new calendar.
  static core::Ref<TvCalendar> Load(const std::string& Text) {
    // The reader returns iCalendar text rather than objects, so whatever a test compares has also
    // survived that format. The check is an EXPECT because Google Test allows ASSERT only in
    // functions that return void.
    auto calendar = core::MakeRef<TvCalendar>();
    EXPECT_TRUE(calendar->LoadFromString(Text)) << Text;
    return calendar;
  }

 private:
  // Filled by Write and read once in TearDown.
  std::vector<std::string> written_;
};

// --- the writer

TEST_F(VersitXmlEvents, CarriedTaskLocationCode) {
  // The writer packs percent, state and priority into the location, before the real one. Cancelled
  // gives "%D" and no status "%W"; completed forces 100 and needs-action forces 0, whatever the
  // stored percent. Priority 1 is High and 9 is Low, while 5, 0 and the out-of-range 12 all give
  // Medium.
  struct Case {
    int32_t Percent;
    TVersitStatus Status;
    int32_t Priority;
    const char* Expected;
  } cases[] = {
      {50, vsCANCELLED, 1, "50%D High Room"},   {50, vsCOMPLETED, 1, "100% High Room"},
      {0, vsNone, 5, "0%W Medium Room"},        {100, vsINPROCESS, 9, "100% Low Room"},
      {30, vsNEEDSACTION, 0, "0% Medium Room"}, {30, vsINPROCESS, 12, "30% Medium Room"},
  };
  for (const Case& c : cases) {
    auto calendar = NewCalendar(vctToDo);
    TvCalendarObject& task = *calendar->FirstObject();
    task.PercentComplete = c.Percent;
    task.Status = c.Status;
    task.Priority = c.Priority;
    task.Location = "Room";
    task.Completed = At(2026, 5, 30, 9);
    const std::string xml = Write(*calendar, true, xoCarriedTask | xoNoDefaultZone);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Location"), c.Expected) << c.Expected;
    // Read back as a carried task, the code gives the fields again.
    std::string text = xml;
    // The marker element is put in by the test before the carried item is read. The carried items
    // read in these tests all have it, with content here and empty in ReaderEdgeCases, and both
    // are taken as tasks.
    text.insert(text.find("</ApplicationData>"), "<NV-Task>1</NV-Task>");
    auto back = Load(XMLToVCalendarObject(text, true, xoCarriedTask, nullptr, false));
    TvCalendarObject& read = *back->FirstObject();
    EXPECT_EQ(read.CalendarType, vctToDo);
    EXPECT_EQ(read.Location, "Room");
    // Status and priority aren't compared because the code can't tell them all apart: an
    // in-process task at 100 and a completed one both start with "100% ", and Medium stands for 0,
    // 5 and 12 alike. The expected percent follows the same overrides as the writer: {50,
    // completed} reads as 100 and {30, needs-action} as 0.
    EXPECT_EQ(read.PercentComplete, c.Status == vsCOMPLETED     ? 100
                                    : c.Status == vsNEEDSACTION ? 0
                                    : c.Percent >= 100          ? 100
                                                                : c.Percent);
  }
}

// A carried task's event dates from today (1 June 2026 on the test clock).
TEST_F(VersitXmlEvents, CarriedTaskDates) {
  // A negative value is a date without a time, 0 is no date, and the written end is the day after
  // the last one. An open task stays visible through today: 10 to 20 May, already overdue, is
  // written from 10 May to 2 June. One due 8 June ends on 9 June. A due date alone also serves as
  // the start, and a completed task takes just its completion day, 30 May.
  struct Case {
    core::TDateTime Start, Due;
    bool Completed;
    const char *ExpectStart, *ExpectEnd;
  } cases[] = {
      {0, 0, false, "20260601T000000Z", "20260602T000000Z"},
      {0, -At(2026, 5, 20), false, "20260520T000000Z", "20260602T000000Z"},
      {-At(2026, 5, 10), -At(2026, 5, 20), false, "20260510T000000Z", "20260602T000000Z"},
      {-At(2026, 6, 5), -At(2026, 6, 8), false, "20260605T000000Z", "20260609T000000Z"},
      {-At(2026, 6, 5), 0, false, "20260605T000000Z", "20260606T000000Z"},
      {-At(2026, 6, 5), -At(2026, 6, 8), true, "20260530T000000Z", "20260531T000000Z"},
  };
  for (const Case& c : cases) {
    auto calendar = NewCalendar(vctToDo);
    TvCalendarObject& task = *calendar->FirstObject();
    task.DTStart = c.Start;
    task.Due = c.Due;
    task.Status = c.Completed ? vsCOMPLETED : vsINPROCESS;
    // Set in all the cases, though it shows only in the completed one; the open tasks must not be
    // moved to 30 May by it.
    task.Completed = At(2026, 5, 30, 10);
    const std::string xml = Write(*calendar, true, xoCarriedTask | xoNoDefaultZone);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Start"), c.ExpectStart) << c.ExpectStart;
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:End"), c.ExpectEnd) << c.ExpectStart;
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:AllDayEvent"), "1");
    // The task keeps its dates (a missing due date takes the start).
    EXPECT_DOUBLE_EQ(task.DTStart, c.Start);
    // Writing does change the object here: with a start of 5 June and no due date, Due becomes 5
    // June. In the first case both stay 0, so the default of today reaches the output but not the
    // task.
    EXPECT_DOUBLE_EQ(task.Due, c.Due != 0 ? c.Due : c.Start);
  }
}

TEST_F(VersitXmlEvents, UidLengthAndGlobalObjectId) {
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.DTStart = At(2026, 6, 2, 9);
  event.DTEnd = At(2026, 6, 2, 10);
  event.UID = std::string(80, 'u');
  // Without either of the option bits tried below, the 80 characters are cut to 64; each of those
  // bits alone is enough to keep the full length.
  EXPECT_EQ(Value(Write(*calendar, true, xoNoDefaultZone), "ApplicationData/Cal:UID").size(), 64u);
  for (uint32_t bit : {xoBodyElement, xoPlainItem}) {
    EXPECT_EQ(
        Value(Write(*calendar, true, xoNoDefaultZone | bit), "ApplicationData/Cal:UID").size(),
        80u);
  }

  // The meeting-request shape: the Global Object ID's layout.
  event.UID = "abc";
  const std::string xml = Write(*calendar, true, xoMeetingRequest | xoNoDefaultZone);
  const std::string id = core::DecodeBase64(Value(xml, "Email:MeetingRequest/Email:GlobalObjId"));
  // The parts are a fixed 16-byte head, 20 zero bytes, a 4-byte length and the data. The data is
  // 16 bytes for the UID "abc": 8 for "vCal-Uid", 4 for a number, 3 for the UID and 1 for the
  // closing zero.
  ASSERT_EQ(id.size(), 16u + 20 + 4 + 16);
  // The length is given explicitly because the bytes contain zeros, at which a string built from
  // the pointer alone would end.
  EXPECT_EQ(id.substr(0, 16), std::string("\x04\x00\x00\x00\x82\x00\xE0\x00\x74\xC5\xB7\x10\x1A\x82"
                                          "\xE0\x08",
                                          16));
  EXPECT_EQ(id.substr(16, 20), std::string(20, '\0'));
  // The length of the data, low byte first: 0x10 is 16. It changes with the UID, so another UID
  // here needs new numbers in this line and in the total above.
  EXPECT_EQ(id.substr(36, 4), std::string("\x10\x00\x00\x00", 4));
  // The literal is split before "abc" because a hex escape takes in all the hex digits that follow
  // it: joined, \x00abc would be one escape instead of a zero and three letters.
  EXPECT_EQ(id.substr(40), std::string("vCal-Uid\x01\x00\x00\x00"
                                       "abc\0",
                                       16));
  EXPECT_TRUE(Value(xml, "Email:MeetingRequest/Email:Subject").empty());
  // The UID travels inside the Global Object ID in this form, so there is no element of its own
  // for it even though the event has one.
  EXPECT_TRUE(Value(xml, "Email:MeetingRequest/Email:UID").empty());
}

TEST_F(VersitXmlEvents, RecurrenceDefaultsAndEnd) {
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.DTStart = At(2026, 6, 3, 9);  // a Wednesday
  event.DTEnd = At(2026, 6, 3, 10);
  event.Recurrence->RecurrenceType = rtWeekly;
  event.Recurrence->WeekInterval = 2;
  // The minus sign makes this a date without a time, as distinct from the positive values in the
  // cases below.
  event.Recurrence->Until = -At(2026, 7, 1);
  std::string xml = Write(*calendar, true, xoNoDefaultZone);
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/RecurrenceType"), "1");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/Interval"), "2");
  // No day was set, so the writer takes it from the start. The mask has one bit for each weekday
  // from Sunday = 1, which makes Wednesday 2 to the power 3 = 8.
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/DayOfWeekMask"), "8");
  EXPECT_EQ(event.Recurrence->DayOfWeekMask, 8);  // the default stays on the object
  // A date-only Until stands for its last second.
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/Until"), "20260701T235959Z");

  // Until with a time of day is written as it is: no write moves it.
  struct Case {
    // A positive value at midnight is treated like a date and goes out as the last second of that
    // day; 09:00 is left alone. The first case is the one to watch: it comes back as 23:59:59, and
    // the second write must leave it there instead of moving it on again.
    core::TDateTime Until;
    const char* Expected;
  } cases[] = {
      {At(2026, 7, 1), "20260701T235959Z"},
      {At(2026, 7, 1, 23, 59, 59), "20260701T235959Z"},
      {At(2026, 7, 1, 9, 0), "20260701T090000Z"},
  };
  for (const Case& c : cases) {
    event.Recurrence->Until = c.Until;
    xml = Write(*calendar, true, xoNoDefaultZone);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/Until"), c.Expected);
    auto back = Load(XMLToVCalendarObject(xml, true, 0, nullptr, false));
    const std::string again = Write(*back, true, xoNoDefaultZone);
    EXPECT_EQ(Value(again, "ApplicationData/Cal:Recurrence/Until"), c.Expected);
  }

  // A last day of the month (-1) goes out as 31 and the object keeps it.
  event.Recurrence->RecurrenceType = rtMonthPosition;
  event.Recurrence->MonthInterval = 1;
  event.Recurrence->DayOfMonth = -1;
  // This is the SIF form: the root is "appointment", and the elements have no prefix.
  xml = Write(*calendar, false, 0);
  EXPECT_EQ(Value(xml, "appointment/DayOfMonth"), "31");
  EXPECT_EQ(Value(xml, "appointment/RecurrenceType"), "2");
  EXPECT_EQ(event.Recurrence->DayOfMonth, -1);
}

TEST_F(VersitXmlEvents, AllDayAndAbsoluteAlarms) {
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.TimeFormat = tfFloating;
  event.DTStart = -At(2026, 6, 5);
  // In the object the end of an all-day event is exclusive, so one day on 5 June ends on 6 June.
  // The SIF writer takes a day off, and the reader adds it again, as ReaderEdgeCases shows.
  event.DTEnd = -At(2026, 6, 6);
  std::string xml = Write(*calendar, false, 0);
  EXPECT_EQ(Value(xml, "appointment/Start"), "20260605");
  EXPECT_EQ(Value(xml, "appointment/End"), "20260605");  // the SIF end is the last day
  EXPECT_EQ(Value(xml, "appointment/AllDayEvent"), "1");

  // An absolute trigger 15 minutes before a UTC start: the output gives the
  // minutes before the start and the object keeps its trigger.
  event.TimeFormat = tfUTC;
  event.DTStart = At(2026, 6, 5, 9);
  event.DTEnd = At(2026, 6, 5, 10);
  auto alarm = core::MakeRef<TvAlarm>();
  alarm->Action = aaDisplay;
  // Trigger holds one of two things: an offset from the start in days, such as -15 * Minute in
  // SampleEvent, or a point in time, as here. The writer has to tell them apart: 09:00 less 08:45
  // gives the 15 minutes expected below.
  alarm->Trigger = At(2026, 6, 5, 8, 45);
  // From here on the alarm belongs to the list, so the test reaches it through GetItem(0) and no
  // longer through the local Ref.
  event.Alarms->Add(alarm.Detach());
  xml = Write(*calendar, false, 0);
  EXPECT_EQ(Value(xml, "appointment/ReminderSet"), "1");
  // A display alarm is written as 4. The other direction is covered in SifSamples, where 8 is read
  // as an audio alarm.
  EXPECT_EQ(Value(xml, "appointment/ReminderOptions"), "4");
  EXPECT_EQ(Value(xml, "appointment/ReminderMinutesBeforeStart"), "15");
  EXPECT_DOUBLE_EQ(event.Alarms->GetItem(0)->Trigger, At(2026, 6, 5, 8, 45));
  xml = Write(*calendar, true, xoNoDefaultZone | xoWithReminders);
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Reminder"), "15");
  // An alarm after the start counts as at the start.
  event.Alarms->GetItem(0)->Trigger = At(2026, 6, 5, 9, 30);
  EXPECT_EQ(Value(Write(*calendar, false, 0), "appointment/ReminderMinutesBeforeStart"), "0");
}

TEST_F(VersitXmlEvents, MeetingStatus) {
  TReminderCallbackData owner;
  owner.OwnerAddress = "me@example.org";
  struct Case {
    const char* Organizer;
    bool Attendees, Cancelled, WithData;
    const char* Expected;
  } cases[] = {
      {"me@example.org", true, false, true, "1"},    {"me@example.org", true, true, true, "5"},
      {"boss@example.org", true, false, true, "3"},  {"boss@example.org", true, true, true, "7"},
      {"boss@example.org", true, false, false, "1"}, {"boss@example.org", true, true, false, "5"},
      {"me@example.org", false, false, true, "0"},
  };
  for (const Case& c : cases) {
    auto calendar = NewCalendar();
    TvCalendarObject& event = *calendar->FirstObject();
    event.DTStart = At(2026, 6, 2, 9);
    event.DTEnd = At(2026, 6, 2, 10);
    // The organizer is set with a display name and angle brackets so that the comparison with the
    // owner has to work on the bare address.
    event.Organizer = std::string("\"Someone\" <") + c.Organizer + ">";
    event.Status = c.Cancelled ? vsCANCELLED : vsCONFIRMED;
    if (c.Attendees) {
      auto attendee = core::MakeRef<TvAttendee>();
      attendee->Email = "guest@example.org";
      event.Attendees->Add(attendee.Detach());
    }
    const std::string xml = Write(*calendar, true, xoNoDefaultZone, c.WithData ? &owner : nullptr);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:MeetingStatus"), c.Expected)
        << c.Organizer << c.Attendees << c.Cancelled << c.WithData;
    if (c.Attendees) {
      EXPECT_EQ(Value(xml, "ApplicationData/Cal:OrganizerEmail"), c.Organizer);
      // This is a lasting change to the object, unlike the zone and time conversions, which the
      // writer doesn't leave behind.
      EXPECT_EQ(event.Organizer, c.Organizer);  // reduced to its address
    }
  }
}

TEST_F(VersitXmlEvents, LocalZoneOnlyForTheOutput) {
  // The event has no zone, so the writer puts the machine's into the document. The count of 0
  // shows that this zone isn't added to the calendar, where a later write would find it as if it
  // were the event's own.
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.DTStart = At(2026, 6, 2, 9);
  event.DTEnd = At(2026, 6, 2, 10);
  const std::string xml = Write(*calendar, true, 0);
  EXPECT_FALSE(Value(xml, "ApplicationData/Cal:TimeZone").empty());
  EXPECT_EQ(calendar->TimeZones->Count(), 0);
  EXPECT_TRUE(
      Value(Write(*calendar, true, xoNoDefaultZone), "ApplicationData/Cal:TimeZone").empty());
}

// A Prague event at 10:00 local goes out as its UTC instant and comes back
// on the zone's clock, in both EAS date forms; UTC values keep theirs.
TEST_F(VersitXmlEvents, ZonedTimesAreInstants) {
  auto zone = PragueZone();
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.UseTimeZone(*zone);
  // The two ends lie on either side of the change to summer time: 10:00 in January is 09:00 UTC at
  // +1, and 11:00 in July is also 09:00 UTC at +2. A writer that used one offset for both would
  // get the end wrong by an hour.
  event.DTStart = At(2026, 1, 15, 10);
  event.DTEnd = At(2026, 7, 15, 11);
  event.LastModified = At(2026, 1, 10, 8);
  event.UID = "zoned";
  event.Recurrence->RecurrenceType = rtDaily;
  event.Recurrence->DayOfMonth = 1;
  // Until is held in UTC even on a zoned event, as is LastModified, so 12:00 goes out as 120000Z.
  // Exception dates are on the zone's clock like the start: 10:00 goes out as 090000Z.
  event.Recurrence->Until = At(2026, 8, 1, 12);
  auto exception = core::MakeRef<TvException>();
  exception->Date = At(2026, 1, 16, 10);
  event.Exceptions->Add(exception.Detach());

  std::string xml = Write(*calendar, true, 0);
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Start"), "20260115T090000Z");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:End"), "20260715T090000Z");  // summer time
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:DTStamp"), "20260110T080000Z");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Recurrence/Until"), "20260801T120000Z");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Exceptions/Cal:Exception/Cal:ExceptionStartTime"),
            "20260116T090000Z");
  EXPECT_DOUBLE_EQ(event.DTStart, At(2026, 1, 15, 10));  // the object is unchanged

  auto back = Load(XMLToVCalendarObject(xml, true, 0, nullptr, false));
  TvCalendarObject& read = *back->FirstObject();
  EXPECT_EQ(read.TimeFormat, tfTZ);
  ASSERT_TRUE(read.TimeZone);
  EXPECT_NEAR(read.DTStart, At(2026, 1, 15, 10), Second);
  EXPECT_NEAR(read.DTEnd, At(2026, 7, 15, 11), Second);
  EXPECT_NEAR(read.Recurrence->Until, At(2026, 8, 1, 12), Second);
  ASSERT_EQ(read.Exceptions->Count(), 1);
  EXPECT_NEAR(read.Exceptions->GetItem(0)->Date, At(2026, 1, 16, 10), Second);
  EXPECT_NEAR(read.LastModified, At(2026, 1, 10, 8), Second);

  // The meeting-request (extended) form: the same instants.
  xml = Write(*calendar, true, xoMeetingRequest);
  EXPECT_EQ(Value(xml, "Email:MeetingRequest/Email:Start"), "2026-01-15T09:00:00.000Z");
  EXPECT_EQ(Value(xml, "Email:MeetingRequest/Email:DTStamp"), "2026-01-10T08:00:00.000Z");
  EXPECT_EQ(Value(xml, "Email:MeetingRequest/Email:Recurrences/Email:Recurrence/InstanceType"),
            "1");
}

// Each exception instance is written in its own time form and zone and
// stays as it was; it is read back onto the master's zone.
TEST_F(VersitXmlEvents, ExceptionInstances) {
  auto zone = PragueZone();
  auto calendar = NewCalendar();
  TvCalendarObject& master = *calendar->FirstObject();
  master.UseTimeZone(*zone);
  master.DTStart = At(2026, 1, 5, 10);
  master.DTEnd = At(2026, 1, 5, 11);
  master.Summary = "Standup";
  master.UID = "series";
  master.Recurrence->RecurrenceType = rtDaily;
  master.Recurrence->DayOfMonth = 1;
  // A series has two kinds of exception: a dropped occurrence is a date in the master's Exceptions
  // list, and a changed one is a further object in the calendar, tied to the series by its
  // RecurrenceID.
  auto deleted = core::MakeRef<TvException>();
  deleted->Date = At(2026, 1, 6, 10);
  master.Exceptions->Add(deleted.Detach());
  // One instance in UTC, one in the master's zone.
  TvCalendarObject& moved = *calendar->AddObject();
  moved.TimeFormat = tfUTC;
  // RecurrenceID is in the instance's own time form: 09:00 UTC here and 10:00 Prague time for the
  // next one both name the 10:00 occurrence of their day.
  moved.RecurrenceID = At(2026, 1, 7, 9);
  moved.DTStart = At(2026, 1, 7, 13);
  moved.DTEnd = At(2026, 1, 7, 14);
  moved.Summary = "Moved";
  TvCalendarObject& renamed = *calendar->AddObject();
  renamed.UseTimeZone(*zone);
  renamed.RecurrenceID = At(2026, 1, 8, 10);
  renamed.DTStart = At(2026, 1, 8, 10);
  renamed.DTEnd = At(2026, 1, 8, 11);
  renamed.Summary = "Renamed";

  const std::string xml = Write(*calendar, true, 0);
  // The list and its entries are pointers into this document, so it has to stay in scope until the
  // loop is done.
  streams::TXMLObject doc(xml);
  const streams::TXMLObject* list = doc.FindChild("ApplicationData")->FindChild("Cal:Exceptions");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> shape;
  for (const streams::TXMLObject* entry : list->Children()) {
    // Puts an entry into one string, so that a single comparison covers the number of entries,
    // their order and their fields. A deleted entry has no start or subject, which leaves the two
    // spaces at the end of the first expected string. Names are given here without the "Cal:"
    // prefix.
    shape.push_back(ItemValue(entry, "IsDeleted") + " " + ItemValue(entry, "ExceptionStartTime") +
                    " " + ItemValue(entry, "Start") + " " + ItemValue(entry, "Subject"));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"1 20260106T090000Z  ",
                                             "0 20260107T090000Z 20260107T130000Z Moved",
                                             "0 20260108T090000Z 20260108T090000Z Renamed"}));
  // To write an instance the converter may work on another time form or owner, so these lines
  // check that the instance has its own form again and is still one of the calendar's three
  // objects.
  EXPECT_EQ(moved.TimeFormat, tfUTC);
  EXPECT_EQ(moved.Calendar, calendar.get());
  EXPECT_EQ(calendar->Objects->Count(), 3);

  auto back = Load(XMLToVCalendarObject(xml, true, 0, nullptr, false));
  ASSERT_EQ(back->Objects->Count(), 3);
  const TvCalendarObject& first = *back->Objects->GetItem(1);
  EXPECT_EQ(first.Summary, "Moved");
  // The moved instance was given no UID; on reading it takes the one of its master.
  EXPECT_EQ(first.UID, "series");
  EXPECT_EQ(first.TimeFormat, tfTZ);
  EXPECT_NEAR(first.DTStart, At(2026, 1, 7, 14), Second);  // 13:00 UTC on the Prague clock
  EXPECT_NEAR(first.RecurrenceID, At(2026, 1, 7, 10), Second);
  EXPECT_EQ(back->Objects->GetItem(2)->Summary, "Renamed");
  EXPECT_NEAR(back->Objects->GetItem(2)->DTStart, At(2026, 1, 8, 10), Second);
}

// --- EAS tasks: one convention for start, due and completion dates

TEST_F(VersitXmlEvents, EasTaskDates) {
  for (const char* name : {"UTC", "Europe/Prague", "America/New_York", "Australia/Sydney"}) {
    // A zone whose file isn't on the machine is skipped without a failure, so a green run doesn't
    // prove that all four zones were tried.
    if (!xmlitemtest::HaveZoneFile(name)) continue;
    // The machine zone is changed for the lifetime of this object, that is, for one pass of the
    // loop.
    xmlitemtest::ZoneScope scope(std::string{name});
    SCOPED_TRACE(name);
    auto calendar = NewCalendar(vctToDo);
    TvCalendarObject& task = *calendar->FirstObject();
    task.DTStart = -At(2026, 3, 9);           // a date
    task.Due = At(2026, 3, 10, 15, 30);       // an instant
    task.Completed = At(2026, 3, 10, 16, 0);  // UTC
    task.Status = vsCOMPLETED;
    auto alarm = core::MakeRef<TvAlarm>();
    // For a task a relative reminder counts from the due time, not from the start: 15:30 less 30
    // minutes is the 15:00 expected below. The XML carries the point in time, so the alarm reads
    // back as an absolute trigger and no longer as an offset.
    alarm->Trigger = -30 * Minute;
    task.Alarms->Add(alarm.Detach());
    const std::string xml = Write(*calendar, true, xoPlainItem);
    // Adding the bias turns local time into UTC. In Prague it is minus one hour in March, so the
    // midnight that begins 9 March is 23:00 UTC on 8 March.
    const core::TDateTime startUTC = At(2026, 3, 9) + sys::TimeZoneBias(At(2026, 3, 9));
    // The local element holds the calendar date at midnight in all the zones, despite its Z
    // suffix, and so can't be taken as an instant.
    EXPECT_EQ(Value(xml, "ApplicationData/Tasks:StartDate"), "2026-03-09T00:00:00.000Z");
    EXPECT_EQ(Value(xml, "ApplicationData/Tasks:UTCStartDate"),
              FormatItemDate(startUTC - sys::TimeZoneBias(startUTC), true));
    EXPECT_EQ(Value(xml, "ApplicationData/Tasks:UTCDueDate"), "2026-03-10T15:30:00.000Z");
    EXPECT_EQ(Value(xml, "ApplicationData/Tasks:DateCompleted"), "2026-03-10T16:00:00.000Z");
    EXPECT_EQ(Value(xml, "ApplicationData/Tasks:ReminderTime"), "2026-03-10T15:00:00.000Z");

    // Read → write → read keeps every date.
    for (int round = 0; round < 2; ++round) {
      auto back = Load(XMLToVCalendarObject(xml, true, xoPlainItem, nullptr, false));
      const TvCalendarObject& read = *back->FirstObject();
      EXPECT_EQ(read.CalendarType, vctToDo);
      // Dates are compared for equality because they have to come back as whole days with the
      // minus sign kept; the instants below get a second of tolerance.
      EXPECT_DOUBLE_EQ(read.DTStart, -At(2026, 3, 9));
      EXPECT_NEAR(read.Due, At(2026, 3, 10, 15, 30), Second);
      EXPECT_NEAR(read.Completed, At(2026, 3, 10, 16, 0), Second);
      EXPECT_EQ(read.Status, vsCOMPLETED);
      ASSERT_EQ(read.Alarms->Count(), 1);
      EXPECT_NEAR(read.Alarms->GetItem(0)->Trigger, At(2026, 3, 10, 15, 0), Second);
    }
    // Only the local element: the instant from the machine's bias.
    const std::string local =
        "<ApplicationData><Tasks:Subject>s</Tasks:Subject>"
        "<Tasks:DueDate>2026-03-10T15:30:00.000Z</Tasks:DueDate></ApplicationData>";
    // Without the UTC element the reader takes the text as local time and adds the bias for that
    // moment. In New York, already on summer time, 15:30 becomes 19:30 UTC.
    auto back = Load(XMLToVCalendarObject(local, true, 0, nullptr, false));
    EXPECT_NEAR(back->FirstObject()->Due,
                At(2026, 3, 10, 15, 30) + sys::TimeZoneBias(At(2026, 3, 10, 15, 30)), Second);
  }
}

// --- round trips: object → XML → object in both dialects, with the option
// bits that change the shape, under zones with and without daylight time
// on both sides of UTC (the bias paths)

constexpr const char* MachineZones[] = {"UTC", "Europe/Prague", "America/New_York",
                                        "Australia/Sydney"};

// An event with most of the fields that both dialects can carry. The texts hold quotes, an
// ampersand, angle brackets and a CR LF pair, so that escaping and line ends are tested along with
// the values.
core::Ref<TvCalendar> SampleEvent(bool Zoned) {
  auto calendar = core::MakeRef<TvCalendar>();
  TvCalendarObject& event = *calendar->AddObject();
  // The Ref returned by PragueZone ends with this statement, so from here on the event has to hold
  // the zone by its own means.
  if (Zoned) event.UseTimeZone(*PragueZone());
  event.Summary = "Review \"Q3\" & <plan>";
  event.Description = "Line one\r\nLine 'two'";
  event.Location = "Room 4";
  event.Categories = "Work,Plans";
  event.Classification = vcPrivate;
  event.BusyStatus = vbsBusy;
  event.UID = "uid-42";
  event.DTStart = At(2026, 3, 28, 9, 30);  // the day before Europe's change
  // The end falls after the change on 29 March. In the zoned form the start is 08:30 UTC at +1 and
  // the end 08:00 UTC at +2.
  event.DTEnd = At(2026, 3, 30, 10, 0);
  event.Recurrence->RecurrenceType = rtWeekly;
  event.Recurrence->WeekInterval = 1;
  // 64 is Saturday, the weekday of the start, with Sunday counted as 1.
  event.Recurrence->DayOfWeekMask = 64;
  // The last second of a day is a value the writer leaves as it is. Midnight would be moved to the
  // end of the day and fail the comparison after the round trip.
  event.Recurrence->Until = At(2026, 6, 30, 23, 59, 59);
  auto alarm = core::MakeRef<TvAlarm>();
  alarm->Action = aaDisplay;
  alarm->Trigger = -15 * Minute;
  event.Alarms->Add(alarm.Detach());
  auto attendee = core::MakeRef<TvAttendee>();
  attendee->Email = "ann@example.org";
  attendee->Name = "Ann";
  attendee->Role = vrOptParticipant;
  attendee->Status = vsACCEPTED;
  event.Attendees->Add(attendee.Detach());
  event.Organizer = "org@example.org";
  return calendar;
}

TEST_F(VersitXmlEvents, EventRoundTrips) {
  for (const char* name : MachineZones) {
    if (!xmlitemtest::HaveZoneFile(name)) continue;
    xmlitemtest::ZoneScope scope(std::string{name});
    for (const bool eas : {true, false}) {
      for (const bool zoned : {false, true}) {
        if (zoned && !eas) continue;  // SIF carries no zone
        for (const uint32_t options :
             std::vector<uint32_t>{0u, xoBodyElement, xoPlainItem, xoBodyElement | xoHTMLBody}) {
          SCOPED_TRACE(std::string(name) + (eas ? " EAS " : " SIF ") + (zoned ? "zoned " : "") +
                       std::to_string(options));
          auto calendar = SampleEvent(zoned);
          const TvCalendarObject& event = *calendar->FirstObject();
          // The same bits go to the writer and the reader, because they decide which shape is
          // written and which is expected.
          const std::string xml = Write(*calendar, eas, options | xoWithReminders);
          auto back =
              Load(XMLToVCalendarObject(xml, eas, options | xoWithReminders, nullptr, false));
          const TvCalendarObject& read = *back->FirstObject();
          EXPECT_EQ(read.CalendarType, vctEvent);
          EXPECT_EQ(read.Summary, event.Summary);
          EXPECT_EQ(read.Description, event.Description);
          EXPECT_EQ(read.Location, event.Location);
          EXPECT_EQ(read.Categories, event.Categories);
          EXPECT_EQ(read.Classification, vcPrivate);
          EXPECT_EQ(read.BusyStatus, vbsBusy);
          // Without a zone of its own the item carries the machine's.
          EXPECT_EQ(read.TimeFormat, eas ? tfTZ : tfUTC);
          // The read event may be on another clock than the original, with the machine's zone in
          // EAS or UTC in SIF, so the two are compared as instants. Until needs no conversion,
          // being UTC on both sides.
          EXPECT_NEAR(read.ToUniversalTime(read.DTStart), event.ToUniversalTime(event.DTStart),
                      Second);
          EXPECT_NEAR(read.ToUniversalTime(read.DTEnd), event.ToUniversalTime(event.DTEnd), Second);
          EXPECT_EQ(read.Recurrence->RecurrenceType, rtWeekly);
          EXPECT_EQ(read.Recurrence->WeekInterval, 1);
          EXPECT_EQ(read.Recurrence->DayOfWeekMask, 64);
          EXPECT_NEAR(read.Recurrence->Until, event.Recurrence->Until, Second);
          ASSERT_EQ(read.Alarms->Count(), 1);
          EXPECT_NEAR(read.Alarms->GetItem(0)->Trigger, -15 * Minute, Second);
          ASSERT_EQ(read.Attendees->Count(), 1);
          EXPECT_EQ(read.Attendees->GetItem(0)->Email, "ann@example.org");
          // The attendee's role and answer are expected back only with one of these bits; with no
          // option set, the address is all that is checked.
          if (options & (xoBodyElement | xoPlainItem)) {
            EXPECT_EQ(read.Attendees->GetItem(0)->Role, vrOptParticipant);
            EXPECT_EQ(read.Attendees->GetItem(0)->Status, vsACCEPTED);
          }
          if (eas) {
            EXPECT_EQ(read.UID, "uid-42");
          }
          // A second cycle writes the same document.
          EXPECT_EQ(Write(*back, eas, options | xoWithReminders), xml);
        }
      }
    }
  }
}

TEST_F(VersitXmlEvents, TaskRoundTrips) {
  for (const char* name : MachineZones) {
    if (!xmlitemtest::HaveZoneFile(name)) continue;
    xmlitemtest::ZoneScope scope(std::string{name});
    for (const bool eas : {true, false}) {
      for (const uint32_t options : std::vector<uint32_t>{0u, xoPlainItem, xoCarriedTask}) {
        // A SIF carried task keeps the item element "task", which reads as
        // a plain task: the carried form is an EAS round trip only.
        if (!eas && options == xoCarriedTask) continue;
        SCOPED_TRACE(std::string(name) + (eas ? " EAS " : " SIF ") + std::to_string(options));
        auto calendar = NewCalendar(vctToDo);
        TvCalendarObject& task = *calendar->FirstObject();
        task.Summary = "File taxes";
        task.Location = "Desk";
        task.Priority = 1;
        task.PercentComplete = 40;
        task.Status = vsINPROCESS;
        task.DTStart = -At(2026, 3, 27);
        // The due date has to lie after the test clock's 1 June: a carried task that is overdue is
        // stretched to today when written, and its due date couldn't be recovered. The start lies
        // before the European clock change and the due date after it.
        task.Due = -At(2026, 6, 10);
        const bool carried = options == xoCarriedTask;
        std::string xml = Write(*calendar, eas, options);
        // The last "</" opens the closing tag of the root, so the marker becomes the root's last
        // child whatever the root is called.
        if (carried) xml.insert(xml.rfind("</"), "<NV-Task>1</NV-Task>");
        auto back = Load(XMLToVCalendarObject(xml, eas, options, nullptr, false));
        const TvCalendarObject& read = *back->FirstObject();
        EXPECT_EQ(read.CalendarType, vctToDo);
        EXPECT_EQ(read.Summary, "File taxes");
        EXPECT_EQ(read.Location, "Desk");
        EXPECT_EQ(read.Priority, 1);
        EXPECT_DOUBLE_EQ(read.DTStart, -At(2026, 3, 27));
        EXPECT_DOUBLE_EQ(read.Due, -At(2026, 6, 10));
        // The one form that doesn't keep the percentage is EAS with no option set. The same form
        // is left out of the status check below.
        if (carried || !eas || options == xoPlainItem) {
          EXPECT_EQ(read.PercentComplete, 40);
        }
        // SIF has no status beside "Complete".
        if (eas && options != 0) {
          EXPECT_EQ(read.Status, vsINPROCESS);
        }
        // The dates are plain days, so the reader must not bring the machine's zone into the
        // calendar.
        EXPECT_EQ(back->TimeZones->Count(), 0);
      }
    }
  }
}

// --- items in the forms of the public protocol documents and SIF clients,
// built here in those forms (not copies of the documents' own examples)

// The US Eastern record in the Base64 form of the calendar protocol.
constexpr const char* EasternZone =
    "LAEAAEUAUwBUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAsAAAABAAIAAAAAAAAAAAAAAEUARABUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAMAAAACAAIAAAAAAAAAxP///w==";

TEST_F(VersitXmlEvents, EasCalendarItem) {
  // The first literal is made a std::string because EasternZone is a pointer, and a literal and a
  // pointer can't be added.
  const std::string item =
      std::string(
          "<ApplicationData xmlns:Cal=\"urn:Cal\" "
          "xmlns:AirSyncBase=\"urn:AirSyncBase\">"
          "<Cal:TimeZone>") +
      EasternZone +
      "</Cal:TimeZone>"
      "<Cal:DTStamp>20261120T150000Z</Cal:DTStamp>"
      "<Cal:Start>20261201T170000Z</Cal:Start>"
      "<Cal:End>20261201T180000Z</Cal:End>"
      "<Cal:Subject>Planning &amp; review</Cal:Subject>"
      "<Cal:UID>040000008200E00074C5B7101A82E008</Cal:UID>"
      "<Cal:OrganizerEmail>chris@example.com</Cal:OrganizerEmail>"
      "<Cal:Attendees><Cal:Attendee><Cal:Email>dana@example.com</Cal:Email>"
      "<Cal:Name>Dana</Cal:Name><Cal:AttendeeStatus>0</Cal:AttendeeStatus>"
      "<Cal:AttendeeType>1</Cal:AttendeeType></Cal:Attendee></Cal:Attendees>"
      "<Cal:Location>Room 12</Cal:Location>"
      "<Cal:Reminder>15</Cal:Reminder>"
      "<Cal:Sensitivity>0</Cal:Sensitivity>"
      "<Cal:BusyStatus>2</Cal:BusyStatus>"
      "<Cal:AllDayEvent>0</Cal:AllDayEvent>"
      "<Cal:MeetingStatus>1</Cal:MeetingStatus>"
      "<Cal:Recurrence><Cal:Type>1</Cal:Type><RecurrenceType>1</RecurrenceType>"
      "<Interval>1</Interval><DayOfWeekMask>4</DayOfWeekMask>"
      "<Occurrences>10</Occurrences></Cal:Recurrence>"
      "<Cal:Exceptions><Cal:Exception><Cal:IsDeleted>1</Cal:IsDeleted>"
      "<Cal:ExceptionStartTime>20261208T170000Z</Cal:ExceptionStartTime>"
      "</Cal:Exception></Cal:Exceptions>"
      "<AirSyncBase:Body><Type>1</Type><Data>Agenda</Data></AirSyncBase:Body>"
      "</ApplicationData>";
  auto calendar = Load(
      XMLToVCalendarObject(item, true, uint32_t(xoBodyElement) | xoWithReminders, nullptr, false));
  const TvCalendarObject& event = *calendar->FirstObject();
  EXPECT_EQ(event.Summary, "Planning & review");
  EXPECT_EQ(event.Description, "Agenda");
  EXPECT_EQ(event.Location, "Room 12");
  EXPECT_EQ(event.Organizer, "chris@example.com");
  EXPECT_EQ(event.UID, "040000008200E00074C5B7101A82E008");
  ASSERT_TRUE(event.TimeZone);
  EXPECT_EQ(event.TimeZone->TZID, "EST");
  EXPECT_EQ(event.TimeFormat, tfTZ);
  EXPECT_NEAR(event.DTStart, At(2026, 12, 1, 12), Second);  // 17:00 UTC is noon in New York
  EXPECT_NEAR(event.DTEnd, At(2026, 12, 1, 13), Second);
  // The stamp stays in UTC while start, end and exception dates move to the zone's clock: 17:00
  // UTC on 8 December is read as 12:00.
  EXPECT_NEAR(event.LastModified, At(2026, 11, 20, 15), Second);
  EXPECT_EQ(event.BusyStatus, vbsBusy);
  EXPECT_EQ(event.Recurrence->RecurrenceType, rtWeekly);
  // 4 is Tuesday, the weekday of 1 December 2026.
  EXPECT_EQ(event.Recurrence->DayOfWeekMask, 4);
  EXPECT_EQ(event.Recurrence->Occurrences, 10);
  ASSERT_EQ(event.Exceptions->Count(), 1);
  EXPECT_NEAR(event.Exceptions->GetItem(0)->Date, At(2026, 12, 8, 12), Second);
  ASSERT_EQ(event.Alarms->Count(), 1);
  EXPECT_NEAR(event.Alarms->GetItem(0)->Trigger, -15 * Minute, Second);
  ASSERT_EQ(event.Attendees->Count(), 1);
  EXPECT_EQ(event.Attendees->GetItem(0)->Name, "Dana");
  // Written again: the same instants and the same zone record.
  const std::string xml = Write(*calendar, true, uint32_t(xoBodyElement) | xoWithReminders);
  // The zone is compared as text, so its names, rules and offsets have to survive reading and
  // rebuilding exactly.
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:TimeZone"), EasternZone);
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Start"), "20261201T170000Z");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Exceptions/Cal:Exception/Cal:ExceptionStartTime"),
            "20261208T170000Z");
  EXPECT_EQ(Value(xml, "ApplicationData/Cal:Reminder"), "15");
}

TEST_F(VersitXmlEvents, EasTaskItem) {
  const std::string item =
      "<ApplicationData xmlns:Tasks=\"urn:Tasks\" xmlns:AirSyncBase=\"urn:AirSyncBase\">"
      "<AirSyncBase:Body><Type>1</Type><Data>Bring forms</Data></AirSyncBase:Body>"
      "<Tasks:Subject>Renew passport</Tasks:Subject>"
      "<Tasks:Importance>2</Tasks:Importance>"
      "<Tasks:StartDate>2026-11-19T00:00:00.000Z</Tasks:StartDate>"
      "<Tasks:UTCStartDate>2026-11-18T23:00:00.000Z</Tasks:UTCStartDate>"
      "<Tasks:UTCDueDate>2026-11-20T23:00:00.000Z</Tasks:UTCDueDate>"
      "<Tasks:DueDate>2026-11-21T00:00:00.000Z</Tasks:DueDate>"
      "<Tasks:Categories><Tasks:Category>Errands</Tasks:Category></Tasks:Categories>"
      "<Tasks:Complete>0</Tasks:Complete>"
      "<Tasks:Sensitivity>2</Tasks:Sensitivity>"
      "<Tasks:ReminderTime>2026-11-20T08:00:00.000Z</Tasks:ReminderTime>"
      "<Tasks:ReminderSet>1</Tasks:ReminderSet>"
      "</ApplicationData>";
  auto calendar = Load(XMLToVCalendarObject(item, true, xoBodyElement, nullptr, true));
  const TvCalendarObject& task = *calendar->FirstObject();
  EXPECT_EQ(task.CalendarType, vctToDo);
  EXPECT_EQ(task.Summary, "Renew passport");
  EXPECT_EQ(task.Description, "Bring forms");
  // Importance runs the other way to priority: 2 is read as priority 1, and in SifSamples 0 is
  // read as 9.
  EXPECT_EQ(task.Priority, 1);
  EXPECT_EQ(task.Categories, "Errands");
  EXPECT_EQ(task.Classification, vcPrivate);
  EXPECT_EQ(task.Status, vsNEEDSACTION);
  // Local midnights (the device one hour east of UTC) are dates.
  EXPECT_DOUBLE_EQ(task.DTStart, -At(2026, 11, 19));
  EXPECT_DOUBLE_EQ(task.Due, -At(2026, 11, 21));
  ASSERT_EQ(task.Alarms->Count(), 1);
  EXPECT_NEAR(task.Alarms->GetItem(0)->Trigger, At(2026, 11, 20, 8), Second);
}

TEST_F(VersitXmlEvents, SifSamples) {
  // The line break in the body is given as character references because an XML parser turns a raw
  // CR LF into a single LF, while the description is expected to keep both.
  const std::string appointment =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<appointment><SIFVersion>1.1</SIFVersion>"
      "<Subject>Lunch with &quot;Pat&quot;</Subject><Body>Table for two&#13;&#10;at noon</Body>"
      "<Location>Cafe</Location><Categories>Personal</Categories><Sensitivity>0</Sensitivity>"
      "<Start>20260612T110000Z</Start><End>20260612T120000Z</End><AllDayEvent>0</AllDayEvent>"
      "<BusyStatus>2</BusyStatus><MeetingStatus>3</MeetingStatus>"
      "<ReminderSet>1</ReminderSet><ReminderMinutesBeforeStart>10</ReminderMinutesBeforeStart>"
      "<ReminderOptions>8</ReminderOptions>"
      "<IsRecurring>1</IsRecurring><RecurrenceType>2</RecurrenceType><Interval>1</Interval>"
      "<DayOfMonth>12</DayOfMonth><PatternStartDate>20260612T110000Z</PatternStartDate>"
      "<NoEndDate>1</NoEndDate>"
      "<Exceptions><ExcludeDate>20260712T110000Z</ExcludeDate></Exceptions>"
      "</appointment>";
  auto calendar = Load(XMLToVCalendarObject(appointment, false, 0, nullptr, false));
  const TvCalendarObject& event = *calendar->FirstObject();
  EXPECT_EQ(event.Summary, "Lunch with \"Pat\"");
  EXPECT_EQ(event.Description, "Table for two\r\nat noon");
  EXPECT_EQ(event.Status, vsCONFIRMED);
  EXPECT_NEAR(event.DTStart, At(2026, 6, 12, 11), Second);
  EXPECT_EQ(event.Recurrence->RecurrenceType, rtMonthPosition);
  EXPECT_EQ(event.Recurrence->DayOfMonth, 12);
  // NoEndDate gives 0, which stands for a series without an end.
  EXPECT_DOUBLE_EQ(event.Recurrence->Until, 0);
  ASSERT_EQ(event.Exceptions->Count(), 1);
  ASSERT_EQ(event.Alarms->Count(), 1);
  EXPECT_EQ(event.Alarms->GetItem(0)->Action, aaAudio);
  EXPECT_NEAR(event.Alarms->GetItem(0)->Trigger, -10 * Minute, Second);
  // Written back: quotes and line ends as they are, markup escaped.
  const std::string xml = Write(*calendar, false, 0);
  // The raw text is searched because Value would give the same result whether or not the quotes
  // had been written as entities.
  EXPECT_NE(xml.find("<Subject>Lunch with \"Pat\"</Subject>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Body>Table for two\r\nat noon</Body>"), std::string::npos) << xml;
  EXPECT_EQ(Value(xml, "appointment/Exceptions/ExcludeDate"), "20260712T110000Z");
  EXPECT_EQ(Value(xml, "appointment/ReminderMinutesBeforeStart"), "10");

  const std::string task =
      "<task><SIFVersion>1.1</SIFVersion><Subject>Water plants</Subject>"
      "<StartDate>20260601</StartDate><DueDate>20260602</DueDate><Importance>0</Importance>"
      "<PercentComplete>20</PercentComplete><Complete>0</Complete>"
      "<ReminderSet>0</ReminderSet></task>";
  auto todo = Load(XMLToVCalendarObject(task, false, 0, nullptr, false));
  EXPECT_EQ(todo->FirstObject()->CalendarType, vctToDo);
  // Eight digits without a time are read as a date, which is why the value is negative.
  EXPECT_DOUBLE_EQ(todo->FirstObject()->DTStart, -At(2026, 6, 1));
  EXPECT_DOUBLE_EQ(todo->FirstObject()->Due, -At(2026, 6, 2));
  EXPECT_EQ(todo->FirstObject()->Priority, 9);
  EXPECT_EQ(todo->FirstObject()->PercentComplete, 20);
  // ReminderSet 0 must give no alarm at all, not one with an offset of zero.
  EXPECT_EQ(todo->FirstObject()->Alarms->Count(), 0);
}

// --- the reader

TEST_F(VersitXmlEvents, ReaderEdgeCases) {
  // SIF task complete.
  auto task = Load(XMLToVCalendarObject(
      "<task><Subject>Pay</Subject><Complete>1</Complete><DueDate>20260610</DueDate></task>", false,
      0, nullptr, false));
  EXPECT_EQ(task->FirstObject()->CalendarType, vctToDo);
  EXPECT_EQ(task->FirstObject()->Status, vsCOMPLETED);
  EXPECT_EQ(task->FirstObject()->PercentComplete, 100);

  // No start and end: the next half hour after 10:31, for 30 minutes.
  auto slot = Load(XMLToVCalendarObject(
      "<ApplicationData><Cal:Subject>x</Cal:Subject></ApplicationData>", true, 0, nullptr, false));
  // The tolerance is far below a second because the slot is calculated from the clock and not read
  // from text.
  EXPECT_NEAR(slot->FirstObject()->DTStart, At(2026, 6, 1, 11), 0.001 * Second);
  EXPECT_NEAR(slot->FirstObject()->DTEnd, At(2026, 6, 1, 11, 30), 0.001 * Second);

  // All-day events: EAS midnight and a start at 22:00 before, SIF dates.
  struct AllDay {
    // The second case is midnight on 1 May as seen from UTC+2: with no zone in the item, 22:00 on
    // 30 April has to go to the next day and not be cut back to its own. The SIF case names 1 May
    // as its last day, so the exclusive end in the object is 2 May.
    bool EAS;
    const char* Start;
    const char* End;
    core::TDateTime ExpectStart, ExpectEnd;
  } allDays[] = {
      {true, "20240501T000000Z", "20240502T000000Z", -At(2024, 5, 1), -At(2024, 5, 2)},
      {true, "20240430T220000Z", "20240501T220000Z", -At(2024, 5, 1), -At(2024, 5, 2)},
      {false, "2024-05-01", "2024-05-01", -At(2024, 5, 1), -At(2024, 5, 2)},
  };
  for (const AllDay& c : allDays) {
    const std::string p = c.EAS ? "Cal:" : "";
    const std::string item = std::string(c.EAS ? "<ApplicationData>" : "<appointment>") + "<" + p +
                             "AllDayEvent>1</" + p + "AllDayEvent><" + p + "Start>" + c.Start +
                             "</" + p + "Start><" + p + "End>" + c.End + "</" + p + "End>" +
                             (c.EAS ? "</ApplicationData>" : "</appointment>");
    auto calendar = Load(XMLToVCalendarObject(item, c.EAS, 0, nullptr, false));
    EXPECT_DOUBLE_EQ(calendar->FirstObject()->DTStart, c.ExpectStart) << c.Start;
    EXPECT_DOUBLE_EQ(calendar->FirstObject()->DTEnd, c.ExpectEnd) << c.Start;
  }

  // Intervals are bounded to 1..999.
  for (const auto& [text, expected] :
       std::vector<std::pair<std::string, int>>{{"0", 1}, {"5000", 999}, {"7", 7}}) {
    auto calendar = Load(XMLToVCalendarObject(
        "<appointment><Start>20260601T090000Z</Start><End>20260601T100000Z</End>"
        "<IsRecurring>1</IsRecurring><RecurrenceType>1</RecurrenceType><Interval>" +
            text + "</Interval><DayOfWeekMask>2</DayOfWeekMask></appointment>",
        false, 0, nullptr, false));
    // The interval element has one name for all kinds of recurrence; for a weekly one it lands in
    // WeekInterval.
    EXPECT_EQ(calendar->FirstObject()->Recurrence->WeekInterval, expected) << text;
  }

  // A task behind a body element.
  auto kind = Load(XMLToVCalendarObject(
      "<ApplicationData><AirSyncBase:Body><Type>1</Type><Data>d</Data></AirSyncBase:Body>"
      "<Tasks:Subject>t</Tasks:Subject></ApplicationData>",
      true, 0, nullptr, false));
  EXPECT_EQ(kind->FirstObject()->CalendarType, vctToDo);

  // A carried task's code; 100% sets the completion time when missing.
  const std::string carried =
      "<ApplicationData><Cal:Location>50%D H Room</Cal:Location><NV-Task/>"
      "<Cal:Start>20260601T000000Z</Cal:Start><Cal:End>20260603T000000Z</Cal:End>"
      "<Cal:AllDayEvent>1</Cal:AllDayEvent></ApplicationData>";
  // The reader also takes the short "H" for High and needs no text in the marker element. The item
  // ends on 3 June, exclusive, so the due date is 2 June, the reverse of the day added on writing.
  auto code = Load(XMLToVCalendarObject(carried, true, xoCarriedTask, nullptr, false));
  const TvCalendarObject& read = *code->FirstObject();
  EXPECT_EQ(read.CalendarType, vctToDo);
  EXPECT_EQ(read.PercentComplete, 50);
  EXPECT_EQ(read.Status, vsCANCELLED);
  EXPECT_EQ(read.Priority, 1);
  EXPECT_EQ(read.Location, "Room");
  EXPECT_DOUBLE_EQ(read.DTStart, -At(2026, 6, 1));
  EXPECT_DOUBLE_EQ(read.Due, -At(2026, 6, 2));
  std::string done = carried;
  // Replaces the four characters "50%D" and so removes the cancelled letter together with the
  // percentage, leaving "100% H Room".
  done.replace(done.find("50%D"), 4, "100%");
  auto complete = Load(XMLToVCalendarObject(done, true, xoCarriedTask, nullptr, false));
  EXPECT_EQ(complete->FirstObject()->Status, vsCOMPLETED);
  // The completion time is the test clock in UTC, and the clock itself runs in local time, so the
  // bias is added. The result depends on the machine's zone in the same way on both sides.
  EXPECT_NEAR(complete->FirstObject()->Completed, ClockValue + sys::TimeZoneBias(ClockValue),
              Minute);
}

TEST_F(VersitXmlEvents, AttendeesAndOrganizer) {
  auto known = core::MakeRef<TvAttendeeList>();
  auto saved = core::MakeRef<TvAttendee>();
  saved->Email = "ann@example.org";
  saved->Role = vrOptParticipant;
  saved->Status = vsACCEPTED;
  known->Add(saved.Detach());
  const std::string item =
      "<ApplicationData><Cal:Start>20260601T090000Z</Cal:Start><Cal:End>20260601T100000Z</Cal:End>"
      "<Cal:Attendees><Cal:Attendee><Cal:Email>ann@example.org</Cal:Email><Cal:Name>Ann</Cal:Name>"
      "</Cal:Attendee><Cal:Attendee><Cal:Email>bob@example.org</Cal:Email>"
      "<Cal:AttendeeType>3</Cal:AttendeeType><Cal:Status>4</Cal:Status></Cal:Attendee>"
      "</Cal:Attendees></ApplicationData>";
  // 253 letters and the @ fill 254 bytes, and the two-byte character after them takes bytes 255
  // and 256. A cut at exactly 255 would keep half of it, so the expected result stops at 254.
  const std::string longOrganizer = std::string(253, 'o') + "@\xC3\xA9xample.org";
  auto calendar = Load(
      XMLToVCalendarObject(item, true, 0, nullptr, false, nullptr, known.get(), longOrganizer));
  const TvCalendarObject& event = *calendar->FirstObject();
  ASSERT_EQ(event.Attendees->Count(), 2);
  EXPECT_EQ(event.Attendees->GetItem(0)->Role, vrOptParticipant);
  EXPECT_EQ(event.Attendees->GetItem(0)->Status, vsACCEPTED);
  EXPECT_EQ(event.Attendees->GetItem(1)->Role, vrNonParticipant);
  EXPECT_EQ(event.Attendees->GetItem(1)->Status, vsDECLINED);
  // The default organizer is cut at 255 bytes, never inside a character.
  EXPECT_EQ(event.Organizer, longOrganizer.substr(0, 254));

  // Without "Attendees" the target keeps its own unless 0x0040 or 0x1000.
  for (const auto& [options, count] :
       std::vector<std::pair<uint32_t, int>>{{0, 1}, {xoPlainItem, 0}, {xoNoSavedAttendees, 0}}) {
    // A target object can stand without a calendar. The reader fills it directly, so the returned
    // text isn't used, and it must not attach the object to the calendar it works with, as the
    // null check below shows.
    auto target = core::MakeRef<TvCalendarObject>(nullptr);
    auto attendee = core::MakeRef<TvAttendee>();
    attendee->Email = "kept@example.org";
    target->Attendees->Add(attendee.Detach());
    XMLToVCalendarObject("<ApplicationData><Cal:Subject>s</Cal:Subject></ApplicationData>", true,
                         options, nullptr, false, target.get());
    EXPECT_EQ(target->Attendees->Count(), count) << options;
    EXPECT_EQ(target->Calendar, nullptr);
  }
}

// An exception inside an exception is read without its own recurrence and
// exceptions.
TEST_F(VersitXmlEvents, NestedExceptionsAreIgnored) {
  std::string nested = "<Cal:Subject>deep</Cal:Subject>";
  for (int level = 0; level < 50; ++level) {
    // Each pass wraps the text so far in one more exception, from the inside out, which gives 50
    // levels with the "deep" subject at the bottom.
    nested =
        "<Cal:Recurrence><Cal:RecurrenceType>0</Cal:RecurrenceType></Cal:Recurrence>"
        "<Cal:Exceptions><Cal:Exception><Cal:IsDeleted>0</Cal:IsDeleted>"
        "<Cal:ExceptionStartTime>20260602T090000Z</Cal:ExceptionStartTime>" +
        nested + "</Cal:Exception></Cal:Exceptions>";
  }
  const std::string item =
      "<ApplicationData><Cal:Start>20260601T090000Z</Cal:Start><Cal:End>20260601T100000Z</"
      "Cal:End>" +
      nested + "</ApplicationData>";
  auto calendar = Load(XMLToVCalendarObject(item, true, 0, nullptr, false));
  // The result is the master and the exception directly below it; the other 49 levels leave no
  // object.
  ASSERT_EQ(calendar->Objects->Count(), 2);
  EXPECT_EQ(calendar->Objects->GetItem(1)->Recurrence->RecurrenceType, rtNone);
  EXPECT_NEAR(calendar->Objects->GetItem(1)->RecurrenceID, At(2026, 6, 2, 9), Second);
}

TEST_F(VersitXmlEvents, UpdatesAGivenCalendar) {
  auto calendar = NewCalendar();
  TvCalendarObject& event = *calendar->FirstObject();
  event.Summary = "old";
  event.DTStart = At(2026, 6, 2, 9);
  event.DTEnd = At(2026, 6, 2, 10);
  // With a calendar passed in, the reader works on its existing object, so the reference to event
  // stays valid. The item has no times, and the object keeps its own instead of getting the
  // default half-hour slot of a new event.
  const std::string text = XMLToVCalendarObject(
      "<appointment><Subject>new</Subject><BusyStatus>2</BusyStatus></appointment>", false, 0,
      calendar.get(), false);
  EXPECT_NE(text.find("SUMMARY:new"), std::string::npos);
  EXPECT_EQ(calendar->FirstObject(), &event);
  EXPECT_DOUBLE_EQ(event.DTStart, At(2026, 6, 2, 9));  // one of start and end missing
  EXPECT_EQ(event.BusyStatus, vbsBusy);
  auto empty = core::MakeRef<TvCalendar>();
  // Empty text is the answer when there is nothing to convert: an element without content, input
  // that isn't XML and, on the writing side, a calendar without objects.
  EXPECT_EQ(XMLToVCalendarObject("<appointment/>", false, 0, empty.get(), false), "");
  EXPECT_EQ(XMLToVCalendarObject("no element", false, 0, nullptr, false), "");
  EXPECT_EQ(VCalendarObjectToXML(*empty, true, 0), "");
}

}  // namespace
