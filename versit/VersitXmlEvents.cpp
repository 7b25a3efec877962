/*
 * Converts the first object of a calendar into an XML item and an XML item back into calendar
 * text, in two dialects chosen by the EAS flag. The writer builds one tree in a fixed order, since
 * later steps use what earlier ones leave in its fields: the name prefix, the zone written and the
 * state of the reminders. The reader settles the kind of item first, then reads values, dates,
 * alarms and recurrence into a calendar object and saves its calendar as text. Changed instances
 * of a series go through a second writer or reader. Dates are day counts throughout: 0 means not
 * set, and a negative value is a whole day whose magnitude counts.
 */
#include "versit/VersitXmlEvents.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "mail/MimeAddresses.h"
#include "mail/MimeHTML.h"
#include "streams/XMLObject.h"
#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitValues.h"

namespace versit {

namespace {

// Extra item of an object that carries a zone name. The writer copies it to "TimeZoneID" for plain
// items, and the reader stores that element back under this name.
constexpr std::string_view ZoneIdName = "X-OSYNC-TZID";
// The "ReminderDueBy" of a reminder that is already acknowledged.
constexpr std::string_view AcknowledgedDueBy = "45010101T000000Z";
// Absolute triggers after this day count are written as acknowledged.
constexpr core::TDateTime LatestDueBy = 900000;
// Dates count in days, so a second is this fraction of the unit.
constexpr core::TDateTime OneSecond = 1.0 / 86400;

bool Has(uint32_t Options, uint32_t Bit) {
  return (Options & Bit) != 0;
}

// ObjectFormat is the way back. In both, a value other than floating or zoned becomes UTC, so an
// unexpected form still ends as a defined one.
TvtHelperTimeFormat HelperFormat(TvTimeFormat Format) {
  switch (Format) {
    case tfFloating:
      return htfFloating;
    case tfTZ:
      return htfTZ;
    default:
      return htfUTC;
  }
}

TvTimeFormat ObjectFormat(TvtHelperTimeFormat Format) {
  switch (Format) {
    case htfFloating:
      return tfFloating;
    case htfTZ:
      return tfTZ;
    default:
      return tfUTC;
  }
}

// The first element of a parsed document; null when it has none.
streams::TXMLObject* FirstElement(const streams::TXMLObject& Document) {
  // Text between elements is a child with an empty name, and the XML declaration is a child too,
  // so both are passed over to reach the root element.
  for (streams::TXMLObject* child : Document.Children()) {
    if (!child->Name().empty() && child->ObjectType() != streams::xtXMLDeclaration) return child;
  }
  return nullptr;
}

// The extended UTC form of Value's own figures ("" for 0).
std::string ExtendedFigures(core::TDateTime Value) {
  sys::TDateTimeParts p;
  // The sign is dropped first, so the whole day -45000 gives the same figures as 45000. A value
  // that can't be decoded gives "" just as 0 does.
  if (Value == 0 || !sys::TryDecodeDateTime(std::fabs(Value), p)) return {};
  char text[32];
  // The Z and the milliseconds are fixed text and nothing is converted here. The caller decides
  // which clock the figures show; WriteTaskDates writes local and UTC figures alike in this form.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return text;
}

// A floating time taken as the machine's local time, as UTC.
core::TDateTime LocalToUTC(core::TDateTime Local) {
  // The bias is the part of a day to add to local time to reach UTC: on a machine five hours
  // behind UTC it is 5/24, so 45000.0 becomes about 45000.2083.
  return Local + sys::TimeZoneBias(Local);
}

// TimeZoneBias expects a local time, so the first result is an estimate made with the UTC figures,
// and the second pass looks the bias up again. Take a clock that goes from five to four hours
// behind at 02:00: 04:30 UTC first gives 00:30 with the four-hour bias, and the bias at 00:30 is
// five hours, so the answer is 23:30 the day before.
core::TDateTime UTCToLocal(core::TDateTime UTC) {
  core::TDateTime local = UTC - sys::TimeZoneBias(UTC);
  // The bias of the local time itself decides near a change.
  local = UTC - sys::TimeZoneBias(local);
  return local;
}

// Half a second of tolerance absorbs the rounding of fractions of a day. Whole days pass whatever
// their sign, and so does 0, so callers rule out "not set" beforehand.
bool IsMidnight(core::TDateTime Value) {
  const double magnitude = std::fabs(Value);
  return std::fabs(magnitude - std::round(magnitude)) < OneSecond / 2;
}

std::string Decimal(int64_t Value) {
  return core::Int64ToStr(Value);
}

// The sign is dropped, so a trigger of -0.0104167 days gives 15. Infinite, undefined or huge
// values give 0, because converting a double beyond the range of int32_t is undefined behaviour.
int32_t RoundMinutes(core::TDateTime Days) {
  const double minutes = std::round(std::fabs(Days) * 1440);
  return std::isfinite(minutes) && minutes < 2e9 ? int32_t(minutes) : 0;
}

// The Global Object ID of a meeting (the calendar object protocol's
// layout) with UID as its vCal data.
std::string GlobalObjectId(std::string_view UID) {
  static constexpr unsigned char header[16] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                                               0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
  // The data is this mark, four bytes, the UID and a closing zero byte. A UID of 10 characters
  // makes 8 + 4 + 10 + 1 = 23 bytes, and 16 + 20 + 4 + 23 = 63 bytes go into the Base64 text.
  std::string data = "vCal-Uid";
  // The length is given explicitly because the literal contains zero bytes, at the first of which
  // a plain append would stop.
  data.append("\x01\x00\x00\x00", 4);
  data.append(UID);
  data.push_back('\0');
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  out.append(20, '\0');
  const uint32_t length = uint32_t(data.size());
  // The length goes out lowest byte first, whatever the byte order of the machine: 23 becomes 17
  // 00 00 00 in hexadecimal.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((length >> shift) & 0xFF));
  out += data;
  return core::EncodeBase64(out);
}

// --- the writer

class TEventWriter {
 public:
  // The calendar is held by reference and the callback data as passed, so both must outlive the
  // writer. One writer serves one Write call, since the tree, the zone and the reminder state are
  // not reset.
  TEventWriter(TvCalendar& Calendar, bool EAS, uint32_t Options, TReminderCallback Callback,
               PReminderCallbackData Data)
      : calendar_(Calendar), eas_(EAS), options_(Options), callback_(Callback), data_(Data) {}

  // Returns "" when there is no object or no item form for it. The caller's object can change on
  // the way: the organizer, a missing due date and missing recurrence fields are filled in on the
  // object itself.
  std::string Write();

 private:
  // Valid once Write has found the first object; the steps it calls rely on that without testing
  // again.
  TvCalendarObject& obj() const { return *obj_; }
  bool Opt(uint32_t Bit) const { return Has(options_, Bit); }
  streams::TXMLObject* Add(std::string_view Name, std::string_view Value) {
    return AddItemElement(*item_, Name, Value, eas_);
  }
  // For values whose element should be absent rather than empty. Add passes an empty value on.
  void AddIfSet(std::string_view Name, std::string_view Value) {
    if (!Value.empty()) Add(Name, Value);
  }
  // The prefix stays empty in the dialect without EAS, so the same call yields "Start" there and
  // "Cal:Start" for an EAS event.
  std::string P(std::string_view Name) const { return prefix_ + std::string(Name); }

  // The zone that converts the object's zoned times.
  const TvTimeZone* DateZone() const { return obj().TimeZone ? obj().TimeZone.get() : zone_; }
  // An object date in the dialect's form. FromLocal applies to floating
  // and date-only values only: UTC and zoned ones keep their instant.
  std::string Date(core::TDateTime Value, bool Extended, bool FromLocal) const {
    const TvtHelperTimeFormat format = HelperFormat(obj().TimeFormat);
    // A whole day has no zone. It counts as floating even in an object whose times are UTC or
    // zoned, and so follows the caller's FromLocal.
    const bool floating = format == htfFloating || Value < 0;
    return WriteItemDate(eas_, format, DateZone(), Extended, FromLocal && floating, Value);
  }
  // A UTC value (stamp, Until, absolute trigger) as it is.
  std::string UTCDate(core::TDateTime Value, bool Extended) const {
    return WriteItemDate(eas_, htfUTC, nullptr, Extended, false, Value);
  }
  // The UTC instant of an object date.
  core::TDateTime Instant(core::TDateTime Value) const;

  bool MakeItem();
  void WriteCommon();
  void WriteZone();
  void WriteOrganizer();
  void WriteLocation();
  void WriteStampAndUID();
  void WriteEventDates();
  void WriteTaskDates();
  void WriteCarriedTaskDates();
  void WriteStatus();
  void WriteTexts();
  void WriteAttendees();
  void WriteReminders();
  void WriteRecurrence();
  void WriteRecurrenceFields(streams::TXMLObject& Into);
  void WriteExceptions();
  void WriteAttachments();

  TvCalendar& calendar_;
  const bool eas_;
  // Bits tested through Opt. They choose the layout within the EAS dialect and are handed on to
  // the writer of each changed instance.
  const uint32_t options_;
  // May be null. WriteRecurrence asks it for the next date of a series whose relative reminder is
  // acknowledged; a result of 0 means there is none.
  TReminderCallback callback_;
  // May be null. The steps that read it test for that first, while the callback gets it just as it
  // is.
  PReminderCallbackData data_;

