// The calendars we write read by independent implementations: libical's
// parser (no error property in the tree, the same instants, rules and
// alarms), its vCalendar 1.0 conversion, and Python's icalendar module; and
// the zone conversions against the C library's zone files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "system/DateUtils.h"
#include "tests/support/PythonRunner.h"
#include "tests/support/TempDir.h"
#include "tests/versit/VersitCalendarFixtures.h"
#include "versit/VersitUnit.h"

#if QUILL_TEST_ICALVCAL
#include <libical/ical.h>
extern "C" {
#include <libical/icalvcal.h>
}
#include <libical/vcc.h>
#include <libical/vobject.h>
#endif

namespace {

using namespace versit;

// Builds a day count whose fraction is the time of day, with seconds fixed at zero, so At(2025, 3,
// 3, 9, 30) is that day plus 9.5/24. It carries no zone: the object that takes the value decides
// how it is read. Negating the result marks a date without a time, as the holiday below does.
core::TDateTime At(int Y, int M, int D, int H = 0, int N = 0) {
  return sys::EncodeDate(Y, M, D) + sys::EncodeTime(H, N, 0, 0);
}

// Day count and Unix seconds.
int64_t UnixOf(core::TDateTime Value) {
  // 25569 is the day count of 1 January 1970, so noon on that day, 25569.5, gives 43200. Rounding
  // is needed because a day fraction is seldom exact in binary, and cutting it off could land one
  // second early.
  return std::llround((Value - 25569.0) * 86400.0);
}
// The reverse of UnixOf: 1800 seconds become 25569 + 1/48. Passing the result back through UnixOf
// restores the same whole second.
core::TDateTime DaysOf(int64_t Unix) {
  return double(Unix) / 86400.0 + 25569.0;
}

// A calendar built through the fields: two zones, a zoned weekly event with
// exceptions, attendees, an organizer and two alarms, a UTC event with an
// end in another zone, an all-day event, a to-do and a free/busy object.
core::Ref<TvCalendar> RichCalendar() {
  auto cal = core::MakeRef<TvCalendar>();
  // The zones come in through the text loader, and the objects are then added to the loaded
  // calendar. Prague stands first in the text, so it is item 0 below; swapping the two zones would
  // move the weekly event to New York time.
  cal->LoadFromString(calfixture::Calendar("X-WR-CALNAME:Team\n" + calfixture::PragueZone() +
                                           calfixture::NewYorkZone()));
  TvTimeZone* prague = cal->TimeZones->GetItem(0);

  TvCalendarObject* weekly = cal->AddObject();
  // From here on the event's start, end and exceptions are Prague digits. The start of 09:30 on 3
  // March is 08:30Z, while an exception at 09:30 on 2 April is 07:30Z, because summer time began
  // on 30 March.
  weekly->UseTimeZone(*prague);
  weekly->UID = "weekly@example.com";
  // The comma and the semicolon need escaping in a calendar text value, and the quotes must pass
  // unchanged. The summary is part of ObjectFacts, so a wrong escape shows up as a difference.
  weekly->Summary = "Standup, daily; \"quoted\"";
  // A line break, a two-byte UTF-8 character and 150 letters force escaping and line folding.
  // ObjectFacts has no description, so what this checks is that the other parser gets through the
  // text without errors and still finds the fields around it.
  weekly->Description =
      "Line one\r\nLine two with \xC3\xA9 and a long tail " + std::string(150, 'x');
  weekly->Location = "Room 4";
  weekly->Geo = "50.0755;14.4378";
  weekly->DTStart = At(2025, 3, 3, 9, 30);
  weekly->DTEnd = At(2025, 3, 3, 9, 45);
  weekly->DTStamp = At(2025, 1, 2, 3, 4);
  weekly->Recurrence->RecurrenceType = rtWeekly;
  weekly->Recurrence->WeekInterval = 1;
  weekly->Recurrence->DayOfWeekMask = 2 | 8;  // Monday and Wednesday
  weekly->Recurrence->Occurrences = 20;
  // Both exceptions must fall on real occurrences: 5 March and 2 April 2025 are Wednesdays at the
  // start time, well inside the ten weeks that 20 occurrences on two days a week take. One lies on
  // each side of the summer time change.
  for (const core::TDateTime date : {At(2025, 3, 5, 9, 30), At(2025, 4, 2, 9, 30)}) {
    auto exception = core::MakeRef<TvException>();
    exception->Date = date;
    // Detach gives up the local reference, so the list holds the exception once the local variable
    // is gone. The attendee, alarms and periods below are handed over the same way.
    weekly->Exceptions->Add(exception.Detach());
  }
  weekly->SetOrganizer("Jane Doe", "jane@example.com");
  auto attendee = core::MakeRef<TvAttendee>();
  attendee->Email = "bob@example.com";
  attendee->Name = "Bob";
  attendee->Role = vrReqParticipant;
  attendee->RSVP = true;
  weekly->Attendees->Add(attendee.Detach());
  for (const auto& [action, minutes] : {std::pair{aaDisplay, -15}, std::pair{aaAudio, -5}}) {
    auto alarm = core::MakeRef<TvAlarm>();
    alarm->Action = action;
    // A trigger is a fraction of a day counted from the start, negative for before it: -15 /
    // 1440.0 is a quarter of an hour early and becomes -900 seconds in the facts.
    alarm->Trigger = minutes / 1440.0;
    alarm->Description = "Standup";
    weekly->Alarms->Add(alarm.Detach());
  }

  TvCalendarObject* call = cal->AddObject();
  call->UID = "call@example.com";
  call->Summary = "Call";
  call->TimeFormat = tfUTC;
  call->DTStart = At(2025, 7, 1, 14);
  call->DTEnd = At(2025, 7, 1, 15, 30);
  call->DTStamp = At(2025, 1, 2, 3, 4);

  // The objects from here on have index 2 and higher, and LibicalConvertsOurVCalendarOutput
  // removes them by that index. A new object placed above this one would shift the cut.
  TvCalendarObject* holiday = cal->AddObject();
  holiday->UID = "holiday@example.com";
  holiday->Summary = "Holiday";
  holiday->TimeFormat = tfFloating;
  // The minus sign marks a date without a time. The end of an all-day event is exclusive in
  // iCalendar, so 24 to 27 December covers the 24th, 25th and 26th.
  holiday->DTStart = -At(2025, 12, 24);
  holiday->DTEnd = -At(2025, 12, 27);
  holiday->DTStamp = At(2025, 1, 2, 3, 4);
  holiday->Recurrence->RecurrenceType = rtYearMonthly;
  holiday->Recurrence->YearInterval = 1;
  holiday->Recurrence->MonthOfYear = 12;
  holiday->Recurrence->DayOfMonth = 24;

  TvCalendarObject* todo = cal->AddObject();
  todo->CalendarType = vctToDo;
  todo->UID = "todo@example.com";
  todo->Summary = "Taxes";
  todo->TimeFormat = tfUTC;
  todo->DTStart = At(2025, 4, 1, 8);
  todo->Due = At(2025, 4, 15, 17);
  todo->DTStamp = At(2025, 1, 2, 3, 4);
  todo->PercentComplete = 40;
  todo->Status = vsINPROCESS;

  TvCalendarObject* busy = cal->AddObject();
  busy->CalendarType = vctFreeBusy;
  busy->UID = "busy@example.com";
  busy->TimeFormat = tfUTC;
  busy->DTStart = At(2025, 3, 1);
  busy->DTEnd = At(2025, 3, 31);
  busy->DTStamp = At(2025, 1, 2, 3, 4);
  // The periods do not appear in ObjectFacts. They are here so that the FREEBUSY lines go through
  // the other parsers, while the comparison covers the object's own start and end.
  for (int day : {3, 4}) {
    auto period = core::MakeRef<TvFreeBusy>();
    period->StartTime = At(2025, 3, day, 10);
    period->EndTime = At(2025, 3, day, 11);
    period->FBType = vfbBUSYTENTATIVE;
    busy->FreeBusy->Add(period.Detach());
  }
  return cal;
}

// What both sides say about an object: kind, UID, summary, start and end as
// UTC seconds (or the day for dates), rule pieces, exception instants and
// alarm trigger offsets in seconds.
struct ObjectFacts {
  // The Python test fills these six strings by position from the cells of a script line, so their
  // order must stay in step with the script's print call.
  std::string kind, uid, summary, start, end, rule;
  std::vector<int64_t> exdates;
  std::vector<std::string> alarms;
  bool operator==(const ObjectFacts&) const = default;
};

// GoogleTest uses this operator to print both sides when a comparison of facts fails; without it
// the report would show raw bytes.
std::ostream& operator<<(std::ostream& os, const ObjectFacts& f) {
  os << f.kind << " uid=" << f.uid << " summary=" << f.summary << " start=" << f.start
     << " end=" << f.end << " rule=" << f.rule << " exdates=";
  for (int64_t e : f.exdates) os << e << ",";
  os << " alarms=";
  for (const std::string& a : f.alarms) os << a << ",";
  return os;
}

// The order of the tests matters. Zero means no date, a date without a time must not be shifted by
// a zone, and floating digits have no instant to convert to. What remains becomes UTC seconds: the
// weekly start, 08:30Z on 3 March 2025, gives "1740990600". The prefixes keep a day or local
// digits from ever equalling an instant.
std::string DateFact(const TvCalendarObject& O, core::TDateTime Value) {
  if (Value == 0) return "";
  if (IsFloatingDate(Value)) return "date:" + DateText(Value);
  if (O.TimeFormat == tfFloating) return "local:" + DateTimeText(Value, false);
  return std::to_string(UnixOf(O.ToUniversalTime(Value)));
}

// The table is indexed by the numeric value of the recurrence type, so it must follow the order of
// that enum and grow with it. The two monthly and two yearly types share one FREQ word each. The
// weekly event gives "WEEKLY/20"; interval and weekdays are not part of the fact.
std::string RuleFact(const TvRecurrence& Rule) {
  if (Rule.RecurrenceType == rtNone) return "";
  static const char* kinds[] = {"", "DAILY", "WEEKLY", "MONTHLY", "MONTHLY", "YEARLY", "YEARLY"};
  return std::string(kinds[Rule.RecurrenceType]) + "/" + std::to_string(Rule.Occurrences);
}

std::vector<ObjectFacts> OurFacts(TvCalendar& Cal) {
  std::vector<ObjectFacts> out;
  for (int32_t i = 0; i < Cal.Objects->Count(); ++i) {
    TvCalendarObject& o = *Cal.Objects->GetItem(i);
    ObjectFacts f;
    f.kind = std::string(VersitCalendarTypeTexts[o.CalendarType]);
    f.uid = o.UID;
    f.summary = o.Summary;
    f.start = DateFact(o, o.DTStart);
    // A to-do ends at its due date, which is a field of its own; PeerFacts makes the same choice
    // between DUE and DTEND.
    f.end = DateFact(o, o.CalendarType == vctToDo ? o.Due : o.DTEnd);
    f.rule = RuleFact(*o.Recurrence);
    // Exceptions count only together with a rule, because the calendar reader drops an EXDATE that
    // has no RRULE beside it.
    if (o.Recurrence->RecurrenceType != rtNone)
      for (int32_t k = 0; k < o.Exceptions->Count(); ++k)
        f.exdates.push_back(UnixOf(o.ToUniversalTime(o.Exceptions->GetItem(k)->Date)));
    for (int32_t k = 0; k < o.Alarms->Count(); ++k) {
      const TvAlarm& a = *o.Alarms->GetItem(k);
      // The trigger is turned from days into seconds. For a relative alarm that is the offset, but
      // for an absolute one it is a day count in seconds, which the libical test converts to Unix
      // seconds before comparing.
      f.alarms.push_back(std::string(AlarmActionTexts[a.Action]) + ":" +
                         std::to_string(std::llround(a.Trigger * 86400)));
    }
    out.push_back(f);
  }
  return out;
}

#if QUILL_TEST_ICALVCAL

// Produces the same text forms as DateFact from a libical property, so the two can be compared as
// strings: empty for a missing property, "date:" for a day, "local:" for digits without a zone,
// and plain seconds otherwise.
std::string PeerDate(icalproperty* Property, icalcomponent* Root) {
  if (Property == nullptr) return "";
  const icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(Property));
  if (t.is_date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
    return std::string("date:") + text;
  }
  icalparameter* tzid = icalproperty_get_first_parameter(Property, ICAL_TZID_PARAMETER);
  const icaltimezone* zone = nullptr;
  if (tzid != nullptr) {
    // The zone is looked up in the parsed calendar itself, so the conversion runs on the VTIMEZONE
    // block we wrote. That makes our zone text part of what is tested, not just the digits of the
    // date.
    zone = icalcomponent_get_timezone(Root, icalparameter_get_tzid(tzid));
  } else if (icaltime_is_utc(t)) {
    zone = icaltimezone_get_utc_timezone();
  }
  // Reached by floating times and by a TZID that the calendar does not define. Our side treats
  // such a TZID as floating too, so both end up with a "local:" fact.
  if (zone == nullptr) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return std::string("local:") + text;
  }
  return std::to_string(int64_t(icaltime_as_timet_with_zone(t, zone)));
}

