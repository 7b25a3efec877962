// Notes in the XML item form (EAS or SIF dialect, in EAS also shaped as an
// all-day event or a task) and in the document form (an element "File"
// with a note's metadata and its first attachment), both ways, and the kind
// of an XML item text. Part of the conversion unit; vCard and vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "versit/VersitNote.h"
#include "versit/VersitXmlItems.h"

namespace versit {

// The option bits the note conversions honour.
enum : uint32_t {
  // The body in an "AirSyncBase:Body" element; the event shape keeps the
  // whole UID.
  xoBodyElement = 0x0008,
  // EAS without shaping: no element prefix; categories applied even when
  // empty; an existing note keeps its summary; "UserIsCreator" written.
  xoPlainItem = 0x0040,
  // Document form: the body is the caller's reference (enc "webdav").
  xoBodyReference = 0x0080,
  // EAS: the note shaped as an all-day event ("Cal:" elements).
  xoNoteAsEvent = 0x0100,
  // EAS: the note shaped as a task ("Tasks:" elements).
  xoNoteAsTask = 0x0200,
  // With xoNoteAsEvent: the event a year (365 days) after today.
  xoEventNextYear = 0x0400,
  // With xoBodyElement: the body sent as HTML (body type 2).
  xoHTMLBody = 0x2000,
};

// Note as one XML item (item element "ApplicationData" for EAS, "note" for
// SIF). Data (may be null) gives "UserIsCreator" with EAS and xoPlainItem.
// Raises core::EConvertError for a date that cannot be written.
std::string VNoteToXML(TvNote& Note, bool EAS, uint32_t Options,
                       const TReminderCallbackData* Data = nullptr);
// The note of an XML item as vNote text; "" for a text without an element.
// With a Note, that note is updated (and its text returned); otherwise a
// new note is made and released.
std::string XMLToVNote(std::string_view Text, bool EAS, uint32_t Options, TvNote* Note = nullptr);
// SIF: the name of the first element; EAS: the prefix (with its colon) of
// the item's first child that is not "AirSyncBase:", else that child's
// "xmlns" attribute ("AirSyncBase:" when every child has it). "" for a text
// that does not begin with '<' or has no element.
std::string GetXMLItemKind(std::string_view Text, bool EAS);
// A new note from a document element, always with one attachment (size 0
// without "body"); an empty note for a text without an element.
core::Ref<TvNote> DocumentXMLToVNote(std::string_view Text);
// Note as a document element. With xoBodyReference the body is Data's
// reference (nothing without Data), else the first attachment in Base64.
std::string VNoteToDocumentXML(TvNote& Note, uint32_t Options,
                               const TReminderCallbackData* Data = nullptr);

}  // namespace versit
