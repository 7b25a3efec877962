// Meetings and tasks in TNEF: the named properties of the four property
// sets, the binary values they carry (global object id, recurrence pattern,
// time-zone definition) and the text/calendar part made of them.
#include "mail/TNEFMeetings.h"

#include <algorithm>
#include <cmath>

#include "core/Exceptions.h"
#include "core/Numbers.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "mail/MailHeaderLists.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParts.h"
#include "mail/MimeHTML.h"
#include "mail/TNEFErrors.h"
#include "mail/TNEFParser.h"
#include "mail/TNEFStreamReader.h"
#include "streams/iconvunit.h"
#include "system/DateUtils.h"
#include "versit/VersitDates.h"
#include "versit/VersitXmlItems.h"

namespace mail {

namespace {

using versit::TvCalendarObject;

// Little-endian fields of a binary value; reads past its end give 0.
class TBlobCursor {
 public:
  // The cursor keeps a view and not a copy, so the bytes must outlive it.
  explicit TBlobCursor(std::string_view Bytes) : bytes_(Bytes) {}
  // Skip and the reads may move pos_ beyond the end; the clamp keeps this unsigned subtraction
  // from wrapping to a huge count.
  size_t Left() const { return bytes_.size() - std::min(pos_, bytes_.size()); }
  bool AtEnd() const { return Left() == 0; }
  // Size may be at most 4, the width of the result. The first byte is the lowest: 04 30 read as a
  // word gives 0x3004. The position advances for missing bytes too, so a truncated value reads as
  // zeros instead of shifting later fields.
  uint32_t Read(int Size) {
    uint32_t v = 0;
    for (int k = 0; k < Size; ++k, ++pos_)
      if (pos_ < bytes_.size()) v |= uint32_t(uint8_t(bytes_[pos_])) << (8 * k);
    return v;
  }
  uint8_t Byte() { return uint8_t(Read(1)); }
  uint16_t Word() { return uint16_t(Read(2)); }
  uint32_t DWord() { return Read(4); }
  // Returns fewer bytes than asked for when the value ends early, so callers must go by the size
  // of the result and not by Count.
  std::string_view Bytes(size_t Count) {
    const size_t at = std::min(pos_, bytes_.size());
    const std::string_view out = bytes_.substr(at, std::min(Count, Left()));
    pos_ += Count;
    return out;
  }
  void Skip(size_t Count) { pos_ += Count; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The smallest exception record: three dates and the override flags.
constexpr size_t MinExceptionRecord = 14;
// A rule of a time-zone definition.
constexpr size_t ZoneRuleSize = 66;

// The closing dot is part of the test: the bare class without a further name does not count as a
// meeting class.
bool IsMeetingClass(std::string_view Class) {
  return Class.starts_with("IPM.Schedule.Meeting.");
}

core::TDateTime Fraction(core::TDateTime Value) {
  const double v = std::fabs(Value);
  return v - std::floor(v);
}

// A mail recipient list's entries, none when the header is missing.
TRecipientList* RecipientsOf(TRecipientHeader* Header) {
  return Header ? Header->Recipients.get() : nullptr;
}

// Gives null for a missing header, a missing list and an empty list alike, so callers need a
// single test.
TRecipientItem* FirstOf(TRecipientHeader* Header) {
  TRecipientList* list = RecipientsOf(Header);
  return list && list->Count() > 0 ? list->GetItem(0) : nullptr;
}

// Detach hands the new attendee's reference over to the list; nothing here may use it afterwards.
void AddAttendee(TvCalendarObject& Object, std::string_view Email, std::string_view Name,
                 versit::TVersitStatus Status, versit::TVersitRole Role, bool RSVP) {
  auto attendee = core::MakeRef<versit::TvAttendee>();
  attendee->Email = Email;
  attendee->Name = Name;
  attendee->Status = Status;
  attendee->Role = Role;
  attendee->RSVP = RSVP;
  Object.Attendees->Add(attendee.Detach());
}

// Clearing first leaves one alarm at most, so whichever reminder property is read last decides.
// The trigger is either a negative offset from ReminderTrigger or the date of REMINDER_TIME.
void SetOneAlarm(TvCalendarObject& Object, core::TDateTime Trigger) {
  Object.Alarms->ClearAndFree();
  auto alarm = core::MakeRef<versit::TvAlarm>();
  alarm->Action = versit::aaNone;
  alarm->Trigger = Trigger;
  Object.Alarms->Add(alarm.Detach());
}

// Turns minutes before the start into a negative fraction of a day: 30 gives -30/1440, about
// -0.0208. The default marker is read as 15 minutes.
core::TDateTime ReminderTrigger(int32_t Delta) {
  if (Delta == TnefDefaultReminder) Delta = 15;
  return -(double(Delta) / 1440.0);
}

// Readers of the named properties.
enum TNamedReader : uint8_t {
  nrBoolean,
  nrLong,
  nrSysTime,
  nrString,
  nrBinary,
  nrGlobalId,
  nrZone
};

enum TNamedSet : uint8_t { nsCommon, nsMeeting, nsTask, nsAppointment };

// Set and Id together are the key of a row, Label is passed to the value readers, and Reader picks
// the case in HandleNamedProperty. That method then tells properties apart by Id alone, so a new
// row must not repeat an Id of another set under the same reader unless it is to be handled the
// same way.
struct TNamedProperty {
  TNamedSet Set;
  uint16_t Id;
  std::string_view Label;
  TNamedReader Reader;
};

// clang-format off
constexpr TNamedProperty NamedProperties[] = {
    {nsCommon, 0x8501, "REMINDER_DELTA", nrLong},
    {nsCommon, 0x8502, "REMINDER_TIME", nrSysTime},
    {nsCommon, 0x8516, "COMMON_START", nrSysTime},
    {nsCommon, 0x8517, "COMMON_END", nrSysTime},
    {nsCommon, 0x8518, "TASK_MODE", nrLong},
    {nsCommon, 0x8519, "TASK_GLOBAL_ID", nrGlobalId},
    {nsMeeting, 0x0001, "ATTENDEE_CRITICAL_CHANGE", nrSysTime},
    {nsMeeting, 0x0002, "WHERE", nrString},
    {nsMeeting, 0x0003, "GLOBAL_OBJECT_ID", nrGlobalId},
    {nsMeeting, 0x000A, "IS_EXCEPTION", nrBoolean},
    {nsMeeting, 0x000E, "START_RECURRENCE_TIME", nrLong},
    {nsMeeting, 0x001A, "OWNER_CRITICAL_CHANGE", nrSysTime},
    {nsMeeting, 0x0023, "GLOBAL_OBJECT_ID", nrGlobalId},
    {nsMeeting, 0x0024, "APPOINTMENT_MESSAGE_CLASS", nrString},
    {nsTask, 0x8116, "TASK_RECURRENCE", nrBinary},
    {nsAppointment, 0x8201, "APPOINTMENT_SEQUENCE", nrLong},
    {nsAppointment, 0x8205, "BUSY_STATUS", nrLong},
    {nsAppointment, 0x8208, "LOCATION", nrString},
    {nsAppointment, 0x820D, "APPOINTMENT_START_WHOLE", nrSysTime},
    {nsAppointment, 0x820E, "APPOINTMENT_END_WHOLE", nrSysTime},
    {nsAppointment, 0x8215, "APPOINTMENT_SUBTYPE", nrBoolean},
    {nsAppointment, 0x8216, "APPOINTMENT_RECUR", nrBinary},
    {nsAppointment, 0x8217, "APPOINTMENT_STATE_FLAGS", nrLong},
    {nsAppointment, 0x8218, "RESPONSE_STATUS", nrLong},
    {nsAppointment, 0x8224, "INTENDED_BUSY_STATUS", nrLong},
    {nsAppointment, 0x8257, "APPOINTMENT_COUNTER_PROPOSAL", nrBoolean},
    {nsAppointment, 0x825E, "APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY", nrZone},
    {nsAppointment, 0x825F, "APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY", nrZone},
    {nsAppointment, 0x8260, "APPOINTMENT_TIMEZONE_DEFINITION_RECUR", nrZone},
};
// clang-format on

bool SetOf(std::string_view Guid, TNamedSet& Set) {
  // Set is written only when true is returned.
  if (Guid == TnefCommonSet)
    Set = nsCommon;
  else if (Guid == TnefMeetingSet)
    Set = nsMeeting;
  else if (Guid == TnefTaskSet)
    Set = nsTask;
  else if (Guid == TnefAppointmentSet)
    Set = nsAppointment;
  else
    return false;
  return true;
}

const TNamedProperty* FindNamed(TNamedSet Set, uint16_t Id) {
  for (const auto& p : NamedProperties)
    if (p.Set == Set && p.Id == Id) return &p;
  return nullptr;
}

// The class RESPONSE_STATUS names: tentative, accepted, declined.
std::string_view ResponseClass(int32_t Status) {
  // Other values give an empty view, which the caller takes as a sign to leave the message class
  // alone.
  switch (Status) {
    case 2:
      return "IPM.Schedule.Meeting.Resp.Tent";
    case 3:
      return "IPM.Schedule.Meeting.Resp.Pos";
    case 4:
      return "IPM.Schedule.Meeting.Resp.Neg";
    default:
      return {};
  }
}

}  // namespace

// The calendar and its object are made together by the first property that needs them. Asking for
// an event never changes an existing type, so a task stays a task: after TASK_MODE, a BUSY_STATUS
// property that asks for vctEvent still finds vctToDo. The result is always true.
bool TTNEFParser::EnsureCalendarObject(versit::TVersitCalendarType Kind) {
  if (!CalendarObject) {
    Calendar = core::MakeRef<versit::TvCalendar>();
    CalendarObject = Calendar->AddObject();
  }
  if (Kind != versit::vctEvent) CalendarObject->CalendarType = Kind;
  return true;
}

// Works the class out afresh from the two stored values, so it must run again whenever either
// changes. A meeting class from the message itself wins; the class derived from RESPONSE_STATUS
// only fills in when there is none.
void TTNEFParser::UpdateMessageClass() {
  MessageClass = class_property_;
  if (!IsMeetingClass(class_property_) && !response_class_.empty()) MessageClass = response_class_;
}

// Returns false only for an unknown property set, before any of the value is read. A known set
// always gives true, with the value consumed.
bool TTNEFParser::HandleNamedProperty(std::string_view Guid, uint16_t Type, uint16_t Id) {
  TNamedSet set;
  if (!SetOf(Guid, set)) return false;
  const TNamedProperty* p = FindNamed(set, Id);
  if (!p) {
    // An id that is not in the table still has its value skipped, so that true means the same here
    // as after a handled property.
    SkipPropertyValue(Type, Id);
    return true;
  }
  const std::string_view label = p->Label;
  using versit::vctEvent;
  using versit::vctToDo;
  switch (p->Reader) {
    case nrBoolean: {
      const bool value = ReadBoolean(Type, label);
      if (Id == 0x000A) {
        IsException = value;
      } else if (Id == 0x8215) {
        // The flag is stored as well as applied, because ApplyTimeZone, ReadRecurrence and
        // FinishMeeting use it again for dates set later.
        AllDay = value;
        if (value) {
          EnsureCalendarObject(vctEvent);
          CalendarObject->SetFloating(true);
        }
      } else if (Id == 0x8257) {
        CounterProposal = value;
      }
      break;
    }
    case nrLong: {
      const int32_t value = ReadLong(Type, label);
      switch (Id) {
        case 0x8501:
          EnsureCalendarObject(vctEvent);
          // A relative reminder is not applied to an object already known to be a task;
          // REMINDER_TIME below sets its alarm for either type.
          if (CalendarObject->CalendarType != vctToDo)
            SetOneAlarm(*CalendarObject, ReminderTrigger(value));
          break;
        case 0x8518:
          EnsureCalendarObject(vctToDo);
          break;
        case 0x000E:
          StartRecurrenceTime = uint32_t(value);
          break;
        case 0x8201:
          EnsureCalendarObject(vctEvent);
          CalendarObject->Sequence = value;
          break;
        case 0x8205:
        case 0x8224:
          EnsureCalendarObject(vctEvent);
          // Only 0 leaves the time free; every other status blocks it. Both busy properties write
          // this field, so the later one stands.
          CalendarObject->Transp = value == 0 ? versit::vtTRANSPARENT : versit::vtOPAQUE;
          break;
        case 0x8217:
          AppointmentStateFlags = uint32_t(value);
          break;
        case 0x8218:
          EnsureCalendarObject(vctEvent);
          if (const std::string_view c = ResponseClass(value); !c.empty()) {
            response_class_ = c;
            UpdateMessageClass();
          }
          break;
      }
      break;
    }
    case nrSysTime: {
      const core::TDateTime value = ReadSysTime(Type, label);
      switch (Id) {
        case 0x8502:
          EnsureCalendarObject(vctEvent);
          SetOneAlarm(*CalendarObject, value);
          break;
        case 0x8516:
          EnsureCalendarObject(vctEvent);
          // The common dates count only if the object is already a task when they are read. Events
          // take their dates from 0x820D and 0x820E instead.
          if (CalendarObject->CalendarType == vctToDo) CalendarObject->DTStart = value;
          break;
        case 0x8517:
          EnsureCalendarObject(vctEvent);
          if (CalendarObject->CalendarType == vctToDo) CalendarObject->Due = value;
          break;
        case 0x0001:
          AttendeeCriticalChange = value;
          break;
        case 0x001A:
          OwnerCriticalChange = value;
          break;
        case 0x820D:
          EnsureCalendarObject(vctEvent);
          CalendarObject->DTStart = value;
          break;
        case 0x820E:
          EnsureCalendarObject(vctEvent);
          CalendarObject->DTEnd = value;
          break;
      }
      break;
    }
    case nrString: {
      std::string text;
      ReadStringProp(text, Type, label);
      EnsureCalendarObject(vctEvent);
      // The message class decides the object type and must not reach Location. The other two
      // string properties, WHERE and LOCATION, share that field, and the later one stands.
      if (Id == 0x0024) {
        if (text.starts_with("IPM.Task")) CalendarObject->CalendarType = vctToDo;
      } else {
        CalendarObject->Location = text;
      }
      break;
    }
    case nrBinary:
      // The pattern is only stored here. Decoding waits for FinishMeeting, since ReadRecurrence
      // needs the start date, UID, time zone and all-day flag, which may come after it in the
      // stream.
      ReadBinaryProp(RecurrenceBlob, Type, label);
      if (Id == 0x8116) EnsureCalendarObject(vctToDo);
      break;
    case nrGlobalId: {
      TGlobalObjectId id;
      ReadGlobalObjectId(id, Type, label);
      // Id 0x0023 sets the UID but leaves GlobalObjectId as it was, so the instance date that
      // FinishMeeting uses for an exception is not overwritten by it.
      if (Id != 0x0023) GlobalObjectId = id;
      EnsureCalendarObject(Id == 0x8519 ? vctToDo : vctEvent);
      CalendarObject->UID = id.UID;
      break;
    }
    case nrZone:
      // The start and end definitions each convert their own date. The recurrence definition is
      // read just to consume its value, and its zone is dropped.
      if (Id == 0x825E)
        ApplyTimeZone(Type, label, &TvCalendarObject::DTStart);
      else if (Id == 0x825F)
        ApplyTimeZone(Type, label, &TvCalendarObject::DTEnd);
      else
        ReadTimeZoneDefinition(Type, label);
      break;
  }
  return true;
}

// Id is reset first, so an early return leaves no data of a previous property in it.
void TTNEFParser::ReadGlobalObjectId(TGlobalObjectId& Id, uint16_t Type, std::string_view Label) {
  Id = TGlobalObjectId();
  std::string bytes;
  ReadBinaryProp(bytes, Type, Label);
  const std::string prefix = core::HexStrToBin(TnefGlobalIdClass);
  if (!std::string_view(bytes).starts_with(prefix)) {
    // An identifier that does not begin with the known class bytes is used whole, as hex text, and
    // carries no instance date.
    Id.UID = core::BinToHexStr(bytes, true);
  } else {
    TBlobCursor r(bytes);
    r.Skip(16);
    const int32_t year_high = r.Byte();
    // The year is stored high byte first, unlike the other numbers here: 07 E8 is 7 * 256 + 232 =
    // 2024. The high byte is read in its own statement because C++ does not fix the order in which
    // the operands of | are evaluated.
    const int32_t year = (year_high << 8) | r.Byte();
    const int32_t month = r.Byte();
    const int32_t day = r.Byte();
    if (month > 12 || day > 31) return;
    // A date that does not exist names no instance.
    core::TDateTime date = 0;
    if (year != 0 && sys::TryEncodeDate(year, month, day, date)) Id.InstanceDate = date;
    r.Skip(16);                     // creation time, reserved
    r.DWord();                      // data size
    constexpr size_t UidText = 52;  // after "vCal-Uid" and 4 more bytes
    // With the marker, the UID is what follows offset 52 without the last byte: a value of 60
    // bytes gives 7 bytes, and the size test guarantees at least one. Without it, the identifier
    // is rebuilt with the four date bytes, offsets 16 to 19, set to zero, so that all instances of
    // a series share one UID.
    if (r.Bytes(8) == "vCal-Uid" && bytes.size() > UidText + 1)
      Id.UID = core::BinToHexStr(
          std::string_view(bytes).substr(UidText, bytes.size() - 1 - UidText), true);
    else
      Id.UID = std::string(TnefGlobalIdClass) + "00000000" +
               core::BinToHexStr(std::string_view(bytes).substr(std::min<size_t>(20, bytes.size())),
                                 true);
  }
  if (Debug) LogFmt("     UID: %s", {Id.UID});
}

// Fields are read strictly in sequence. Those without a use are still read, since dropping one of
// these calls would shift everything after it.
void TTNEFParser::ReadRecurrence(std::string_view Blob, TvCalendarObject* Object) {
  using namespace versit;
  TBlobCursor r(Blob);
  // A blob that does not open with these two words leaves the object untouched.
  if (r.Word() != 0x3004 || r.Word() != 0x3004) return;
  TvRecurrence& rule = *Object->Recurrence;
  r.Word();  // frequency
  const uint16_t pattern = r.Word();
  r.Word();  // calendar type
  const core::TDateTime first = MinutesToDateTime(r.DWord());
  const uint32_t period = r.DWord();
  r.DWord();  // sliding flag
  sys::TDateTimeParts first_parts;
  sys::TryDecodeDateTime(first, first_parts);
  switch (pattern) {
    case 0:
      rule.RecurrenceType = rtDaily;
      // The daily period is in minutes: 2880 means every second day. The rule holds this interval
      // in DayOfMonth.
      rule.DayOfMonth = int32_t(period / 1440);
      break;
    case 1:
      rule.RecurrenceType = rtWeekly;
      rule.WeekInterval = int32_t(period);
      rule.DayOfWeekMask = int32_t(r.DWord());
      break;
    case 2:
    case 4:
    case 0xA:
    case 0xC: {
      const uint32_t day = r.DWord();
      // The period is in months, so whole years become a yearly rule: 24 gives every 2 years in
      // the month of the first date, while 3 stays a monthly rule with interval 3.
      if (period % 12 == 0) {
        rule.RecurrenceType = rtYearMonthly;
        rule.YearInterval = int32_t(period / 12);
        rule.MonthOfYear = first_parts.Month;
      } else {
        rule.RecurrenceType = rtMonthPosition;
        rule.MonthInterval = int32_t(period);
      }
      // Day 31 stands for the last day of the month and becomes -1, so that shorter months are not
      // left out.
      rule.DayOfMonth = day == 31 ? -1 : int32_t(day);
      break;
    }
    case 3:
    case 0xB: {
      // The weekday mask comes before the instance number in the data; swapping the two reads
      // would exchange their meanings.
      const uint32_t mask = r.DWord();
      const uint32_t n = r.DWord();
      if (period % 12 == 0) {
        rule.RecurrenceType = rtYearDaily;
        rule.YearInterval = int32_t(period / 12);
        rule.MonthOfYear = first_parts.Month;
      } else {
        rule.RecurrenceType = rtMonthDaily;
        rule.MonthInterval = int32_t(period);
      }
      rule.Instance = int32_t(n);
      rule.DayOfWeekMask = int32_t(mask);
      break;
    }
    default:
      break;
  }
  const uint32_t end_type = r.DWord();
  const uint32_t occurrences = r.DWord();
  r.DWord();  // first day of week
  auto read_dates = [&](std::vector<core::TDateTime>& Dates) {
    const uint32_t announced = r.DWord();
    // The announced count is cut to the dates the remaining bytes can hold: 1000 announced with 40
    // bytes left gives 10. A corrupt count can therefore not cause a long run of zero dates.
    const uint32_t count = uint32_t(std::min<uint64_t>(announced, r.Left() / 4));
    for (uint32_t i = 0; i < count; ++i) Dates.push_back(MinutesToDateTime(r.DWord()));
  };
  std::vector<core::TDateTime> deleted, modified;
  read_dates(deleted);
  read_dates(modified);
  for (const core::TDateTime d : deleted) {
    // A moved instance is listed as deleted and as modified. It gets an object of its own below,
    // so only dates that are missing from the modified list become exceptions.
    if (std::find(modified.begin(), modified.end(), d) != modified.end()) continue;
    auto exception = core::MakeRef<TvException>();
    // The whole day is joined with the start's time of day, because an exception has to name the
    // moment at which the instance would have begun.
    exception->Date = SetDateFloating(AllDay, std::floor(d) + Fraction(Object->DTStart));
    Object->Exceptions->Add(exception.Detach());
  }
  r.DWord();  // start date
  const uint32_t end_date = r.DWord();
  r.DWord();  // reader version 2
  r.DWord();  // writer version 2
  uint32_t start_offset = 0;
  // The part with the moved instances may be absent. The start offset then stays 0, and the end
  // date below is used as it stands.
  if (!r.AtEnd()) {
    start_offset = r.DWord();
    r.DWord();  // end time offset
    const uint16_t announced = r.Word();
    // Records vary in length, so the smallest size gives only an upper bound for the count; the
    // loop tests the remaining bytes again before each record.
    const size_t count = std::min<size_t>(announced, r.Left() / MinExceptionRecord);
    const std::string_view charset =
        Charset.empty() ? TnefDefaultCharset : std::string_view(Charset);
    // Each text has two length words. The second gives the bytes to read, and characters that
    // cannot be converted are dropped.
    auto text = [&] {
      r.Word();  // the length with the terminator
      return streams::ConvertCharset(charset, "utf-8//IGNORE", r.Bytes(r.Word()));
    };
    for (size_t i = 0; i < count && r.Left() >= MinExceptionRecord; ++i) {
      // Each moved instance becomes a further object of the same calendar, tied to the series by
      // the shared UID and by RecurrenceID, the date it replaces. Zone, time format and floating
      // state are copied from the series.
      TvCalendarObject* e = Object->Calendar->AddObject();
      const core::TDateTime start = MinutesToDateTime(r.DWord());
      const core::TDateTime end = MinutesToDateTime(r.DWord());
      const core::TDateTime replaced = MinutesToDateTime(r.DWord());
      e->RecurrenceID = replaced;
      e->UID = Object->UID;
      e->SetTimeZone(Object->TimeZone.get());
      e->TimeFormat = Object->TimeFormat;
      e->DTStart = start;
      e->DTEnd = end;
      e->SetFloating(Object->IsFloating());
      // The optional fields follow in the order of their flag bits. The unused ones must still be
      // skipped, or the next field would be read from the wrong place.
      const uint16_t flags = r.Word();
      if (flags & 0x1) e->Summary = text();
      if (flags & 0x2) r.Skip(4);
      if (flags & 0x4) SetOneAlarm(*e, ReminderTrigger(int32_t(r.DWord())));
      if (flags & 0x8) r.Skip(4);
      if (flags & 0x10) e->Location = text();
      if (flags & 0x20) e->Transp = r.DWord() == 0 ? vtTRANSPARENT : vtOPAQUE;
      if (flags & 0x40) r.Skip(4);
      // The value is present only if the flag is set, and the short circuit keeps it from being
      // read otherwise. A zero value leaves the floating state taken from the series.
      if ((flags & 0x80) && r.DWord() != 0) e->SetFloating(true);
      if (flags & 0x100) r.Skip(4);
    }
  }
  // This has to wait until here, since the start offset comes after the end date in the data. The
  // offset adds the time of day in minutes: 600 moves the end from midnight to 10:00. Any other
  // end type sets neither limit.
  if (end_type == 0x2021)
    rule.Until = MinutesToDateTime(end_date + start_offset);
  else if (end_type == 0x2022)
    rule.Occurrences = int32_t(occurrences);
}

// Failure is reported by a fresh zone without a TZID, never by null. ApplyTimeZone relies on this
// when it tests the TZID.
core::Ref<versit::TvTimeZone> TTNEFParser::ReadTimeZoneDefinition(uint16_t Type,
                                                                  std::string_view Label) {
  auto result = core::MakeRef<versit::TvTimeZone>();
  std::string bytes;
  ReadBinaryProp(bytes, Type, Label);
  TBlobCursor r(bytes);
  auto version_ok = [&] { return r.Byte() == 2 && r.Byte() == 1; };
  if (!version_ok()) return result;
  r.Word();  // header size
  r.Word();  // reserved
  const std::string_view key_bytes = r.Bytes(size_t(r.Word()) * 2);
  // The length comes from the bytes really obtained, not from the announced count, so a truncated
  // name cannot make the loop read past them. An odd last byte is dropped.
  std::u16string key(key_bytes.size() / 2, u'\0');
  for (size_t k = 0; k < key.size(); ++k)
    key[k] = char16_t(uint8_t(key_bytes[2 * k]) | (uint8_t(key_bytes[2 * k + 1]) << 8));
  const uint16_t announced = r.Word();
  // The rule size is the sum of the reads in the loop: 8 bytes up to the year, 14 skipped, 12 for
  // the three biases and 32 for the two dates, 66 in all. A change to one of these reads must
  // change the constant too.
  const size_t count = std::min<size_t>(announced, r.Left() / ZoneRuleSize);
  for (size_t i = 0; i < count; ++i) {
    if (!version_ok()) return core::MakeRef<versit::TvTimeZone>();
    r.Word();  // reserved
    const uint16_t flags = r.Word();
    r.Word();  // year
    r.Skip(14);
    // The structure starts zero-filled, so the short names copied into it below remain terminated.
    versit::TIME_ZONE_INFORMATION info{};
    info.Bias = int32_t(r.DWord());
    info.StandardBias = int32_t(r.DWord());
    info.DaylightBias = int32_t(r.DWord());
    const std::u16string_view std_name = u"(STD)", dst_name = u"(DST)";
    std::copy(std_name.begin(), std_name.end(), info.StandardName);
    std::copy(dst_name.begin(), dst_name.end(), info.DaylightName);
    auto read_date = [&](sys::TSystemTime& Date) {
      const std::string_view b = r.Bytes(16);
      std::memcpy(&Date, b.data(), b.size());
    };
    read_date(info.StandardDate);
    read_date(info.DaylightDate);
    // Only the first rule with this flag is used; the others are read over. If none has it, the
    // empty zone made at the start is returned.
    if (flags & 0x2) {
      try {
        result = versit::TimeZoneInfoToVTimeZone(info);
      } catch (const core::EConvertError&) {
        // Change dates that do not exist: no zone.
        return core::MakeRef<versit::TvTimeZone>();
      }
      result->TZID = core::UTF16ToUTF8(key);
      return result;
    }
  }
  return result;
}

// Field selects the date to convert, so the start and the end can each have their own definition.
void TTNEFParser::ApplyTimeZone(uint16_t Type, std::string_view Label,
                                core::TDateTime versit::TvCalendarObject::*Field) {
  const core::Ref<versit::TvTimeZone> zone = ReadTimeZoneDefinition(Type, Label);
  EnsureCalendarObject(versit::vctEvent);
  // An empty zone has no TZID to refer to: the date stays in UTC.
  if (zone->TZID.empty()) return;
  TvCalendarObject& object = *CalendarObject;
  object.UseTimeZone(*zone);
  core::TDateTime& date = object.*Field;
  // A date of 0 is not set and must not be shifted. Otherwise the UTC value without its sign is
  // moved by the zone's offset: two hours ahead of UTC adds 2/24 of a day.
  if (date != 0) {
    const core::TDateTime utc = std::fabs(date);
    date = utc + zone->GetOffset(utc, true, true);
  }
  object.SetFloating(AllDay);
}

// Needs an existing CalendarObject and is meant to run once the properties are read. The order of
// its steps matters: the method, PartStat and RSVP are settled before AddParticipants reads them,
// and the calendar is written out only when the object is complete.
void TTNEFParser::FinishMeeting() {
  using namespace versit;
  TvCalendarObject& object = *CalendarObject;
  // Without a UID the meeting cannot be answered: no calendar, and every
  // part stays.
  if (object.UID.empty()) return;
  if (!RecurrenceBlob.empty()) {
    ReadRecurrence(RecurrenceBlob, &object);
  } else if (IsException && GlobalObjectId.InstanceDate != 0) {
    // The time is packed as hours from bit 12 up, minutes in bits 6 to 11 and seconds in the
    // lowest 6 bits. 10:30:00 is 10 * 4096 + 30 * 64 = 42880, which adds 37800 / 86400 = 0.4375 to
    // the instance date.
    const uint32_t t = StartRecurrenceTime;
    object.RecurrenceID =
        GlobalObjectId.InstanceDate +
        (double(t >> 12) * 3600 + double((t >> 6) & 63) * 60 + double(t & 63)) / 86400.0;
  }
  // Responses and cancellations keep their class; anything else is a
  // request unless the meeting is canceled.
  if (MessageClass != TnefMeetingCanceled && !MessageClass.starts_with(TnefMeetingResponse) &&
      !(AppointmentStateFlags & 4))
    MessageClass = TnefMeetingRequest;
  std::string method;
  if (MessageClass == TnefMeetingRequest) {
    method = "REQUEST";
    // RSVP is left as it was here; each of the other branches clears it, since no answer is
    // expected.
    PartStat = vsNEEDSACTION;
  } else if (MessageClass == TnefMeetingCanceled) {
    method = "CANCEL";
    RSVP = false;
  } else if (MessageClass == "IPM.Schedule.Meeting.Resp.Neg") {
    method = "REPLY";
    PartStat = vsDECLINED;
    RSVP = false;
  } else if (MessageClass == "IPM.Schedule.Meeting.Resp.Pos") {
    method = "REPLY";
    PartStat = vsACCEPTED;
    RSVP = false;
  } else if (MessageClass == "IPM.Schedule.Meeting.Resp.Tent") {
    method = CounterProposal ? "COUNTER" : "REPLY";
    PartStat = vsTENTATIVE;
    RSVP = false;
  } else {
    // Reached by classes that match none of the names above, for instance when state flag 4 kept
    // the class from being turned into a request.
    method = "PUBLISH";
    PartStat = vsNone;
    RSVP = false;
  }
  Calendar->Content->Method = method;
  if (BodyContentType != "text/html") {
    object.Description = Body;
  } else {
    object.HTMLDescription = Body;
    // An HTML body is stored in both forms, so the object also has a plain description.
    object.Description = HTMLToUTF8(Body, "");
  }
  object.Summary = Target->GetSubject(true)->GetText();
  AddParticipants();
  // A task is floating whether or not the all-day flag is set.
  object.SetFloating(AllDay || object.CalendarType == vctToDo);
  const bool reply = method == "REPLY" || method == "COUNTER";
  // A reply is dated by the attendee's last change, everything else by the owner's. If that is 0,
  // the other change date, the mail's Date header, the last modification and the creation follow
  // in turn.
  core::TDateTime stamp = reply ? AttendeeCriticalChange : OwnerCriticalChange;
  if (stamp == 0) stamp = reply ? OwnerCriticalChange : AttendeeCriticalChange;
  if (stamp == 0)
    if (TDateHeader* date = Target->GetDate(false)) stamp = date->DateUTC;
  if (stamp == 0) stamp = object.LastModified;
  if (stamp == 0) stamp = object.Created;
  object.DTStamp = stamp;
  // The objects of moved instances carry the same stamp.
  for (int32_t i = 0; i < Calendar->Objects->Count(); ++i)
    if (TvCalendarObject* other = Calendar->Objects->GetItem(i); other->DTStamp == 0)
      other->DTStamp = stamp;

  // The body part made first becomes the calendar part; otherwise the
  // calendar gets a part of its own.
  TMailStructure* part = nullptr;
  if (Target->ChildCount() > 0 && Target->GetChild(0) == first_body_part_) {
    part = static_cast<TMailStructure*>(first_body_part_);
  } else {
    part = AddDecodedPart("text/calendar");
    part->GetContentType(true)->SetCharset("utf-8");
    part->AddHeaderValue("Content-Transfer-Encoding: ",
                         core::MakeRef<TContentTransferEncodingHeader>(me8bit));
  }
  CurrentPart = part;
  // The bit is added to the attribute type and not assigned, so the reader's existing type is
  // kept. The cast gives null for another kind of reader, which is then left alone.
  if (auto* reader = dynamic_cast<TTNEFStreamReader*>(part->MimeStream->Reader))
    reader->AttrType = uint16_t(reader->AttrType | TnefCalendarBit);
  TContentTypeHeader* type = part->GetContentType(true);
  // A reused body part still has its old type, so the type is set for both cases.
  type->SetMimeType("text/calendar");
  if (!method.empty()) type->SetAttribute("method", method);
  // Everything that belongs in the calendar must be set before this call, as the part receives the
  // text and not the object.
  CalendarText = Calendar->SaveToString(true, false);
  SetPartText(part, 0, CalendarText);
  if (Debug) LogFmt("\r\niCalendar: %s", {"\r\n" + CalendarText});
}

void TTNEFParser::AddParticipants() {
  using namespace versit;
  TvCalendarObject& object = *CalendarObject;
  // The addresses come from ParticipantsFrom if it is set, then from the root of the message tree,
  // and from Target itself if the root is not a TMailStructure.
  TMailStructure* root =
      ParticipantsFrom ? ParticipantsFrom : dynamic_cast<TMailStructure*>(Target->Root);
  if (!root) root = Target;
  TRecipientHeader* from = root->GetFrom(false);
  TRecipientHeader* to = root->GetTo(false);
  TRecipientHeader* cc = root->GetCc(false);
  TRecipientHeader* bcc = root->GetBcc(false);
  auto* sender = dynamic_cast<TRecipientHeader*>(root->FindHeaderValue("Sender: "));
  std::string from_addr, from_name, sender_addr;
  TRecipientItem* first_from = FirstOf(from);
  // The Sender address is taken only when From has an entry, so without one no X-MS-OLK-SENDER
  // item is written.
  if (first_from) {
    from_addr = first_from->Address;
    from_name = first_from->Name;
    if (TRecipientItem* s = FirstOf(sender)) sender_addr = s->Address;
  }
  const std::string& method = Calendar->Content->Method;
  // In an answer the roles are reversed: the writer of the mail is the one attendee, and the first
  // To recipient is the organizer.
  if (method == "REPLY" || method == "COUNTER") {
    if (TRecipientItem* organizer = FirstOf(to)) object.Organizer = organizer->GetText(true);
    if (!from_addr.empty()) AddAttendee(object, from_addr, from_name, PartStat, vrNone, false);
  } else if (!from_addr.empty()) {
    // first_from cannot be null here, because from_addr is filled from it alone.
    object.Organizer = first_from->GetText(true);
    TVersitStatus status = vsNone;
    // In a cancellation the organizer is listed as accepted, or as tentative if the From address
    // also appears in Cc.
    if (method == "CANCEL") {
      status = vsACCEPTED;
      if (TRecipientList* list = RecipientsOf(cc))
        for (int32_t i = 0; i < list->Count(); ++i)
          if (list->GetItem(i)->Address == from_addr) status = vsTENTATIVE;
    }
    AddAttendee(object, from_addr, from_name, status, vrReqParticipant, false);
    auto add_recipients = [&](TRecipientHeader* Header, TVersitRole Role) {
      TRecipientList* list = RecipientsOf(Header);
      if (!list) return;
      for (int32_t i = 0; i < list->Count(); ++i) {
        const TRecipientItem& r = *list->GetItem(i);
        // The organizer has been added already and is skipped here, so a sender who is also a
        // recipient is not listed twice.
        if (r.Address != from_addr) AddAttendee(object, r.Address, r.Name, PartStat, Role, RSVP);
      }
    };
    add_recipients(to, vrReqParticipant);
    add_recipients(cc, vrOptParticipant);
    add_recipients(bcc, vrNonParticipant);
  }
  if (sender && !sender_addr.empty()) {
    auto item = core::MakeRef<TVersitAttribute>();
    item->Name = "X-MS-OLK-SENDER";
    item->Value = sender_addr;
    object.ExtraItems->Add(item.Detach());
  }
}

}  // namespace mail
