// The data model of versit objects: property lines with their parameters,
// the block content a parser holds, and the plain value classes and typed
// lists that the vCard and calendar objects fill and read. vCard and
// vCalendar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/GenericList.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "versit/VersitEnums.h"

namespace versit {

class TVersitParser;

// One parameter of an item.
class TVersitAttribute : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TVersitAttribute)

  // 0 ordinary; above 1: the value is written as stored, without quoting.
  uint8_t Kind = 0;
  // The name as read (upper-cased by the reader).
  std::string Name;
  // Where a typed object remembers the parameter: the hexadecimal MD5 of the
  // value of its item, and that item's name.
  std::string ValueKey;
  std::string ItemName;
  // The value, without double quotes.
  std::string Value;

 protected:
  ~TVersitAttribute() override = default;
};

// The parameters of an item, in order; the item frees them.
class TVersitAttributeList : public core::TGenericList<TVersitAttribute> {
 public:
  QUILL_CLASS_NAME(TVersitAttributeList)

 protected:
  ~TVersitAttributeList() override = default;
};

// The parameters of an item. Most items have none, so the list is made only
// when it is first reached through ->, * or get(); Count, GetItem and IfMade
// read without making it.
class TVersitItemParams {
 public:
  TVersitAttributeList* operator->() const { return get(); }
  TVersitAttributeList& operator*() const { return *get(); }
  // The list, made on first use.
  TVersitAttributeList* get() const {
    if (!list_) list_ = core::MakeRef<TVersitAttributeList>();
    return list_.get();
  }
  int32_t Count() const { return list_ ? list_->Count() : 0; }
  // As the list's GetItem (an Index out of bounds raises its error).
  TVersitAttribute* GetItem(int32_t Index) const {
    return list_ ? list_->GetItem(Index) : get()->GetItem(Index);
  }
  // The list when it was made, else nullptr.
  TVersitAttributeList* IfMade() const { return list_.get(); }

 private:
  mutable core::Ref<TVersitAttributeList> list_;
};

// One property line: name (with its group prefix), parameters, and the value
// as text or, for decoded binary content and large attachments, as a stream.
class TVersitItem : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TVersitItem)

  // Made through the owning parser's CreateItem.
  explicit TVersitItem(TVersitParser* AOwner);

  // The value as it is written after the head line: for veBase64 and
  // vePlain the value itself; otherwise escaped for the owner's format and,
  // past 160 bytes, folded into lines joined by CR LF and one blank (never
  // inside a UTF-8 sequence or a quoted-printable escape, no line ending in
  // CR).
  virtual std::string GetWriteValue();
  // The stream's whole content when a stream is set, else Value.
  virtual std::string GetValue();
  // Frees the stream, then sets Value.
  virtual void SetValue(std::string_view Text);

  // Takes over AStream (may be null), freeing the old one.
  void SetStream(std::unique_ptr<core::TStream> AStream);
  void FreeStream() { Stream.reset(); }
  // The stream, which the caller takes over; the item forgets it.
  std::unique_ptr<core::TStream> DetachStream() { return std::move(Stream); }

  // The parser that made the item (not owned).
  TVersitParser* Owner;
  // Owned, with its parameters; reads that must not make the list use
  // Params.Count() and Params.GetItem().
  TVersitItemParams Params;
  // The value as a stream; when set it takes the place of Value.
  std::unique_ptr<core::TStream> Stream;
  TVersitEncoding Encoding = veNone;
  std::string Name;
  std::string Value;
  // For items the owner keeps as read (TVersitParser::KeepsRawText): the
  // value text after the parameters, unfolded, with its escapes and
  // quoted-printable still in it, and the CHARSET it was read with.
  std::string RawValue;
  std::string RawCharset;
  // The value is the raw text of a nested block, from its BEGIN line through
  // its END line with their line ends: written back as it stands.
  bool IsBlock = false;

 protected:
  ~TVersitItem() override;
  // The owner's format (vf8bit without an owner).
  TVersitFormat OwnerFormat() const;
};

// An item whose value is a ';'-separated list (N, ADR, ORG): the decoded
// parts in order.
class TVersitMultiItem : public TVersitItem {
 public:
  QUILL_CLASS_NAME(TVersitMultiItem)

