// Versit text in other forms by a short format string: the generic XML form of
// any versit object and back, the XML item form in its two dialects, and
// the attachments that the generic XML form leaves out, by attachment id.
// vCard and vCalendar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "streams/XMLObject.h"
#include "versit/VersitItems.h"
#include "versit/VersitTimeZones.h"

namespace versit {

// Text converted by FormatText, NAME ["=" N] [";" PARAMETERS]: "xml" the
// generic XML form (parameter "filter": comma-separated property names, an
// exact ASCII case-insensitive list; a filtered ATTACH stays as an empty
// element carrying its attachment id), "eas" / "sif" the XML item form with
// Options N, an empty NAME a generic XML form back into versit text; ""
// for any other NAME. TimeZone (may be null) gives the X-LOCALTIME
// attributes of events. Parse errors of the versit and XML readers pass on.
std::string ConvertFormat(std::string_view Text, std::string_view FormatText,
                          const TvTimeZone* TimeZone = nullptr);

// The Base64 (no line breaks) of the ATTACH property whose attachment id is
// Id, searched below Prefix (normally ""); "" when none matches.
std::string FindAttachmentData(std::string_view Text, std::string_view Id,
                               std::string_view Prefix = {});

// "_" followed by the decimal Index: one step of an attachment id.
std::string AttachmentIdSuffix(int32_t Index);

// The options of the generic XML form.
struct TGenericXMLOptions {
  // Property names left out (upper-cased), compared exactly.
  std::vector<std::string> Filter;
  const TvTimeZone* TimeZone = nullptr;
};

// Appends the generic XML element of the versit object Text (nothing for an
// empty Text) to Parent; Prefix is the attachment id of the object. Nesting
// deeper than the codec reads is written as a plain element with its text.
void VersitToXMLNode(streams::TXMLObject& Parent, std::string_view Text, std::string_view Prefix,
                     const TGenericXMLOptions& Options, int32_t Level = 0);

// The time attributes of the calendar Text on the "VCALENDAR" element below
// Node: "X-UNIXTIME" on DTSTART, DTEND, DUE and COMPLETED of the first
// calendar object (the UTC instant; floating times get none), and for an
// event with a TimeZone "X-LOCALTIME", that instant in the zone's time.
void AddCalendarTimeAttributes(streams::TXMLObject& Node, std::string_view Text,
                               const TvTimeZone* TimeZone);

// The versit text of a generic XML element: at Level 0 Node is the
// document (its first child the object), deeper Node is the object itself.
// Elements nested deeper than the codec reads are left out.
std::string XMLToVersitText(const streams::TXMLObject& Node, int32_t Level = 0);

}  // namespace versit
