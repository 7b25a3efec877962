/*
 * Reads and writes calendar blocks and the events, to-dos and similar objects inside them, in the
 * vCalendar 1.0 (7-bit) and iCalendar 2.0 (8-bit) forms. Reading runs through TvCalendar::Parse,
 * which hands finished children to ChildParsed; objects are decoded there at once and, where
 * format or zones changed later, again in EndOfBlock. Writing goes the other way: EncodeProperties
 * turns fields into items, and WriteItems puts out the calendar's own properties, then zones, then
 * objects. An object's dates depend on its TimeFormat, its TimeZone and the calendar's zone list,
 * so these must be settled before a date is converted. Zero means an unset date.
 */
#include "versit/VersitCalendar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Numbers.h"
#include "mail/MimeAddresses.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitTimeZones.h"
#include "versit/VersitValues.h"

namespace versit {

namespace {

// Only 'a' to 'z' are folded, independent of the locale; bytes outside ASCII must match exactly.
bool SameAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
  for (size_t i = 0; i < A.size(); ++i)
    if (upper(A[i]) != upper(B[i])) return false;
  return true;
}

bool IsCalendarObjectType(std::string_view TypeName) {
  for (std::string_view type : VersitCalendarTypeTexts)
    if (SameAscii(TypeName, type)) return true;
  return false;
}

// The pieces of a list value: ',' separates them, and in the 7-bit form ';'
// too (vCalendar 1.0 lists); empty pieces are dropped.
template <class TVisit>
void ForEachListValue(std::string_view Text, TVersitFormat Format, TVisit Visit) {
  // A cut at the end of the text moves from to size + 1, which ends the loop; an empty text thus
  // makes one pass and visits nothing. In the 7-bit form "A; ,B" visits "A" and "B", while in the
  // 8-bit form the pieces are "A;" and "B".
  size_t from = 0;
  while (from <= Text.size()) {
    size_t cut = Text.find_first_of(Format == vf7bit ? ",;" : ",", from);
    if (cut == std::string_view::npos) cut = Text.size();
    std::string_view piece = Text.substr(from, cut - from);
    while (!piece.empty() && uint8_t(piece.front()) <= 32) piece.remove_prefix(1);
    while (!piece.empty() && uint8_t(piece.back()) <= 32) piece.remove_suffix(1);
    if (!piece.empty()) Visit(piece);
    from = cut + 1;
  }
}

// Whether the text before a line's first ':' or ';' names a property: one
// or two runs of 'A' to 'Z', digits and '-', the first ending in '.' (a
// group prefix).
bool LooksLikePropertyName(std::string_view Line) {
  // Without ':' or ';' the cut is npos and the whole line is tested as a name.
  const size_t cut = Line.find_first_of(":;");
  const std::string_view name = Line.substr(0, cut);
  int32_t run = 0, groups = 0;
  for (const char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      // run counts the characters since the start or the dot, so "A.B" passes while ".B", "A." and
      // "A.B.C" fail. Lower case fails too, which is what tells running text from a property.
      ++run;
    } else if (c == '.' && run > 0 && groups == 0) {
      ++groups;
      run = 0;
    } else {
      return false;
    }
  }
  return run > 0;
}

// The fourth ';'-separated field of a vCalendar 1.0 alarm value, with
// "\;" and "\\" unescaped.
std::string AlarmContent(std::string_view Value) {
  int32_t field = 0;
  std::string out;
  for (size_t i = 0; i < Value.size(); ++i) {
    const char c = Value[i];
    // An escaped pair is consumed whole even before the fourth field, so that "\;" there does not
    // advance the field count. For "T;;0;Call\;now" three bare ';' lead to field 3, and the result
    // is "Call;now".
    if (c == '\\' && i + 1 < Value.size() && (Value[i + 1] == ';' || Value[i + 1] == '\\')) {
      if (field == 3) out += Value[i + 1];
      ++i;
    } else if (c == ';' && field < 3) {
      // Counting stops at 3, so a bare ';' inside the fourth field is kept as text.
      ++field;
    } else if (field == 3) {
      out += c;
    }
  }
  return out;
}

