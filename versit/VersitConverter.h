// TVersitConverter: the conversions of versit objects (time-zone records,
// the XML item forms, LDIF, format strings, recurrence) as class methods, for
// callers that reach the library through a class. Stateless; every method
// forwards its arguments to one routine and passes on what it raises.
// Part of the conversion unit; vCard and vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "streams/XMLObject.h"
#include "versit/VersitCalendar.h"
#include "versit/VersitCard.h"
#include "versit/VersitItems.h"
#include "versit/VersitLdifMap.h"
#include "versit/VersitNote.h"
#include "versit/VersitObjects.h"
#include "versit/VersitXmlItems.h"

namespace versit {

// The representations the conversions move between: versit text, the SIF
// and EAS dialects of the XML item form, LDIF, the generic XML form and
// plain text. No method takes it; callers use it to name a representation.
enum VersitConvertType : uint8_t { vctVersit, vctSIF, vctEAS, vctLDIF, vctXML, vctTextPlain };

class TVersitConverter : public core::TObject {
 public:
  QUILL_CLASS_NAME(TVersitConverter)
  TVersitConverter() = delete;

  // --- time zones (new zones belong to the caller)

  // The zone's 172-byte record as Base64 without line breaks.
  static std::string VTimeZoneToBase64(const TvTimeZone& Zone, bool NoYear,
                                       bool ClearStandardMonth);
  static TIME_ZONE_INFORMATION VTimeZoneToTimeZoneInfo(const TvTimeZone& Zone, bool NoYear);
  // The machine's zone; raises what reading the machine's zone raises.
  static core::Ref<TvTimeZone> LocalVTimeZone();
  // Raises core::EConvertError for a record whose change dates cannot exist.
  static core::Ref<TvTimeZone> TimeZoneInfoToVTimeZone(const TIME_ZONE_INFORMATION& Info);
  // The zone of a Base64 record; "" gives the local zone.
  static core::Ref<TvTimeZone> Base64ToVTimeZone(std::string_view Text);
  // The same as Base64ToVTimeZone.
  static core::Ref<TvTimeZone> TimeZoneFromBase64(std::string_view Text);

  // --- contacts

  // The contact of an XML item as vCard text; a given Card is updated and
  // stays the caller's. "" for a text without an element.
  static std::string XMLToVCard(std::string_view Text, bool EAS, uint32_t Options,
                                TvCard* Card = nullptr);
  // Card as one XML item; Data (may be null) stays the caller's.
  static std::string VCardToXML(TvCard& Card, bool EAS, uint32_t Options,
                                PReminderCallbackData Data = nullptr);
  // Card in the vcard-temp XML form, with or without its "vCard" root.
  static std::string VCardToVCardTemp(TvCard& Card, bool WithWrapper);

  // --- events and tasks

  // The calendar text of an XML item. DefaultOrganizer is handed on cut to
  // at most 255 bytes, never inside a UTF-8 sequence. The objects passed in
  // stay the caller's.
  static std::string XMLToVCalendarObject(std::string_view Text, bool EAS, uint32_t Options,
                                          TvCalendar* Calendar, bool WithReminders,
                                          TvCalendarObject* Target = nullptr,
                                          TvAttendeeList* KnownAttendees = nullptr,
                                          std::string_view DefaultOrganizer = {});
  // The first object of Calendar as one XML item.
  static std::string VCalendarObjectToXML(TvCalendar& Calendar, bool EAS, uint32_t Options,
                                          TReminderCallback Callback = nullptr,
                                          PReminderCallbackData Data = nullptr);

  // --- notes and documents

  static std::string XMLToVNote(std::string_view Text, bool EAS, uint32_t Options,
                                TvNote* Note = nullptr);
  // Note as one XML item; no callback data is passed, so no "UserIsCreator".
  static std::string VNoteToXML(TvNote& Note, bool EAS, uint32_t Options);
  // A new note (the caller's) from a document element.
  static core::Ref<TvNote> DocumentXMLToVNote(std::string_view Text);
  static std::string VNoteToDocumentXML(TvNote& Note, uint32_t Options,
                                        const TReminderCallbackData* Data = nullptr);
  // The dialect's kind of an XML item ("" for a text without an element).
  static std::string GetXMLItemKind(std::string_view Text, bool EAS);

  // --- directory entries

  // The vCard of one LDIF entry through Converter (the default mapping
  // when null); Card (may be null) receives the card, which belongs to the
  // caller.
  static std::string LDIFToVCard(std::string_view Text, TLDIFTovCard* Converter = nullptr,
                                 core::Ref<TvCard>* Card = nullptr, bool KeepRawAttributes = false);
  // The vCards of every entry of Text, one after another.
  static std::string LDIFToVCards(std::string_view Text, TLDIFTovCard* Converter = nullptr);
  // Card as LDIF attribute lines (no "dn:" line).
  static std::string VCardToLDIF(TvCard& Card);

  // --- format strings and attachments

  // Text in the form FormatText names; "" for an unknown name.
  static std::string ConvertFormat(std::string_view Text, std::string_view FormatText,
                                   const TvTimeZone* TimeZone = nullptr);
  // The Base64 of the attachment whose id is Id; "" when none matches.
  static std::string FindAttachmentData(std::string_view Text, std::string_view Id,
                                        std::string_view Prefix = {});

  // --- small helpers

  // Text wrapped as a vNote.
  static std::string TextToVNote(std::string_view Text);
  // The body of the item element Node into Target.
  static void ReadItemBody(const streams::TXMLObject* Node, TXVersitParser& Target);
  static std::string DecodeSIFEntities(std::string_view Text);

  // --- recurrence

  // A recurring event's start and end moved to its first occurrence.
  static void MoveStartToFirstOccurrence(TvCalendarObject& Event);
  // True when exception dates cancel every occurrence of a recurring event.
  static bool AllOccurrencesExcluded(const TvCalendarObject& Event);
};

}  // namespace versit