  // Owns the tree; item_ points into it at the element that receives the values.
  streams::TXMLObject document_;
  streams::TXMLObject* item_ = nullptr;
  TvCalendarObject* obj_ = nullptr;
  // Set by MakeItem, so no element name may be built with P before it has run.
  std::string prefix_;
  bool isTask_ = false;
  bool isJournal_ = false;
  // True for a task written in the shape of an all-day event, with its progress and priority
  // packed into the location.
  bool carried_ = false;
  // The zone written (step 5); a machine zone made for this output only.
  const TvTimeZone* zone_ = nullptr;
  // Keeps the machine's zone alive while zone_ points at it, since zone_ holds no reference of its
  // own.
  core::Ref<TvTimeZone> localZone_;
  // Reminder state shared with the recurrence.
  bool dueByWritten_ = false;
  // A relative reminder whose time lies at or before its acknowledgement.
  bool acked_ = false;
  // Days before the start, kept positive. WriteRecurrence subtracts it from the next occurrence to
  // get the time of the next reminder.
  core::TDateTime offset_ = 0;
  // Becomes 1 for a recurring meeting request and 2 when its object also has a RecurrenceID.
  int32_t instanceType_ = 0;
};

core::TDateTime TEventWriter::Instant(core::TDateTime Value) const {
  // 0 has to stay 0, as adding a bias would turn "not set" into a real date.
  if (Value == 0) return 0;
  // Whole days and floating times belong to the machine's clock. The whole day -45000, five hours
  // behind UTC, gives the instant 45000.2083, a positive value that no longer counts as a whole
  // day.
  if (Value < 0 || obj().TimeFormat == tfFloating) return LocalToUTC(std::fabs(Value));
  if (obj().TimeFormat == tfTZ) {
    const TvTimeZone* zone = DateZone();
    // A zoned time without a known zone is taken as UTC.
    return zone != nullptr ? ZoneTimeToUTC(*zone, Value) : Value;
  }
  return Value;
}

bool TEventWriter::MakeItem() {
  if (!eas_) {
    switch (obj().CalendarType) {
      case vctToDo:
        item_ = document_.AddChild("task");
        break;
      case vctJournal:
        item_ = document_.AddChild("journal");
        break;
      // Free/busy data has no item in this dialect; false makes Write return an empty string.
      case vctFreeBusy:
        return false;
      default:
        item_ = document_.AddChild("appointment");
        break;
    }
    return true;
  }
  // Tested before the kind of object, so a meeting request gets the same root and prefix whatever
  // the object is.
  if (Opt(xoMeetingRequest)) {
    prefix_ = "Email:";
    item_ = document_.AddChild("Email:MeetingRequest");
    return true;
  }
  item_ = document_.AddChild("ApplicationData");
  switch (obj().CalendarType) {
    case vctToDo:
      // A carried task takes the event prefix, which makes P give event element names, while the
      // object itself remains a to-do.
      if (Opt(xoCarriedTask)) {
        prefix_ = "Cal:";
      } else {
        prefix_ = "Tasks:";
        item_->SetAttribute("xmlns:Tasks", "urn:Tasks");
        item_->SetAttribute("xmlns:AirSyncBase", "urn:AirSyncBase");
        item_->SetAttribute("xmlns:Cal", "urn:Cal");
      }
      break;
    case vctJournal:
      prefix_ = "Journal:";
      item_->SetAttribute("xmlns:Journal", "urn:Journal");
      item_->SetAttribute("xmlns:AirSyncBase", "urn:AirSyncBase");
      break;
    case vctFreeBusy:
      break;
    default:
      prefix_ = "Cal:";
      item_->SetAttribute("xmlns:Cal", "urn:Cal");
      item_->SetAttribute("xmlns:AirSyncBase", "urn:AirSyncBase");
      break;
  }
  return true;
}

void TEventWriter::WriteCommon() {
  WriteItemCategories(*item_, P("Categories"), obj().Categories, eas_);
  if (eas_ && Opt(xoPlainItem) && data_ != nullptr) {
    if (obj().CalendarType == vctEvent) Add("Undisclosed", data_->Undisclosed ? "1" : "0");
    Add("NorvaneFlags", Decimal(data_->NorvaneFlags));
    // True is -1 here, not 1 as in "Undisclosed" above.
    Add("UserIsCreator", data_->UserIsCreator ? "-1" : "0");
  }
  if (!eas_ || Opt(xoPlainItem)) {
    // These forms get two levels, so a class other than public becomes 2. The reader allows for
    // this loss by keeping an object's own class when the level read agrees with it.
    Add("Sensitivity", obj().Classification == vcPublic ? "0" : "2");
  } else {
    Add(P("Sensitivity"), Decimal(VersitClassToSensitivity(obj().Classification)));
  }
}

void TEventWriter::WriteZone() {
  // This dialect writes no zone. zone_ stays null, and the dates use the object's own zone if it
  // has one.
  if (!eas_) {
    Add("Sequence", Decimal(obj().Sequence));
    return;
  }
  if (isTask_ && !carried_) return;
  const TvTimeZoneList& zones = *calendar_.TimeZones;
  const TvTimeZone* first = zones.Count() > 0 ? zones.GetItem(0) : nullptr;
  // WriteExceptions sets xoNoDefaultZone for the instances it converts. Their temporary calendar
  // takes no zones from the master, and without the option each of them would be given the
  // machine's zone.
  if (first == nullptr && !Opt(xoNoDefaultZone)) {
    // The machine's zone serves this output only; the calendar stays as
    // the caller has it.
    localZone_ = LocalVTimeZone();
    first = localZone_.get();
  }
  // Without a start there is no zone to write, and zone_ stays null. WriteCarriedTaskDates has a
  // way of its own for that case.
  if (first == nullptr || obj().DTStart == 0) return;
  // The object's own zone goes before the calendar's first one. From here on DateZone can fall
  // back on this zone, so the dates have to be written after it.
  zone_ = obj().TimeZone ? obj().TimeZone.get() : first;
  Add(P("TimeZone"), VTimeZoneToBase64(*zone_, true, true));
  if (Opt(xoPlainItem)) {
    // The item holds escaped text, hence the unescaping; the reader escapes the name again before
    // it stores it.
    if (const core::Ref<TVersitAttribute> id = obj().FindExtraItem(ZoneIdName, false, false)) {
      const std::string value = UnescapeValue(id->Value);
      if (!value.empty()) Add("TimeZoneID", value);
    }
  }
}

void TEventWriter::WriteOrganizer() {
  if (!eas_) {
    Add("Organizer", obj().Organizer);
    Add("Contact", obj().Contact);
    Add("Geo", obj().Geo);
    return;
  }
  // An event without attendees is no meeting: it gets no organizer element, and its organizer text
  // stays as it was.
  if (obj().CalendarType != vctEvent || obj().Attendees->Count() == 0) return;
  // A reference on purpose: the address found here stays in the object, and WriteStatus compares
  // it with the owner's address later on.
  std::string& organizer = obj().Organizer;
  if (organizer.empty()) {
    if (data_ != nullptr) organizer = data_->OwnerAddress;
  } else {
    organizer = mail::ExtractMailAddress(organizer, true);
    const size_t at = organizer.find('@');
    // Text without an "@", or with nothing before it, is not a usable address. The owner stands in
    // when callback data is there, otherwise the text stays.
    if ((at == std::string::npos || at == 0) && data_ != nullptr) organizer = data_->OwnerAddress;
  }
  AddIfSet(P("OrganizerEmail"), organizer);
}

void TEventWriter::WriteLocation() {
  if (isJournal_) return;
  if (!carried_) {
    Add(P("Location"), obj().Location);
    return;
  }
  // Packs the state of a carried task in front of its location, for ReadCarriedCode to take apart.
  // In process at 40 with priority 2 and location "Room" gives "40% High Room"; the same task
  // cancelled gives "40%D High Room".
  const int32_t percent = obj().PercentComplete;
  std::string code = percent >= 100 ? "100%" : percent < 1 ? "0%" : Decimal(percent) + "%";
  switch (obj().Status) {
    case vsNone:
      code += "W ";
      break;
    case vsCANCELLED:
      code += "D ";
      break;
    // Needs-action and completed settle the figure themselves, so a stale percentage in the object
    // can't contradict the status.
    case vsNEEDSACTION:
      code = "0% ";
      break;
    case vsCOMPLETED:
      code = "100% ";
      break;
    default:
      code += ' ';
      break;
  }
  const int32_t priority = obj().Priority;
  // 1 to 3 is high and 7 to 9 is low; the rest, including 0 for not set, is medium.
  code += priority >= 1 && priority <= 3   ? "High "
          : priority >= 7 && priority <= 9 ? "Low "
                                           : "Medium ";
  Add(P("Location"), code + obj().Location);
}

void TEventWriter::WriteStampAndUID() {
  if (!eas_) {
    Add("Url", obj().URLs->GetText(" "));
    AddIfSet("CREATED", FormatDateValue(vdtDateTime, htfUTC, {}, nullptr, obj().Created));
    AddIfSet("LAST-MODIFIED",
             FormatDateValue(vdtDateTime, htfUTC, {}, nullptr, obj().LastModified));
    return;
  }
  // Plain tasks and journals carry neither a stamp nor a UID in this dialect.
  if (obj().CalendarType != vctEvent && !carried_) return;
  AddIfSet(P("DTStamp"), UTCDate(obj().LastModified, Opt(xoMeetingRequest)));
  if (Opt(xoMeetingRequest)) {
    // A meeting request identifies the meeting by this value in place of a UID element.
    Add(P("GlobalObjId"), GlobalObjectId(obj().UID));
    return;
  }
  const std::string& uid = obj().UID;
  // The limit counts bytes and holds for the form without a body element; the other two forms
  // write the UID whole.
  if (!Opt(xoBodyElement) && !Opt(xoPlainItem) && uid.size() > 64) {
    Add(P("UID"), uid.substr(0, 64));
  } else {
    AddIfSet(P("UID"), uid);
  }
}

void TEventWriter::WriteEventDates() {
  const bool allDay = obj().DTStart < 0;
  // A plain all-day item keeps its own day figures. They are written as floating, so no zone can
  // move them to another day.
  if (allDay && Opt(xoPlainItem)) {
    Add(P("Start"),
        FormatDateValue(vdtDateTime, htfFloating, {}, nullptr, std::fabs(obj().DTStart)));
    Add(P("End"), FormatDateValue(vdtDateTime, htfFloating, {}, nullptr, std::fabs(obj().DTEnd)));
  } else {
    const bool extended = Opt(xoMeetingRequest);
    // Whole days are negative, so adding 1 goes back in time: an end of -45002 becomes -45001.
    // ReadEventDates subtracts the 1 again.
    core::TDateTime end = obj().DTEnd;
    // The SIF end of an all-day item is its last day.
    if (!eas_ && end < 0) end += 1;
    Add(P("Start"), Date(obj().DTStart, extended, true));
    Add(P("End"), Date(end, extended, true));
  }
  if (!isJournal_) Add(P("AllDayEvent"), allDay ? "1" : "0");
}

void TEventWriter::WriteTaskDates() {
  TvCalendarObject& o = obj();
  // A task with a start alone is due on that day. The value stays in the object, where the
  // defaults of the recurrence are later taken from it.
  if (o.DTStart != 0 && o.Due == 0) o.Due = o.DTStart;
  const int32_t priority = o.Priority;
  // Nine priorities shrink to three levels. The reader returns 1, 5 or 9, so a priority of 2 comes
  // back as 1.
  Add(P("Importance"), priority >= 1 && priority <= 3   ? "2"
                       : priority >= 7 && priority <= 9 ? "0"
                                                        : "1");
  if (!eas_ || Opt(xoPlainItem)) {
    if (eas_) {
      // Needs-action and the states without a case of their own stay at 0, which the reader turns
      // into needs-action.
      const char* status = "0";
      switch (o.Status) {
        case vsNone:
          status = "3";
          break;
        case vsCANCELLED:
          status = "4";
          break;
        case vsCOMPLETED:
          status = "2";
          break;
        case vsINPROCESS:
          status = "1";
          break;
        default:
          break;
      }
      Add("Status", status);
    }
    Add(P("PercentComplete"), Decimal(o.PercentComplete));
  }
  // Writes one date as a pair of elements, local and UTC. Outside EAS the two calls differ just in
  // whether the value is taken as local time first.
  const auto dates = [&](std::string_view Local, std::string_view UTC, core::TDateTime Value) {
    if (Value == 0) return;
    if (!eas_) {
      Add(P(Local), WriteItemDate(false, htfUTC, nullptr, true, false, Value));
      Add(P(UTC), WriteItemDate(false, htfUTC, nullptr, true, true, Value));
      return;
    }
    const core::TDateTime instant = Instant(Value);
    // Both figures come from the same instant. A due day of -45000 on a machine five hours behind
    // UTC gives midnight in the local element and 05:00 in the UTC one, and the reader recognises
    // a whole day by that local midnight.
    Add(P(Local), ExtendedFigures(UTCToLocal(instant)));
    Add(P(UTC), ExtendedFigures(instant));
  };
  dates("StartDate", "UTCStartDate", o.DTStart);
  dates("DueDate", "UTCDueDate", o.Due);
  if (o.Completed != 0) {
    AddIfSet(P("DateCompleted"),
             eas_ ? ExtendedFigures(o.Completed)
                  : WriteItemDate(false, htfUTC, nullptr, true, false, o.Completed));
  }
  Add(P("Complete"), o.Status == vsCOMPLETED ? "1" : "0");
}

void TEventWriter::WriteCarriedTaskDates() {
  TvCalendarObject& o = obj();
  if (o.DTStart != 0 && o.Due == 0) o.Due = o.DTStart;
  // Times of day are cut off, since a carried task fills whole days. Both values are positive day
  // numbers from here on.
  core::TDateTime s = std::trunc(std::fabs(o.DTStart));
  core::TDateTime d = std::trunc(std::fabs(o.Due));
  const core::TDateTime today = std::trunc(VersitNow());
  if (o.Status == vsCOMPLETED) {
    d = std::trunc(std::fabs(o.Completed));
    // A completed task ends on the day it was completed. A missing or later start is pulled to
    // that day, so that the span can't run backwards.
    if (s == 0 || s > d) s = d;
  } else {
    // An overdue task is stretched up to today. Without a start, due 45000 and today 45003, it
    // runs from 45000 to 45003, and the end is written as 45004. ReadCarriedDates undoes the
    // stretching.
    if (s == 0 && d > 0 && today > d) {
      s = d;
      d = today;
    } else if (s > 0 && today > d) {
      d = today;
    }
    // Whatever is still missing becomes today, because an event needs both ends.
    if (s == 0) s = today;
    if (d == 0) d = today;
  }
  // The end of an all-day event is the first day after it.
  d += 1;
  // Whole days on the clock of the zone written, which the reader converts
  // the times into.
  const auto day = [&](core::TDateTime Day) {
    // The days are positive and so count as midnights on the zone's clock. With no zone written
    // they go out in the object's own time form.
    return zone_ != nullptr ? WriteItemDate(eas_, htfTZ, zone_, false, false, Day)
                            : Date(Day, false, true);
  };
  Add(P("Start"), day(s));
  Add(P("End"), day(d));
  Add(P("AllDayEvent"), "1");
  Add(P("BusyStatus"), "1");
  Add(P("MeetingStatus"), o.Status == vsCANCELLED ? "5" : "0");
}

void TEventWriter::WriteStatus() {
  if (obj().CalendarType != vctEvent) return;
  const char* busy = "1";
  switch (obj().BusyStatus) {
    case vbsFree:
      busy = "0";
      break;
    case vbsTentative:
      busy = "1";
      break;
    case vbsBusy:
      busy = "2";
      break;
    case vbsOOF:
      busy = "3";
      break;
    default:
      // With no busy state given, transparency decides: transparent is free, the rest gets 1.
      busy = obj().Transp == vtTRANSPARENT ? "0" : "1";
      break;
  }
  Add(P("BusyStatus"), busy);
  if (Opt(xoMeetingRequest)) return;
  int32_t meeting = 0;
  // A plain item stores the object's status in this element, and the reader takes it back with the
  // same numbers.
  if (Opt(xoPlainItem)) {
    switch (obj().Status) {
      case vsTENTATIVE:
        meeting = 1;
        break;
      case vsCONFIRMED:
        meeting = 3;
        break;
      case vsCANCELLED:
        meeting = 5;
        break;
      default:
        break;
    }
  } else if (obj().Attendees->Count() > 0) {
    // A sum of parts: 1 for a meeting, 2 when the organizer is not the owner, 4 when it is
    // cancelled. A cancelled meeting of somebody else gives 7. WriteOrganizer must have settled
    // the address before this comparison.
    meeting = 1;
    if (data_ != nullptr && obj().Organizer != data_->OwnerAddress) meeting += 2;
    if (obj().Status == vsCANCELLED) meeting += 4;
  }
  Add(P("MeetingStatus"), Decimal(meeting));
}

void TEventWriter::WriteTexts() {
  if (Opt(xoMeetingRequest)) return;
  Add(P("Subject"), obj().Summary);
  if (!Opt(xoBodyElement) && !Opt(xoPlainItem)) {
    Add(P("Body"), obj().Description);
  } else {
    streams::TXMLObject& body = *item_->AddChild("AirSyncBase:Body");
    const bool html = Opt(xoHTMLBody) || Opt(xoPlainItem);
    // The plain text form of an empty description leaves the body element without children, while
    // the HTML form gets a document in any case.
    if (html || !obj().Description.empty()) {
      Add("AirSyncBase:NativeBodyType", "2");
      if (html) {
        // The object's own HTML goes first, then the plain text converted, and at last an empty
        // document, so "Data" is not left empty.
        std::string data = obj().HTMLDescription;
        if (data.empty()) {
          data = obj().Description.empty() ? std::string("<HTML></HTML>")
                                           : mail::TextToHTML(obj().Description);
        }
        AddItemElement(body, "Type", "2", eas_);
        AddItemElement(body, "Data", data, eas_);
      } else {
        AddItemElement(body, "Type", "1", eas_);
        AddItemElement(body, "Data", obj().Description, eas_);
      }
    }
  }
  if (isJournal_) {
    AddIfSet(P("OutlookType"), obj().OutlookType);
    AddIfSet(P("OutlookCompany"), obj().OutlookCompanies);
  }
}

void TEventWriter::WriteAttendees() {
  if (obj().CalendarType != vctEvent || Opt(xoMeetingRequest)) return;
  streams::TXMLObject* list = nullptr;
  const bool detailed = Opt(xoBodyElement) || Opt(xoPlainItem);
  for (int32_t i = 0; i < obj().Attendees->Count(); ++i) {
    const TvAttendee& attendee = *obj().Attendees->GetItem(i);
    if (attendee.Email.empty()) continue;
    // The list is made at the first attendee with an address, so attendees without one don't leave
    // an empty list behind.
    if (list == nullptr) list = item_->AddChild(P("Attendees"));
    streams::TXMLObject& entry = *list->AddChild(P("Attendee"));
    AddItemElement(entry, P("Email"), attendee.Email, eas_);
    AddItemElement(entry, P("Name"), attendee.Name.empty() ? attendee.Email : attendee.Name, eas_);
    // The short form has no role or reply. When such an item comes back, the reader takes both
    // from the attendees it saved.
    if (!detailed) continue;
    const char* type = attendee.Role == vrOptParticipant   ? "2"
                       : attendee.Role == vrNonParticipant ? "3"
                                                           : "1";
    AddItemElement(entry, P("AttendeeType"), type, eas_);
    const char* status = attendee.Status == vsTENTATIVE  ? "2"
                         : attendee.Status == vsACCEPTED ? "3"
                         : attendee.Status == vsDECLINED ? "4"
                                                         : "0";
    AddItemElement(entry, P("Status"), status, eas_);
  }
}

void TEventWriter::WriteReminders() {
  TvCalendarObject& o = obj();
  if (isJournal_ || o.Alarms->Count() == 0) return;
  const TvAlarm& first = *o.Alarms->GetItem(0);
  // A task without a start counts its reminder from the due date.
  const core::TDateTime start = o.DTStart != 0 ? o.DTStart : o.Due;
  // The offset before the start that an alarm's trigger stands for; an
  // absolute trigger is turned into one for this output only (0 for an
  // alarm after the start), the object keeps it.
  const auto relative = [&](const TvAlarm& Alarm) -> core::TDateTime {
    if (IsDuration(Alarm.Trigger)) return Alarm.Trigger;
    // The trigger and the start are both UTC instants here. A trigger at 45000.50 for a start at
    // 45000.75 gives -0.25, which is written as 360 minutes.
    const core::TDateTime offset = Alarm.Trigger - Instant(start);
    return offset > 0 || start == 0 ? 0 : offset;
  };
  const bool eventLike = !isTask_ || carried_;
  const bool asRelative = !eas_ || eventLike;
  // A plain EAS task keeps an absolute trigger, since its reminder is written as a time and not as
  // minutes.
  const core::TDateTime firstTrigger = asRelative ? relative(first) : first.Trigger;
  const bool recurs = o.Recurrence->RecurrenceType != rtNone;

  if (!eas_) {
    Add("ReminderSet", "1");
    Add("ReminderOptions", first.Action == aaAudio ? "8" : "4");
    Add("ReminderMinutesBeforeStart", Decimal(RoundMinutes(firstTrigger)));
    return;
  }
  const bool withReminders = data_ != nullptr && data_->WithReminders;
  if (eventLike && !Opt(xoPlainItem)) {
    if (!Opt(xoWithReminders) && !withReminders) return;
    const core::TDateTime startDay = std::fabs(o.DTStart);
    // A single item whose first alarm is acknowledged doesn't announce it again; a second alarm
    // may take its place. A start of 45000.5 with a trigger of -0.25 is due at 45000.25, so an
    // acknowledgement at 45000.3 covers it. A recurring item keeps its minutes, as later
    // occurrences use them too.
    if (!recurs && first.LastAck != 0 && startDay - std::fabs(firstTrigger) <= first.LastAck) {
      if (o.Alarms->Count() > 1) {
        const TvAlarm& second = *o.Alarms->GetItem(1);
        if (second.Trigger <= startDay) {
          Add(P("Reminder"), Decimal(RoundMinutes(startDay - second.Trigger)));
        }
      }
    } else {
      Add(P("Reminder"), Decimal(RoundMinutes(firstTrigger)));
    }
    return;
  }
  if (eventLike) {
    std::string reminder, dueBy;
    const core::TDateTime startDay = std::fabs(o.DTStart);
    // There is room for one relative and one absolute reminder, so a later alarm of the same sort
    // replaces an earlier one.
    for (int32_t i = 0; i < o.Alarms->Count(); ++i) {
      const TvAlarm& alarm = *o.Alarms->GetItem(i);
      // The first alarm comes in its relative form even if it was absolute, so the minutes before
      // the start are filled whenever that form is a duration.
      const core::TDateTime trigger = i == 0 ? firstTrigger : alarm.Trigger;
      if (IsDuration(trigger)) {
        reminder = Decimal(RoundMinutes(trigger));
        offset_ = std::fabs(trigger);
        if (startDay - offset_ <= alarm.LastAck) acked_ = true;
        continue;
      }
      // An absolute alarm that is already acknowledged is left out, so it can't hide a pending
      // one.
      if (alarm.LastAck != 0 && trigger <= alarm.LastAck) continue;
      dueBy = trigger <= LatestDueBy ? UTCDate(trigger, false) : std::string(AcknowledgedDueBy);
    }
    AddIfSet(P("Reminder"), reminder);
    if (!dueBy.empty()) {
      Add("ReminderDueBy", dueBy);
      // For a series nothing is written here yet: dueByWritten_ stays false and acked_ stays set,
      // which makes WriteRecurrence ask for the next date.
      dueByWritten_ = true;
    } else if (acked_ && !recurs) {
      Add("ReminderDueBy", AcknowledgedDueBy);
      dueByWritten_ = true;
    }
    return;
  }
  // A task: the reminder is a UTC time.
  if (!Opt(xoPlainItem) && !withReminders) return;
  // The minutes of a relative alarm count back from the due date, not from the start.
  const core::TDateTime when =
      IsDuration(first.Trigger) ? Instant(o.Due) - std::fabs(first.Trigger) : first.Trigger;
  Add(P("ReminderSet"), "1");
  Add(P("ReminderTime"), ExtendedFigures(when));
}

void TEventWriter::WriteRecurrenceFields(streams::TXMLObject& Into) {
  TvCalendarObject& o = obj();
  // A reference, so the defaults that fill puts in stay in the object's rule.
  TvRecurrence& r = *o.Recurrence;
  const auto add = [&](std::string_view Name, int64_t Value) {
    AddItemElement(Into, Name, Decimal(Value), eas_);
  };
  // Defaults from the base day.
  int32_t day = 0, month = 0, weekdayBit = 0, position = 0;
  sys::TDateTimeParts parts;
  // Tasks repeat from their due date and other items from their start. Without such a date the
  // defaults stay 0.
  const core::TDateTime base = std::fabs(isTask_ ? o.Due : o.DTStart);
  if (base != 0 && sys::TryDecodeDateTime(base, parts)) {
    day = parts.Day;
    month = parts.Month;
    weekdayBit = 1 << parts.DayOfWeek;
    // Which one of its weekday in the month the base day is: the 17th gives (17 - 1) / 7 + 1 = 3,
    // the third.
    position = (day - 1) / 7 + 1;
  }
  // 0 is the mark for a field the rule leaves open; a field with a value is kept.
  const auto fill = [](int32_t& Field, int32_t Default) {
    if (Field == 0) Field = Default;
  };
  // The item form has no "last day": the engines clip 31 to each month.
  const auto dayOfMonth = [](int32_t Value) { return Value < 0 ? 31 : Value; };
  // The type numbers given here are the ones ReadRecurrence switches on, so a change has to be
  // made in both places.
  const auto head = [&](int32_t Type, int32_t Interval) {
    add("RecurrenceType", Type);
    if (r.Occurrences > 0) add("Occurrences", r.Occurrences);
    add("Interval", Interval);
  };
  switch (r.RecurrenceType) {
    case rtDaily:
      // A daily rule keeps its interval in DayOfMonth. The reader stores it there as well.
      head(0, r.DayOfMonth);
      if (r.DayOfWeekMask != 0) add("DayOfWeekMask", r.DayOfWeekMask);
      break;
    case rtWeekly:
      head(1, r.WeekInterval);
      fill(r.DayOfWeekMask, weekdayBit);
      add("DayOfWeekMask", r.DayOfWeekMask);
      break;
    // In spite of its name this kind uses a plain day of the month, while rtMonthDaily below holds
    // the "third Tuesday" sort of rule.
    case rtMonthPosition:
      head(2, r.MonthInterval);
      fill(r.DayOfMonth, day);
      add("DayOfMonth", dayOfMonth(r.DayOfMonth));
      break;
    case rtMonthDaily:
      head(3, r.MonthInterval);
      fill(r.Instance, position);
      fill(r.DayOfWeekMask, weekdayBit);
      add("Instance", r.Instance);
      add("DayOfWeekMask", r.DayOfWeekMask);
      break;
    case rtYearMonthly:
      head(5, r.YearInterval);
      fill(r.DayOfMonth, day);
      fill(r.MonthOfYear, month);
      add("DayOfMonth", dayOfMonth(r.DayOfMonth));
      add("MonthOfYear", r.MonthOfYear);
      break;
    case rtYearDaily:
      head(6, r.YearInterval);
      fill(r.MonthOfYear, month);
      fill(r.DayOfWeekMask, weekdayBit);
      fill(r.Instance, position);
      add("MonthOfYear", r.MonthOfYear);
      add("DayOfWeekMask", r.DayOfWeekMask);
      add("Instance", r.Instance);
      break;
    default:
      break;
  }

  // The end.
  if (!eas_) {
    AddItemElement(Into, "PatternStartDate", Date(o.DTStart, false, false), eas_);
    if (r.Until == 0) {
      AddItemElement(Into, "NoEndDate", "1", eas_);
    } else {
      AddItemElement(Into, "PatternEndDate", UTCDate(r.Until, false), eas_);
    }
    return;
  }
  const bool plainTask = isTask_ && !carried_;
  if (plainTask) AddItemElement(Into, "Start", Date(o.DTStart, true, false), eas_);
  if (r.Until != 0) {
    const bool extended = plainTask || Opt(xoMeetingRequest);
    core::TDateTime until = std::fabs(r.Until);
    // A date, or a midnight, stands for its whole day; a time of day is
    // the end itself.
    if (!(isTask_ && Opt(xoPlainItem)) && (r.Until < 0 || IsMidnight(until))) {
      until = std::round(until) + 1 - OneSecond;
    }
    AddItemElement(Into, "Until", UTCDate(until, extended), eas_);
  }
}

void TEventWriter::WriteRecurrence() {
  TvCalendarObject& o = obj();
  if (isJournal_ || o.Recurrence->RecurrenceType == rtNone) return;
  streams::TXMLObject* into = item_;
  if (!eas_) {
    Add("IsRecurring", "1");
  } else if (!Opt(xoMeetingRequest)) {
    // Needs what WriteReminders left behind. The next occurrence less the offset is the time of
    // the next reminder: an occurrence at 45010.5 with an offset of 0.25 gives 45010.25.
    if (Opt(xoPlainItem) && !dueByWritten_ && acked_ && callback_ != nullptr) {
      const core::TDateTime next = callback_(data_);
      if (next != 0) Add("ReminderDueBy", Date(next - offset_, false, true));
    }
    into = item_->AddChild(P("Recurrence"));
  } else {
    // A meeting request has one more level, a list around the rule.
    into = item_->AddChild(P("Recurrences"))->AddChild(P("Recurrence"));
    instanceType_ = 1;
  }
  WriteRecurrenceFields(*into);
  if (Opt(xoMeetingRequest)) {
    if (o.RecurrenceID != 0) {
      AddItemElement(*into, "RecurrenceId", Date(o.RecurrenceID, true, true), eas_);
      instanceType_ = 2;
    }
    AddItemElement(*into, "InstanceType", Decimal(instanceType_), eas_);
    AddItemElement(*into, "ResponseRequested", "1", eas_);
    return;
  }
  // Exceptions belong to events; a task, carried or not, goes without them.
  if (o.CalendarType == vctEvent) WriteExceptions();
}

// Takes an object into a calendar of its own for one conversion and hands
// it back to its calendar afterwards, whatever happens.
class TBorrowedObject {
 public:
  TBorrowedObject(TvCalendarObject& Object, TvCalendar& Master)
      : object_(Object), master_(Master), temporary_(core::MakeRef<TvCalendar>()) {
    // The inner writer works on this calendar, so it needs the master's format.
    temporary_->Content->Format = Master.Content->Format;
    temporary_->Objects->Add(&Object);
    // The object stays in the master's list meanwhile, and its back pointer names the calendar it
    // is being converted in.
    Object.Calendar = temporary_.get();
  }
  ~TBorrowedObject() {
    // Must come before the temporary calendar goes away. Adding took no reference of its own, so
    // extracting without a release leaves the count as it was, while leaving the object in the
    // list would let both lists lay claim to it.
    temporary_->Objects->Extract(&object_);
    object_.Calendar = &master_;
  }
  // A copy would extract the object and restore its calendar a second time.
  TBorrowedObject(const TBorrowedObject&) = delete;
  TBorrowedObject& operator=(const TBorrowedObject&) = delete;
  TvCalendar& Calendar() const { return *temporary_; }