// Text as the last field of an alarm value: ';' and '\' escaped, line
// ends as blanks.
std::string EscapeAlarmContent(std::string_view Text) {
  std::string out;
  for (const char c : Text) {
    // This is the counterpart of AlarmContent: "a;b" becomes "a\;b" and reads back unchanged. Line
    // ends do not come back, as they are turned into blanks.
    if (c == ';' || c == '\\') out += '\\';
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

// The items of a block with their keys (the names after a group prefix),
// for the lookups of TVersitParser::FindItem and GetItemValue without a
// scan that cuts every name again.
class TItemKeys {
 public:
  explicit TItemKeys(const TVersitItemList& Items) {
    // The keys are views into the item names, not copies. The items and their names must outlive
    // this object and stay unchanged while it is used.
    const int32_t count = Items.Count();
    keys_.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      TVersitItem* item = Items.GetItem(i);
      keys_.push_back({TVersitParser::ItemKeyView(item->Name), item});
    }
  }
  // The last item of key Name, as FindItem(Name).
  TVersitItem* Last(std::string_view Name) const {
    // The index is tested before it is decremented, so the unsigned counter is never used after
    // wrapping, even for an empty list. With duplicates the later item wins.
    for (size_t i = keys_.size(); i-- > 0;)
      if (keys_[i].Key == Name) return keys_[i].Item;
    return nullptr;
  }
  // Its value ("" without one) and the item, as GetItemValue(Name, Item).
  std::string Value(std::string_view Name, TVersitItem** Item = nullptr) const {
    TVersitItem* found = Last(Name);
    // Item is also set to null when nothing is found, which lets callers tell a missing property
    // from an empty one.
    if (Item != nullptr) *Item = found;
    return found != nullptr ? found->GetValue() : std::string();
  }
  // The first item of key Name from Index on, Index then past it, as
  // FindItem(Name, &Index).
  TVersitItem* Next(std::string_view Name, int32_t& Index) const {
    // Start with Index 0 and pass the same variable again to walk through the duplicates in order.
    // Index is left as it was when no further item is found.
    for (size_t i = size_t(std::max(Index, 0)); i < keys_.size(); ++i) {
      if (keys_[i].Key != Name) continue;
      Index = int32_t(i + 1);
      return keys_[i].Item;
    }
    return nullptr;
  }

 private:
  struct TKey {
    std::string_view Key;
    TVersitItem* Item;
  };
  std::vector<TKey> keys_;
};

// A calendar object is decoded as soon as it is read, while its items are
// still in the cache; the end of the block decodes again only the objects
// whose format or calendar zones changed since (a VERSION line or a
// VTIMEZONE after them). What each object of the calendar being read was
// decoded with, in list order.
struct TEarlyDecode {
  // The number of zones the calendar had at the time. ChildParsed only appends zones during a
  // read, so an equal count means that no zone has arrived since.
  int32_t Zones = 0;
  TVersitFormat Format = vf8bit;
};
struct TEarlyDecodes {
  // Serves only to recognise the calendar being read; it is compared, never dereferenced, and is
  // null when no read is under way.
  const TvCalendar* Calendar = nullptr;
  std::vector<TEarlyDecode> Done;
};
// Kept per thread, so calendars read on different threads do not disturb each other's records.
thread_local TEarlyDecodes early_decodes;

}  // namespace

// ---------------------------------------------------------------------------
// The calendar

TvCalendar::TvCalendar()
    : Objects(core::MakeRef<TvCalendarObjectList>()), TimeZones(core::MakeRef<TvTimeZoneList>()) {
  Content->Version = "2.0";
  Content->MinVersion = "2.0";
  // The calendar scale is a calendar property of its own; keep it.
  KeepItems.Add("CALSCALE");
}

TvCalendar::~TvCalendar() {
  Objects->ClearAndFree();
  TimeZones->ClearAndFree();
}

void TvCalendar::Clear(bool ItemsOnly) {
  TXVersitParser::Clear(ItemsOnly);
  // Clearing the items alone must leave the objects and zones in place, as they are held outside
  // the item list.
  if (ItemsOnly) return;
  Objects->ClearAndFree();
  TimeZones->ClearAndFree();
}

bool TvCalendar::Parse(streams::TStreamReader& Reader, std::string& Line, bool ContinueFromLine) {
  // A calendar used for a second read must not mix its old objects with the new ones, and the
  // early decode records are matched to the objects by position from 0.
  Objects->ClearAndFree();
  TimeZones->ClearAndFree();
  // Early decoding holds while this block is read, and only then.
  struct TScope {
    explicit TScope(const TvCalendar* Calendar) : saved(std::move(early_decodes)) {
      // Moving from the record leaves its raw Calendar pointer set, so it is reset explicitly
      // before this calendar is entered.
      early_decodes = {};
      early_decodes.Calendar = Calendar;
    }
    // Restoring in the destructor also covers an exception during the read, and gives an outer
    // calendar its records back if another one is read in between.
    ~TScope() { early_decodes = std::move(saved); }
    TEarlyDecodes saved;
  } scope(this);
  return TXVersitParser::Parse(Reader, Line, ContinueFromLine);
}

void TvCalendar::EncodeProperties(bool ItemsCleared) {
  Content->ObjectType = "VCALENDAR";
  // A version that is already set is kept; only an empty one is derived from the format.
  if (Content->Version.empty()) Content->Version = Content->Format == vf8bit ? "2.0" : "1.0";
  Content->ProdID = VersitProdID();
  TXVersitParser::EncodeProperties(ItemsCleared);
}

void TvCalendar::WriteItems(core::TStream& Stream) {
  // Calendar properties come before the components.
  TXVersitParser::WriteItems(Stream);
  // The 7-bit form gets no zone blocks: AddDateItem has already turned zoned times into UTC there.
  if (Content->Format == vf8bit) {
    for (int32_t i = 0; i < TimeZones->Count(); ++i) {
      std::string text = TimeZoneToText(*TimeZones->GetItem(i), vf8bit);
      // The next component has to start on a line of its own.
      if (!text.ends_with("\n")) text += "\r\n";
      Stream.WriteBuffer(text.data(), int64_t(text.size()));
    }
  }
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    TvCalendarObject* object = Objects->GetItem(i);
    // Objects take over the calendar's format just before they are saved, so one calendar is never
    // written in a mixture of both forms.
    object->Content->Format = Content->Format;
    object->SaveToStream(Stream, true, false);
  }
}

core::Ref<TVersitParser> TvCalendar::CreateChild(std::string_view TypeName) {
  // The child gets this calendar as its parent, which gives it the current format and lets it look
  // up zones by their id.
  if (IsCalendarObjectType(TypeName)) return core::MakeRef<TvCalendarObject>(this);
  return TXVersitParser::CreateChild(TypeName);
}