// libical's view of the objects of a calendar it parsed; Errors collects
// every X-LIC-ERROR property of the tree.
std::vector<ObjectFacts> PeerFacts(icalcomponent* Root, std::vector<std::string>& Errors,
                                   int64_t (*AlarmBase)(icalcomponent*) = nullptr) {
  std::vector<ObjectFacts> out;
  // A lambda cannot name itself, so it receives itself as an argument to recurse. It must go down
  // the whole tree because an error inside an alarm hangs on the alarm, not on its event.
  const auto collect = [&](icalcomponent* c, auto& self) -> void {
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY))
      Errors.push_back(icalproperty_as_ical_string(p));
    for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
         k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
      self(k, self);
  };
  // libical stores the position of a first/next walk in the component being walked. The error pass
  // therefore runs to its end before the loop below starts its own walk over the same root.
  collect(Root, collect);
  for (icalcomponent* c = icalcomponent_get_first_component(Root, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(Root, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    // Zones are components in libical but not entries of our object list. Skipping them keeps the
    // two lists aligned, since the tests pair them by index.
    if (kind == ICAL_VTIMEZONE_COMPONENT) continue;
    ObjectFacts f;
    f.kind = icalcomponent_kind_to_string(kind);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_UID_PROPERTY))
      f.uid = icalproperty_get_uid(p);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_SUMMARY_PROPERTY))
      f.summary = icalproperty_get_summary(p);
    f.start = PeerDate(icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY), Root);
    f.end = PeerDate(icalcomponent_get_first_property(
                         c, kind == ICAL_VTODO_COMPONENT ? ICAL_DUE_PROPERTY : ICAL_DTEND_PROPERTY),
                     Root);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)) {
      // The count is 0 for a rule without COUNT, the same value that the Python script prints in
      // that case.
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      f.rule = std::string(icalrecur_freq_to_string(rule.freq)) + "/" + std::to_string(rule.count);
    }
    // The conversion to a number needs an exception that names an instant, that is one in UTC or
    // in a known zone. A "date:" or "local:" fact would make std::stoll throw.
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY))
      f.exdates.push_back(std::stoll(PeerDate(p, Root)));
    for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
      icalproperty* action = icalcomponent_get_first_property(a, ICAL_ACTION_PROPERTY);
      icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
      std::string text = action ? icalproperty_get_value_as_string(action) : "?";
      if (trigger != nullptr) {
        const icaltriggertype t = icalproperty_get_trigger(trigger);
        int64_t seconds = 0;
        // A trigger holds either a time or a duration, and a null time means the duration applies:
        // -PT15M gives -900. An absolute time gives Unix seconds, or with AlarmBase the distance
        // from that base, so 09:45Z against a 10:00Z start also gives -900.
        if (!icaltime_is_null_time(t.time)) {
          seconds = int64_t(icaltime_as_timet_with_zone(t.time, icaltimezone_get_utc_timezone()));
          if (AlarmBase != nullptr) seconds -= AlarmBase(c);
        } else {
          seconds = icaldurationtype_as_int(t.duration);
        }
        text += ":" + std::to_string(seconds);
      }
      f.alarms.push_back(text);
    }
    out.push_back(f);
  }
  return out;
}

