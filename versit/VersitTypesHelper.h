// TVersitTypesHelper: the versit value routines as class methods, for callers
// that reach the library through a class. Stateless; every method forwards.
// vCard and vCalendar.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "versit/VersitDates.h"
#include "versit/VersitEnums.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"
#include "versit/VersitTimeZones.h"
#include "versit/VersitValues.h"

namespace versit {

// Each method has the name of the routine it calls, so the qualified call is needed: inside the
// class the plain name finds the method itself, which would either call itself without end or not
// fit the arguments. Arguments go through unchanged except in ParseDateValue and FormatRRule,
// which fix one of them. Change behaviour in the routine and not here, or callers through the
// class and direct callers get different results.
class TVersitTypesHelper : public core::TObject {
 public:
  QUILL_CLASS_NAME(TVersitTypesHelper)

  // Value escaping.
  static std::string UnescapeValue(std::string_view Text) { return versit::UnescapeValue(Text); }
  static std::string EscapeValue(std::string_view Text, TVersitFormat Format) {
    return versit::EscapeValue(Text, Format);
  }
  static std::string QuoteParameterValue(std::string_view Value) {
    return versit::QuoteParameterValue(Value);
  }

  // Dates; this ParseDateValue reports no time format.
  static core::TDateTime ParseDateValue(std::string_view Text, TVersitDateType Kind,
                                        std::string_view TZID = {}) {
    // The nullptr stands where versit::ParseDateValue takes the place to report the time format; a
    // caller that needs it has to call that routine directly.
    return versit::ParseDateValue(Text, Kind, nullptr, TZID);
  }
  // Used in two ways, both seen in AlarmToText: with a Parser and a Name the value becomes an
  // item, handed back through Item so that parameters can be added; with a null Parser and an
  // empty Name just the returned text is wanted.
  static std::string FormatDateValue(TVersitDateType Kind, TvtHelperTimeFormat TimeFormat,
                                     std::string_view Name, TVersitParser* Parser,
                                     core::TDateTime Value, TVersitItem** Item = nullptr,
                                     std::string_view DateTimeFormat = {}) {
    return versit::FormatDateValue(Kind, TimeFormat, Name, Parser, Value, Item, DateTimeFormat);
  }

  // Value helpers.
  static std::string ParameterText(const TVersitAttribute& Parameter) {
    return versit::ParameterText(Parameter);
  }
  // Found is needed because the returned number alone does not tell a match from a miss;
  // ItemToAttendee reads it to turn an unknown SCHEDULE-AGENT into vaNone.
  static int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                             std::string_view Text, bool& Found) {
    return versit::LookupValue(Table, HighIndex, Text, Found);
  }
  static int32_t DayNameToMask(std::string_view Text, bool Legacy) {
    return versit::DayNameToMask(Text, Legacy);
  }
  static std::string MaskToDays(int32_t Mask, int32_t Instance) {
    return versit::MaskToDays(Mask, Instance);
  }
  static int32_t FirstDay(int32_t Mask) { return versit::FirstDay(Mask); }
  static std::string StripMailto(std::string_view Text) { return versit::StripMailto(Text); }
  // Forwards to a static method of the parser class, not to a free routine, so no parser object is
  // needed.
  static std::string ItemKey(const TVersitItem* Item) { return TVersitParser::ItemKey(Item); }

  // Recurrence rules; this FormatRRule always writes UNTIL as a date-time.
  static core::Ref<TvRecurrence> ParseRRule(std::string_view Text, bool Legacy) {
    return versit::ParseRRule(Text, Legacy);
  }
  static std::string FormatRRule(const TvRecurrence& Rule, bool Legacy) {
    return versit::FormatRRule(Rule, Legacy, false);
  }