void TvCalendar::ChildParsed(std::string_view TypeName, core::Ref<TVersitParser> Child,
                             streams::TStreamReader& Reader, int64_t StartPos) {
  // The generically parsed child serves only to recognise the block. It is dropped, and the zone
  // is read again from the raw text starting at StartPos. In the 7-bit form such a block is left
  // to the base class.
  if (Content->Format == vf8bit && SameAscii(Child->Content->ObjectType, "VTIMEZONE")) {
    Child = nullptr;
    auto zone = core::MakeRef<TvTimeZone>();
    ReadTimeZone(GetRawText(Reader, StartPos), *zone, vf8bit);
    TimeZones->Add(zone.Detach());
    return;
  }
  if (auto* object = dynamic_cast<TvCalendarObject*>(Child.get())) {
    // Detach passes the reference to the list, which keeps object valid for the lines below.
    Objects->Add(static_cast<TvCalendarObject*>(Child.Detach()));
    TEarlyDecodes& early = early_decodes;
    // Done[i] must describe Objects[i]. The object is decoded early only if it is exactly the next
    // entry: with 2 records and 3 objects it becomes record 2. Otherwise it gets no record, and
    // EndOfBlock decodes it.
    if (early.Calendar == this && early.Done.size() + 1 == size_t(Objects->Count())) {
      object->Content->Format = Content->Format;
      object->DecodeProperties();
      early.Done.push_back({TimeZones->Count(), Content->Format});
    }
    return;
  }
  TXVersitParser::ChildParsed(TypeName, std::move(Child), Reader, StartPos);
}

void TvCalendar::EndOfBlock() {
  const TEarlyDecodes& early = early_decodes;
  // Outside a running Parse of this calendar there are no records to rely on, and all objects are
  // decoded here.
  const bool reading = early.Calendar == this;
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    TvCalendarObject* object = Objects->GetItem(i);
    // An object read before the calendar's only VTIMEZONE has Zones 0 against a count of 1, so it
    // is decoded again and its TZID can now be resolved. Objects read after that zone are skipped.
    if (reading && size_t(i) < early.Done.size() &&
        early.Done[size_t(i)].Zones == TimeZones->Count() &&
        early.Done[size_t(i)].Format == Content->Format &&
        object->Content->Format == Content->Format)
      continue;
    // A VERSION line after the first component still decides the format.
    object->Content->Format = Content->Format;
    object->DecodeProperties();
  }
}

TvCalendarObject* TvCalendar::FirstObject() const {
  return Objects->Count() > 0 ? Objects->GetItem(0) : nullptr;
}

// Takes over the caller's reference to Object. A null Object on an empty list changes nothing.
void TvCalendar::SetFirstObject(TvCalendarObject* Object) {
  if (Objects->Count() == 0) {
    if (Object != nullptr) Objects->Add(Object);
    return;
  }
  TvCalendarObject* old = Objects->GetItem(0);
  if (old == Object) {
    // The list keeps its one reference; the caller's is not needed.
    if (Object != nullptr) core::TRetainable::Release(Object);
    return;
  }
  // The slot is overwritten before the old object is released, so the list does not point to a
  // freed object at any moment.
  Objects->SetItem(0, Object);
  core::DisposeAndNil(old);
}

// The list owns the new object; the returned pointer is borrowed and holds only as long as the
// object stays in the list.
TvCalendarObject* TvCalendar::AddObject() {
  auto object = core::MakeRef<TvCalendarObject>(this);
  TvCalendarObject* raw = object.Detach();
  Objects->Add(raw);
  return raw;
}

void TvCalendar::ClearObjects() {
  Objects->ClearAndFree();
}

// ---------------------------------------------------------------------------
// Reading calendars one after another

core::Ref<TvCalendar> LoadNextCalendar(streams::TStreamReader& Reader) {
  // Call this repeatedly on the same reader until it returns null, which happens when
  // LoadNextObject finds no further calendar.
  auto calendar = core::MakeRef<TvCalendar>();
  if (!calendar->LoadNextObject(Reader, "VCALENDAR")) return nullptr;
  return calendar;
}

// ---------------------------------------------------------------------------
// The calendar object

TvCalendarObject::TvCalendarObject(TvCalendar* ACalendar)
    : Alarms(core::MakeRef<TvAlarmList>()),
      Attachments(core::MakeRef<TvAttachments>()),
      Attendees(core::MakeRef<TvAttendeeList>()),
      FreeBusy(core::MakeRef<TvFreeBusyList>()),
      Calendar(ACalendar),
      URLs(core::MakeRef<TvCardURLList>()),
      Exceptions(core::MakeRef<TvExceptionList>()),
      Recurrence(core::MakeRef<TvRecurrence>()) {
  // An object without a calendar keeps the default format, and FindZone finds nothing for it.
  if (Calendar != nullptr) Content->Format = Calendar->Content->Format;
}

TvCalendarObject::~TvCalendarObject() {
  Attachments->ClearAndFree();
}

bool TvCalendarObject::IsContinuation(std::string_view Line, std::string_view Name, int32_t& Skip) {
  // The normal folding rule goes first. Only after a DESCRIPTION is a further line accepted:
  // "Bring a laptop" fails the name test at its first small letter and joins the text, while
  // "LOCATION:Room 1" starts a new property.
  if (TXVersitParser::IsContinuation(Line, Name, Skip)) return true;
  if (Name != "DESCRIPTION" || LooksLikePropertyName(Line)) return false;
  // A line break that a producer left unescaped: the whole line follows the
  // description after a line break.
  Skip = 0;
  return true;
}