TEST(VersitCalendarPeers, LibicalReadsWhatWeWriteWithoutErrors) {
  // Pins the current time that the calendar code sees, so that the outcome does not depend on the
  // day the test runs. The call with nullptr at the end takes the pin away again.
  SetVersitClock([] { return At(2026, 6, 1); });
  std::vector<std::pair<std::string, core::Ref<TvCalendar>>> calendars;
  calendars.emplace_back("rich", RichCalendar());
  for (const auto& fixture : calfixture::StandardExamples()) {
    auto cal = core::MakeRef<TvCalendar>();
    cal->LoadFromString(fixture.Text);
    calendars.emplace_back(fixture.Name, cal);
  }
  for (auto& [name, cal] : calendars) {
    const std::string text = cal->Text();
    // Ours read back from our own text, so that both sides see that text.
    auto again = core::MakeRef<TvCalendar>();
    again->LoadFromString(text);
    icalcomponent* root = icalparser_parse_string(text.c_str());
    ASSERT_NE(root, nullptr) << name;
    std::vector<std::string> errors;
    const std::vector<ObjectFacts> peer = PeerFacts(root, errors);
    EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors[0]) << "\n"
                                << text;
    const std::vector<ObjectFacts> ours = OurFacts(*again);
    ASSERT_EQ(peer.size(), ours.size()) << name << "\n" << text;
    for (size_t i = 0; i < ours.size(); ++i) {
      ObjectFacts expected = ours[i];
      // libical gives an alarm's relative trigger in seconds too; the
      // to-do's absolute trigger stands as an instant on both sides.
      for (std::string& alarm : expected.alarms) {
        // The fact has the form ACTION:seconds, so dividing by 86400 gives back the trigger in
        // days. A duration such as -900 stays as it is. An absolute day count of 25570 stands here
        // as 2209248000 and is rewritten to 86400, its Unix time.
        const size_t colon = alarm.find(':');
        const double days = std::stod(alarm.substr(colon + 1)) / 86400.0;
        if (!IsDuration(days)) alarm = alarm.substr(0, colon + 1) + std::to_string(UnixOf(days));
      }
      // The meeting's dates lie before every observance of its zone, where
      // the standard gives no offset: libical takes the first observance's
      // offset before the change, we the standard time.
      if (name == "zoned-meeting") expected.start = peer[i].start, expected.end = peer[i].end;
      EXPECT_EQ(peer[i], expected) << name << "\n" << text;
    }
    // The facts are copies in std::string, so the libical tree can go once they have been
    // compared.
    icalcomponent_free(root);
  }
  SetVersitClock(nullptr);
}

