// Meetings and tasks in TNEF: global object ids, recurrence patterns and
// time-zone definitions as values, the named properties of the meeting
// sets, the method and participants of each message class, and the
// text/calendar part with its regenerated text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/DateTimeText.h"
#include "mail/ASN1Class.h"
#include "mail/MailParserUnit.h"
#include "mail/TNEFParserUnit.h"
#include "streams/StreamTools.h"
#include "system/DateUtils.h"
#include "tests/mail/TnefMessages.h"
#include "tests/mail/TnefWriter.h"
#include "tests/support/Exceptions.h"
#include "tests/support/PythonRunner.h"
#include "tests/support/TempDir.h"
#include "versit/VersitCalendar.h"
#include "versit/VersitDates.h"
#include "versit/VersitObjects.h"

namespace {

using namespace std::string_literals;
using mail::TMailStructure;
using mail::TTNEFParser;
using quilltest::MessageOf;
using tneftest::AppointmentSet;
using tneftest::CommonSet;
using tneftest::FileTime;
using tneftest::LE16;
using tneftest::LE32;
using tneftest::MapiBlock;
using tneftest::MeetingSet;
using tneftest::Minutes;
using tneftest::TaskSet;
using versit::TvCalendarObject;

// The sign is dropped before formatting, so a negative date prints the same as its positive twin.
// A comparison through this text therefore proves date and time but says nothing about floating
// values; the tests check those separately with IsFloating or IsFloatingDate.
std::string Text(core::TDateTime Value) {
  return core::FormatDateTimeSafe("yyyy-mm-dd hh:nn:ss", std::fabs(Value));
}

// A parser reading one property value (its count field first) from Bytes.
struct ValueReader {
  // The parser gets a plain pointer to the stream, so source has to outlive every read. HasSize is
  // set because the bytes come from MapiBlock::Values, which puts the number of values ahead of
  // the value itself.
  explicit ValueReader(const std::string& Bytes) : source(tneftest::NewMemory(Bytes)) {
    parser.Stream = source.get();
    parser.HasSize = true;
  }
  // Declared before parser so that it is destroyed after it.
  std::unique_ptr<core::TMemoryStream> source;
  TTNEFParser parser;
};

TEST(TnefMeetings, GlobalObjectIds) {
  // The expected UID is the id in upper-case hex with its four date bytes, offsets 16 to 19, set
  // to zero. One instance and its whole series therefore share one UID, and the date is reported
  // apart from it in InstanceDate.
  const std::string cls = tneftest::GlobalIdClass();
  const std::string data = "\x01\x02\xAB"s;
  const std::string zeros = "040000008200E00074C5B7101A82E00800000000";
  // The bytes from offset 20 on of an id with these data.
  const std::string tail =
      "1111111111111111"
      "0000000000000000"
      "03000000"
      "0102AB";
  // Three outcomes are covered. A month above 12 or a day above 31 rejects the whole id, so both
  // results are empty. 31 February or month 0 passes that range check but names no day, so the UID
  // survives without an instance. An id that does not begin with the class id is turned into hex
  // byte by byte: "0" becomes 30, and "j" becomes 6A. The bare class id still yields 20 bytes, the
  // missing date being filled with zeros.
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Instance;  // "" for 0
    std::string Uid;
  } cases[] = {
      {"no instance", tneftest::GlobalId(0, 0, 0, data), "", zeros + tail},
      {"instance", tneftest::GlobalId(0x07E8, 3, 5, data), "2024-03-05 00:00:00", zeros + tail},
      {"20 bytes of another kind", "0123456789abcdefghij", "",
       "303132333435363738396162636465666768696A"},
      {"month above 12", tneftest::GlobalId(2024, 13, 5, data), "", ""},
      {"day above 31", tneftest::GlobalId(2024, 1, 32, data), "", ""},
      // A date that does not exist names no instance; the id still counts.
      {"31 February", tneftest::GlobalId(2024, 2, 31, data), "", zeros + tail},
      {"month 0", tneftest::GlobalId(2024, 0, 1, data), "", zeros + tail},
      {"vCal-Uid", tneftest::VCalGlobalId("ab-1"), "", "61622D31"},
      // No room for a UID text: the id's own form.
      {"short vCal-Uid", cls + LE32(0) + std::string(16, '\0') + LE32(12) + "vCal-Uid", "",
       zeros + std::string(32, '0') + "0C000000" + "7643616C2D556964"},
      {"class id only", cls, "", zeros},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ValueReader r(MapiBlock::Values(c.Bytes));
    mail::TGlobalObjectId id;
    // A stale UID is planted so that the rejected ids must actively clear it; if the reader simply
    // returned early, "old" would show up where "" is expected.
    id.UID = "old";
    r.parser.ReadGlobalObjectId(id, 0x0102, "GLOBAL_OBJECT_ID");
    // Zero stands for no instance and is mapped to "" here, because formatting it would print the
    // calendar's base date instead.
    EXPECT_EQ(id.InstanceDate == 0 ? "" : Text(id.InstanceDate), c.Instance);
    EXPECT_EQ(id.UID, c.Uid);
  }
  // The value holds a count and nothing else. The type 0x0003 is refused with the caller's label
  // in the message, so the label passed in has to be the one a user should read.
  ValueReader wrong(LE32(1));
  mail::TGlobalObjectId id;
  EXPECT_EQ(MessageOf([&] { wrong.parser.ReadGlobalObjectId(id, 0x0003, "TASK_GLOBAL_ID"); }),
            "ETnefUnexpectedType: Expected Binary for TASK_GLOBAL_ID");
}

// A calendar with one object starting at Start, for ReadRecurrence.
struct RecurrenceTarget {
  // The series starts on Monday 2024-01-08 at 09:30 and ends at 10:30; 9.5 / 24 is the time as a
  // fraction of a day. Later expectations of 09:30 on exception dates rest on this start.
  RecurrenceTarget() : calendar(core::MakeRef<versit::TvCalendar>()) {
    object = calendar->AddObject();
    object->UID = "U1";
    object->DTStart = sys::EncodeDate(2024, 1, 8) + 9.5 / 24;
    object->DTEnd = sys::EncodeDate(2024, 1, 8) + 10.5 / 24;
  }
  // Each call uses a new parser, so nothing carries over between blobs. AllDay has to be set
  // before ReadRecurrence, which takes no argument for it and reads it from the parser.
  void Read(const std::string& Blob, bool AllDay = false) {
    TTNEFParser parser;
    parser.AllDay = AllDay;
    parser.ReadRecurrence(Blob, object);
  }
  // Holds the calendar that object points into, so object is valid for as long as this member is.
  // Modified instances are added to the same calendar, behind object at index 0.
  core::Ref<versit::TvCalendar> calendar;
  TvCalendarObject* object;
};