 private:
  TvCalendarObject& object_;
  TvCalendar& master_;
  core::Ref<TvCalendar> temporary_;
};

void TEventWriter::WriteExceptions() {
  TvCalendarObject& o = obj();
  const int32_t objects = calendar_.Objects->Count();
  // The objects behind the first one are the changed instances of the series, so with one object
  // and no removed dates there is nothing to list.
  if (o.Exceptions->Count() == 0 && objects <= 1) return;
  streams::TXMLObject& list = *item_->AddChild(P("Exceptions"));
  for (int32_t i = 0; i < o.Exceptions->Count(); ++i) {
    const core::TDateTime date = o.Exceptions->GetItem(i)->Date;
    if (eas_) {
      // In this dialect a removed date is an exception marked as deleted; the other has a bare
      // element for it.
      streams::TXMLObject& entry = *list.AddChild(P("Exception"));
      AddItemElement(entry, P("IsDeleted"), "1", eas_);
      AddItemElement(entry, P("ExceptionStartTime"), Date(date, false, false), eas_);
    } else {
      AddItemElement(list, "ExcludeDate", Date(date, false, false), eas_);
    }
  }
  for (int32_t i = 1; i < objects; ++i) {
    TvCalendarObject& instance = *calendar_.Objects->GetItem(i);
    streams::TXMLObject& entry = *list.AddChild(P("Exception"));
    AddItemElement(entry, P("IsDeleted"), "0", eas_);
    std::string inner;
    {
      // Each instance in its own time form and zone.
      const TvTimeZone* zone = instance.TimeZone ? instance.TimeZone.get() : zone_;
      // Names the occurrence that is replaced, by its original start and not by the new one.
      AddItemElement(entry, P("ExceptionStartTime"),
                     WriteItemDate(eas_, HelperFormat(instance.TimeFormat), zone, false, false,
                                   instance.RecurrenceID),
                     eas_);
      TBorrowedObject borrowed(instance, calendar_);
      // The inner writer gets the same dialect and options, so the instance has the master's form.
      // No callback or data goes along, so values that depend on them are left out.
      inner = VCalendarObjectToXML(borrowed.Calendar(), eas_, options_ | xoNoDefaultZone);
    }
    // The result is a document with a root of its own, while the exception needs just the elements
    // inside. They are cloned because the parsed tree owns them and ends with this block. An empty
    // result leaves the entry with its start time.
    streams::TXMLObject parsed(inner);
    if (const streams::TXMLObject* element = FirstElement(parsed)) {
      for (const streams::TXMLObject* child : element->Children()) {
        entry.AddChildObject(child->Clone().release());
      }
    }
  }
}

void TEventWriter::WriteAttachments() {
  if (!eas_ || !Opt(xoPlainItem) || obj().Attachments->Count() == 0) return;
  streams::TXMLObject& list = *item_->AddChild("Attachments");
  for (int32_t i = 0; i < obj().Attachments->Count(); ++i) {
    TvAttachment& attachment = *obj().Attachments->GetItem(i);
    streams::TXMLObject& entry = *list.AddChild("Attachment");
    // Binary content must become Base64 to fit into text; a value of another sort is a reference
    // and goes out as it is. "Type" tells the reader which of the two it has.
    const bool binary = attachment.ValueType == vtBinary;
    AddItemElement(entry, "Type", binary ? "1" : "0", eas_);
    AddItemElement(entry, "Value",
                   binary ? core::EncodeBase64(attachment.GetValue()) : attachment.GetValue(),
                   eas_);
    AddItemElement(entry, "Name", attachment.FileName, eas_);
  }
}

std::string TEventWriter::Write() {
  obj_ = calendar_.FirstObject();
  if (obj_ == nullptr) return {};
  isTask_ = obj().CalendarType == vctToDo;
  isJournal_ = obj().CalendarType == vctJournal;
  carried_ = isTask_ && Opt(xoCarriedTask);
  if (!MakeItem()) return {};
  // The order below matters beyond the zone and the reminders: WriteOrganizer settles the address
  // WriteStatus compares, and the task dates fill in the due date that WriteReminders and
  // WriteRecurrence count from.
  WriteCommon();
  if (!eas_ || obj().CalendarType == vctEvent || isJournal_ || carried_) WriteZone();
  WriteOrganizer();
  WriteLocation();
  WriteStampAndUID();
  if (!isTask_) {
    WriteEventDates();
  } else if (carried_) {
    WriteCarriedTaskDates();
  } else {
    WriteTaskDates();
  }
  WriteStatus();
  WriteTexts();
  WriteAttendees();
  WriteReminders();
  WriteRecurrence();
  WriteAttachments();
  return SaveItemDocument(document_);
}

// --- the reader

// Words of Text split at blanks, trimmed, empty ones skipped.
std::vector<std::string> Words(std::string_view Text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < Text.size()) {
    const size_t blank = Text.find(' ', at);
    const size_t end = blank == std::string_view::npos ? Text.size() : blank;
    std::string word = core::TrimBlanks(Text.substr(at, end - at));
    if (!word.empty()) words.push_back(std::move(word));
    // When no blank is left this steps past the end and stops the loop. Two blanks in a row give
    // an empty piece, which is dropped.
    at = end + 1;
  }
  return words;
}

// Name is the element's name or the part after its prefix.
bool LocalNameIs(const streams::TXMLObject& Node, std::string_view Name) {
  std::string_view name = Node.Name();
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return name == Name;
}

// References Item once more for a list that takes one over.
template <class T>
T* Retained(T* Item) {
  // The temporary Ref counts one more reference and Detach gives it up without counting down. A
  // list that releases its items later then gives back this reference and not the first owner's.
  return core::Ref<T>(Item).Detach();
}

class TEventReader {
 public:
  // Nested is true for the reader of a single exception, which keeps it from reading a recurrence
  // of its own.
  TEventReader(bool EAS, uint32_t Options, bool WithReminders, bool Nested)
      : eas_(EAS), options_(Options), withReminders_(WithReminders), nested_(Nested) {}