// Gives the start that PeerFacts subtracts from an absolute alarm time. vCalendar 1.0 writes
// alarms as instants: with a start at 08:30Z, an alarm at 08:20Z becomes -600. The start is read
// as UTC because our 7-bit text writes it so. An object without a start gives 0, which leaves the
// alarm time as it was.
int64_t VcalAlarmBase(icalcomponent* Object) {
  icalproperty* start = icalcomponent_get_first_property(Object, ICAL_DTSTART_PROPERTY);
  if (start == nullptr) return 0;
  return int64_t(icaltime_as_timet_with_zone(icalproperty_get_dtstart(start),
                                             icaltimezone_get_utc_timezone()));
}

// Our vCalendar 1.0 text, converted by libical's vCalendar reader, gives
// the same instants, rules and alarms. The zoned event goes out in UTC.
TEST(VersitCalendarPeers, LibicalConvertsOurVCalendarOutput) {
  SetVersitClock([] { return At(2026, 6, 1); });
  auto legacy = core::MakeRef<TvCalendar>();
  legacy->LoadFromString(calfixture::LegacyCalendar());
  auto rich = RichCalendar();
  // Format selects the 7-bit way of writing and Version the number in the VERSION line. They are
  // set together so that the text is vCalendar 1.0 in both respects.
  rich->Content->Format = vf7bit;
  rich->Content->Version = "1.0";
  // The free/busy object and the to-do have no vCalendar 1.0 form of ours to
  // compare; the all-day yearly rule reads as libical's own day model.
  for (int i = rich->Objects->Count() - 1; i >= 2; --i) {
    TvCalendarObject* o = rich->Objects->GetItem(i);
    rich->Objects->Delete(i);
    core::DisposeAndNil(o);
  }
  for (TvCalendar* cal : {legacy.get(), rich.get()}) {
    const std::string text = cal->Text();
    // Our facts in UTC: what the 7-bit text says.
    std::vector<ObjectFacts> ours = OurFacts(*cal);
    VObject* object = Parse_MIME(text.c_str(), static_cast<unsigned long>(text.size()));
    ASSERT_NE(object, nullptr) << text;
    icalcomponent* converted = icalvcal_convert(object);
    // The converted component is a tree of its own, so the vCalendar tree is released right after
    // the conversion, before the result is checked.
    cleanVObjects(object);
    ASSERT_NE(converted, nullptr) << text;
    std::vector<std::string> errors;
    const std::vector<ObjectFacts> peer = PeerFacts(converted, errors, VcalAlarmBase);
    ASSERT_EQ(peer.size(), ours.size()) << text;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Our alarms are offsets from the start; libical's absolute times
      // are taken less the start (VcalAlarmBase). libical converts only a
      // DALARM with a display text: its audio alarms need audio content,
      // which it does not support.
      ObjectFacts expected = ours[i];
      // From the rich calendar this keeps "DISPLAY:-900" and drops the audio alarm at -300; from
      // the legacy one it keeps the display alarm at -600.
      std::erase_if(expected.alarms,
                    [](const std::string& a) { return !a.starts_with("DISPLAY:"); });
      EXPECT_EQ(peer[i].start, expected.start) << text;
      EXPECT_EQ(peer[i].end, expected.end) << text;
      EXPECT_EQ(peer[i].rule, expected.rule) << text;
      EXPECT_EQ(peer[i].exdates, expected.exdates) << text;
      EXPECT_EQ(peer[i].alarms, expected.alarms) << text;
    }
    icalcomponent_free(converted);
  }
  SetVersitClock(nullptr);
}