void TvCalendarObject::Clear(bool ItemsOnly) {
  TXVersitParser::Clear(ItemsOnly);
  // The decoded fields survive when only the items are cleared.
  if (ItemsOnly) return;
  TimeFormat = tfUTC;
  SetTimeZone(nullptr);
  ForeignTZID.clear();
  for (std::string* text :
       {&Description, &HTMLDescription, &Categories, &Comment, &Contact, &Geo, &Location, &Meeting,
        &Organizer, &OrganizerSentBy, &ServerUID, &Summary, &UID})
    text->clear();
  for (core::TDateTime* date :
       {&Completed, &Created, &DTEnd, &DTStamp, &DTStart, &Due, &LastModified, &RecurrenceID})
    *date = 0;
  PercentComplete = Priority = Sequence = 0;
  OrganizerAgent = vaServer;
  Status = vsNone;
  Transp = vtOPAQUE;
  Classification = vcPublic;
  BusyStatus = vbsNone;
  Recurrence->Reset();
  Attachments->ClearAndFree();
  URLs->ClearAndFree();
  Exceptions->ClearAndFree();
  Attendees->ClearAndFree();
  FreeBusy->ClearAndFree();
  Alarms->ClearAndFree();
}

void TvCalendarObject::SetTimeZone(TvTimeZone* Zone) {
  if (Zone == TimeZone.get()) return;
  // The object takes a reference of its own, because the zone normally belongs to the calendar's
  // list as well. Null detaches the zone.
  TimeZone = core::Ref<TvTimeZone>(Zone);
}

void TvCalendarObject::UseTimeZone(const TvTimeZone& Zone) {
  TimeFormat = tfTZ;
  ForeignTZID.clear();
  if (Calendar == nullptr) return;
  // Zones are matched by id alone: if the calendar already has one with this TZID, it is used and
  // the rules in Zone are not compared.
  if (TvTimeZone* found = FindZone(Zone.TZID)) {
    SetTimeZone(found);
    return;
  }
  auto copy = core::MakeRef<TvTimeZone>();
  copy->Assign(Zone);
  // This must come before Detach, after which copy no longer holds the zone. Object and calendar
  // then share the same one.
  SetTimeZone(copy.get());
  Calendar->TimeZones->Add(copy.Detach());
}

TvTimeZone* TvCalendarObject::FindZone(std::string_view Id) const {
  if (Calendar == nullptr) return nullptr;
  for (int32_t i = 0; i < Calendar->TimeZones->Count(); ++i) {
    TvTimeZone* zone = Calendar->TimeZones->GetItem(i);
    // The comparison is exact, including case, and the first match wins.
    if (zone->TZID == Id) return zone;
  }
  return nullptr;
}

bool TvCalendarObject::IsFloating() const {
  // A to-do is judged by its due date, which is also its reference for alarms; other objects are
  // judged by their start.
  return IsFloatingDate(CalendarType == vctToDo ? Due : DTStart);
}

void TvCalendarObject::SetFloating(bool Flag) {
  if (CalendarType == vctToDo) {
    for (core::TDateTime* date : {&DTStart, &Due}) *date = SetDateFloating(Flag, *date);
  } else {
    for (core::TDateTime* date : {&DTStart, &DTEnd, &RecurrenceID})
      *date = SetDateFloating(Flag, *date);
  }
}

core::TDateTime TvCalendarObject::ToLocalTime(core::TDateTime Value) const {
  // Unset dates, floating dates and objects without a zone have no offset to apply, so the value
  // comes back unchanged.
  if (Value == 0 || IsFloatingDate(Value) || TimeFormat != tfTZ || !TimeZone) return Value;
  // Local time is UTC plus the offset. The last argument tells GetOffset that Value is UTC;
  // ToUniversalTime passes false because it starts from local time. With an offset of one hour,
  // 12:00 UTC becomes 13:00 here, and 12:00 again there.
  return Value + TimeZone->GetOffset(Value, true, true);
}

core::TDateTime TvCalendarObject::ToUniversalTime(core::TDateTime Value) const {
  if (Value == 0 || IsFloatingDate(Value) || TimeFormat != tfTZ || !TimeZone) return Value;
  return Value - TimeZone->GetOffset(Value, true, false);
}

void TvCalendarObject::SplitOrganizer(std::string& Name, std::string& Address) const {
  // Both outputs are emptied first, so an empty Organizer yields two empty strings rather than the
  // caller's old text.
  Name.clear();
  Address.clear();
  if (Organizer.empty()) return;
  mail::SplitMailAddress(Organizer, Address, Name, true);
}

void TvCalendarObject::GetOrganizerName(std::string& Name) const {
  std::string address;
  SplitOrganizer(Name, address);
}

void TvCalendarObject::GetOrganizerAddress(std::string& Address) const {
  std::string name;
  SplitOrganizer(name, Address);
}

void TvCalendarObject::SetOrganizer(std::string_view Name, std::string_view Address) {
  // Without a name the bare address.
  Organizer = mail::FormatMailAddress(Name, StripMailto(Address), true);
}

void TvCalendarObject::SetOrganizerAddress(std::string_view Address) {
  std::string name;
  // Name and address live in the one Organizer string. To change one half, the other has to be
  // read out first and joined again; SetOrganizerName does the same the other way round.
  GetOrganizerName(name);
  SetOrganizer(name, Address);
}

void TvCalendarObject::SetOrganizerName(std::string_view Name) {
  std::string address;
  GetOrganizerAddress(address);
  SetOrganizer(Name, address);
}

namespace {

// The setters below take over the caller's reference without adding one, so the caller must not
// release it afterwards. The list held before is released by the assignment.
template <class T>
void ReplaceOwned(core::Ref<T>& Field, T* Value) {
  if (Field.get() == Value) {
    // Taken over without an extra reference: the one handed in is surplus.
    if (Value != nullptr) core::TRetainable::Release(Value);
    return;
  }
  Field = core::Ref<T>::Adopt(Value);
}

}  // namespace