TEST(TnefMeetings, RecurrencePatterns) {
  using namespace versit;
  // March is chosen on purpose: the target's DTStart lies in January, so a MonthOfYear of 3 in the
  // yearly rows can come from this first date but not from the start.
  const uint32_t first = Minutes(2024, 3, 4);
  // Periods arrive in the unit of the pattern. Daily counts minutes, so 2880 / 1440 gives 2, which
  // is kept in DayOfMonth. Monthly patterns count months: a multiple of 12 turns into a yearly
  // rule, as 24 gives YearInterval 2 and no MonthInterval, while 6 stays MonthInterval 6. Day 31
  // becomes -1, the last day of the month, so that shorter months are not skipped; other days stay
  // as they are. For n-th weekdays the two specific values are the weekday mask and the instance.
  const struct {
    const char* Name;
    uint16_t Pattern;
    uint32_t Period;
    std::vector<uint32_t> Specific;
    TRecurrenceType Type;
    std::string Fields;  // DayOfWeekMask DayOfMonth MonthOfYear MonthInterval Instance
                         // WeekInterval YearInterval
  } cases[] = {
      {"daily", 0, 2880, {}, rtDaily, "0 2 0 0 0 0 0"},
      {"weekly", 1, 2, {0x22}, rtWeekly, "34 0 0 0 0 2 0"},
      {"monthly on a day", 2, 12, {31}, rtYearMonthly, "0 -1 3 0 0 0 1"},
      {"every two months", 2, 2, {15}, rtMonthPosition, "0 15 0 2 0 0 0"},
      {"monthly on the last day", 4, 1, {31}, rtMonthPosition, "0 -1 0 1 0 0 0"},
      {"hijri monthly", 0xA, 24, {3}, rtYearMonthly, "0 3 3 0 0 0 2"},
      {"hijri last day", 0xC, 3, {7}, rtMonthPosition, "0 7 0 3 0 0 0"},
      {"n-th weekday", 3, 1, {0x04, 2}, rtMonthDaily, "4 0 0 1 2 0 0"},
      {"n-th weekday yearly", 3, 12, {0x7F, 5}, rtYearDaily, "127 0 3 0 5 0 1"},
      {"hijri n-th weekday", 0xB, 6, {0x02, 1}, rtMonthDaily, "2 0 0 6 1 0 0"},
      {"unknown pattern", 7, 1, {}, rtNone, "0 0 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tneftest::Recurrence blob;
    blob.Pattern = c.Pattern;
    blob.First = first;
    blob.Period = c.Period;
    blob.Specific = c.Specific;
    RecurrenceTarget t;
    t.Read(blob.Bytes());
    // ReadRecurrence fills the rule in place, and the unknown pattern leaves it at rtNone with
    // every listed field 0.
    const TvRecurrence& r = *t.object->Recurrence;
    EXPECT_EQ(r.RecurrenceType, c.Type);
    // All seven numbers are joined into one text so that a failure shows the whole rule at once,
    // including fields that should have stayed 0.
    EXPECT_EQ(std::to_string(r.DayOfWeekMask) + " " + std::to_string(r.DayOfMonth) + " " +
                  std::to_string(r.MonthOfYear) + " " + std::to_string(r.MonthInterval) + " " +
                  std::to_string(r.Instance) + " " + std::to_string(r.WeekInterval) + " " +
                  std::to_string(r.YearInterval),
              c.Fields);
  }
  // Other versions change nothing.
  tneftest::Recurrence old;
  // Apart from its version this is a complete weekly rule with a deleted date. Both the rule and
  // the exception list are checked afterwards, so a reader that rejected the version after storing
  // part of the blob would fail.
  old.Pattern = 1;
  old.Period = 1;
  old.Specific = {2};
  old.Version = 0x3003;
  old.Deleted = {Minutes(2024, 1, 15)};
  RecurrenceTarget t;
  t.Read(old.Bytes());
  EXPECT_EQ(t.object->Recurrence->RecurrenceType, rtNone);
  EXPECT_EQ(t.object->Exceptions->Count(), 0);
}

TEST(TnefMeetings, RecurrenceEndsAndInstances) {
  using namespace versit;
  // Each blob carries both a count of 10 and an end date of 24 June; the end type alone decides
  // which of them is used, and the other must come out as 0. The start offset of 570 minutes is 9
  // * 60 + 30, so the end date becomes 09:30. It sits in the tail, and without the tail the end
  // stays at midnight.
  const struct {
    const char* Name;
    uint32_t EndType;
    bool WithTail;
    std::string Until;
    int32_t Occurrences;
  } ends[] = {
      {"by date", 0x2021, true, "2024-06-24 09:30:00", 0},
      {"by date, no time offset", 0x2021, false, "2024-06-24 00:00:00", 0},
      {"after a count", 0x2022, true, "", 10},
      {"no end", 0x2023, true, "", 0},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.Name);
    tneftest::Recurrence blob;
    blob.Pattern = 1;
    blob.Period = 1;
    blob.Specific = {0x02};
    blob.EndType = e.EndType;
    blob.Count = 10;
    blob.EndDate = Minutes(2024, 6, 24);
    blob.StartOffset = 570;
    blob.WithTail = e.WithTail;
    RecurrenceTarget t;
    t.Read(blob.Bytes());
    // An Until of 0 means that the series has no end date, hence the empty text.
    EXPECT_EQ(t.object->Recurrence->Until == 0 ? "" : Text(t.object->Recurrence->Until), e.Until);
    EXPECT_EQ(t.object->Recurrence->Occurrences, e.Occurrences);
  }

  // Deleted instances that were not moved become exception dates at the
  // start's time of day; a modified one becomes an object of its own.
  tneftest::Recurrence blob;
  blob.Pattern = 1;
  blob.Period = 1;
  blob.Specific = {0x02};
  // The 22nd is listed as deleted and also as modified, because a moved instance leaves its old
  // place. It must not become an exception date, or the series would lose the instance that its
  // own object replaces; that leaves the 15th and the 29th.
  blob.Deleted = {Minutes(2024, 1, 15), Minutes(2024, 1, 22), Minutes(2024, 1, 29)};
  blob.Modified = {Minutes(2024, 1, 22)};
  tneftest::ExceptionRecord moved;
  moved.Start = Minutes(2024, 1, 23, 14);
  moved.End = Minutes(2024, 1, 23, 15);
  moved.Replaced = Minutes(2024, 1, 22, 9, 30);
  // The flags say which optional fields follow the fixed part of a record. Here they announce the
  // subject and the location, so neither an alarm nor a busy status may come out of this record.
  moved.Flags = 0x11;
  moved.Subject = "Moved";
  moved.Location = "Room 2";
  tneftest::ExceptionRecord all;
  all.Start = Minutes(2024, 2, 6, 8);
  all.End = Minutes(2024, 2, 6, 9);
  all.Replaced = Minutes(2024, 2, 5, 9, 30);
  // All nine low bits are set, so every optional field they announce is present. The reader has to
  // step over each one by its exact size, otherwise the location and the whole third record would
  // be read from the wrong offset.
  all.Flags = 0x1FF;
  all.Subject = "Every flag";
  all.Location = "Hall";
  all.Reminder = 30;
  all.BusyStatus = 0;
  all.SubType = 1;
  tneftest::ExceptionRecord reminder;
  // Reminder and busy status without any text. The reminder value 0x5AE980E1 is not a number of
  // minutes but a marker for the default, which the check below expects as 15 minutes.
  reminder.Flags = 0x24;
  reminder.Reminder = 0x5AE980E1;
  reminder.BusyStatus = 2;
  blob.Exceptions = {moved, all, reminder};
  RecurrenceTarget t;
  t.Read(blob.Bytes());
  // Three deleted dates less the one in Modified.
  ASSERT_EQ(t.object->Exceptions->Count(), 2);
  EXPECT_EQ(Text(t.object->Exceptions->GetItem(0)->Date), "2024-01-15 09:30:00");
  EXPECT_EQ(Text(t.object->Exceptions->GetItem(1)->Date), "2024-01-29 09:30:00");
  // The series itself at index 0, then one object for each of the three records in the order they
  // were written.
  ASSERT_EQ(t.calendar->Objects->Count(), 4);
  TvCalendarObject* e1 = t.calendar->Objects->GetItem(1);
  // The override shares the series' UID and is told apart by RecurrenceID, which holds the
  // replaced start, not the new one.
  EXPECT_EQ(e1->UID, "U1");
  EXPECT_EQ(Text(e1->RecurrenceID), "2024-01-22 09:30:00");
  EXPECT_EQ(Text(e1->DTStart), "2024-01-23 14:00:00");
  EXPECT_EQ(Text(e1->DTEnd), "2024-01-23 15:00:00");
  EXPECT_EQ(e1->Summary, "Moved");
  EXPECT_EQ(e1->Location, "Room 2");
  EXPECT_EQ(e1->Alarms->Count(), 0);
  // No busy status was sent with this record, so the object keeps blocking time. The second record
  // sends status 0, which means free and gives vtTRANSPARENT.
  EXPECT_EQ(e1->Transp, vtOPAQUE);
  // The second record begins right after the first one's location.
  TvCalendarObject* e2 = t.calendar->Objects->GetItem(2);
  EXPECT_EQ(e2->Summary, "Every flag");
  EXPECT_EQ(e2->Location, "Hall");
  ASSERT_EQ(e2->Alarms->Count(), 1);
  // Triggers are fractions of a day, negative when they lie before the start: 30 minutes are 30 /
  // 1440.
  EXPECT_DOUBLE_EQ(e2->Alarms->GetItem(0)->Trigger, -30.0 / 1440);
  EXPECT_EQ(e2->Transp, vtTRANSPARENT);
  // The record's SubType of 1 makes this one instance floating, although the series was read
  // without AllDay. The third record, without a subtype, stays fixed in time.
  EXPECT_TRUE(e2->IsFloating());
  TvCalendarObject* e3 = t.calendar->Objects->GetItem(3);
  ASSERT_EQ(e3->Alarms->Count(), 1);
  EXPECT_DOUBLE_EQ(e3->Alarms->GetItem(0)->Trigger, -15.0 / 1440);
  EXPECT_EQ(e3->Alarms->GetItem(0)->Action, aaNone);
  EXPECT_EQ(e3->Transp, vtOPAQUE);
  EXPECT_FALSE(e3->IsFloating());

  // All-day series: floating exception dates.
  RecurrenceTarget day;
  day.Read(blob.Bytes(), true);
  EXPECT_TRUE(versit::IsFloatingDate(day.object->Exceptions->GetItem(0)->Date));
}