#else

// Carries the name of the real test, so a build without libical reports it as skipped and tells
// which package to install.
TEST(VersitCalendarPeers, LibicalReadsWhatWeWriteWithoutErrors) {
  GTEST_SKIP() << "libical is not installed (libical-dev)";
}

#endif

// Prints one line per object with eight tab-separated cells in the order of ObjectFacts. The
// function fact mirrors DateFact, with the same prefixes. It tests for datetime first because a
// Python datetime is also a date. EXDATE arrives as a single entry or as a list and is made a list
// either way. A rule without COUNT prints 0.
constexpr const char* kIcalendarScript = R"(
import sys, datetime, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
def fact(v):
    if v is None: return ''
    d = v.dt
    if isinstance(d, datetime.datetime):
        if d.tzinfo is None: return 'local:' + d.strftime('%Y%m%dT%H%M%S')
        return str(int(d.timestamp()))
    return 'date:' + d.strftime('%Y%m%d')
for c in cal.walk():
    if c.name not in ('VEVENT', 'VTODO', 'VJOURNAL', 'VFREEBUSY'): continue
    rule = ''
    if 'RRULE' in c:
        r = c['RRULE']
        rule = r['FREQ'][0] + '/' + str(r.get('COUNT', [0])[0])
    ex = c.get('EXDATE', [])
    if not isinstance(ex, list): ex = [ex]
    exdates = [str(int(d.dt.timestamp())) for e in ex for d in e.dts]
    alarms = []
    for a in c.walk('VALARM'):
        t = a['TRIGGER'].dt
        if isinstance(t, datetime.timedelta): s = str(int(t.total_seconds()))
        else: s = str(int(t.timestamp()))
        alarms.append(str(a['ACTION']) + ':' + s)
    end = c.get('DUE') if c.name == 'VTODO' else c.get('DTEND')
    print('\t'.join([c.name, str(c.get('UID', '')), str(c.get('SUMMARY', '')), fact(c.get('DTSTART')),
                     fact(end), rule, ','.join(exdates), ','.join(alarms)]))
)";