  std::string Read(std::string_view Text, TvCalendar* Calendar, TvCalendarObject* Target,
                   TvAttendeeList* KnownAttendees, std::string_view DefaultOrganizer);

 private:
  bool Opt(uint32_t Bit) const { return Has(options_, Bit); }
  TvCalendarObject& obj() const { return *obj_; }
  std::string V(std::string_view Name) const { return ItemValue(item_, Name); }
  int32_t N(std::string_view Name) const { return core::StrToIntVal(V(Name)); }
  // A date element in the object's time form, on the item's zone.
  core::TDateTime RD(std::string_view Text) {
    // Reading a date can change the time form, and the result is put back into the object. The
    // order of such calls therefore matters, and a date that must not affect the object is read
    // without this helper.
    TvtHelperTimeFormat format = HelperFormat(obj().TimeFormat);
    const core::TDateTime value = ReadItemDate(Text, eas_, &format, zone_, false, false);
    obj().TimeFormat = ObjectFormat(format);
    return value;
  }

  void ReadKind();
  void ReadEasValues();
  void ReadCommon();
  void ReadCarriedCode();
  void ReadEventDates(TvAttendeeList* KnownAttendees, bool CalendarGiven,
                      std::string_view DefaultOrganizer);
  void ReadCarriedDates();
  void ReadTaskDates(bool CalendarGiven);
  void ReadAlarms();
  void ReadRecurrence();
  void ReadExceptions(const streams::TXMLObject& List);
  core::Ref<TvCalendarObject> ReadExceptionObject(const streams::TXMLObject& Exception,
                                                  core::TDateTime Start);

