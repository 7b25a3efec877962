// The vCalendar 1.0 and iCalendar 2.0 objects: a VCALENDAR block as a list
// of calendar objects (events, to-dos, journal entries, free/busy objects)
// with the VTIMEZONE definitions their dates refer to. vCard and vCalendar.
//
// Dates hold the time as written: local time of the object's zone for
// tfTZ, floating local time for tfFloating, UTC for tfUTC; the first date of
// an object (DTSTART, else DUE) decides the form and the zone, and every
// other date read in another form is converted into it. ToLocalTime and
// ToUniversalTime convert on demand. Only the calendar's own VTIMEZONE
// blocks define zones; a TZID that names none gives no zone, and its text is
// written back as it was read.
#pragma once

#include <string>
#include <string_view>

#include "core/GenericList.h"
#include "core/TypesUnit.h"
#include "streams/StreamReaders.h"
#include "versit/VersitObjects.h"

namespace versit {

class TvCalendar;
class TvCalendarObject;

class TvCalendarObjectList;

// One VCALENDAR block. Its own properties are only preserved; they are
// written before the zones and the objects.
class TvCalendar : public TXVersitParser {
 public:
  QUILL_CLASS_NAME(TvCalendar)

  // Version "2.0" (the 8-bit form); a VERSION below it (1.0) reads and
  // writes the vCalendar 1.0 form.
  TvCalendar();

  // The calendar's own items, then (8-bit form only) every zone as its
  // VTIMEZONE block, then every object rebuilt in the calendar's format.
  void WriteItems(core::TStream& Stream) override;
  void EncodeProperties(bool ItemsCleared) override;
  // A TvCalendarObject for VEVENT, VTODO, VJOURNAL and VFREEBUSY (ASCII
  // case ignored), else a plain parser.
  core::Ref<TVersitParser> CreateChild(std::string_view TypeName) override;
  // VTIMEZONE (8-bit form) becomes an entry of TimeZones; calendar objects
  // join Objects; anything else is kept as raw text.
  void ChildParsed(std::string_view TypeName, core::Ref<TVersitParser> Child,
                   streams::TStreamReader& Reader, int64_t StartPos) override;
  // Gives every object the calendar's format and decodes it; also run when
  // the input ends before END:VCALENDAR.
  void EndOfBlock() override;
  // Unless ItemsOnly, also empties Objects and TimeZones.
  void Clear(bool ItemsOnly) override;
  // A new block replaces the objects and zones of the last one.
  bool Parse(streams::TStreamReader& Reader, std::string& Line, bool ContinueFromLine) override;

  // The first object, or nullptr.
  TvCalendarObject* FirstObject() const;
  // Replaces (releasing) the first object by Object, or appends it; the list
  // takes over the caller's reference.
  void SetFirstObject(TvCalendarObject* Object);
  // A new object of this calendar, appended and returned (the list holds it).
  TvCalendarObject* AddObject();
  // Empties Objects, releasing the entries.
  void ClearObjects();

  // In file order; owned.
  core::Ref<TvCalendarObjectList> Objects;
  core::Ref<TvTimeZoneList> TimeZones;

 protected:
  ~TvCalendar() override;
};

// One VEVENT, VTODO, VJOURNAL or VFREEBUSY of a calendar.
class TvCalendarObject : public TXVersitParser {
 public:
  QUILL_CLASS_NAME(TvCalendarObject)

  // An event of Calendar (not counted, not added to its list), in its format.
  explicit TvCalendarObject(TvCalendar* ACalendar);

  bool IsContinuation(std::string_view Line, std::string_view Name, int32_t& Skip) override;
  void EncodeProperties(bool ItemsCleared) override;
  // Nothing: the calendar decodes its objects at the end of its block.
  void Loaded() override {}
  void DecodeProperties() override;
  void Clear(bool ItemsOnly) override;

  // TimeFormat tfTZ with the calendar's zone of Zone's TZID, which is added
  // (a copy of Zone) when the calendar has none.
  void UseTimeZone(const TvTimeZone& Zone);
  // Stores Zone (retained; nullptr for none).
  void SetTimeZone(TvTimeZone* Zone);
  // The floating mark on Due for a to-do, on DTStart otherwise.
  bool IsFloating() const;
  // Sets or clears the floating mark on DTStart and Due (to-do) or DTStart,
  // DTEnd and RecurrenceID (other kinds).
  void SetFloating(bool Flag);
  // Value (in the object's zone, resp. UTC) in UTC, resp. in the zone;
  // unchanged for 0, a date without time, or an object without a zone.
  core::TDateTime ToLocalTime(core::TDateTime Value) const;
  core::TDateTime ToUniversalTime(core::TDateTime Value) const;