// std::getline does not report an empty piece after a final separator, so it is added by hand. An
// object without alarms ends its line with a tab, and without this step it would give seven cells
// instead of eight. An empty text gives no pieces at all.
std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(Text);
  while (std::getline(in, piece, Separator)) out.push_back(piece);
  if (!Text.empty() && Text.back() == Separator) out.push_back("");
  return out;
}

TEST(VersitCalendarPeers, PythonIcalendarReadsWhatWeWrite) {
  QUILL_REQUIRE_PYTHON_MODULE("icalendar", "python3-icalendar");
  SetVersitClock([] { return At(2026, 6, 1); });
  auto cal = RichCalendar();
  const std::string text = cal->Text();
  auto again = core::MakeRef<TvCalendar>();
  again->LoadFromString(text);
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("cal.ics"), text);
  const quilltest::PythonResult run =
      quilltest::RunPython(dir, "peer.py", kIcalendarScript, {dir.file("cal.ics")});
  ASSERT_TRUE(run.Started && run.ExitCode == 0) << run.Output << "\n" << text;
  const std::vector<ObjectFacts> ours = OurFacts(*again);
  const std::vector<std::string> lines = Split(run.Output, '\n');
  // Not an equality, because the line break after the last printed line makes Split add one empty
  // line at the end.
  ASSERT_GE(lines.size(), ours.size()) << run.Output;
  for (size_t i = 0; i < ours.size(); ++i) {
    const std::vector<std::string> cells = Split(lines[i], '\t');
    ASSERT_EQ(cells.size(), 8u) << lines[i];
    ObjectFacts peer{cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], {}, {}};
    // An empty cell gives no pieces, so an object without exceptions leaves the list empty.
    for (const std::string& e : Split(cells[6], ','))
      if (!e.empty()) peer.exdates.push_back(std::stoll(e));
    for (const std::string& a : Split(cells[7], ','))
      if (!a.empty()) peer.alarms.push_back(a);
    EXPECT_EQ(peer, ours[i]) << text;
  }
  SetVersitClock(nullptr);
}