  const bool eas_;
  const uint32_t options_;
  const bool withReminders_;
  const bool nested_;

  streams::TXMLObject document_;
  const streams::TXMLObject* item_ = nullptr;
  std::string itemName_;
  TvCalendar* calendar_ = nullptr;
  TvCalendarObject* obj_ = nullptr;
  bool isTask_ = false;
  bool isJournal_ = false;
  bool carried_ = false;
  // Set when the item says completed and the object already had a completion time;
  // ReadCarriedDates then leaves the dates alone.
  bool alreadyCompleted_ = false;
  // The dates before reading. ReadCarriedDates needs them to tell real dates from those the writer
  // made up.
  core::TDateTime origStart_ = 0, origDue_ = 0;
  const TvTimeZone* zone_ = nullptr;
  std::string reminder_, reminderDueBy_;
  // Alarms taken out of the object for ReadAlarms to put back with new minutes.
  core::Ref<TvAlarmList> savedAlarms_ = core::MakeRef<TvAlarmList>();
  // Attendees known before reading; they supply what the item leaves out.
  core::Ref<TvAttendeeList> savedAttendees_ = core::MakeRef<TvAttendeeList>();
};

void TEventReader::ReadKind() {
  TVersitCalendarType kind = vctEvent;
  if (eas_) {
    for (const streams::TXMLObject* child : item_->Children()) {
      if (child->Name().empty()) continue;  // text beside the elements
      const std::string& name = child->Name();
      const size_t colon = name.find(':');
      // A name without a prefix is judged by its "xmlns" attribute. ReadExceptionObject relies on
      // this and puts an element marked "Cal:" in front.
      const std::string prefix =
          colon != std::string::npos ? name.substr(0, colon + 1) : child->GetAttribute("xmlns");
      // A body element can stand first and says nothing about the kind, so the search goes on; the
      // next named element decides.
      if (prefix == "AirSyncBase:") continue;
      if (prefix == "Tasks:") kind = vctToDo;
      if (prefix == "Journal:") kind = vctJournal;
      break;
    }
  } else if (itemName_ == "task") {
    kind = vctToDo;
  } else if (itemName_ == "journal") {
    kind = vctJournal;
  }
  obj().CalendarType = kind;
  isTask_ = kind == vctToDo;
  isJournal_ = kind == vctJournal;
}

void TEventReader::ReadEasValues() {
  if (!eas_) return;
  reminder_ = V("Reminder");
  reminderDueBy_ = V("ReminderDueBy");
  if (isJournal_) {
    obj().OutlookType = V("OutlookType");
    obj().OutlookCompanies = V("OutlookCompany");
    return;
  }
  // Without one of these settings the item is not trusted with reminders, and the object's alarms
  // stay untouched.
  if (withReminders_ || Opt(xoWithReminders) || Opt(xoPlainItem)) {
    TvAlarmList& alarms = *obj().Alarms;
    // With minutes alone the existing alarms are set aside, and Clear empties the list without
    // releasing what savedAlarms_ now holds. Otherwise they are freed, and ReadAlarms builds new
    // ones if the item has a reminder.
    if (!reminder_.empty() && reminderDueBy_.empty()) {
      for (int32_t i = 0; i < alarms.Count(); ++i) savedAlarms_->Add(alarms.GetItem(i));
      alarms.Clear();
    } else {
      alarms.ClearAndFree();
    }
  }
  if (Opt(xoPlainItem)) {
    // A plain item carries the full set of attachments, so an item without the list removes them.
    obj().Attachments->ClearAndFree();
    if (const streams::TXMLObject* list = item_->FindChild("Attachments")) {
      for (const streams::TXMLObject* child : list->Children()) {
        if (child->Name() != "Attachment") continue;
        auto attachment = core::MakeRef<TvAttachment>();
        attachment->FileName = ItemValue(child, "Name");
        const bool binary = ItemValue(child, "Type") == "1";
        attachment->ValueType = binary ? vtBinary : vtURL;
        const std::string value = ItemValue(child, "Value");
        attachment->SetValue(binary ? core::DecodeBase64(value) : value);
        obj().Attachments->Add(attachment.Detach());
      }
    }
  }
}

void TEventReader::ReadCommon() {
  TvCalendarObject& o = obj();
  // A missing element keeps the object's sequence number.
  if (const std::string sequence = V("Sequence"); !sequence.empty()) {
    o.Sequence = core::StrToIntVal(sequence);
  }
  const std::string sensitivity = V("Sensitivity");
  // The class changes when public and not public disagree, and not otherwise. A confidential
  // object read with "2" stays confidential, though the number alone can't tell the classes apart.
  if ((sensitivity == "0" || sensitivity == "1") && o.Classification != vcPublic) {
    o.Classification = vcPublic;
  } else if ((sensitivity == "2" || sensitivity == "3") && o.Classification == vcPublic) {
    o.Classification = SensitivityToVersitClass(core::StrToIntVal(sensitivity));
  }
  // An item without a body leaves the description as it was.
  if (item_->FindChild("Body") != nullptr || item_->FindChild("CompressedRTF") != nullptr) {
    // The writer puts the body in a body element with these bits in both
    // dialects.
    ReadItemBody(Opt(xoBodyElement) || Opt(xoPlainItem) ? item_->FindChild("Body") : item_, o);
  }
  o.Summary = V("Subject");
  const std::string categories = ReadItemCategories(item_, "Categories", eas_);
  // An empty value removes the categories except in an EAS item that is not plain, where it counts
  // as not given.
  if (!categories.empty() || !eas_ || Opt(xoPlainItem)) o.Categories = categories;
  if (!eas_) o.Organizer = V("Organizer");
  o.Contact = V("Contact");
  o.Geo = V("Geo");
  if (!carried_) {
    const std::string importance = V("Importance");
    o.Priority = importance == "0" ? 9 : importance == "1" ? 5 : importance == "2" ? 1 : 0;
    if (const std::string percent = V("PercentComplete"); !percent.empty()) {
      o.PercentComplete = core::StrToIntVal(percent);
    }
    o.Location = V("Location");
  } else {
    ReadCarriedCode();
    // Changes the object's type and not isTask_, so Read still takes the event path, whose
    // elements a carried task uses.
    o.CalendarType = vctToDo;
  }
  o.URLs->ClearAndFree();
  for (const std::string& word : Words(V("Url"))) {
    auto url = core::MakeRef<TvCardURL>();
    url->Address = word;
    o.URLs->Add(url.Detach());
  }
  if (!eas_) {
    o.Created = ParseDateValue(V("CREATED"), vdtDateTime);
    o.LastModified = ParseDateValue(V("LAST-MODIFIED"), vdtDateTime);
  } else {
    o.LastModified = ParseDateValue(V("DTStamp"), vdtDateTime);
  }
}

void TEventReader::ReadCarriedCode() {
  TvCalendarObject& o = obj();
  // The code describes the whole state, so older values go first and a code without some part
  // leaves the default for it.
  o.PercentComplete = 0;
  o.Status = vsNEEDSACTION;
  o.Priority = 0;
  o.Location.clear();
  const std::vector<std::string> words = Words(V("Location"));
  if (words.empty()) return;
  const std::string& first = words[0];
  const size_t percentAt = first.find('%');
  // The number of characters up to and including "%", or 0 without one. In "40%W" it is 3: the
  // figure is the first two characters and the mark is at index 3.
  const size_t p = percentAt == std::string::npos ? 0 : percentAt + 1;  // 1-based
  if (p >= 2) {
    const int32_t percent = std::clamp(core::StrToIntVal(first.substr(0, p - 1)), 0, 100);
    o.PercentComplete = percent;
    if (percent == 100) {
      o.Status = vsCOMPLETED;
      // The completion time is set when the task is first seen as completed, and later reads keep
      // it.
      if (o.Completed == 0) {
        // Completion times are UTC.
        o.Completed = LocalToUTC(VersitNow());
      } else {
        alreadyCompleted_ = true;
      }
    } else {
      o.Status = percent == 0 ? vsNEEDSACTION : vsINPROCESS;
    }
  }
  // A completed task ignores the mark. Without a "%" the position is 0, so a word such as "D" is
  // the mark itself.
  if (o.PercentComplete != 100 && first.size() > p) {
    const char mark = char(std::toupper(static_cast<unsigned char>(first[p])));
    if (mark == 'D') o.Status = vsCANCELLED;
    if (mark == 'W') o.Status = vsNone;
  }
  if (words.size() > 1) {
    const char mark = char(std::toupper(static_cast<unsigned char>(words[1][0])));
    if (mark == 'H') o.Priority = 1;
    if (mark == 'L') o.Priority = 9;
    if (mark == 'M') o.Priority = 5;
  }
  if (words.size() > 2) o.Location = words[2];
}

void TEventReader::ReadEventDates(TvAttendeeList* KnownAttendees, bool CalendarGiven,
                                  std::string_view DefaultOrganizer) {
  TvCalendarObject& o = obj();
  const std::string zoneText = V("TimeZone");
  if (zoneText.empty()) {
    // Without a zone element the times are UTC, and zone_ stays null for the reads that follow.
    o.TimeFormat = tfUTC;
  } else {
    core::Ref<TvTimeZone> zone = Base64ToVTimeZone(zoneText);
    calendar_->TimeZones->ClearAndFree();
    o.SetTimeZone(zone.get());
    // A plain pointer, taken before Detach gives the reference to the calendar's list. It stays
    // good as long as the zone is in that list, and Read clears the list for a carried task after
    // the last date is read.
    zone_ = zone.get();
    calendar_->TimeZones->Add(zone.Detach());
    o.TimeFormat = tfTZ;
  }
  if (const std::string id = V("TimeZoneID"); !id.empty()) {
    const std::string value = EscapeValue(id, vf8bit);
    if (const core::Ref<TVersitAttribute> entry = o.FindExtraItem(ZoneIdName, false, false)) {
      entry->Value = value;
    } else {
      AddAttribute(*o.ExtraItems, ZoneIdName, value, {}, {}, 0);
    }
  }
  // Comes after the zone because the days are read on its clock, and before the rest because a
  // task has no attendees or busy state to read.
  if (carried_) {
    ReadCarriedDates();
    return;
  }

  if (KnownAttendees != nullptr) {
    for (int32_t i = 0; i < KnownAttendees->Count(); ++i) {
      // This list belongs to the caller, so each entry gets a further reference; the branch below
      // moves the object's own attendees instead.
      savedAttendees_->Add(Retained(KnownAttendees->GetItem(i)));
    }
  } else {
    for (int32_t i = 0; i < o.Attendees->Count(); ++i)
      savedAttendees_->Add(o.Attendees->GetItem(i));
    o.Attendees->Clear();
  }
  // The exceptions of the item replace the old ones, which ReadExceptions would otherwise add to.
  o.Exceptions->ClearAndFree();
  const bool allDay = V("AllDayEvent") == "1";
  const std::string start = V("Start"), end = V("End");
  bool read = false;
  if (allDay && Opt(xoPlainItem)) {
    const core::TDateTime s = RD(start), e = RD(end);
    // Reading the two dates can set the time form, so floating has to be set after them.
    o.TimeFormat = tfFloating;
    o.DTStart = -std::fabs(s);
    o.DTEnd = -std::fabs(e);
  } else if (!start.empty() && !end.empty()) {
    o.DTStart = RD(start);
    o.DTEnd = RD(end);
    read = true;
  } else if (o.DTStart == 0 || o.DTEnd == 0) {
    // The next half hour strictly after now, for half an hour.
    const core::TDateTime now = VersitNow();
    const core::TDateTime day = std::trunc(now);
    // Rounds down to a half hour and goes one on: at 10:10 there are 20 full half hours, so the
    // start is the 21st, 10:30. At 10:30 sharp it is 11:00.
    o.DTStart = day + (std::trunc((now - day) * 86400 / 1800) + 1) * 1800 / 86400;
    // One forty-eighth of a day, half an hour.
    o.DTEnd = o.DTStart + 0.020833333333333332;
    read = true;
  }
  if (allDay && read) {
    if (o.DTStart >= 0) {
      // Takes the nearest midnight, since another zone may have moved it a little: 45000.9583
      // becomes 45001, stored as -45001. Cutting the fraction off would lose a day.
      o.DTStart = -std::trunc(o.DTStart + 0.5);
      o.DTEnd = -std::trunc(std::fabs(o.DTEnd) + 0.5);
    } else {
      // The end of such an item is its last day, so one day is added, which on negative values is
      // a subtraction: -45001 becomes -45002.
      o.DTEnd = o.DTEnd - 1;
    }
  }

  if (!eas_ || Opt(xoPlainItem)) {
    // Here the number is the status itself, as WriteStatus puts it for plain items. Other numbers
    // leave the status alone.
    switch (N("MeetingStatus")) {
      case 0:
        o.Status = vsNone;
        break;
      case 1:
        o.Status = vsTENTATIVE;
        break;
      case 3:
        o.Status = vsCONFIRMED;
        break;
      case 5:
        o.Status = vsCANCELLED;
        break;
      default:
        break;
    }
  }
  switch (N("BusyStatus")) {
    case 0:
      o.Transp = vtTRANSPARENT;
      o.BusyStatus = vbsFree;
      break;
    case 1:
      o.Transp = vtOPAQUE;
      o.BusyStatus = vbsTentative;
      break;
    case 2:
      o.Transp = vtOPAQUE;
      o.BusyStatus = vbsBusy;
      break;
    case 3:
      o.Transp = vtOPAQUE;
      o.BusyStatus = vbsOOF;
      break;
    default:
      break;
  }
  if (eas_) {
    // An item without a UID keeps the one the object has.
    if (const std::string uid = V("UID"); !uid.empty()) o.UID = uid;
  }

  const streams::TXMLObject* list = item_->FindChild("Attendees");
  if (list == nullptr) {
    if (!Opt(xoPlainItem) && !Opt(xoNoSavedAttendees)) {
      for (int32_t i = 0; i < savedAttendees_->Count(); ++i) {
        // savedAttendees_ releases its entries at the end of this method, so those put back need a
        // reference of their own.
        o.Attendees->Add(Retained(savedAttendees_->GetItem(i)));
      }
    }
  } else {
    for (const streams::TXMLObject* child : list->Children()) {
      if (child->Name() != "Attendee" && child->Name() != "Cal:Attendee") continue;
      auto attendee = core::MakeRef<TvAttendee>();
      attendee->Email = ItemValue(child, "Email");
      attendee->Name = ItemValue(child, "Name");
      const std::string type = ItemValue(child, "AttendeeType");
      const std::string status = ItemValue(child, "Status");
      const int32_t t = core::StrToIntVal(type), s = core::StrToIntVal(status);
      attendee->Role = t == 2 ? vrOptParticipant : t == 3 ? vrNonParticipant : vrReqParticipant;
      attendee->Status = s == 2 ? vsTENTATIVE : s == 3 ? vsACCEPTED : s == 4 ? vsDECLINED : vsNone;
      // A short entry lacks role or reply, and the saved attendee with exactly the same address
      // supplies the missing one. Without this a change of the subject would wipe the replies.
      if (type.empty() || status.empty()) {
        for (int32_t i = 0; i < savedAttendees_->Count(); ++i) {
          const TvAttendee& saved = *savedAttendees_->GetItem(i);
          if (saved.Email != attendee->Email) continue;
          if (type.empty()) attendee->Role = saved.Role;
          if (status.empty()) attendee->Status = saved.Status;
          break;
        }
      }
      o.Attendees->Add(attendee.Detach());
    }
    // With a calendar given, its organizer stays as it is.
    if (!CalendarGiven) {
      // A SIF item's own "Organizer" stays when it has no "OrganizerEmail".
      const std::string organizer = V("OrganizerEmail");
      if (!organizer.empty()) {
        o.Organizer = organizer;
      } else if (eas_ || o.Organizer.empty()) {
        o.Organizer = CutUTF8(DefaultOrganizer, MaxDefaultOrganizer);
      }
    }
  }
  savedAttendees_->ClearAndFree();
}

void TEventReader::ReadCarriedDates() {
  TvCalendarObject& o = obj();
  // A task completed before keeps its dates as they are.
  if (alreadyCompleted_) return;
  o.DTStart = std::trunc(std::fabs(RD(V("Start"))));
  o.Due = std::trunc(std::fabs(RD(V("End"))));
  // The end is the day after the last one, so a task of one day comes with an end one higher than
  // its start.
  if (V("AllDayEvent") == "1" && o.Due != 0) o.Due -= 1;
  const core::TDateTime today = std::trunc(VersitNow());
  if ((origStart_ == 0 || origDue_ == 0) && item_->FindChild("Recurrence") == nullptr) {
    if (origStart_ == 0) {
      // A task that had no dates was written on the current day. If it comes back on one day that
      // is not in the future, nobody has moved it, and it loses both dates again.
      if (today >= o.DTStart && today >= o.Due && o.DTStart == o.Due) {
        o.DTStart = 0;
        o.Due = 0;
      } else if (o.DTStart == o.Due) {
        // Moved to a single future day, the task gets that day as its due date and still has no
        // start.
        o.DTStart = 0;
      }
    } else if (o.DTStart == o.Due || o.Due == today) {
      o.Due = 0;
    }
  } else if (o.Due == today) {
    // The writer stretches an overdue task up to today, so an end of today is taken for that and
    // the real due date returns.
    o.Due = origDue_;
  }
  // The sign marks them as whole days; taking the magnitude first also covers a due date restored
  // in negative form.
  o.DTStart = -std::fabs(o.DTStart);
  o.Due = -std::fabs(o.Due);
}

void TEventReader::ReadTaskDates(bool CalendarGiven) {
  TvCalendarObject& o = obj();
  if (!eas_) {
    o.Due = ReadItemDate(V("DueDate"), false, nullptr, nullptr, false, false);
    o.DTStart = ReadItemDate(V("StartDate"), false, nullptr, nullptr, false, false);
  } else {
    // UTC instants; a date whose local figures fall on midnight is a date.
    const auto date = [&](std::string_view Local, std::string_view UTC) -> core::TDateTime {
      core::TDateTime utc = ParseItemDate(V(UTC), true);
      core::TDateTime local = ParseItemDate(V(Local), true);
      // An item with the local date alone is converted by the machine's zone; with the UTC date
      // alone the local one is worked out, as the midnight test needs it.
      if (utc == 0 && local != 0) utc = LocalToUTC(local);
      if (utc == 0) return 0;
      if (local == 0) local = UTCToLocal(utc);
      // Local 45000.0 with UTC 45000.2083 is the whole day -45000. With local 45000.5 the UTC
      // instant is kept.
      return IsMidnight(local) ? -std::round(local) : utc;
    };
    o.TimeFormat = tfUTC;
    // The values are UTC instants or whole days now, and a zone left on the object would shift
    // them.
    o.SetTimeZone(nullptr);
    o.Due = date("DueDate", "UTCDueDate");
    o.DTStart = date("StartDate", "UTCStartDate");
  }
  o.Completed = ReadItemDate(V("DateCompleted"), eas_, nullptr, nullptr, true, true);
  if (V("Complete") == "1") {
    o.Status = vsCOMPLETED;
    o.PercentComplete = 100;
  } else if (!CalendarGiven) {
    // A new task that is not complete starts as needs-action. An existing one keeps its status,
    // unless it was completed and has now been reopened.
    o.Status = vsNEEDSACTION;
  } else if (o.Status == vsCOMPLETED) {
    o.Status = vsINPROCESS;
  }
  if (eas_) {
    // Read after "Complete", so this more detailed value decides when the item has both.
    if (const std::string status = V("Status"); !status.empty()) {
      switch (status[0]) {
        case '1':
          o.Status = vsINPROCESS;
          break;
        case '2':
          o.Status = vsCOMPLETED;
          break;
        case '3':
          o.Status = vsNone;
          break;
        case '4':
          o.Status = vsCANCELLED;
          break;
        default:
          o.Status = vsNEEDSACTION;
          break;
      }
    }
  }
}

void TEventReader::ReadAlarms() {
  TvCalendarObject& o = obj();
  // EAS events have no switch element: having minutes is the switch.
  const bool on = !eas_ || isTask_ ? V("ReminderSet") == "1" : !reminder_.empty();
  if (!on || !(withReminders_ || Opt(xoWithReminders) || !eas_ || Opt(xoPlainItem))) return;
  // A trigger before the start is negative and counts in days: 15 minutes give about -0.0104.
  const core::TDateTime minutes = -core::StrToIntVal(reminder_) / 1440.0;
  if (savedAlarms_->Count() == 0) {
    o.Alarms->ClearAndFree();
    auto alarm = core::MakeRef<TvAlarm>();
    const int32_t options = eas_ ? 4 : N("ReminderOptions");
    alarm->Action = (options & 8) != 0 ? aaAudio : aaDisplay;
    if (!eas_) {
      alarm->Trigger = -N("ReminderMinutesBeforeStart") / 1440.0;
    } else if (!isTask_) {
      alarm->Trigger = minutes;
      if (Opt(xoPlainItem) && !reminderDueBy_.empty()) {
        // Absolute triggers are UTC.
        alarm->LastAck = ReadItemDate(AcknowledgedDueBy, true, nullptr, nullptr, false, true);
        auto second = core::MakeRef<TvAlarm>();
        second->Action = aaDisplay;
        second->Trigger = ReadItemDate(reminderDueBy_, true, nullptr, nullptr, false, true);
        o.Alarms->Add(alarm.Detach());
        o.Alarms->Add(second.Detach());
        return;
      }
    } else {
      alarm->Trigger = ReadItemDate(V("ReminderTime"), true, nullptr, nullptr, true, true);
    }
    o.Alarms->Add(alarm.Detach());
    return;
  }
  for (int32_t i = 0; i < savedAlarms_->Count(); ++i) {
    TvAlarm* alarm = savedAlarms_->GetItem(i);
    // An absolute alarm keeps its time; the new minutes apply to the relative ones.
    if (IsDuration(alarm->Trigger)) alarm->Trigger = minutes;
    o.Alarms->Add(Retained(alarm));
  }
}

void TEventReader::ReadRecurrence() {
  TvCalendarObject& o = obj();
  const streams::TXMLObject* rule = eas_ ? item_->FindChild("Recurrence") : nullptr;
  TvRecurrence& r = *o.Recurrence;
  // Comes before the test, so an item without a rule ends the object's recurrence.
  r.Reset();
  if (V("IsRecurring") != "1" && rule == nullptr) return;
  // EAS has the fields in an element of their own, the other dialect has them directly on the
  // item.
  const streams::TXMLObject* src = rule != nullptr ? rule : item_;
  const auto n = [&](std::string_view Name) { return core::StrToIntVal(ItemValue(src, Name)); };
  const int32_t kind = n("RecurrenceType");
  r.Occurrences = n("Occurrences");
  const std::string until = ItemValue(src, eas_ ? "Until" : "PatternEndDate");
  if (!until.empty()) {
    // Until is UTC: read without the zone and without changing the object's
    // time form.
    TvtHelperTimeFormat format = htfUTC;
    r.Until = ReadItemDate(until, eas_, &format, nullptr, false, false);
  }
  // A missing or zero interval becomes 1, so a rule can't stand still on one date.
  const int32_t interval = std::clamp(n("Interval"), 1, 999);
  switch (kind) {
    case 0:
      r.RecurrenceType = rtDaily;
      r.DayOfMonth = interval;
      r.DayOfWeekMask = n("DayOfWeekMask");
      break;
    case 1:
      r.RecurrenceType = rtWeekly;
      r.WeekInterval = interval;
      r.DayOfWeekMask = n("DayOfWeekMask");
      break;
    case 2:
      r.RecurrenceType = rtMonthPosition;
      r.MonthInterval = interval;
      r.DayOfMonth = n("DayOfMonth");
      break;
    case 3:
      r.RecurrenceType = rtMonthDaily;
      r.MonthInterval = interval;
      r.Instance = n("Instance");
      r.DayOfWeekMask = n("DayOfWeekMask");
      break;
    case 5:
      r.RecurrenceType = rtYearMonthly;
      r.YearInterval = interval;
      r.MonthOfYear = n("MonthOfYear");
      r.DayOfMonth = n("DayOfMonth");
      break;
    case 6:
      r.RecurrenceType = rtYearDaily;
      r.YearInterval = interval;
      r.MonthOfYear = n("MonthOfYear");
      r.DayOfWeekMask = n("DayOfWeekMask");
      r.Instance = n("Instance");
      break;
    default:
      r.RecurrenceType = rtNone;
      break;
  }
  if (o.CalendarType != vctEvent || carried_) return;
  if (const streams::TXMLObject* list = item_->FindChild("Exceptions")) ReadExceptions(*list);
}

void TEventReader::ReadExceptions(const streams::TXMLObject& List) {
  TvCalendarObject& o = obj();
  // Collected first and added at the end, because ReadExceptionObject still searches the old
  // instances in the calendar.
  std::vector<core::Ref<TvCalendarObject>> instances;
  for (const streams::TXMLObject* child : List.Children()) {
    if (child->Name().empty()) continue;
    const bool exclude = LocalNameIs(*child, "ExcludeDate");
    if (!exclude && !LocalNameIs(*child, "Exception")) continue;
    if (exclude || ItemValue(child, "IsDeleted") == "1") {
      auto exception = core::MakeRef<TvException>();
      exception->Date = RD(exclude ? child->GetText() : ItemValue(child, "ExceptionStartTime"));
      o.Exceptions->Add(exception.Detach());
      continue;
    }
    // No time form is passed, so reading this date leaves the master's form alone, unlike RD
    // above.
    const core::TDateTime start =
        ReadItemDate(ItemValue(child, "ExceptionStartTime"), eas_, nullptr, zone_, false, false);
    instances.push_back(ReadExceptionObject(*child, start));
  }
  TvCalendarObjectList& objects = *calendar_->Objects;
  // From the end down to 1: the indices still to come stay valid, and object 0, the master,
  // remains.
  for (int32_t i = objects.Count() - 1; i >= 1; --i) {
    TvCalendarObject* old = objects.GetItem(i);
    objects.Delete(i);
    core::DisposeAndNil(old);
  }
  for (core::Ref<TvCalendarObject>& instance : instances) objects.Add(instance.Detach());
}

core::Ref<TvCalendarObject> TEventReader::ReadExceptionObject(const streams::TXMLObject& Exception,
                                                              core::TDateTime Start) {
  TvCalendarObject& o = obj();
  streams::TXMLObject document;
  // The inner reader expects a whole item, so the exception's elements go under a root with the
  // name of the outer one.
  streams::TXMLObject& element = *document.AddChild(itemName_);
  // Has to be the first child, as ReadKind judges by the first named element it accepts. Without
  // it, elements that lack a prefix would leave the kind undecided.
  if (eas_) element.AddChild("_XMLNS")->SetAttribute("xmlns", "Cal:");
  for (const streams::TXMLObject* child : Exception.Children()) {
    element.AddChildObject(child->Clone().release());
  }
  TvCalendarObject* existing = nullptr;
  for (int32_t i = 1; i < calendar_->Objects->Count(); ++i) {
    TvCalendarObject* candidate = calendar_->Objects->GetItem(i);
    // Within a millisecond counts as the same occurrence, since a date can differ in its last
    // digits after a conversion. Signs are ignored so that a whole day matches its midnight.
    if (std::fabs(std::fabs(candidate->RecurrenceID) - std::fabs(Start)) <= 0.001 / 86400) {
      existing = candidate;
      break;
    }
  }
  // A new instance starts with the master's attendees; one that exists has its own.
  TvAttendeeList* known = nullptr;
  if (existing == nullptr && !Opt(xoPlainItem) && !Opt(xoNoSavedAttendees))
    known = o.Attendees.get();
  TEventReader inner(eas_, options_, withReminders_, true);
  // An existing instance serves as the target, so what the exception leaves out keeps its old
  // value. That object is changed by this, but ReadExceptions deletes it, and the instance
  // returned is loaded from the text.
  const std::string text =
      inner.Read(SaveItemDocument(document), nullptr, existing, known, std::string_view());

  auto loaded = core::MakeRef<TvCalendar>();
  loaded->LoadFromString(text);
  // The Ref adds a reference beside the list's own. After the extraction one of the two has to be
  // released, or the instance would not be freed.
  core::Ref<TvCalendarObject> instance(loaded->FirstObject());
  if (!instance) {
    instance = core::MakeRef<TvCalendarObject>(calendar_);
  } else {
    loaded->Objects->Extract(instance.get());
    // The list's reference now belongs to the Ref above.
    core::TRetainable::Release(instance.get());
  }
  instance->Calendar = calendar_;
  instance->Content->Format = calendar_->Content->Format;
  // Noted before the master's time form overwrites it, as the conversion below depends on it.
  const bool fromUTC = instance->TimeFormat == tfUTC;
  instance->TimeFormat = o.TimeFormat;
  instance->SetTimeZone(o.TimeZone.get());
  if (fromUTC && o.TimeFormat == tfTZ && o.TimeZone) {
    // The instance's UTC times on the master's clock.
    for (core::TDateTime* date : {&instance->DTStart, &instance->DTEnd, &instance->Due}) {
      // Whole days and unset dates are not above 0 and stay as they are.
      if (*date > 0) *date = UTCToZoneTime(*o.TimeZone, *date);
    }
  }
  instance->RecurrenceID = Start;
  instance->UID = o.UID;
  return instance;
}

std::string TEventReader::Read(std::string_view Text, TvCalendar* Calendar,
                               TvCalendarObject* Target, TvAttendeeList* KnownAttendees,
                               std::string_view DefaultOrganizer) {
  document_.LoadFromString(Text);
  item_ = FirstElement(document_);
  if (item_ == nullptr) return {};
  itemName_ = item_->Name();
  core::Ref<TvCalendar> created;
  // Noted before the target is moved into a temporary calendar, so that it can be pointed back.
  TvCalendar* const targetCalendar = Target != nullptr ? Target->Calendar : nullptr;
  // Three sources: the first object of a given calendar, a target lent to a new calendar, or a new
  // object. With a calendar given, the target is not read into.
  if (Calendar != nullptr) {
    obj_ = Calendar->FirstObject();
    if (obj_ == nullptr) return {};
    calendar_ = Calendar;
  } else {
    created = core::MakeRef<TvCalendar>();
    calendar_ = created.get();
    if (Target != nullptr) {
      calendar_->Objects->Add(Retained(Target));
      Target->Calendar = calendar_;
      obj_ = Target;
    } else {
      obj_ = calendar_->AddObject();
    }
  }
  // The target goes back to the caller as it came, whatever happens.
  struct TTargetBack {
    TvCalendar* calendar;
    TvCalendarObject* target;
    TvCalendar* home;
    ~TTargetBack() {
      // No temporary calendar was made when the caller gave one, so there is nothing to hand back.
      if (calendar == nullptr || target == nullptr) return;
      // Gives back the reference added when the target was lent. This guard is declared after the
      // temporary calendar and so is destroyed before it, while the list still exists.
      if (calendar->Objects->Extract(target) != nullptr) core::TRetainable::Release(target);
      target->Calendar = home;
    }
  } back{created.get(), Target, targetCalendar};

  ReadKind();
  ReadEasValues();
  // Decided before ReadCommon, which turns the object into a to-do and would make this test fail.
  carried_ = obj().CalendarType == vctEvent && Opt(xoCarriedTask) &&
             item_->FindChild("NV-Task") != nullptr;
  if (carried_) {
    origStart_ = obj().DTStart;
    origDue_ = obj().Due;
    // A task with a timed start alone counts as due at that time, as the writer treats it.
    if (origDue_ == 0 && origStart_ > 0) origDue_ = origStart_;
  }
  ReadCommon();
  if (!isTask_) {
    ReadEventDates(KnownAttendees, Calendar != nullptr, DefaultOrganizer);
  } else {
    ReadTaskDates(Calendar != nullptr);
  }
  ReadAlarms();
  // An exception's own recurrence and exceptions are not read: one level.
  if (!nested_) ReadRecurrence();
  if (carried_) {
    // Carried dates are whole days by now and need no zone; it served just to read them.
    calendar_->TimeZones->ClearAndFree();
    obj().SetTimeZone(nullptr);
  }
  return calendar_->SaveToString(true, false);
}

}  // namespace

std::string VCalendarObjectToXML(TvCalendar& Calendar, bool EAS, uint32_t Options,
                                 TReminderCallback Callback, PReminderCallbackData Data) {
  // A writer for this one call, so no state passes from one conversion to the next.
  return TEventWriter(Calendar, EAS, Options, Callback, Data).Write();
}

}  // namespace versit

namespace versit {

std::string XMLToVCalendarObject(std::string_view Text, bool EAS, uint32_t Options,
                                 TvCalendar* Calendar, bool WithReminders, TvCalendarObject* Target,
                                 TvAttendeeList* KnownAttendees,
                                 std::string_view DefaultOrganizer) {
  // An outer reader is not nested, so it reads the recurrence and the exceptions. An empty result
  // means that the text had no element or the given calendar no object.
  return TEventReader(EAS, Options, WithReminders, false)
      .Read(Text, Calendar, Target, KnownAttendees, DefaultOrganizer);
}

}  // namespace versit