  explicit TVersitMultiItem(TVersitParser* AOwner) : TVersitItem(AOwner) {}

  // GetValue, never folded.
  std::string GetWriteValue() override;
  // Every part escaped for the owner's format, joined by ';'.
  std::string GetValue() override;

  // The part at Index; "" past the end (or below 0).
  std::string GetPart(int32_t Index) const;
  // Sets the part at Index, appending empty parts until it exists; nothing
  // for an Index below 0.
  void SetPart(int32_t Index, std::string_view Text);

  core::TAnsiStringList Parts;

 protected:
  ~TVersitMultiItem() override = default;
};

// The items of a block, in order; the content frees them.
class TVersitItemList : public core::TGenericList<TVersitItem> {
 public:
  QUILL_CLASS_NAME(TVersitItemList)

 protected:
  ~TVersitItemList() override = default;
};

// The block a parser holds: its type, header values, format and items.
class TVersitContent : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TVersitContent)

  TVersitContent();

  // The lowest VERSION written in the 8-bit format; empty: no check.
  std::string MinVersion;
  // vf8bit unless a VERSION below MinVersion was read or set.
  TVersitFormat Format = vf8bit;
  // Owned, with the items.
  core::Ref<TVersitItemList> Items;
  std::string Method;
  std::string ObjectType;
  std::string ProdID;
  std::string Version;

 protected:
  ~TVersitContent() override;
};

// An attachment: PHOTO, LOGO, ATTACH and note attachments.
class TvAttachment : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvAttachment)

  // Frees the stream.
  virtual void FreeStream() { Stream.reset(); }
  // The stream's whole content, else Data.
  virtual std::string GetValue();
  // Frees the stream, sets Data.
  virtual void SetValue(std::string_view Text);
  // Takes over AStream, freeing the old one.
  void SetStream(std::unique_ptr<core::TStream> AStream);
  // The stream; without one, Data moves into a new memory stream (at its
  // start) and Data becomes empty.
  core::TStream* GetStream();
  // A stream is set or Data is not empty.
  bool HasData() const { return Stream != nullptr || !Data.empty(); }
  // Frees the stream and empties FileName; Data, MimeType, Size and
  // ValueType stay.
  void Clear();

  std::string FileName;
  int64_t Size = 0;
  std::string MimeType;
  std::string Data;
  std::unique_ptr<core::TStream> Stream;
  TVersitValue ValueType = vtURL;

 protected:
  ~TvAttachment() override = default;
};

// The value classes of contacts.
class TvCardName : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardName)
  std::string AdditionalNames, FamilyName, GivenName, Prefix, Suffix;

 protected:
  ~TvCardName() override = default;
};

// The test and set operations of a set field (bit n = value n).
template <class TSet, class TEnum>
struct TVersitTypeSet {
  static bool Has(TSet Set, TEnum Value) { return (Set >> unsigned(Value)) & 1u; }
  static void Set(TSet& Set, TEnum Value, bool On) {
    const TSet bit = TSet(TSet(1) << unsigned(Value));
    Set = On ? TSet(Set | bit) : TSet(Set & ~bit);
  }
};

class TvCardPhone : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardPhone)
  bool HasType(TVersitPhone Value) const { return TypeSet::Has(Types, Value); }
  void SetType(TVersitPhone Value, bool On) { TypeSet::Set(Types, Value, On); }
  std::string Number;
  TVersitPhoneSet Types = 0;

 protected:
  ~TvCardPhone() override = default;

 private:
  using TypeSet = TVersitTypeSet<TVersitPhoneSet, TVersitPhone>;
};

class TvCardAddress : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardAddress)
  bool HasType(TVersitAddress Value) const { return TypeSet::Has(Types, Value); }
  void SetType(TVersitAddress Value, bool On) { TypeSet::Set(Types, Value, On); }
  std::string Country, ExtendedAddress, Label, Locality, PostalCode, POBox, Region, Street;
  TVersitAddressSet Types = 0;

 protected:
  ~TvCardAddress() override = default;

 private:
  using TypeSet = TVersitTypeSet<TVersitAddressSet, TVersitAddress>;
};