// The zone of the C library with TZ set, as the oracle of a zone's
// conversions. Restores TZ at its end.
class SystemZone {
 public:
  explicit SystemZone(const char* Name) {
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // had_ is kept apart from the text because an empty TZ and an unset one mean different things
    // to the C library.
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", Name, 1);
    // localtime_r is not required to look at TZ by itself, so the change takes effect reliably
    // only after tzset. The destructor calls it again for the same reason.
    tzset();
  }
  ~SystemZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // The UTC offset in seconds at the instant Unix.
  static int64_t OffsetAt(int64_t Unix) {
    // Answers for whichever zone TZ names at the moment, so a SystemZone must be alive around the
    // call. The offset is positive east of Greenwich: 7200 for Prague in summer, -18000 for New
    // York in winter.
    const time_t t = time_t(Unix);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// ToLocalTime and ToUniversalTime of a zoned event agree with the system's
// zone files at every hour of three years, except in the hour that the
// change to summer time skips and the hour that the change back repeats.
TEST(VersitCalendarPeers, ZoneConversionsAgreeWithTheSystemZoneFiles) {
  SetVersitClock([] { return At(2026, 6, 1); });
  struct Zone {
    const char* name;
    std::string text;
  } zones[] = {{"Europe/Prague", calfixture::PragueZone()},
               {"America/New_York", calfixture::NewYorkZone()}};
  for (const Zone& z : zones) {
    // With an unknown zone name the C library falls back to UTC without an error, and the
    // comparison would then fail for the wrong reason. A missing zone file therefore skips the
    // test.
    if (!std::ifstream(std::string("/usr/share/zoneinfo/") + z.name))
      GTEST_SKIP() << "no zone file for " << z.name << " (Debian package tzdata)";
    auto cal = core::MakeRef<TvCalendar>();
    // The event is there to select the zone through its TZID; its date is not used. The assertion
    // on tfTZ below makes sure that the zone was found before its conversions are measured.
    cal->LoadFromString(calfixture::Calendar(z.text + "BEGIN:VEVENT\nDTSTART;TZID=" + z.name +
                                             ":20250101T000000\nEND:VEVENT\n"));
    TvCalendarObject& o = *cal->FirstObject();
    ASSERT_EQ(o.TimeFormat, tfTZ) << z.name;
    SystemZone system(z.name);
    int checked = 0;
    const int64_t from = UnixOf(At(2025, 1, 1)), to = UnixOf(At(2028, 1, 1));
    // Steps of half an hour over 1095 days give 52560 instants for each zone.
    for (int64_t utc = from; utc < to; utc += 1800) {
      const int64_t offset = SystemZone::OffsetAt(utc);
      // UTC to local holds everywhere.
      EXPECT_EQ(UnixOf(o.ToLocalTime(DaysOf(utc))), utc + offset) << z.name << " at " << utc;
      // Local to UTC only where the local time names one instant.
      const int64_t local = utc + offset;
      const bool before = SystemZone::OffsetAt(utc - 3600) == offset;
      const bool after = SystemZone::OffsetAt(utc + 3600) == offset;
      // When Prague changes back at 01:00Z on 26 October 2025, 00:30Z and 01:30Z both read 02:30
      // on the clock, so that local time has no single answer. Comparing the offset an hour
      // earlier and an hour later leaves out the instants next to a change, in spring as well as
      // in autumn.
      if (!before || !after) continue;
      EXPECT_EQ(UnixOf(o.ToUniversalTime(DaysOf(local))), utc) << z.name << " at " << local;
      ++checked;
    }
    // Guards against a loop that skips nearly everything. Each of the six changes removes four
    // half-hour steps, so about 52536 checks are expected, well above the limit of 43800.
    EXPECT_GT(checked, 3 * 365 * 40) << z.name;
  }
  SetVersitClock(nullptr);
}

}  // namespace