  // The organizer's display name and address (both empty without one).
  void SplitOrganizer(std::string& Name, std::string& Address) const;
  void GetOrganizerName(std::string& Name) const;
  void GetOrganizerAddress(std::string& Address) const;
  void SetOrganizer(std::string_view Name, std::string_view Address);
  void SetOrganizerAddress(std::string_view Address);
  void SetOrganizerName(std::string_view Name);

  // Replace the owned list or rule, taking over Value's reference.
  void SetAlarms(TvAlarmList* Value);
  void SetAttendees(TvAttendeeList* Value);
  void SetFreeBusy(TvFreeBusyList* Value);
  void SetRecurrence(TvRecurrence* Value);

  core::Ref<TvAlarmList> Alarms;
  core::Ref<TvAttachments> Attachments;
  core::Ref<TvAttendeeList> Attendees;
  TVersitBusyStatus BusyStatus = vbsNone;
  // Comma-separated.
  std::string Categories;
  TVersitClass Classification = vcPublic;
  std::string Comment;
  std::string OutlookCompanies;
  core::TDateTime Completed = 0;
  std::string Contact;
  core::TDateTime Created = 0;
  core::TDateTime DTEnd = 0;
  core::TDateTime DTStamp = 0;
  core::TDateTime DTStart = 0;
  core::TDateTime Due = 0;
  core::Ref<TvFreeBusyList> FreeBusy;
  std::string Geo;
  std::string OutlookType;
  std::string Location;
  std::string Meeting;
  core::TDateTime LastModified = 0;
  // A mail address text: a quoted display name and the address in angle
  // brackets, or the bare address.
  std::string Organizer;
  TVersitAgent OrganizerAgent = vaServer;
  std::string OrganizerSentBy;
  // The owning calendar; not counted.
  TvCalendar* Calendar;
  int32_t PercentComplete = 0;
  int32_t Priority = 0;
  core::TDateTime RecurrenceID = 0;
  int32_t Sequence = 0;
  std::string ServerUID;
  TVersitStatus Status = vsNone;
  std::string Summary;
  TvTimeFormat TimeFormat = tfUTC;
  // Counted; normally an entry of the calendar's TimeZones.
  core::Ref<TvTimeZone> TimeZone;
  TVersitTransp Transp = vtOPAQUE;
  TVersitCalendarType CalendarType = vctEvent;
  std::string UID;
  core::Ref<TvCardURLList> URLs;
  core::Ref<TvExceptionList> Exceptions;
  core::Ref<TvRecurrence> Recurrence;
  // The TZID text of the first date when it names no zone of the calendar;
  // written back on the dates while the object has no zone.
  std::string ForeignTZID;

 protected:
  ~TvCalendarObject() override;

 private:
  // W2: Value as item Name in the object's form (UTC in the 7-bit form).
  void AddDateItem(std::string_view Name, core::TDateTime Value);
  // A date item's value converted into the object's form.
  core::TDateTime ReadDate(TVersitItem* Item, std::string_view Text) const;
  // The calendar zone whose TZID is exactly Id, or nullptr.
  TvTimeZone* FindZone(std::string_view Id) const;
};

// The objects of a calendar, one reference each; only ClearAndFree (which
// the calendar calls) releases them.
class TvCalendarObjectList : public core::TGenericList<TvCalendarObject> {
 public:
  QUILL_CLASS_NAME(TvCalendarObjectList)

 protected:
  ~TvCalendarObjectList() override = default;
};

// Calendars one after another from a reader the caller keeps.
//
// The type of the block that starts at the reader's next non-empty line,
// upper-cased ("VCALENDAR"), with the empty lines before it consumed and the
// BEGIN line left unread; "" at the end of the input or when that line is no
// BEGIN line.
std::string PeekCalendarBlockType(streams::TStreamReader& Reader);
// The next VCALENDAR block of Reader read into a new calendar; nullptr at
// the end of the input or when the next block is of another type (left
// unread, see PeekCalendarBlockType).
core::Ref<TvCalendar> LoadNextCalendar(streams::TStreamReader& Reader);

}  // namespace versit