TEST(TnefMeetings, RecurrenceCountsAreBoundedByTheValue) {
  // Counts far beyond what the bytes hold stop at the end of the value.
  tneftest::Recurrence blob;
  blob.Pattern = 0;
  blob.Period = 1440;
  std::string bytes = blob.Bytes();
  // The count of deleted dates comes after five 16-bit and six 32-bit fields, so 10 + 12 + 12 = 34
  // bytes. This holds for the daily pattern, which has no specific values; any other pattern in
  // this test would move the offset.
  const size_t deleted_at = 2 * 5 + 4 * 3 + 4 * 3;
  // The count claims 4294967295 dates and the bytes hold one. The reader must stop when the value
  // ends, neither looping nor reserving room by the count, and still keep the date and the rule
  // read so far.
  std::string huge = bytes.substr(0, deleted_at) + LE32(0xFFFFFFFF) + LE32(Minutes(2024, 1, 9));
  RecurrenceTarget a;
  a.Read(huge);
  EXPECT_EQ(a.object->Exceptions->Count(), 1);
  EXPECT_EQ(a.object->Recurrence->RecurrenceType, versit::rtDaily);

  // 65535 exception records announced, two present.
  tneftest::ExceptionRecord plain;
  // No optional field is filled in, which makes each record exactly 14 bytes: three 32-bit times
  // and the 16-bit flags. The offset of the record count below depends on this.
  plain.Start = Minutes(2024, 1, 10, 9);
  blob.Exceptions = {plain, plain};
  std::string many = blob.Bytes();
  // The two records end the blob, so their 16-bit count lies 2 * 14 + 2 = 30 bytes before the end.
  // Both of its bytes are set to FF, giving 65535.
  const size_t count_at = many.size() - 2 * 14 - 2;
  many[count_at] = '\xFF';
  many[count_at + 1] = '\xFF';
  RecurrenceTarget b;
  b.Read(many);
  // The series and the two records that are really there.
  EXPECT_EQ(b.calendar->Objects->Count(), 3);
  // A record cut short is not read.
  RecurrenceTarget c;
  // Of the 28 record bytes 8 remain, fewer than one record needs, so no object may be made from
  // the partial data and the series stands alone.
  c.Read(many.substr(0, many.size() - 20));
  EXPECT_EQ(c.calendar->Objects->Count(), 1);
}

TEST(TnefMeetings, TimeZoneDefinitions) {
  using tneftest::ZoneRule;
  // The bias is minutes to add to local time to reach UTC, so -120 would be two hours east. It
  // differs from the default rule, and the last case would show 2 instead of 0 if the inactive
  // rule were taken.
  ZoneRule inactive;
  inactive.Flags = 0;
  inactive.Bias = -120;
  ZoneRule newer_version;
  newer_version.Major = 3;
  // Month 13 makes the standard change date impossible, while the rest of the rule is usable. The
  // bias of -60 would give a winter offset of 1, so the expected 0 proves that the whole rule was
  // dropped and not just its date.
  ZoneRule bad_date;
  bad_date.Bias = -60;
  bad_date.DaylightBias = -60;
  bad_date.StandardDate = tneftest::ZoneDate(13, 0, 5, 3);
  bad_date.DaylightDate = tneftest::ZoneDate(3, 0, 5, 2);
  std::string cut = tneftest::CentralEuropeZone();
  // One byte short is enough: a rule is taken whole or not at all, and the zone's name goes with
  // it.
  cut.resize(cut.size() - 1);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Tzid;
    double Winter, Summer;  // UTC offsets in hours
  } cases[] = {
      {"rule in effect", tneftest::CentralEuropeZone(), "W. Europe Standard Time", 1, 2},
      {"other version", tneftest::ZoneDefinition("X", {ZoneRule()}, 1, 2), "", 0, 0},
      {"no rule in effect", tneftest::ZoneDefinition("X", {inactive}), "", 0, 0},
      {"rule of another version", tneftest::ZoneDefinition("X", {newer_version}), "", 0, 0},
      {"change date that does not exist", tneftest::ZoneDefinition("X", {bad_date}), "", 0, 0},
      {"rule cut short", cut, "", 0, 0},
      {"inactive rule, then the one in effect",
       tneftest::ZoneDefinition("Zone", {inactive, ZoneRule()}), "Zone", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ValueReader r(MapiBlock::Values(c.Bytes));
    auto zone = r.parser.ReadTimeZoneDefinition(0x0102, "ZONE");
    // A zone object comes back in every case. A definition that cannot be used is recognised by
    // its empty TZID and an offset of zero, not by a null result.
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->TZID, c.Tzid);
    // Noon in mid-January and mid-July is far from both change dates, so the two values show the
    // standard and the daylight offset. Offsets are fractions of a day, hence the factor 24 and
    // the small tolerance.
    EXPECT_NEAR(zone->GetOffset(sys::EncodeDate(2024, 1, 15) + 0.5, true) * 24, c.Winter, 1e-9);
    EXPECT_NEAR(zone->GetOffset(sys::EncodeDate(2024, 7, 15) + 0.5, true) * 24, c.Summer, 1e-9);
  }
}