void TvCalendarObject::SetAlarms(TvAlarmList* Value) {
  ReplaceOwned(Alarms, Value);
}
void TvCalendarObject::SetAttendees(TvAttendeeList* Value) {
  ReplaceOwned(Attendees, Value);
}
void TvCalendarObject::SetFreeBusy(TvFreeBusyList* Value) {
  ReplaceOwned(FreeBusy, Value);
}
void TvCalendarObject::SetRecurrence(TvRecurrence* Value) {
  ReplaceOwned(Recurrence, Value);
}

// ---------------------------------------------------------------------------
// Writing

void TvCalendarObject::AddDateItem(std::string_view Name, core::TDateTime Value) {
  if (Value == 0) return;
  const bool seven = Content->Format == vf7bit;
  const bool dateOnly = IsFloatingDate(Value);
  // Floating is the fallback: it stays for date-only values, for floating objects and for zoned
  // objects that have no zone attached.
  TvtHelperTimeFormat format = htfFloating;
  if (!dateOnly) {
    if (TimeFormat == tfUTC) {
      format = htfUTC;
    } else if (TimeFormat == tfTZ && TimeZone && seven) {
      // vCalendar 1.0 names no zones: the instant goes out in UTC.
      Value = ToUniversalTime(Value);
      format = htfUTC;
    } else if (TimeFormat == tfTZ && TimeZone) {
      format = htfTZ;
    }
  }
  TVersitItem* item = nullptr;
  FormatDateValue(vdtDateTime, format, Name, this, Value, &item);
  // Only a date with a time in the 8-bit form carries a TZID.
  if (item == nullptr || seven || dateOnly) return;
  if (format == htfTZ) {
    SetParameter(item, "TZID", TimeZone->TZID);
  } else if (format == htfFloating && !ForeignTZID.empty()) {
    // The id was read from an object whose zone the calendar does not define. Writing it back
    // keeps the reference, though the time itself is handled as floating.
    SetParameter(item, "TZID", ForeignTZID);
  }
}

void TvCalendarObject::EncodeProperties(bool ItemsCleared) {
  const bool seven = Content->Format == vf7bit;
  const bool task = CalendarType == vctToDo;
  // The mask keeps the table index within 0 to 3.
  Content->ObjectType = std::string(VersitCalendarTypeTexts[CalendarType & 3]);
  // GEO is two numbers joined by ';' (or a geo: URI): no escaping.
  AddItem("GEO", Geo, vePlain);
  CategoriesToItem(Categories, *this);
  AddItem("DESCRIPTION", Description);
  if (TVersitItem* item = AddItem("X-ALT-DESC", HTMLDescription))
    SetParameter(item, "FMTTYPE", "text/html");
  AddItem("LOCATION", Location);
  AddItem("SUMMARY", Summary);
  AddItem("COMMENT", Comment);
  AddItem("UID", UID);
  AddItem("X-SERVER-UID", ServerUID);
  for (int32_t i = 0; i < URLs->Count(); ++i) AddItem("URL", URLs->GetItem(i)->Address);
  AddItem("CONTACT", Contact);
  AddItem("X-NORVANE-MEETING", Meeting);

  if (!Organizer.empty()) {
    std::string name, address;
    SplitOrganizer(name, address);
    if (TVersitItem* item = AddItem("ORGANIZER", "mailto:" + address)) {
      if (!name.empty()) SetParameter(item, "CN", name);
      // The default agent is left out, and DecodeProperties takes a missing parameter as vaServer.
      if (OrganizerAgent != vaServer)
        SetParameter(item, "SCHEDULE-AGENT", VersitAgentTexts[OrganizerAgent]);
      // The quotes belong to the written form only; DecodeProperties strips them along with the
      // "mailto:" prefix.
      if (!OrganizerSentBy.empty())
        SetParameter(item, "SENT-BY", "\"mailto:" + OrganizerSentBy + "\"");
    }
  }

  AddDateItem("DTSTART", DTStart);
  if (task) {
    AddDateItem("DUE", Due);
    if (Completed != 0) {
      // COMPLETED is an instant in UTC.
      const bool local = TimeFormat == tfFloating || IsFloatingDate(Completed);
      FormatDateValue(vdtDateTime, local ? htfFloating : htfUTC, "COMPLETED", this,
                      ToUniversalTime(Completed));
    }
    AddItem("PERCENT-COMPLETE", std::to_string(PercentComplete));
  } else {
    AddDateItem("DTEND", DTEnd);
  }
  FormatDateValue(vdtDateTime, htfUTC, "CREATED", this, Created);
  FormatDateValue(vdtDateTime, htfUTC, "LAST-MODIFIED", this, LastModified);
  // Writing changes the object here: an unset DTStamp is filled from LastModified and keeps that
  // value.
  if (DTStamp == 0) DTStamp = LastModified;
  FormatDateValue(vdtDateTime, htfUTC, "DTSTAMP", this, DTStamp);
  if (CalendarType != vctFreeBusy) {
    AddItem("PRIORITY", std::to_string(Priority));
    AddItem("SEQUENCE", std::to_string(Sequence));
    AddItem("CLASS", VersitClassTexts[Classification]);
  }
  if (BusyStatus != vbsNone)
    AddItem("X-MICROSOFT-CDO-BUSYSTATUS", VersitBusyStatusTexts[BusyStatus]);
  AddItem("STATUS", VersitStatusTexts[Status]);
  AddItem("TRANSP", VersitTranspTexts[Transp]);
  AddItem("X-OUTLOOK-TYPE", OutlookType);
  AddItem("X-OUTLOOK-COMPANIES", OutlookCompanies);

  if (Recurrence->RecurrenceType != rtNone)
    AddItem("RRULE", FormatRRule(*Recurrence, seven, IsFloatingDate(DTStart)), vePlain);
  AddDateItem("RECURRENCE-ID", RecurrenceID);
  // Exceptions have a meaning only with a rule. Each one gets an EXDATE item of its own, while
  // reading also accepts several dates in one item.
  if (Recurrence->RecurrenceType != rtNone) {
    for (int32_t i = 0; i < Exceptions->Count(); ++i)
      AddDateItem("EXDATE", Exceptions->GetItem(i)->Date);
  }
  for (int32_t i = 0; i < Attachments->Count(); ++i)
    AttachmentToItem(*this, *Attachments->GetItem(i));
  for (int32_t i = 0; i < Attendees->Count(); ++i) AttendeeToItem(*this, *Attendees->GetItem(i));

  // In the 7-bit form an alarm time is the UTC instant from the start.
  const core::TDateTime reference =
      seven ? ToUniversalTime(task ? Due : DTStart) : (task ? Due : DTStart);
  for (int32_t i = 0; i < Alarms->Count(); ++i) {
    const TvAlarm& alarm = *Alarms->GetItem(i);
    if (!seven) {
      // The whole alarm block goes in as the value of a BEGIN item, written plain so that its own
      // separators and line ends are not escaped.
      AddItem("BEGIN", AlarmToText(alarm, vf8bit, task, reference), vePlain);
    } else if (alarm.Action == aaDisplay || alarm.Action == aaAudio) {
      // Run time; snooze time; repeat count; display text or audio content.
      std::string value = AlarmToText(alarm, vf7bit, task, reference);
      const std::string& content = alarm.Action == aaDisplay ? alarm.Description : alarm.Target;
      // The run time is followed by an empty snooze time and a repeat count of 0, which puts the
      // content in the fourth field, where AlarmContent looks for it. Without a run time nothing
      // is appended.
      if (!value.empty() && !content.empty()) value += ";;0;" + EscapeAlarmContent(content);
      AddItem(alarm.Action == aaDisplay ? "DALARM" : "AALARM", value, vePlain);
    }
  }
  for (int32_t i = 0; i < FreeBusy->Count(); ++i) {
    const TvFreeBusy& period = *FreeBusy->GetItem(i);
    TVersitItem* item = AddItem("FREEBUSY", FreeBusyToText(period));
    // Parameters can only be attached if AddItem produced an item.
    if (item == nullptr) continue;
    SetParameter(item, "FBTYPE", VersitFBTypeTexts[period.FBType]);
    if (!period.Summary.empty()) SetParameter(item, "X-SUMMARY", period.Summary);
    if (!period.ServerUID.empty()) SetParameter(item, "X-SERVER-UID", period.ServerUID);
    if (!period.UID.empty()) SetParameter(item, "X-UID", period.UID);
  }
  TXVersitParser::EncodeProperties(ItemsCleared);
}

