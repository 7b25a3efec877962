// Contacts and distribution lists in the XML item form (EAS or SIF
// dialect), both ways, and the two reduced EAS shapes of a contact: a
// directory search result and a resolved recipient. Part of the conversion
// unit; vCard and vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitCard.h"
#include "versit/VersitXmlItems.h"
#include "versit/VersitXmlNotes.h"  // the option bits shared with the notes

namespace versit {

// The option bits only the contact conversions honour. Contacts also honour
// xoBodyElement (the note in an "AirSyncBase:Body" element), xoPlainItem
// (EAS: the extended contact set, distribution lists, attachments, gender,
// "UserIsCreator", dates without "Z", the update rules of reading) and
// xoHTMLBody (with xoBodyElement: the note as HTML).
enum : uint32_t {
  // Writing: the directory search result shape ("Properties", "Gal:").
  xoSearchResult = 0x0002,
  // Writing: the resolved recipient shape ("Recipient"); wins over
  // xoSearchResult.
  xoRecipient = 0x0020,
};

// The contact of an XML item as vCard text; "" for a text without an
// element (a given Card then stays untouched). With a Card, that card is
// updated with what the item carries and stays the caller's; otherwise a new
// card is made and released. Errors of the XML parser and of the versit
// writer reach the caller.
std::string XMLToVCard(std::string_view Text, bool EAS, uint32_t Options, TvCard* Card = nullptr);
// Card as one XML item (item element "ApplicationData" for EAS, "contact"
// for SIF), as a search result (xoSearchResult) or as a recipient
// (xoRecipient). "" for a distribution list outside EAS with xoPlainItem.
// Data (may be null) gives "UserIsCreator" with EAS and xoPlainItem. The
// card is not changed.
std::string VCardToXML(TvCard& Card, bool EAS, uint32_t Options,
                       const TReminderCallbackData* Data = nullptr);

// KEY text holding a certificate between the PEM CERTIFICATE markers: the
// trimmed text between them; "" for any other text.
std::string CertificateOfKey(std::string_view Key);
// Base64 certificate text (blanks and line breaks ignored) as PEM text:
// the markers around the Base64 in lines of 64 characters, each line ended
// by CR LF (as a vCard text value reads back); "" for a text
// without Base64 characters.
std::string CertificateToPEM(std::string_view Base64);

}  // namespace versit