// A meeting message: the properties of Block, decoded into a structure
// that carries the message's address headers.
struct Meeting {
  // Splits the headers by hand and parses at once, so a test can look at the result right after
  // construction. Each header must fit on one line, have a colon and one space after its name, and
  // end with CRLF; folded headers are not handled.
  explicit Meeting(const std::string& Tnef,
                   const std::string& Headers =
                       "From: \"Olga Owner\" <olga@example.org>\r\n"
                       "To: ann@example.org, \"Bob B\" <bob@example.org>\r\n"
                       "Cc: carl@example.org\r\n")
      : source(tneftest::NewMemory(Tnef)), target(core::MakeRef<TMailStructure>()) {
    size_t at = 0;
    while (at < Headers.size()) {
      const size_t colon = Headers.find(':', at);
      const size_t end = Headers.find("\r\n", at);
      target->AddParsedHeader(Headers.substr(at, colon + 2 - at),
                              Headers.substr(colon + 2, end - colon - 2));
      at = end + 2;
    }
    // The headers have to be in place by now, since organizer and attendees are taken from them
    // during parsing. An exception is kept as text, which lets tests of wrong types compare it;
    // success reads "no exception".
    error = MessageOf([&] { parser.Parse(source.get(), target.get(), false); });
  }
  // Null when no meeting or task property was met, so a test should check error or the object
  // before it goes on to Attendees, which dereferences it.
  TvCalendarObject* Object() const { return parser.CalendarObject; }
  std::string Method() const { return parser.Calendar ? parser.Calendar->Content->Method : ""; }
  // Email:STATUS:ROLE:RSVP of each attendee.
  std::string Attendees() const {
    std::string s;
    for (int32_t i = 0; i < Object()->Attendees->Count(); ++i) {
      const versit::TvAttendee& a = *Object()->Attendees->GetItem(i);
      if (!s.empty()) s += ' ';
      s += a.Email + ":" + std::string(versit::VersitStatusTexts[a.Status]) + ":" +
           std::to_string(a.Role) + ":" + (a.RSVP ? "1" : "0");
    }
    return s;
  }
  // First among the members and so destroyed last: the parts in target read their bodies from this
  // stream on demand, long after the parse is over.
  std::unique_ptr<core::TMemoryStream> source;
  core::Ref<TMailStructure> target;
  TTNEFParser parser;
  std::string error;
};

// The properties every meeting test starts from: an id, a time, a body.
MapiBlock MeetingBlock(const std::string& Class) {
  // An empty class leaves the message class out altogether. Note that 0x001A occurs twice with
  // different meanings: as an unnamed property it is the class, and inside MeetingSet it is the
  // organizer's change time, 1 May; 0x0001 is the attendee's change time, 2 May. Properties that a
  // test appends come after these and win over an earlier one of the same id.
  MapiBlock b;
  if (!Class.empty()) b.String8(0x001A, Class);
  b.NamedBinary(MeetingSet, 0x0003, tneftest::GlobalId(0, 0, 0, "\x10\x20"s))
      .NamedTime(AppointmentSet, 0x820D, FileTime(2024, 5, 6, 8))
      .NamedTime(AppointmentSet, 0x820E, FileTime(2024, 5, 6, 9))
      .NamedTime(MeetingSet, 0x001A, FileTime(2024, 5, 1, 12))
      .NamedTime(MeetingSet, 0x0001, FileTime(2024, 5, 2, 12));
  return b;
}