// ---------------------------------------------------------------------------
// Reading

core::TDateTime TvCalendarObject::ReadDate(TVersitItem* Item, std::string_view Text) const {
  // own reports how the text itself was written, which may differ from the object's TimeFormat,
  // for instance a UTC EXDATE in a zoned event.
  TvtHelperTimeFormat own = htfFloating;
  const core::TDateTime value = ParseDateValue(Text, vdtDateTime, &own);
  // Date-only and floating values stay as written, and so does anything in
  // a floating object, which has no zone to convert through.
  if (value == 0 || IsFloatingDate(value) || TimeFormat == tfFloating) return value;
  TvTimeZone* zone = nullptr;
  if (own != htfUTC && Item != nullptr) {
    const std::string_view id = GetParameterView(Item, "TZID");
    if (!id.empty()) zone = FindZone(id);
  }
  // A local time with an unknown zone or none is kept as written. Past this line zone is set
  // whenever own is not UTC, and the conversions below depend on that.
  if (own != htfUTC && zone == nullptr) return value;
  // 10:00 in a zone two hours ahead of UTC is stored as 08:00.
  if (TimeFormat == tfUTC) return own == htfUTC ? value : value - zone->GetOffset(value, true);
  // tfTZ.
  if (!TimeZone || zone == TimeZone.get()) return value;
  // Conversion between two zones goes through UTC: 10:00 in a zone at +2 hours is 08:00 UTC, and
  // 09:00 in an object zone at +1 hour.
  const core::TDateTime utc = own == htfUTC ? value : value - zone->GetOffset(value, true);
  return utc + TimeZone->GetOffset(utc, true, true);
}

