// Events, tasks and journal entries in the XML item form (EAS dialect with
// the "Cal:", "Tasks:" and "Journal:" prefixes or the meeting-request shape,
// SIF dialect with the item elements "appointment", "task" and "journal"),
// both ways: the first object of a calendar as one item, the calendar's
// further objects as its recurrence exceptions. Part of the conversion
// unit; vCard and vCalendar.
//
// Times. A zoned object's times are written as UTC instants ("Z") and a
// "Z" time read under a "TimeZone" element comes back on that zone's
// clock. Floating times count as the machine's local time where a UTC form
// is needed. A recurrence's Until, the stamp and the creation and change
// times are UTC and never converted. An absolute alarm trigger is UTC.
// Tasks in EAS: start and due are UTC instants (a task read from EAS is
// tfUTC), a date whose local figures fall on midnight is held date-only;
// "UTCStartDate"/"UTCDueDate" carry the UTC figures, "StartDate"/"DueDate"
// the local ones, "DateCompleted" and "ReminderTime" UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitCalendar.h"
#include "versit/VersitXmlItems.h"
#include "versit/VersitXmlNotes.h"

namespace versit {

// The option bits of the event and task conversions beside the shared ones
// (xoBodyElement 0x0008, xoPlainItem 0x0040, xoHTMLBody 0x2000).
enum : uint32_t {
  // EAS writing: no machine zone for a calendar without zones.
  xoNoDefaultZone = 0x0001,
  // Writing: the meeting-request shape (EAS: "MeetingRequest" with the
  // prefix "Email:", the extended date form and "GlobalObjId"); in both
  // dialects "RecurrenceId", "InstanceType" and "ResponseRequested", and no
  // subject, body, meeting status, attendees or exceptions.
  xoMeetingRequest = 0x0004,
  // A task carried as an event ("NV-Task" marks it when read; written with
  // the coded "Location" and event dates).
  xoCarriedTask = 0x0010,
  // EAS: reminders of events read and written.
  xoWithReminders = 0x0800,
  // Reading: saved attendees not restored; exception objects start without
  // the master's attendees.
  xoNoSavedAttendees = 0x1000,
};

// The longest DefaultOrganizer that XMLToVCalendarObject uses; a longer one
// is cut there (never inside a UTF-8 sequence).
inline constexpr size_t MaxDefaultOrganizer = 255;

// The first object of Calendar as one XML item; "" for a calendar without
// objects and, in SIF, for a free/busy object. Callback (may be null)
// answers the next reminder time of a recurring event for Data (may be
// null). The caller's objects change only where the item form needs it:
// a task without due date gets its start as due date, zero recurrence
// fields get the defaults of the base day, and an EAS meeting's organizer
// is reduced to its address (or Data's owner address). Raises what the
// date and XML routines raise.
std::string VCalendarObjectToXML(TvCalendar& Calendar, bool EAS, uint32_t Options,
                                 TReminderCallback Callback = nullptr,
                                 PReminderCallbackData Data = nullptr);

// The calendar text of an XML item: "" for a text without an element and
// for a given Calendar without objects. With a Calendar its first object
// is updated (the calendar stays the caller's); otherwise Target (may be
// null) is updated inside a new calendar, whose text is returned, and
// stays the caller's. KnownAttendees (may be null) fill the role and status
// that an attendee element leaves out. An exception inside an exception is
// read without its own recurrence and exceptions. Raises what the XML
// parser, Base64 and the date routines raise.
std::string XMLToVCalendarObject(std::string_view Text, bool EAS, uint32_t Options,
                                 TvCalendar* Calendar, bool WithReminders,
                                 TvCalendarObject* Target = nullptr,
                                 TvAttendeeList* KnownAttendees = nullptr,
                                 std::string_view DefaultOrganizer = {});

}  // namespace versit