class TvCardURL : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardURL)
  bool HasType(TVersitURL Value) const { return TypeSet::Has(Types, Value); }
  void SetType(TVersitURL Value, bool On) { TypeSet::Set(Types, Value, On); }
  TVersitURLSet Types = 0;
  std::string Address;

 protected:
  ~TvCardURL() override = default;

 private:
  using TypeSet = TVersitTypeSet<TVersitURLSet, TVersitURL>;
};

class TvCardEmail : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardEmail)
  bool HasType(TVersitEmail Value) const { return TypeSet::Has(Types, Value); }
  void SetType(TVersitEmail Value, bool On) { TypeSet::Set(Types, Value, On); }
  std::string Address;
  // The CN parameter.
  std::string Name;
  // The main mail attribute of an LDAP entry.
  bool Primary = false;
  TVersitEmailSet Types = 0;

 protected:
  ~TvCardEmail() override = default;

 private:
  using TypeSet = TVersitTypeSet<TVersitEmailSet, TVersitEmail>;
};

class TvCardIM : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardIM)
  bool HasType(TVersitIM Value) const { return TypeSet::Has(Types, Value); }
  void SetType(TVersitIM Value, bool On) { TypeSet::Set(Types, Value, On); }
  std::string Address;
  TVersitIMSet Types = 0;

 protected:
  ~TvCardIM() override = default;

 private:
  using TypeSet = TVersitTypeSet<TVersitIMSet, TVersitIM>;
};

class TvCardOrg : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvCardOrg)
  TvCardOrg();
  // Clears the logo as TvAttachment::Clear does and empties the five texts.
  void Clear();
  // Owned.
  core::Ref<TvAttachment> Logo;
  std::string Name, SubUnit, Unit, Role, Title;

 protected:
  ~TvCardOrg() override = default;
};

// The value classes of calendars.
class TvAttendee : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvAttendee)
  // Copies all seven fields.
  void Assign(const TvAttendee& Source);
  TVersitAgent Agent = vaServer;
  std::string Name;
  TVersitRole Role = vrNone;
  bool RSVP = false;
  TVersitStatus Status = vsNone;
  // The address without "mailto:".
  std::string Email;
  std::string SentBy;

 protected:
  ~TvAttendee() override = default;
};

class TvAlarm : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvAlarm)
  TAlarmAction Action = aaAudio;
  core::TDateTime LastAck = 0;
  std::string Description;
  // An offset in days when its absolute value is at most 3650, else an
  // absolute date-time.
  core::TDateTime Trigger = 0;
  // The ATTACH value or the e-mail address.
  std::string Target;

 protected:
  ~TvAlarm() override = default;
};

class TvException : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvException)
  core::TDateTime Date = 0;

 protected:
  ~TvException() override = default;
};

class TvFreeBusy : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvFreeBusy)
  core::TDateTime EndTime = 0;
  std::string ServerUID, Summary;
  core::TDateTime StartTime = 0;
  TVersitFBType FBType = vfbBUSY;
  std::string UID;

 protected:
  ~TvFreeBusy() override = default;
};

// One RRULE or vCalendar 1.0 rule.
class TvRecurrence : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvRecurrence)
  // Every field 0.
  void Reset();
  void Assign(const TvRecurrence& Source);
  // The fields joined with ';' as decimal texts (Until as a float).
  std::string KeyText() const;

  int32_t DayOfWeekMask = 0;
  // For rtDaily this holds the interval in days.
  int32_t DayOfMonth = 0;
  int32_t MonthOfYear = 0;
  int32_t MonthInterval = 0;
  int32_t Occurrences = 0;
  TRecurrenceType RecurrenceType = rtNone;
  core::TDateTime Until = 0;
  // Weekday position 1 to 4, 5 = last.
  int32_t Instance = 0;
  int32_t WeekInterval = 0;
  int32_t YearInterval = 0;

 protected:
  ~TvRecurrence() override = default;
};