void TvCalendarObject::DecodeProperties() {
  // This can run twice for one object, from ChildParsed and from EndOfBlock, so values and lists
  // from the first pass are reset before they are filled again.
  TXVersitParser::DecodeProperties();
  // The items do not change while they are decoded: their keys are cut out
  // once for the many lookups.
  const TItemKeys keys(*Content->Items);
  const bool seven = Content->Format == vf7bit;
  TVersitItem* item = nullptr;
  CalendarType =
      TVersitCalendarType(LookupValue(VersitCalendarTypeTexts, vctFreeBusy, Content->ObjectType));
  const bool task = CalendarType == vctToDo;

  Geo = keys.Value("GEO");
  Categories = keys.Value("CATEGORIES");
  Description = keys.Value("DESCRIPTION");
  HTMLDescription = keys.Value("X-ALT-DESC", &item);
  if (item != nullptr) {
    if (AsciiUpper(GetParameter(item, "FMTTYPE")) != "TEXT/HTML") HTMLDescription.clear();
    // The text now has a field of its own that EncodeProperties writes, so the item is taken out
    // of the extra ones. The same goes for the other RemoveExtraItem calls by item name below.
    RemoveExtraItem(item->Name, false);
  }
  Location = keys.Value("LOCATION");
  Summary = keys.Value("SUMMARY");
  Comment = keys.Value("COMMENT");
  UID = keys.Value("UID");
  ServerUID = keys.Value("X-SERVER-UID", &item);
  if (item != nullptr) RemoveExtraItem(item->Name, false);
  URLs->ClearAndFree();
  int32_t index = 0;
  while (TVersitItem* url = keys.Next("URL", index)) {
    auto entry = core::MakeRef<TvCardURL>();
    entry->Address = url->GetValue();
    URLs->Add(entry.Detach());
  }
  Contact = keys.Value("CONTACT");

  Organizer = keys.Value("ORGANIZER", &item);
  OrganizerAgent = vaServer;
  OrganizerSentBy.clear();
  if (item != nullptr) {
    // The address from the value and the name from CN are joined into one string, the form that
    // SplitOrganizer takes apart.
    SetOrganizer(GetParameter(item, "CN"), StripMailto(Organizer));
    const std::string agent = GetParameter(item, "SCHEDULE-AGENT");
    if (!agent.empty()) {
      bool found = false;
      const int32_t value = LookupValue(VersitAgentTexts, vaNone, agent, found);
      // A missing agent means vaServer, but one that is present and unknown means vaNone.
      OrganizerAgent = found ? TVersitAgent(value) : vaNone;
    }
    std::string sentBy = GetParameter(item, "SENT-BY");
    if (sentBy.size() >= 2 && sentBy.front() == '"' && sentBy.back() == '"')
      sentBy = sentBy.substr(1, sentBy.size() - 2);
    OrganizerSentBy = StripMailto(sentBy);
  }
  RemoveExtraItem("X-MS-OLK-SENDER", true);
  Meeting = keys.Value("X-NORVANE-MEETING", &item);
  if (item != nullptr) RemoveExtraItem(item->Name, false);

  // The intended status takes precedence over the plain one. Both are looked up before the extra
  // items are removed, and EncodeProperties writes the result under the second name.
  TVersitItem* busy = keys.Last("X-MICROSOFT-CDO-INTENDEDSTATUS");
  if (busy == nullptr) busy = keys.Last("X-MICROSOFT-CDO-BUSYSTATUS");
  RemoveExtraItem("X-MICROSOFT-CDO-INTENDEDSTATUS", true);
  RemoveExtraItem("X-MICROSOFT-CDO-BUSYSTATUS", true);
  BusyStatus =
      busy ? TVersitBusyStatus(LookupValue(VersitBusyStatusTexts, vbsFree, busy->GetValue()))
           : vbsNone;

  // The first date decides the form and the zone of all of them.
  SetTimeZone(nullptr);
  ForeignTZID.clear();
  // This stands if none of the three dates has a value.
  TimeFormat = tfUTC;
  TVersitItem* first = nullptr;
  // DTSTART decides if it is filled, then the end or due date, then RECURRENCE-ID.
  for (std::string_view name : {"DTSTART", task ? "DUE" : "DTEND", "RECURRENCE-ID"}) {
    first = keys.Last(name);
    if (first != nullptr && first->GetValue().find_first_not_of(" \t") != std::string::npos) break;
    // A blank value does not count, and first has to be null again if the loop runs out on it.
    first = nullptr;
  }
  if (first != nullptr) {
    TvtHelperTimeFormat format = htfFloating;
    const core::TDateTime value = ParseDateValue(first->GetValue(), vdtDateTime, &format);
    const std::string id = seven ? std::string() : GetParameter(first, "TZID");
    TvTimeZone* zone = id.empty() ? nullptr : FindZone(id);
    // With a known TZID, "20240101T090000" makes the object zoned; with a trailing 'Z' it is UTC
    // whatever the TZID. An unknown TZID makes it floating and is remembered in ForeignTZID.
    // ReadDate relies on this result, so no date may be read earlier.
    if (zone != nullptr && format != htfUTC) {
      TimeFormat = tfTZ;
      SetTimeZone(zone);
    } else {
      TimeFormat = format == htfUTC && !IsFloatingDate(value) ? tfUTC : tfFloating;
      if (!id.empty() && TimeFormat == tfFloating) ForeignTZID = id;
    }
  }
  const auto date = [this, &keys](std::string_view Name) {
    TVersitItem* found = nullptr;
    const std::string text = keys.Value(Name, &found);
    return ReadDate(found, text);
  };
  DTStart = date("DTSTART");
  // The duration step below tests for zero, so a date from an earlier pass must not linger here.
  Due = Completed = DTEnd = 0;
  PercentComplete = 0;
  if (task) {
    Due = date("DUE");
    Completed = date("COMPLETED");
    PercentComplete = core::StrToIntVal(keys.Value("PERCENT-COMPLETE"));
  } else {
    DTEnd = date("DTEND");
  }

  const std::string allDay = keys.Value("X-MICROSOFT-CDO-ALLDAYEVENT");
  // Time of day and sign are discarded: 45000.375 becomes -45000.5, and so does a value that was
  // floating before.
  if (AsciiUpper(allDay) == "TRUE") {
    // The floating mark at noon of the day.
    for (core::TDateTime* value : {&DTStart, &DTEnd})
      if (*value != 0) *value = -(std::trunc(std::fabs(*value)) + 0.5);
  }

  // DURATION counts only when neither an end nor a due date was given.
  if (DTEnd == 0 && Due == 0 && DTStart != 0) {
    core::TDateTime duration = ParseDateValue(keys.Value("DURATION"), vdtDuration);
    core::TDateTime end;
    if (DTStart >= 0) {
      end = DTStart + duration;
    } else {
      // Floating dates are negative and count whole days, so a later day is further below zero.
      // From -45000.5 a missing duration counts as 1 day and gives -45001.5; a duration of 2.25
      // days is cut to 2.
      duration = std::trunc(duration);
      if (duration == 0) duration = 1;
      end = DTStart - duration;
    }
    (task ? Due : DTEnd) = end;
  }
  if (task && DTStart != 0 && Due == 0) Due = DTStart;
  // An object with only an end starts and ends at the same moment.
  if (!task && DTEnd != 0 && DTStart == 0) DTStart = DTEnd;

  DTStamp = ParseDateValue(keys.Value("DTSTAMP"), vdtDateTime);
  Created = ParseDateValue(keys.Value("CREATED"), vdtDateTime);
  LastModified = ParseDateValue(keys.Value("LAST-MODIFIED"), vdtDateTime);
  Priority = core::StrToIntVal(keys.Value("PRIORITY"));
  Sequence = core::StrToIntVal(keys.Value("SEQUENCE"));
  Status = TVersitStatus(LookupValue(VersitStatusTexts, vsDELEGATED, keys.Value("STATUS")));
  Transp = TVersitTransp(LookupValue(VersitTranspTexts, vtTRANSPARENT, keys.Value("TRANSP")));
  Classification = TVersitClass(LookupValue(VersitClassTexts, vcConfidential, keys.Value("CLASS")));
  OutlookType = keys.Value("X-OUTLOOK-TYPE", &item);
  if (item != nullptr) RemoveExtraItem(item->Name, false);
  OutlookCompanies = keys.Value("X-OUTLOOK-COMPANIES", &item);
  if (item != nullptr) RemoveExtraItem(item->Name, false);

  // Without an RRULE the recurrence must read as rtNone, which also decides whether exceptions are
  // read.
  Recurrence->Reset();
  if (TVersitItem* rule = keys.Last("RRULE")) Recurrence = ParseRRule(rule->GetValue(), seven);
  RecurrenceID = date("RECURRENCE-ID");

  if (Recurrence->RecurrenceType != rtNone) {
    Exceptions->ClearAndFree();
    index = 0;
    while (TVersitItem* exdate = keys.Next("EXDATE", index)) {
      ForEachListValue(exdate->GetValue(), Content->Format, [&](std::string_view Text) {
        auto exception = core::MakeRef<TvException>();
        // The parameters of the item apply to all dates in its list, so each piece is converted
        // with the same TZID.
        exception->Date = ReadDate(exdate, Text);
        // A piece that gives no date is dropped, and its exception is freed with the reference.
        if (exception->Date != 0) Exceptions->Add(exception.Detach());
      });
    }
  }

  Attendees->ClearAndFree();
  index = 0;
  while (TVersitItem* attendee = keys.Next("ATTENDEE", index))
    Attendees->Add(ItemToAttendee(*attendee).Detach());

  FreeBusy->ClearAndFree();
  index = 0;
  while (TVersitItem* busyItem = keys.Next("FREEBUSY", index)) {
    const std::string type = GetParameter(busyItem, "FBTYPE");
    // The 8-bit list form is passed whatever the calendar's format, so only ',' separates periods
    // and a ';' stays inside its piece. The parameters of the item are copied to each period.
    ForEachListValue(busyItem->GetValue(), vf8bit, [&](std::string_view Text) {
      core::Ref<TvFreeBusy> period = TextToFreeBusy(Text);
      period->FBType = TVersitFBType(LookupValue(VersitFBTypeTexts, vfbBUSYTENTATIVE, type));
      period->Summary = GetParameter(busyItem, "X-SUMMARY");
      period->ServerUID = GetParameter(busyItem, "X-SERVER-UID");
      period->UID = GetParameter(busyItem, "X-UID");
      FreeBusy->Add(period.Detach());
    });
  }

  ItemsToAttachments(*this, *Attachments);

  Alarms->ClearAndFree();
  // For a to-do the due date takes the place of the start and the start that of the end.
  // EncodeProperties uses the same reference, so relative alarm times come back unchanged.
  const core::TDateTime start = task ? Due : DTStart;
  const core::TDateTime end = task ? DTStart : DTEnd;
  const auto readAlarms = [&](std::string_view Name) {
    int32_t at = 0;
    while (TVersitItem* item = keys.Next(Name, at)) {
      const std::string value = item->GetValue();
      core::Ref<TvAlarm> alarm = TextToAlarm(value, Content->Format, Name, task, start, end);
      if (seven) {
        // The fourth field: the display text of a DALARM, the audio content
        // of an AALARM.
        (Name == "DALARM" ? alarm->Description : alarm->Target) = AlarmContent(value);
      }
      Alarms->Add(alarm.Detach());
    }
  };
  if (!seven) {
    readAlarms("VALARM");
  } else {
    // In the 7-bit form all audio alarms come before the display ones in the list, whatever their
    // order in the text.
    readAlarms("AALARM");
    readAlarms("DALARM");
  }
}

}  // namespace versit
