// The shared helpers of the XML item form, which carries one contact, event,
// task or note between the versit objects and synchronisation peers: the
// binary time-zone record and its Base64 form, sensitivity numbers, category
// lists, item dates, item bodies and the dialects' element texts. Part of the
// conversion unit; vCard and vCalendar.
//
// Two dialects: EAS (element names with namespace prefixes such as "Cal:",
// categories one child per category) and SIF (plain names, categories one
// comma-separated text). Every routine is stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "streams/XMLObject.h"
#include "system/LinuxTimeZones.h"
#include "versit/VersitEnums.h"
#include "versit/VersitItems.h"
#include "versit/VersitObjects.h"

namespace versit {

using sys::TIME_ZONE_INFORMATION;

// The record's size on the wire: 172 bytes, little-endian, no padding.
inline constexpr size_t TimeZoneInfoSize = 172;

// The optional last argument of the conversions that write XML, owned by the
// caller.
struct TReminderCallbackData {
  // The caller's own values for its callback; the conversions never read
  // them.
  std::string CallerKey;
  std::string CallerText;
  // Write reminders even without the option bit that asks for them.
  bool WithReminders = false;
  // The mailbox owner's address, used as organizer.
  std::string OwnerAddress;
  int32_t NorvaneFlags = 0;
  bool Undisclosed = false;
  // A document's body reference (written with enc "webdav").
  std::string BodyReference;
  bool UserIsCreator = false;
};
using PReminderCallbackData = TReminderCallbackData*;
// A caller-supplied function that answers a date-time for Data (0: none).
using TReminderCallback = core::TDateTime (*)(PReminderCallbackData Data);

// --- time-zone records

// The record as its 172 bytes, field by field, little-endian.
std::string TimeZoneInfoToBytes(const TIME_ZONE_INFORMATION& Info);
// A zero-filled record that receives the first min(172, size) bytes of
// Bytes, field by field.
TIME_ZONE_INFORMATION TimeZoneInfoFromBytes(std::string_view Bytes);

// A new zone from a record. Its TZID is the standard name as UTF-8, "TZID"
// when that is empty, so zones of different records stay apart. A yearly
// change (year 0) with a month above 12, a weekday above 6 or a day of 0 or
// above 31, or an absolute date or a time that does not exist, raises
// core::EConvertError (the date and time encoding errors).
core::Ref<TvTimeZone> TimeZoneInfoToVTimeZone(const TIME_ZONE_INFORMATION& Info);
// The machine's zone: sys::GetTimeZoneInformation's record, converted.
// Raises what GetTimeZoneInformation raises.
core::Ref<TvTimeZone> LocalVTimeZone();
// The zone of a Base64 record (at most 172 bytes of it are used, a shorter
// one is zero-filled); an empty Text gives LocalVTimeZone. Raises as
// TimeZoneInfoToVTimeZone.
core::Ref<TvTimeZone> Base64ToVTimeZone(std::string_view Text);
// The record of Zone. NoYear leaves the years 0; ClearStandardMonth clears
// the standard month of a zone without daylight time. A daylight rule
// without a month takes the month six after the standard one; a day of
// month of -1 (the last) is written as 31. Never raises.
TIME_ZONE_INFORMATION VTimeZoneToTimeZoneInfo(const TvTimeZone& Zone, bool NoYear,
                                              bool ClearStandardMonth = false);
// The record's 172 bytes as Base64 without line breaks.
std::string VTimeZoneToBase64(const TvTimeZone& Zone, bool NoYear, bool ClearStandardMonth);

// A local date-time of Zone at UTC, and back; nothing changes for 0.
core::TDateTime ZoneTimeToUTC(const TvTimeZone& Zone, core::TDateTime Local);
core::TDateTime UTCToZoneTime(const TvTimeZone& Zone, core::TDateTime UTC);

// --- sensitivity and categories

// 2: vcPrivate, 3: vcConfidential, every other number vcPublic.
TVersitClass SensitivityToVersitClass(int32_t Sensitivity);
// vcPrivate: 2, vcConfidential: 3, vcPublic: 0.
int32_t VersitClassToSensitivity(TVersitClass Class);

// EAS: the decoded values of the children of Node's first child Name,
// joined by ","; SIF: the decoded value of the child Name. "" when Node is
// null or the child is missing.
std::string ReadItemCategories(const streams::TXMLObject* Node, std::string_view Name, bool EAS);
// Appends the element Name to Parent: EAS with one child "Category" per
// non-empty trimmed item of the comma-separated Text, SIF with Text as its
// value.
void WriteItemCategories(streams::TXMLObject& Parent, std::string_view Name, std::string_view Text,
                         bool EAS);

// --- dates

// The date (DateTime false) or the date-time's magnitude (true) of an item
// date text; hyphens and colons, fractions of seconds and a trailing "Z" do
// not matter. 0 for a text that is no date.
core::TDateTime ParseItemDate(std::string_view Text, bool DateTime);
// XML: "" for 0, else the local Value as UTC in the form
// "yyyy-mm-ddThh:nn:ss.000Z"; otherwise the date form "yyyymmdd".
std::string FormatItemDate(core::TDateTime Value, bool XML);
// The text of a date element. EAS: the UTC form of the value's magnitude (a
// zoned value, htfTZ with a TimeZone, is first taken to UTC); with Extended
// the "yyyy-mm-ddThh:nn:ss.000Z" form, a value taken as local time and
// written as UTC when FromLocal. Otherwise the versit date-time form of
// TimeFormat ("" for 0).
std::string WriteItemDate(bool EAS, TvtHelperTimeFormat TimeFormat, const TvTimeZone* TimeZone,
                          bool Extended, bool FromLocal, core::TDateTime Value);
// The value of a date element; TimeFormat (when given) gets htfUTC for a
// trailing "Z", htfFloating without it, htfTZ with a TimeZone. With a
// TimeZone a UTC text ("Z") is converted into the zone's local time. EAS
// with AllDay: the date-time's magnitude, moved from local to UTC by the
// machine's bias unless KeepValue. 0 for a text that is no date.
core::TDateTime ReadItemDate(std::string_view Text, bool EAS, TvtHelperTimeFormat* TimeFormat,
                             const TvTimeZone* TimeZone, bool AllDay, bool KeepValue);

// --- bodies and texts

// Fills Target's Description and HTMLDescription from Node's "Type" and
// "Data" (or "Body" and "CompressedRTF"): type 2 is HTML, type 3 and
// "CompressedRTF" rich text, given as RTF, as Base64 of RTF or as Base64 of
// a compressed-RTF value; rich text that is none of these gives "". A null
// Node empties both.
void ReadItemBody(const streams::TXMLObject* Node, TXVersitParser& Target);
// Appends an "AirSyncBase:Body" element to Item. When HTML is set or
// Source has a plain body, Item also gets "AirSyncBase:NativeBodyType" "2"
// and the body element "Type" and "Data": with HTML type 2 and the HTML
// body (else the plain body as HTML, else "<HTML></HTML>"), otherwise type 1
// and the plain body.
void WriteItemBody(streams::TXMLObject& Item, const TXVersitParser& Source, bool HTML, bool EAS);
// Text as the body of a new vNote, the note's text.
std::string TextToVNote(std::string_view Text);
// Text with "&apos;", "&quot;", "&#13;" and "&#10;" replaced by the
// characters they stand for, in that order; nothing else changes.
std::string DecodeSIFEntities(std::string_view Text);

// --- elements of the two dialects

// Text escaped as the element text of a dialect: EAS fully (XMLEncode),
// SIF with quotes, CR and LF left as they are. Attribute values are always
// escaped fully, so no peer text can leave its attribute.
std::string ItemText(std::string_view Text, bool EAS);
// Appends the element Name with Value as its text in that dialect (an empty
// element for an empty Value); returns it.
streams::TXMLObject* AddItemElement(streams::TXMLObject& Parent, std::string_view Name,
                                    std::string_view Value, bool EAS);
// The decoded value of Node's child Name (whole name, or the part after the
// colon of a prefixed one); "" when Node is null or it is missing.
std::string ItemValue(const streams::TXMLObject* Node, std::string_view Name);
// The first Length bytes of Text, shortened so that no UTF-8 sequence is
// cut (the continuation bytes at the cut go with their sequence).
std::string CutUTF8(std::string_view Text, size_t Length);
// The document's text: indented, CR LF line breaks, no declaration.
std::string SaveItemDocument(const streams::TXMLObject& Document);
// The item element of a parsed document: its first element (neither text
// nor a declaration); null when it has none.
streams::TXMLObject* ItemElement(const streams::TXMLObject& Document);

}  // namespace versit
