// Calendar texts for the calendar tests: the example calendars of the
// iCalendar standard's object examples, a vCalendar 1.0 calendar with
// alarms and a rule, and zone definitions that match the system's zone
// files; and a field-by-field description of a calendar's objects.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "versit/VersitUnit.h"

namespace calfixture {

// Text with LF line ends as CR LF.
inline std::string CRLF(const std::string& Text) {
  // Builds a new string one character at a time and leaves the argument untouched. An empty text
  // gives an empty result.
  std::string out;
  for (const char c : Text) {
    // A CR goes in only when the output does not already end in one, so "a\nb\r\n" becomes
    // "a\r\nb\r\n" and a second pass changes nothing. The empty test must come first, because
    // back() on an empty string is undefined.
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

// Name is a plain pointer that the struct does not own, so it has to outlive the fixture, as a
// string literal does. Text owns its characters.
struct Fixture {
  const char* Name;
  std::string Text;
};

// The list is built on the first call and shared by later ones, so the returned reference stays
// valid and callers can only read it.
inline const std::vector<Fixture>& StandardExamples() {
  // Inside the raw strings a \n is a backslash and a letter, the calendar format's own escape, and
  // CRLF leaves it alone; only real line breaks change. Leading blanks are data too: the first
  // marks a folded line and is removed on unfolding, a second one belongs to the text.
  // "Conference" followed by a line with two blanks and "and Exhibit" therefore reads "Conference
  // and Exhibit", so reindenting these lines would change the values.
  static const std::vector<Fixture> examples = {
      {"conference", CRLF(R"(BEGIN:VCALENDAR
PRODID:-//xyz Corp//NONSGML PDA Calendar Version 1.0//EN
VERSION:2.0
BEGIN:VEVENT
DTSTAMP:19960704T120000Z
UID:uid1@example.com
ORGANIZER:mailto:jsmith@example.com
DTSTART:19960918T143000Z
DTEND:19960920T220000Z
STATUS:CONFIRMED
CATEGORIES:CONFERENCE
SUMMARY:Networld+Interop Conference
DESCRIPTION:Networld+Interop Conference
  and Exhibit\nAtlanta World Congress Center\n
 Atlanta\, Georgia
END:VEVENT
END:VCALENDAR
)")},
      {"zoned-meeting", CRLF(R"(BEGIN:VCALENDAR
PRODID:-//RDU Software//NONSGML HandCal//EN
VERSION:2.0
BEGIN:VTIMEZONE
TZID:America/New_York
BEGIN:STANDARD
DTSTART:19981025T020000
TZOFFSETFROM:-0400
TZOFFSETTO:-0500
TZNAME:EST
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:19990404T020000
TZOFFSETFROM:-0500
TZOFFSETTO:-0400
TZNAME:EDT
END:DAYLIGHT
END:VTIMEZONE
BEGIN:VEVENT
DTSTAMP:19980309T231000Z
UID:guid-1.example.com
ORGANIZER:mailto:mrbig@example.com
ATTENDEE;RSVP=TRUE;ROLE=REQ-PARTICIPANT;CUTYPE=GROUP:
 mailto:employee-A@example.com
DESCRIPTION:Project XYZ Review Meeting
CATEGORIES:MEETING
CLASS:PUBLIC
CREATED:19980309T130000Z
SUMMARY:XYZ Project Review
DTSTART;TZID=America/New_York:19980312T083000
DTEND;TZID=America/New_York:19980312T093000
LOCATION:1CP Conference Room 4350
END:VEVENT
END:VCALENDAR
)")},
      {"planning", CRLF(R"(BEGIN:VCALENDAR
METHOD:xyz
VERSION:2.0
PRODID:-//ABC Corporation//NONSGML My Product//EN
BEGIN:VEVENT
DTSTAMP:19970324T120000Z
SEQUENCE:0
UID:uid3@example.com
ORGANIZER:mailto:jdoe@example.com
ATTENDEE;RSVP=TRUE:mailto:jsmith@example.com
DTSTART:19970324T123000Z
DTEND:19970324T210000Z
CATEGORIES:MEETING,PROJECT
CLASS:PUBLIC
SUMMARY:Calendaring Interoperability Planning Meeting
DESCRIPTION:Discuss how we can test c&s interoperability\n
 using iCalendar and other IETF standards.
LOCATION:LDB Lobby
ATTACH;FMTTYPE=application/postscript:ftp://example.com/pub/
 conf/bkgrnd.ps
END:VEVENT
END:VCALENDAR
)")},
      {"taxes-todo", CRLF(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//ABC Corporation//NONSGML My Product//EN
BEGIN:VTODO
DTSTAMP:19980130T134500Z
SEQUENCE:2
UID:uid4@example.com
ORGANIZER:mailto:unclesam@example.com
ATTENDEE;PARTSTAT=ACCEPTED:mailto:jqpublic@example.com
DUE:19980415T000000
STATUS:NEEDS-ACTION
SUMMARY:Submit Income Taxes
BEGIN:VALARM
ACTION:AUDIO
TRIGGER:19980403T120000Z
ATTACH;FMTTYPE=audio/basic:http://example.com/pub/audio-
 files/ssbanner.aud
REPEAT:4
DURATION:PT1H
END:VALARM
END:VTODO
END:VCALENDAR
)")},
      {"journal", CRLF(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//ABC Corporation//NONSGML My Product//EN
BEGIN:VJOURNAL
DTSTAMP:19970324T120000Z
UID:uid5@example.com
ORGANIZER:mailto:jsmith@example.com
STATUS:DRAFT
CLASS:PUBLIC
CATEGORIES:Project Report,XYZ,Weekly Meeting
DESCRIPTION:Project xyz Review Meeting Minutes\n
 Agenda\n1. Review of project version 1.0 requirements.\n2.
  Definition
 of project processes.\n3. Review of project schedule.\n
 Participants: John Smith\, Jane Doe\, Jim Dandy\n-It was
  decided that the requirements need to be signed off by
  product marketing.\n-Project processes were accepted.\n
 -Project schedule needs to account for scheduled holidays
  and employee vacation time. Check with HR for specific
  dates.\n-New schedule will be distributed by Friday.\n-
 Next weeks meeting is cancelled. No meeting until 3/23.
END:VJOURNAL
END:VCALENDAR
)")},
      {"free-busy", CRLF(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//RDU Software//NONSGML HandCal//EN
BEGIN:VFREEBUSY
ORGANIZER:mailto:jsmith@example.com
DTSTART:19980313T141711Z
DTEND:19980410T141711Z
FREEBUSY:19980314T233000Z/19980315T003000Z
FREEBUSY:19980316T153000Z/19980316T163000Z
FREEBUSY:19980318T030000Z/19980318T040000Z
URL:http://www.example.com/calendar/busytime/jsmith.ifb
END:VFREEBUSY
END:VCALENDAR
)")},
  };
  return examples;
}

// A vCalendar 1.0 calendar: quoted-printable text, a weekly rule with a
// count, an exception list, an audio and a display alarm.
inline std::string LegacyCalendar() {
  // The description ends its first line with "=", a quoted-printable soft break, so the next line
  // continues it although it has no leading blank; the break in the text itself comes from =0D=0A.
  // The rule gives ten Mondays, 1 April to 3 June 1996, and the exception list takes out the
  // second and third. The alarms are absolute times, 15 and 10 minutes before the first start.
  return CRLF(R"(BEGIN:VCALENDAR
VERSION:1.0
PRODID:-//Example Corp//Desk Planner 4.1//EN
BEGIN:VEVENT
UID:legacy-1@example.com
SUMMARY:Weekly status
DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:R=E9union d'=E9quipe=0D=0A=
second line
LOCATION:Room 4
CATEGORIES:MEETING;BUSINESS
DTSTART:19960401T083000Z
DTEND:19960401T093000Z
RRULE:W1 MO #10
EXDATE:19960408T083000Z;19960415T083000Z
AALARM:19960401T081500Z;;0;
DALARM:19960401T082000Z;;0;Status meeting
PRIORITY:2
CLASS:PRIVATE
END:VEVENT
BEGIN:VTODO
UID:legacy-2@example.com
SUMMARY:Send the minutes
DUE:19960402T170000Z
STATUS:NEEDS ACTION
END:VTODO
END:VCALENDAR
)");
}

// VTIMEZONE blocks whose rules are those of the system's zone files for
// the years after 2007.
inline std::string PragueZone() {
  // Each DTSTART is local time under the offset being left: 02:00 at +0100 and 03:00 at +0200 are
  // both 01:00 UTC. The dates are themselves the last Sundays of their months, so they agree with
  // their rules.
  return CRLF(R"(BEGIN:VTIMEZONE
TZID:Europe/Prague
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
)");
}

// Uses the same TZID as the "zoned-meeting" example, whose two changes happen once each; here they
// repeat yearly. Like PragueZone, it returns a bare block that needs a calendar around it.
inline std::string NewYorkZone() {
  // Both changes are at 02:00 local time, but under different offsets: 07:00 UTC in March and
  // 06:00 UTC in November. 11 March 2007 is the second Sunday and 4 November 2007 the first, as
  // the rules demand.
  return CRLF(R"(BEGIN:VTIMEZONE
TZID:America/New_York
BEGIN:DAYLIGHT
TZOFFSETFROM:-0500
TZOFFSETTO:-0400
TZNAME:EDT
DTSTART:20070311T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:-0400
TZOFFSETTO:-0500
TZNAME:EST
DTSTART:20071104T020000
RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU
END:STANDARD
END:VTIMEZONE
)");
}

// A calendar around Body (LF line ends allowed), version 2.0 by default.
inline std::string Calendar(const std::string& Body, const std::string& Version = "2.0") {
  // Body has to end with a line end, since END:VCALENDAR is appended directly and would otherwise
  // join its last line. Zone blocks that already have CR LF can be part of Body, because CRLF
  // leaves them as they are.
  return CRLF("BEGIN:VCALENDAR\nVERSION:" + Version + "\nPRODID:-//test//EN\n") + CRLF(Body) +
         "END:VCALENDAR\r\n";
}

// Fixed notation with six decimals gives equal numbers equal text and hides differences too small
// to reach the sixth decimal.
inline std::string Num(double Value) {
  // Room for a sign, 31 digits before the point, the six decimals and the terminator. A longer
  // number is cut off by snprintf, not written past the end.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.6f", Value);
  return buffer;
}

// Every field of every object and zone as one text, so that two loads can
// be compared as a whole.
inline std::string Describe(versit::TvCalendar& Calendar) {
  using namespace versit;
  // A field takes part in the comparison only if it is written here, so a new field needs its own
  // output below. Content and the lists are used without a null test and must exist.
  std::string out = "format=" + std::to_string(Calendar.Content->Format) + "\n";
  for (int32_t z = 0; z < Calendar.TimeZones->Count(); ++z) {
    const TvTimeZone& zone = *Calendar.TimeZones->GetItem(z);
    // A zone may lack either half; the missing one becomes an empty key while the separating
    // blanks stay.
    out += "zone " + zone.TZID + " " + (zone.Standard ? zone.Standard->KeyText() : "") + " " +
           (zone.Daylight ? zone.Daylight->KeyText() : "") + "\n";
  }
  // Objects appear in list order, so the same objects in another order give a different text.
  for (int32_t i = 0; i < Calendar.Objects->Count(); ++i) {
    TvCalendarObject& o = *Calendar.Objects->GetItem(i);
    // An object without a zone shows "-", and the foreign identifier is written beside it in
    // either case.
    out += "object " + std::to_string(o.CalendarType) + " tf=" + std::to_string(o.TimeFormat) +
           " zone=" + (o.TimeZone ? o.TimeZone->TZID : "-") + " foreign=" + o.ForeignTZID + "\n";
    // The first element spells out the pair type and the braces after it convert to that type, so
    // whichever entry comes first must name it. Values are written raw: a description with line
    // breaks spans several lines of the result.
    for (auto [name, value] : {std::pair<const char*, const std::string*>{"summary", &o.Summary},
                               {"description", &o.Description},
                               {"html", &o.HTMLDescription},
                               {"location", &o.Location},
                               {"categories", &o.Categories},
                               {"comment", &o.Comment},
                               {"contact", &o.Contact},
                               {"geo", &o.Geo},
                               {"uid", &o.UID},
                               {"organizer", &o.Organizer},
                               {"sentby", &o.OrganizerSentBy}})
      out += std::string(" ") + name + "=" + *value + "\n";
    for (auto [name, value] : {std::pair<const char*, double>{"start", o.DTStart},
                               {"end", o.DTEnd},
                               {"due", o.Due},
                               {"completed", o.Completed},
                               {"stamp", o.DTStamp},
                               {"created", o.Created},
                               {"modified", o.LastModified},
                               {"recurrence-id", o.RecurrenceID}})
      out += std::string(" ") + name + "=" + Num(value) + "\n";
    // These values have no labels of their own and are told apart by position: priority 2 with
    // sequence and percentage 0 reads "numbers=2,0,0".
    out += " numbers=" + std::to_string(o.Priority) + "," + std::to_string(o.Sequence) + "," +
           std::to_string(o.PercentComplete) + " enums=" + std::to_string(o.Status) + "," +
           std::to_string(o.Transp) + "," + std::to_string(o.Classification) + "," +
           std::to_string(o.BusyStatus) + "," + std::to_string(o.OrganizerAgent) + "\n";
    // The rule is reduced to its key text, so two rules with the same key count as equal.
    // Recurrence must not be null.
    out += " rule=" + o.Recurrence->KeyText() + "\n";
    // From here on each list adds one entry per item and nothing when empty, so a lost or doubled
    // item shows up as a difference.
    for (int32_t k = 0; k < o.Exceptions->Count(); ++k)
      out += " exdate=" + Num(o.Exceptions->GetItem(k)->Date) + "\n";
    for (int32_t k = 0; k < o.Attendees->Count(); ++k) {
      const TvAttendee& a = *o.Attendees->GetItem(k);
      // Commas inside a name are not escaped; the result is meant for comparing, not for parsing
      // back.
      out += " attendee=" + a.Email + "," + a.Name + "," + std::to_string(a.Role) + "," +
             std::to_string(a.Status) + "," + std::to_string(a.RSVP) + "\n";
    }
    for (int32_t k = 0; k < o.Alarms->Count(); ++k) {
      const TvAlarm& a = *o.Alarms->GetItem(k);
      out += " alarm=" + std::to_string(a.Action) + "," + Num(a.Trigger) + "," + a.Description +
             "," + a.Target + "\n";
    }
    for (int32_t k = 0; k < o.FreeBusy->Count(); ++k) {
      const TvFreeBusy& f = *o.FreeBusy->GetItem(k);
      out += " freebusy=" + Num(f.StartTime) + "/" + Num(f.EndTime) + "," +
             std::to_string(f.FBType) + "," + f.Summary + "\n";
    }
    for (int32_t k = 0; k < o.Attachments->Count(); ++k) {
      TvAttachment& a = *o.Attachments->GetItem(k);
      out += " attach=" + a.GetValue() + "," + a.MimeType + "\n";
    }
    for (int32_t k = 0; k < o.URLs->Count(); ++k)
      out += " url=" + o.URLs->GetItem(k)->Address + "\n";
    for (int32_t k = 0; k < o.ExtraItems->Count(); ++k)
      out +=
          " kept=" + o.ExtraItems->GetItem(k)->Name + ":" + o.ExtraItems->GetItem(k)->Value + "\n";
  }
  return out;
}

}  // namespace calfixture