TEST(TnefMeetings, MethodAndParticipantsByClass) {
  // Roles: 2 required, 3 optional; the sender is never listed twice.
  const std::string request_attendees =
      "olga@example.org::2:0 ann@example.org:NEEDS-ACTION:2:1 bob@example.org:NEEDS-ACTION:2:1 "
      "carl@example.org:NEEDS-ACTION:3:1";
  // In requests and cancellations the sender is the organizer and heads the attendee list. In
  // responses the roles turn round: the first To recipient, ann, becomes the organizer and the
  // sender is the single attendee, with the answer as status and role 0. The state flags matter
  // just for classes that say nothing themselves: IPM.Note gives REQUEST with flags 1 but PUBLISH
  // with flags 4.
  const struct {
    const char* Name;
    std::string Class;
    uint32_t Flags;
    int32_t ResponseStatus;  // -1: none; 1: after MESSAGE_CLASS, 2: before
    bool Counter;
    std::string Method, Organizer, Attendees, ContentClass;
  } cases[] = {
      {"request", tneftest::MeetingRequest, 3, -1, false, "REQUEST",
       "\"Olga Owner\" <olga@example.org>", request_attendees, "REQUEST"},
      {"note class without state", "IPM.Note", 1, -1, false, "REQUEST",
       "\"Olga Owner\" <olga@example.org>", request_attendees, "REQUEST"},
      {"other class, canceled", "IPM.Note", 4, -1, false, "PUBLISH",
       "\"Olga Owner\" <olga@example.org>",
       "olga@example.org::2:0 ann@example.org::2:0 "
       "bob@example.org::2:0 carl@example.org::3:0",
       "PUBLISH"},
      // A response stays a response whatever its state flags say.
      {"accepted, flags 3", tneftest::MeetingAccepted, 3, -1, false, "REPLY", "ann@example.org",
       "olga@example.org:ACCEPTED:0:0", "REPLY"},
      {"accepted, flags 4", tneftest::MeetingAccepted, 4, -1, false, "REPLY", "ann@example.org",
       "olga@example.org:ACCEPTED:0:0", "REPLY"},
      {"declined", tneftest::MeetingDeclined, 0, -1, false, "REPLY", "ann@example.org",
       "olga@example.org:DECLINED:0:0", "REPLY"},
      {"tentative", tneftest::MeetingTentative, 0, -1, false, "REPLY", "ann@example.org",
       "olga@example.org:TENTATIVE:0:0", "REPLY"},
      {"counter proposal", tneftest::MeetingTentative, 0, -1, true, "COUNTER", "ann@example.org",
       "olga@example.org:TENTATIVE:0:0", "COUNTER"},
      {"canceled", tneftest::MeetingCanceled, 4, -1, false, "CANCEL",
       "\"Olga Owner\" <olga@example.org>",
       "olga@example.org:ACCEPTED:2:0 ann@example.org::2:0 "
       "bob@example.org::2:0 carl@example.org::3:0",
       "CANCEL"},
      // RESPONSE_STATUS names the class when MESSAGE_CLASS gave none of a
      // meeting, in either order, and never overrides one.
      {"response status after a note class", "IPM.Note", 0, 1, false, "REPLY", "ann@example.org",
       "olga@example.org:ACCEPTED:0:0", "REPLY"},
      {"response status before a note class", "IPM.Note", 0, 2, false, "REPLY", "ann@example.org",
       "olga@example.org:ACCEPTED:0:0", "REPLY"},
      {"response status beside a request", tneftest::MeetingRequest, 0, 2, false, "REQUEST",
       "\"Olga Owner\" <olga@example.org>", request_attendees, "REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MapiBlock b;
    // Status 3 stands for accepted. It is written either before or after the class because the
    // reader takes properties in stream order and must reach the same method both ways.
    if (c.ResponseStatus == 2) b.NamedLong(AppointmentSet, 0x8218, 3);
    b.String8(0x001A, c.Class)
        .NamedBinary(MeetingSet, 0x0003, tneftest::GlobalId(0, 0, 0, "\x10\x20"s))
        .NamedLong(AppointmentSet, 0x8217, c.Flags)
        .NamedBool(AppointmentSet, 0x8257, c.Counter)
        .String8(0x1000, "Agenda");
    if (c.ResponseStatus == 1) b.NamedLong(AppointmentSet, 0x8218, 3);
    Meeting m(tneftest::MessageWithProperties(b));
    // Stops the case here on failure, because the checks below dereference the object.
    ASSERT_EQ(m.error, "no exception");
    EXPECT_EQ(m.Method(), c.Method);
    EXPECT_EQ(m.Object()->Organizer, c.Organizer);
    EXPECT_EQ(m.Attendees(), c.Attendees);
    // The plain body does not show up as a second part, since its part is the one that was turned
    // into the calendar.
    ASSERT_EQ(m.target->ChildCount(), 1);
    auto* part = tneftest::Child(m.target.get(), 0);
    EXPECT_EQ(part->GetContentType()->MimeType, "text/calendar");
    EXPECT_EQ(part->GetContentType()->GetAttribute("method"), c.ContentClass);
  }
  // The sender among the Cc recipients of a cancellation is tentative.
  MapiBlock b = MeetingBlock(tneftest::MeetingCanceled);
  b.NamedLong(AppointmentSet, 0x8217, 4);
  Meeting m(tneftest::MessageWithProperties(b),
            "From: olga@example.org\r\nCc: x@example.org, olga@example.org\r\n"
            "Sender: \"Assistant\" <sec@example.org>\r\n");
  // The sender appears once, at the head and with the required role, even though the Cc list names
  // the address too. In the table above the sender was no recipient and came out as ACCEPTED, so
  // the Cc entry is what changes the status.
  EXPECT_EQ(m.Attendees(), "olga@example.org:TENTATIVE:2:0 x@example.org::3:0");
  EXPECT_NE(m.Object()->Text().find("X-MS-OLK-SENDER:sec@example.org\r\n"), std::string::npos);
}

TEST(TnefMeetings, CalendarPartChoice) {
  // Builds one message from three switches. The attachment is written before the property block,
  // since the order of attributes decides the order of parts. The start time is always included,
  // so a calendar object exists even without the UID, and it is the missing UID alone that
  // prevents the calendar part.
  const auto with = [](bool Body, bool Attachment, bool Uid) {
    MapiBlock b;
    b.String8(0x001A, tneftest::MeetingRequest);
    if (Uid) b.NamedBinary(MeetingSet, 0x0003, tneftest::VCalGlobalId("u-1"));
    b.NamedTime(AppointmentSet, 0x820D, FileTime(2024, 5, 6, 8));
    if (Body) b.String8(0x1000, "Agenda");
    tneftest::TnefWriter w;
    if (Attachment) tneftest::AddAttachment(w, "a.bin", "attachment bytes");
    w.Attribute(1, 0x9003, 6, b.Data());
    return w.Data();
  };
  // Body first: the body part becomes the calendar part.
  {
    Meeting m(with(true, false, true));
    ASSERT_EQ(m.target->ChildCount(), 1);
    auto* part = tneftest::Child(m.target.get(), 0);
    EXPECT_EQ(part->GetContentType()->MimeType, "text/calendar");
    EXPECT_EQ(part->GetContentType()->Charset, "utf-8");
    const std::string text = part->MimeStream->GetBodyText();
    // The stream stores no copy of this text; reading the part generates it again, so it has to
    // match what the first parse left in CalendarText, and Size has to be the length of that text.
    EXPECT_EQ(text, m.parser.CalendarText);
    EXPECT_EQ(part->MimeStream->Size, int64_t(text.size()));
    EXPECT_NE(text.find("DESCRIPTION:Agenda\r\n"), std::string::npos);
  }
  // An attachment first stays; the calendar gets a part of its own.
  for (bool body : {false, true}) {
    SCOPED_TRACE(body);
    Meeting m(with(body, true, true));
    // With a body there are attachment, body and calendar, in that order; without one the calendar
    // moves up to index 1.
    ASSERT_EQ(m.target->ChildCount(), body ? 3 : 2);
    auto* attachment = tneftest::Child(m.target.get(), 0);
    EXPECT_EQ(attachment->GetContentType()->MimeType, "application/octet-stream");
    EXPECT_EQ(attachment->MimeStream->GetBodyText(), "attachment bytes");
    auto* calendar = tneftest::Child(m.target.get(), body ? 2 : 1);
    EXPECT_EQ(calendar->GetContentType()->MimeType, "text/calendar");
    EXPECT_EQ(calendar->GetContentTransferEncoding()->Encoding, mail::me8bit);
    EXPECT_EQ(calendar->MimeStream->GetBodyText(), m.parser.CalendarText);
    // The regeneration moved the shared source; the attachment still reads.
    EXPECT_EQ(attachment->MimeStream->GetBodyText(), "attachment bytes");
    if (body) {
      EXPECT_EQ(tneftest::Child(m.target.get(), 1)->MimeStream->GetBodyText(), "Agenda");
    }
  }
  // No body and no attachment: the calendar is the only part.
  {
    Meeting m(with(false, false, true));
    ASSERT_EQ(m.target->ChildCount(), 1);
    EXPECT_EQ(tneftest::Child(m.target.get(), 0)->MimeStream->GetBodyText(), m.parser.CalendarText);
  }
  // Without a UID no calendar part is made and every part stays.
  for (bool attachment : {false, true}) {
    SCOPED_TRACE(attachment);
    // The same message without the id: the body keeps its text/plain type and stays last, and the
    // empty CalendarText shows that nothing was generated.
    Meeting m(with(true, attachment, false));
    EXPECT_EQ(m.error, "no exception");
    ASSERT_EQ(m.target->ChildCount(), attachment ? 2 : 1);
    auto* last = tneftest::Child(m.target.get(), attachment ? 1 : 0);
    EXPECT_EQ(last->GetContentType()->MimeType, "text/plain");
    EXPECT_EQ(last->MimeStream->GetBodyText(), "Agenda");
    EXPECT_TRUE(m.parser.CalendarText.empty());
  }
}

TEST(TnefMeetings, PropertiesFillTheObject) {
  // One property of each kind goes in, together with two that must have no effect. The id 0x8205
  // under a foreign set carries 9 after the real one carried 0; a reader matching by number alone
  // would lose the free status checked through Transp. There is no plain body, so the description
  // has to be derived from the HTML.
  MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
  b.Fixed4(0x0003, 0x0017, 2)                    // importance high
      .Fixed4(0x0003, 0x0036, 3)                 // confidential
      .String8(0x03A0, "Work;Travel")            // keywords
      .Time(0x3007, FileTime(2024, 4, 1, 10))    // created
      .Time(0x3008, FileTime(2024, 4, 2, 11))    // modified
      .NamedLong(CommonSet, 0x8501, 0x5AE980E1)  // reminder
      .NamedLong(AppointmentSet, 0x8201, 4)      // sequence
      .NamedLong(AppointmentSet, 0x8205, 0)      // free
      .NamedString8(AppointmentSet, 0x8208, "Room 1")
      .NamedString8(MeetingSet, 0x0024, "IPM.Appointment")
      .NamedLong("{00000000-0000-0000-0000-000000000001}", 0x8205, 9)  // another set
      .NamedLong(AppointmentSet, 0x8299, 1)                            // not in the table: skipped
      .String8(0x1013, "<p>Hi <b>there</b></p>");
  Meeting m(tneftest::MessageWithProperties(b));
  ASSERT_EQ(m.error, "no exception");
  TvCalendarObject* o = m.Object();
  EXPECT_EQ(o->Priority, 1);
  EXPECT_EQ(o->Classification, versit::vcConfidential);
  // The keywords arrive separated by semicolons and are stored with commas, the separator of the
  // calendar format.
  EXPECT_EQ(o->Categories, "Work,Travel");
  EXPECT_EQ(Text(o->Created), "2024-04-01 10:00:00");
  EXPECT_EQ(Text(o->LastModified), "2024-04-02 11:00:00");
  ASSERT_EQ(o->Alarms->Count(), 1);
  EXPECT_DOUBLE_EQ(o->Alarms->GetItem(0)->Trigger, -15.0 / 1440);
  EXPECT_EQ(o->Sequence, 4);
  EXPECT_EQ(o->Transp, versit::vtTRANSPARENT);
  EXPECT_EQ(o->Location, "Room 1");
  EXPECT_EQ(o->CalendarType, versit::vctEvent);
  EXPECT_EQ(Text(o->DTStart), "2024-05-06 08:00:00");
  EXPECT_EQ(o->HTMLDescription, "<p>Hi <b>there</b></p>");
  // The HTML text is kept with its markup in HTMLDescription, while Description holds the same
  // words without tags.
  EXPECT_NE(o->Description.find("there"), std::string::npos);
  EXPECT_EQ(o->Description.find('<'), std::string::npos);
  // A request stamps with the organizer's change time.
  EXPECT_EQ(Text(o->DTStamp), "2024-05-01 12:00:00");

  // Before any meeting property the unnamed ones leave no calendar.
  MapiBlock plain;
  // Importance, keywords and class occur in ordinary mail as well, so they must not create a
  // calendar object on their own. With no body either, the structure stays without children.
  plain.Fixed4(0x0003, 0x0017, 2).String8(0x03A0, "A;B").String8(0x001A, "IPM.Note");
  Meeting note(tneftest::MessageWithProperties(plain));
  EXPECT_EQ(note.Object(), nullptr);
  EXPECT_EQ(note.target->ChildCount(), 0);

  // Wrong types raise with the label.
  const struct {
    const char* Name;
    MapiBlock Block;
    std::string Error;
  } wrong[] = {
      {"long", MapiBlock().NamedBool(AppointmentSet, 0x8205, true),
       "ETnefUnexpectedType: Expected Long for BUSY_STATUS"},
      {"time", MapiBlock().NamedLong(CommonSet, 0x8517, 1),
       "ETnefUnexpectedType: Expected SysTime for COMMON_END"},
      {"zone", MapiBlock().NamedLong(AppointmentSet, 0x825E, 1),
       "ETnefUnexpectedType: Expected Binary for APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY"},
      {"string", MapiBlock().NamedLong(MeetingSet, 0x0002, 1),
       "ETnefUnexpectedType: Expected Unicode or String8 for WHERE"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.Name);
    Meeting bad(tneftest::MessageWithProperties(w.Block));
    EXPECT_EQ(bad.error, w.Error);
  }
}

TEST(TnefMeetings, ImportanceAndSensitivity) {
  // The same number is sent as importance and as sensitivity to show that the two scales differ.
  // Importance 0, 1, 2 gives priority 9, 5, 1, since a calendar's highest priority is 1, and
  // anything else gives 0, undefined. Sensitivity 1 and 2 both become private, 3 confidential, and
  // an unknown 7 falls back to public.
  const struct {
    uint32_t Value;
    int32_t Priority;            // from TAG_IMPORTANCE
    versit::TVersitClass Class;  // from SENSITIVITY
  } cases[] = {
      {0, 9, versit::vcPublic},       {1, 5, versit::vcPrivate}, {2, 1, versit::vcPrivate},
      {3, 0, versit::vcConfidential}, {7, 0, versit::vcPublic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
    b.Fixed4(0x0003, 0x0017, c.Value).Fixed4(0x0003, 0x0036, c.Value);
    Meeting m(tneftest::MessageWithProperties(b));
    ASSERT_EQ(m.error, "no exception");
    EXPECT_EQ(m.Object()->Priority, c.Priority);
    EXPECT_EQ(m.Object()->Classification, c.Class);
  }
}

TEST(TnefMeetings, TasksAllDayZonesAndInstances) {
  // A task: its own id, start and due date, floating.
  {
    // No message class is sent, so the task is recognised by its properties alone. Its id does not
    // begin with the global id's class bytes and is taken over as plain hex: "task" becomes
    // 7461736B. The end date lands in Due instead of DTEND.
    MapiBlock b;
    b.NamedBinary(CommonSet, 0x8519, "task-id-bytes-0001")
        .NamedTime(CommonSet, 0x8516, FileTime(2024, 6, 1))
        .NamedTime(CommonSet, 0x8517, FileTime(2024, 6, 30))
        .NamedLong(CommonSet, 0x8501, 30);
    Meeting m(tneftest::MessageWithProperties(b));
    ASSERT_EQ(m.error, "no exception");
    EXPECT_EQ(m.Object()->CalendarType, versit::vctToDo);
    EXPECT_EQ(m.Object()->UID, "7461736B2D69642D62797465732D30303031");
    EXPECT_EQ(Text(m.Object()->Due), "2024-06-30 00:00:00");
    EXPECT_TRUE(m.Object()->IsFloating());
    EXPECT_EQ(m.Object()->Alarms->Count(), 0);  // no reminder delta on a to-do
    EXPECT_NE(m.parser.CalendarText.find("BEGIN:VTODO"), std::string::npos);
  }
  // An all-day event is floating.
  {
    MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
    b.NamedBool(AppointmentSet, 0x8215, true);
    Meeting m(tneftest::MessageWithProperties(b));
    EXPECT_TRUE(m.Object()->IsFloating());
    EXPECT_TRUE(versit::IsFloatingDate(m.Object()->DTEnd));
  }
  // A start zone turns the UTC start into the zone's local time.
  {
    MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
    // The zones follow the start and end times in the block, so the conversion cannot depend on
    // the zone being known when the time is read. In May the zone is two hours ahead, which makes
    // 08:00 UTC 10:00 local.
    b.NamedBinary(AppointmentSet, 0x825E, tneftest::CentralEuropeZone())
        .NamedBinary(AppointmentSet, 0x8260, tneftest::CentralEuropeZone());
    Meeting m(tneftest::MessageWithProperties(b));
    ASSERT_EQ(m.error, "no exception");
    EXPECT_EQ(m.Object()->TimeFormat, versit::tfTZ);
    ASSERT_TRUE(m.Object()->TimeZone);
    EXPECT_EQ(m.Object()->TimeZone->TZID, "W. Europe Standard Time");
    EXPECT_EQ(Text(m.Object()->DTStart), "2024-05-06 10:00:00");
    // The start and the end definition describe the same zone, and the calendar must list it once.
    EXPECT_EQ(m.parser.Calendar->TimeZones->Count(), 1);
    EXPECT_NE(m.parser.CalendarText.find("DTSTART;TZID=W. Europe Standard Time:20240506T100000"),
              std::string::npos)
        << m.parser.CalendarText;
  }
  // One instance of a series: its date from the id, its time packed.
  const struct {
    const char* Name;
    int Year, Month, Day;
    std::string RecurrenceId;
  } instances[] = {
      {"instance", 2024, 5, 13, "2024-05-13 08:30:15"},
      {"instance date that does not exist", 2024, 2, 30, ""},
  };
  for (const auto& c : instances) {
    SCOPED_TRACE(c.Name);
    MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
    // MeetingBlock has already written an id without a date; this later one replaces it and names
    // the instance.
    b.NamedBinary(MeetingSet, 0x0003, tneftest::GlobalId(c.Year, c.Month, c.Day, "\x10\x20"s))
        .NamedBool(MeetingSet, 0x000A, true)
        .NamedLong(MeetingSet, 0x000E, (8u << 12) | (30u << 6) | 15u);
    Meeting m(tneftest::MessageWithProperties(b));
    ASSERT_EQ(m.error, "no exception");
    // For 30 February there is no date to join the time to, so RecurrenceID stays 0, yet the
    // calendar text is still generated.
    EXPECT_EQ(m.Object()->RecurrenceID == 0 ? "" : Text(m.Object()->RecurrenceID), c.RecurrenceId);
    EXPECT_FALSE(m.parser.CalendarText.empty());
  }
}

TEST(TnefMeetings, TimeStampFallsBack) {
  // Each source of the stamp has a date of its own, so the expected text tells which one was used.
  // A request prefers the organizer's change time and a reply the attendee's; each falls back to
  // the other, then to the message date, the last modification and the creation time.
  const struct {
    const char* Name;
    std::string Class;
    bool Owner, Attendee, Date, Modified;
    std::string Stamp;
  } cases[] = {
      {"request, owner change", tneftest::MeetingRequest, true, true, true, true,
       "2024-05-01 12:00:00"},
      {"request, attendee change", tneftest::MeetingRequest, false, true, true, true,
       "2024-05-02 12:00:00"},
      {"reply, attendee change", tneftest::MeetingAccepted, true, true, true, true,
       "2024-05-02 12:00:00"},
      {"reply, owner change", tneftest::MeetingAccepted, true, false, true, true,
       "2024-05-01 12:00:00"},
      {"message date", tneftest::MeetingRequest, false, false, true, true, "2024-04-30 07:00:00"},
      {"last modification", tneftest::MeetingRequest, false, false, false, true,
       "2024-04-29 06:00:00"},
      {"creation", tneftest::MeetingRequest, false, false, false, false, "2024-04-28 05:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MapiBlock b;
    // The id is needed even though the stamp does not depend on it: without a UID there would be
    // no calendar part to read back at the end of the loop.
    b.String8(0x001A, c.Class).NamedBinary(MeetingSet, 0x0003, tneftest::VCalGlobalId("s"));
    if (c.Owner) b.NamedTime(MeetingSet, 0x001A, FileTime(2024, 5, 1, 12));
    if (c.Attendee) b.NamedTime(MeetingSet, 0x0001, FileTime(2024, 5, 2, 12));
    if (c.Date) b.Time(0x0039, FileTime(2024, 4, 30, 7));
    if (c.Modified) b.Time(0x3008, FileTime(2024, 4, 29, 6));
    // Written in every case, so the last fallback is a fixed time and the expectation does not
    // depend on the clock.
    b.Time(0x3007, FileTime(2024, 4, 28, 5));
    Meeting m(tneftest::MessageWithProperties(b));
    ASSERT_EQ(m.error, "no exception");
    EXPECT_EQ(Text(m.Object()->DTStamp), c.Stamp);
    // Read again, the text is the same.
    EXPECT_EQ(tneftest::Child(m.target.get(), 0)->MimeStream->GetBodyText(), m.parser.CalendarText);
  }
}

// The facts of a calendar text as python3-icalendar reads them.
constexpr const char* kReadCalendar = R"(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print('VERSION', cal['VERSION'])
print('PRODID', cal['PRODID'])
print('METHOD', cal.get('METHOD', ''))
def when(v):
    return v.to_ical().decode() if v is not None else '-'
for c in cal.subcomponents:
    if c.name not in ('VEVENT', 'VTODO'): continue
    print(c.name, c['UID'], 'DTSTAMP' in c)
    print(' DTSTART', when(c.get('DTSTART')))
    print(' DTEND', when(c.get('DTEND')))
    print(' RRULE', c['RRULE'].to_ical().decode() if 'RRULE' in c else '-')
    ex = c.get('EXDATE', [])
    if not isinstance(ex, list): ex = [ex]
    print(' EXDATE', ','.join(d.dt.strftime('%Y%m%dT%H%M%SZ') for e in ex for d in e.dts))
    print(' RECURRENCE-ID', when(c.get('RECURRENCE-ID')))
    print(' ORGANIZER', c.get('ORGANIZER', '-'), c.get('ORGANIZER').params.get('CN', '-')
          if 'ORGANIZER' in c else '')
    att = c.get('ATTENDEE', [])
    if not isinstance(att, list): att = [att]
    for a in att:
        print(' ATTENDEE', a, a.params.get('PARTSTAT', '-'), a.params.get('RSVP', '-'),
              a.params.get('ROLE', '-'))
)";

// A mail message with address headers whose second part is Tnef.
std::string MeetingMail(const std::string& Tnef) {
  // The addresses repeat those of Meeting's default headers, so both routes give the same
  // participants. The closing boundary is appended directly to the base64 text, which therefore
  // has to end with a line break, since a boundary counts only at the start of a line.
  return "From: \"Olga Owner\" <olga@example.org>\r\n"
         "To: ann@example.org, \"Bob B\" <bob@example.org>\r\nCc: carl@example.org\r\n"
         "Subject: invitation\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nsee the invitation\r\n"
         "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         core::EncodeBase64(Tnef, "\r\n") + "--b1--\r\n";
}

// A weekly series of five, one instance deleted and one moved, as a
// meeting request with a subject and a body.
std::string WeeklyMeeting() {
  // The rule agrees with MeetingBlock's start, Monday 6 May at 08:00: mask 0x02 is Monday and the
  // offset of 480 minutes is 08:00. The 20th is deleted and modified at once, so the 13th alone
  // becomes an exception date and the 20th returns as an override on the 21st.
  tneftest::Recurrence rule;
  rule.Pattern = 1;
  rule.First = Minutes(2024, 5, 5);
  rule.Period = 1;
  rule.Specific = {0x02};  // Mondays
  rule.EndType = 0x2022;
  rule.Count = 5;
  rule.Deleted = {Minutes(2024, 5, 13), Minutes(2024, 5, 20)};
  rule.Modified = {Minutes(2024, 5, 20)};
  rule.StartOffset = 480;
  tneftest::ExceptionRecord moved;
  moved.Start = Minutes(2024, 5, 21, 8);
  moved.End = Minutes(2024, 5, 21, 9);
  moved.Replaced = Minutes(2024, 5, 20, 8);
  // Announces the subject and no other optional field, so the override keeps no location, reminder
  // or status of its own.
  moved.Flags = 0x1;
  moved.Subject = "moved review";
  rule.Exceptions = {moved};
  MapiBlock b = MeetingBlock(tneftest::MeetingRequest);
  b.NamedBinary(AppointmentSet, 0x8216, rule.Bytes())
      .String8(0x0070, "Weekly review")
      .String8(0x1000, "Agenda: numbers");
  return tneftest::MessageWithProperties(b);
}

TEST(TnefMeetingsPeers, CalendarTextReadByIcalendar) {
  QUILL_REQUIRE_PYTHON_MODULE("icalendar", "python3-icalendar");
  // The product id is a global setting that goes into the text, and the text is generated anew on
  // each read. The fixed value must therefore stay in force until the last comparison of generated
  // texts, and the old one is put back right after it.
  const std::string saved = versit::VersitProdID();
  versit::VersitProdID() = "-//quillfs//tests//EN";
  const std::string message = MeetingMail(WeeklyMeeting());
  auto m = tneftest::ParseMessage(message);
  TMailStructure* t = tneftest::TnefTarget(m.get());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->ChildCount(), 1);
  TMailStructure* part = tneftest::Child(t, 0);
  EXPECT_EQ(part->GetContentType()->MimeType, "text/calendar");

  // Reading the part decodes the TNEF data again, without touching the tree.
  const std::string tree = m->DumpTree();
  const std::string marshal = m->Marshal();
  const std::string text = part->MimeStream->GetBodyText();
  EXPECT_EQ(m->DumpTree(), tree);
  EXPECT_EQ(m->Marshal(), marshal);
  EXPECT_EQ(part->MimeStream->Size, int64_t(text.size()));
  // The line count is the number of line feeds plus one, so the empty line after the final break
  // is counted too.
  EXPECT_EQ(part->MimeStream->LineCount, int32_t(std::count(text.begin(), text.end(), '\n') + 1));
  EXPECT_EQ(part->MimeStream->GetBodyText(), text);

  // The part rebuilt from the marshal form regenerates the same text; the
  // form keeps the calendar bit (0x8000 on String8).
  auto* reader = dynamic_cast<mail::TTNEFStreamReader*>(part->MimeStream->Reader);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->AttrType, 0x801E);
  EXPECT_NE(marshal.find("T" + mail::TASN1Class::EncodeInteger(0x801E)), std::string::npos);
  // The marshal form holds the structure but not the message bytes, so a new stream over the same
  // message goes with it. The rebuilt part has to find the TNEF data there and decode it without
  // the first parse's objects.
  auto back = TMailStructure::LoadFromMarshal(marshal, tneftest::NewMemory(message), false, true);
  TMailStructure* rebuilt = tneftest::Child(tneftest::TnefTarget(back.get()), 0);
  const std::string back_tree = back->DumpTree();
  EXPECT_EQ(rebuilt->MimeStream->GetBodyText(), text);
  EXPECT_EQ(back->DumpTree(), back_tree);
  EXPECT_EQ(back->ToMarshal(true), marshal);
  versit::VersitProdID() = saved;

  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("cal.ics"), text);
  const auto run = quilltest::RunPython(dir, "read.py", kReadCalendar, {dir.file("cal.ics")});
  ASSERT_TRUE(run.Started && run.ExitCode == 0) << run.Output << "\n" << text;
  // The expected UID follows the layout of the global id: 20 bytes of class and zeroed date, eight
  // bytes of 11, eight zero bytes, the length 2 with its low byte first, then the data 10 20.
  const std::string uid = "040000008200E00074C5B7101A82E00800000000" + std::string(16, '1') +
                          std::string(16, '0') + "020000001020";
  // The sender has no PARTSTAT or RSVP, which the script prints as dashes. The override repeats
  // the UID, names the replaced start in RECURRENCE-ID and carries neither rule nor participants.
  // The spaces after its EXDATE and ORGANIZER entries come from print, which puts a separator
  // before an empty last argument, so they must not be trimmed.
  EXPECT_EQ(run.Output,
            "VERSION 2.0\n"
            "PRODID -//quillfs//tests//EN\n"
            "METHOD REQUEST\n"
            "VEVENT " +
                uid +
                " True\n"
                " DTSTART 20240506T080000Z\n"
                " DTEND 20240506T090000Z\n"
                " RRULE FREQ=WEEKLY;COUNT=5;INTERVAL=1;BYDAY=MO\n"
                " EXDATE 20240513T080000Z\n"
                " RECURRENCE-ID -\n"
                " ORGANIZER mailto:olga@example.org Olga Owner\n"
                " ATTENDEE mailto:olga@example.org - - REQ-PARTICIPANT\n"
                " ATTENDEE mailto:ann@example.org NEEDS-ACTION TRUE REQ-PARTICIPANT\n"
                " ATTENDEE mailto:bob@example.org NEEDS-ACTION TRUE REQ-PARTICIPANT\n"
                " ATTENDEE mailto:carl@example.org NEEDS-ACTION TRUE OPT-PARTICIPANT\n"
                "VEVENT " +
                uid +
                " True\n"
                " DTSTART 20240521T080000Z\n"
                " DTEND 20240521T090000Z\n"
                " RRULE -\n"
                " EXDATE \n"
                " RECURRENCE-ID 20240520T080000Z\n"
                " ORGANIZER - \n")
      << text;
}

}  // namespace