  // Property values.
  static TVersitItem* AttendeeToItem(TVersitParser& Parser, const TvAttendee& Attendee) {
    return versit::AttendeeToItem(Parser, Attendee);
  }
  static core::Ref<TvAttendee> ItemToAttendee(const TVersitItem& Item) {
    return versit::ItemToAttendee(Item);
  }
  // Attachment is not const because taking its content as a stream can move its text into that
  // stream.
  static TVersitItem* AttachmentToItem(TVersitParser& Parser, TvAttachment& Attachment) {
    return versit::AttachmentToItem(Parser, Attachment);
  }
  // Item is changed too: a value stream moves to the attachment, so converting the same item a
  // second time no longer finds it.
  static void ItemToAttachment(TVersitItem& Item, TvAttachment& Attachment) {
    versit::ItemToAttachment(Item, Attachment);
  }
  // Which arguments count depends on Format: vf7bit reads Reference and ignores IsTask, vf8bit
  // reads IsTask and ignores Reference.
  static std::string AlarmToText(const TvAlarm& Alarm, TVersitFormat Format, bool IsTask,
                                 core::TDateTime Reference) {
    return versit::AlarmToText(Alarm, Format, IsTask, Reference);
  }
  // For vf7bit the routine reads ItemName and Start and ignores IsTask and End; for vf8bit it
  // reads IsTask, Start and End and ignores ItemName.
  static core::Ref<TvAlarm> TextToAlarm(std::string_view Text, TVersitFormat Format,
                                        std::string_view ItemName, bool IsTask,
                                        core::TDateTime Start, core::TDateTime End) {
    return versit::TextToAlarm(Text, Format, ItemName, IsTask, Start, End);
  }
  static std::string FreeBusyToText(const TvFreeBusy& FreeBusy) {
    return versit::FreeBusyToText(FreeBusy);
  }
  static core::Ref<TvFreeBusy> TextToFreeBusy(std::string_view Text) {
    return versit::TextToFreeBusy(Text);
  }
  // The returned item already sits in the parser's item list, so the caller may change it but must
  // not release it.
  static TVersitMultiItem* NameToItem(const TvCardName& Name, TVersitParser& Parser) {
    return versit::NameToItem(Name, Parser);
  }
  static core::Ref<TvCardName> ItemToName(const TVersitItem* Item) {
    return versit::ItemToName(Item);
  }
  // Appends without looking for a parameter of the same Name; after a duplicate, a lookup by name
  // still finds the earlier one.
  static TVersitAttribute* AddAttribute(TVersitAttributeList& List, std::string_view Name,
                                        std::string_view Value, std::string_view ItemName,
                                        std::string_view ValueKey, uint8_t Kind) {
    return versit::AddAttribute(List, Name, Value, ItemName, ValueKey, Kind);
  }
  static TVersitItem* CategoriesToItem(std::string_view Categories, TVersitParser& Parser) {
    return versit::CategoriesToItem(Categories, Parser);
  }
  // Returns the list's own entry, not a copy. With Types 0 and Exact false, the first entry that
  // has none of Excluded matches.
  static TvCardPhone* FindPhone(const TvCardPhoneList& Phones, TVersitPhoneSet Types, bool Exact,
                                TVersitPhoneSet Excluded) {
    return versit::FindPhone(Phones, Types, Exact, Excluded);
  }
  static TvCardAddress* FindAddress(const TvCardAddressList& Addresses, TVersitAddressSet Types,
                                    bool Exact, TVersitAddressSet Excluded) {
    return versit::FindAddress(Addresses, Types, Exact, Excluded);
  }

  // Time zones; GetOffset takes Date as a local date.
  static double GetOffset(const TvTimeZone& TimeZone, core::TDateTime Date, bool UTCOffset) {
    // The calculation belongs to the zone object, so this calls its member and not a free routine.
    return TimeZone.GetOffset(Date, UTCOffset);
  }
  // Returns a copy, which stays good after the item changes or goes away, unlike the result of
  // versit::GetParameterView.
  static std::string GetParameter(const TVersitItem* Item, std::string_view Name) {
    return versit::GetParameter(Item, Name);
  }
  static std::string TimeZoneToText(const TvTimeZone& TimeZone, TVersitFormat Format) {
    return versit::TimeZoneToText(TimeZone, Format);
  }
  static bool ReadTimeZone(std::string_view Text, TvTimeZone& TimeZone, TVersitFormat Format) {
    return versit::ReadTimeZone(Text, TimeZone, Format);
  }

  // Date helpers.
  static bool IsDuration(core::TDateTime Value) { return versit::IsDuration(Value); }
  static core::TDateTime SetDateFloating(bool Floating, core::TDateTime Value) {
    return versit::SetDateFloating(Floating, Value);
  }
  static bool IsValidMinutes(int32_t Minutes) { return versit::IsValidMinutes(Minutes); }
  static core::TDateTime MinutesToTime(int32_t Minutes) { return versit::MinutesToTime(Minutes); }
  static bool IsDateSet(core::TDateTime Value) { return versit::IsDateSet(Value); }
  static bool IsFloatingDate(core::TDateTime Value) { return versit::IsFloatingDate(Value); }
};

}  // namespace versit