// One STANDARD or DAYLIGHT part of a time zone.
class TvTimeZoneData : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvTimeZoneData)
  TvTimeZoneData();
  // All fields, the rule field by field.
  void Assign(const TvTimeZoneData& Source);
  // Takes over Rule (its reference), dropping the old rule.
  void SetRecurrence(core::Ref<TvRecurrence> Rule) { Recurrence = std::move(Rule); }
  std::string KeyText() const;

  bool Defined = false;
  core::TDateTime Start = 0;
  core::Ref<TvRecurrence> Recurrence;
  std::string TZName;
  // UTC offsets as day fractions.
  double OffsetFrom = 0;
  double OffsetTo = 0;

 protected:
  ~TvTimeZoneData() override = default;
};

// One VTIMEZONE.
class TvTimeZone : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TvTimeZone)
  TvTimeZone();
  // The texts and both parts.
  void Assign(const TvTimeZone& Source);
  void SetDaylight(core::Ref<TvTimeZoneData> Part) { Daylight = std::move(Part); }
  void SetStandard(core::Ref<TvTimeZoneData> Part) { Standard = std::move(Part); }
  // The zone's UTC offset at Date in days (versit/VersitTimeZones.h).
  double GetOffset(core::TDateTime Date, bool UTCOffset, bool DateIsUTC = false) const;

  core::Ref<TvTimeZoneData> Daylight;
  core::Ref<TvTimeZoneData> Standard;
  std::string TZID;
  std::string TZURL;

 protected:
  ~TvTimeZone() override = default;
};

// Text cut into pieces of at most 160 bytes joined by CR LF and one blank,
// never inside a UTF-8 sequence or a quoted-printable escape and never
// right after a CR; Text itself when it is not longer. A Text of several
// CR LF separated lines (a nested block) has each line folded on its own.
std::string FoldVersitValue(std::string_view Text);
// FoldVersitValue(Text) appended to Out.
void AppendFoldedValue(std::string& Out, std::string_view Text);

// The typed lists. The auto-clean ones free their items with themselves.
#define QUILL_VERSIT_LIST(ListName, Base, Item) \
  class ListName : public core::Base<Item> {    \
   public:                                      \
    QUILL_CLASS_NAME(ListName)                  \
                                                \
   protected:                                   \
    ~ListName() override = default;             \
  }

QUILL_VERSIT_LIST(TvCardPhoneList, TAutoCleanGenericList, TvCardPhone);
QUILL_VERSIT_LIST(TvCardAddressList, TAutoCleanGenericList, TvCardAddress);
QUILL_VERSIT_LIST(TvCardEmailList, TAutoCleanGenericList, TvCardEmail);
QUILL_VERSIT_LIST(TvCardIMList, TAutoCleanGenericList, TvCardIM);
QUILL_VERSIT_LIST(TvExceptionList, TAutoCleanGenericList, TvException);
QUILL_VERSIT_LIST(TvAttachments, TGenericList, TvAttachment);
QUILL_VERSIT_LIST(TvAttendeeList, TAutoCleanGenericList, TvAttendee);
QUILL_VERSIT_LIST(TvAlarmList, TAutoCleanGenericList, TvAlarm);
QUILL_VERSIT_LIST(TvFreeBusyList, TAutoCleanGenericList, TvFreeBusy);
QUILL_VERSIT_LIST(TvTimeZoneList, TAutoCleanGenericList, TvTimeZone);
QUILL_VERSIT_LIST(TvTimeZoneDataList, TAutoCleanGenericList, TvTimeZoneData);

#undef QUILL_VERSIT_LIST

// The URLs of a contact, with the text forms the XML item conversions use.
class TvCardURLList : public core::TAutoCleanGenericList<TvCardURL> {
 public:
  QUILL_CLASS_NAME(TvCardURLList)
  // Every address followed by Separator, the whole trimmed of bytes up to 32
  // at both ends.
  std::string GetText(std::string_view Separator) const;
  // Empties the list (freeing its entries) and adds one URL per
  // Separator-delimited piece of Text: the trimmed piece, no types.
  void SetText(std::string_view Text, std::string_view Separator);

 protected:
  ~TvCardURLList() override = default;
};

}  // namespace versit
