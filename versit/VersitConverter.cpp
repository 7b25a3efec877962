// TVersitConverter: each method hands its arguments to one routine.
#include "versit/VersitConverter.h"

#include "versit/VersitCompare.h"
#include "versit/VersitConvertFormat.h"
#include "versit/VersitLdif.h"
#include "versit/VersitRecurrenceObjects.h"
#include "versit/VersitXmlContacts.h"
#include "versit/VersitXmlEvents.h"
#include "versit/VersitXmlNotes.h"

namespace versit {

// Each method here names its routine with versit:: because the member of the same name hides the
// namespace function; a plain call would find the member again and recurse without end. The
// 172-byte record makes 57 groups of three bytes and one byte over, so the Base64 text is 58 * 4 =
// 232 characters ending in "==".
std::string TVersitConverter::VTimeZoneToBase64(const TvTimeZone& Zone, bool NoYear,
                                                bool ClearStandardMonth) {
  return versit::VTimeZoneToBase64(Zone, NoYear, ClearStandardMonth);
}

TIME_ZONE_INFORMATION TVersitConverter::VTimeZoneToTimeZoneInfo(const TvTimeZone& Zone,
                                                                bool NoYear) {
  return versit::VTimeZoneToTimeZoneInfo(Zone, NoYear);
}

core::Ref<TvTimeZone> TVersitConverter::LocalVTimeZone() {
  return versit::LocalVTimeZone();
}

core::Ref<TvTimeZone> TVersitConverter::TimeZoneInfoToVTimeZone(const TIME_ZONE_INFORMATION& Info) {
  return versit::TimeZoneInfoToVTimeZone(Info);
}

// An empty record and a record of the local zone lead to the same kind of result, so a caller that
// must tell them apart has to test Text first.
core::Ref<TvTimeZone> TVersitConverter::Base64ToVTimeZone(std::string_view Text) {
  return versit::Base64ToVTimeZone(Text);
}

core::Ref<TvTimeZone> TVersitConverter::TimeZoneFromBase64(std::string_view Text) {
  // A second name for the same routine, so a change to Base64ToVTimeZone reaches the callers of
  // both.
  return versit::Base64ToVTimeZone(Text);
}

std::string TVersitConverter::XMLToVCard(std::string_view Text, bool EAS, uint32_t Options,
                                         TvCard* Card) {
  return versit::XMLToVCard(Text, EAS, Options, Card);
}

std::string TVersitConverter::VCardToXML(TvCard& Card, bool EAS, uint32_t Options,
                                         PReminderCallbackData Data) {
  return versit::VCardToXML(Card, EAS, Options, Data);
}

std::string TVersitConverter::VCardToVCardTemp(TvCard& Card, bool WithWrapper) {
  return versit::VCardToVCardTemp(Card, WithWrapper);
}

std::string TVersitConverter::XMLToVCalendarObject(std::string_view Text, bool EAS,
                                                   uint32_t Options, TvCalendar* Calendar,
                                                   bool WithReminders, TvCalendarObject* Target,
                                                   TvAttendeeList* KnownAttendees,
                                                   std::string_view DefaultOrganizer) {
  // The cut counts bytes but ends at a character: 254 ASCII bytes followed by a two-byte character
  // are handed on as 254 bytes, not 255.
  return versit::XMLToVCalendarObject(Text, EAS, Options, Calendar, WithReminders, Target,
                                      KnownAttendees,
                                      CutUTF8(DefaultOrganizer, MaxDefaultOrganizer));
}

// ConvertFormat takes an empty result here to mean that the text holds no calendar object, and
// then converts it as a contact.
std::string TVersitConverter::VCalendarObjectToXML(TvCalendar& Calendar, bool EAS, uint32_t Options,
                                                   TReminderCallback Callback,
                                                   PReminderCallbackData Data) {
  return versit::VCalendarObjectToXML(Calendar, EAS, Options, Callback, Data);
}

std::string TVersitConverter::XMLToVNote(std::string_view Text, bool EAS, uint32_t Options,
                                         TvNote* Note) {
  return versit::XMLToVNote(Text, EAS, Options, Note);
}

std::string TVersitConverter::VNoteToXML(TvNote& Note, bool EAS, uint32_t Options) {
  // The callback data is fixed to null; a caller that has some must use the namespace routine.
  return versit::VNoteToXML(Note, EAS, Options, nullptr);
}

core::Ref<TvNote> TVersitConverter::DocumentXMLToVNote(std::string_view Text) {
  return versit::DocumentXMLToVNote(Text);
}

std::string TVersitConverter::VNoteToDocumentXML(TvNote& Note, uint32_t Options,
                                                 const TReminderCallbackData* Data) {
  return versit::VNoteToDocumentXML(Note, Options, Data);
}

std::string TVersitConverter::GetXMLItemKind(std::string_view Text, bool EAS) {
  return versit::GetXMLItemKind(Text, EAS);
}

std::string TVersitConverter::LDIFToVCard(std::string_view Text, TLDIFTovCard* Converter,
                                          core::Ref<TvCard>* Card, bool KeepRawAttributes) {
  // Takes a single entry; text with several goes through LDIFToVCards.
  return versit::LDIFEntryToVCard(Text, Converter, Card, KeepRawAttributes);
}

std::string TVersitConverter::LDIFToVCards(std::string_view Text, TLDIFTovCard* Converter) {
  return versit::LDIFToVCards(Text, Converter);
}

// An LDIF entry starts with its "dn:" line, so the caller must write one before this text to get a
// complete entry.
std::string TVersitConverter::VCardToLDIF(TvCard& Card) {
  return versit::VCardToLDIF(Card);
}

std::string TVersitConverter::ConvertFormat(std::string_view Text, std::string_view FormatText,
                                            const TvTimeZone* TimeZone) {
  // "eas=3" passes Options 3, while a number below 0 or above 4294967295 leaves Options at 0.
  // TimeZone affects the "xml" form alone.
  return versit::ConvertFormat(Text, FormatText, TimeZone);
}

std::string TVersitConverter::FindAttachmentData(std::string_view Text, std::string_view Id,
                                                 std::string_view Prefix) {
  // Ids count items of every kind from 0: the fourth item inside the first nested object is
  // "_0_3", or "_2_0_3" with Prefix "_2". Id must therefore come from the same text, since an item
  // inserted earlier shifts it. An attachment without data also gives "".
  return versit::FindAttachmentData(Text, Id, Prefix);
}

std::string TVersitConverter::TextToVNote(std::string_view Text) {
  return versit::TextToVNote(Text);
}

void TVersitConverter::ReadItemBody(const streams::TXMLObject* Node, TXVersitParser& Target) {
  versit::ReadItemBody(Node, Target);
}

std::string TVersitConverter::DecodeSIFEntities(std::string_view Text) {
  return versit::DecodeSIFEntities(Text);
}

// Event is changed in place, so a caller that needs the old start must copy it first.
void TVersitConverter::MoveStartToFirstOccurrence(TvCalendarObject& Event) {
  versit::MoveStartToFirstOccurrence(Event);
}

bool TVersitConverter::AllOccurrencesExcluded(const TvCalendarObject& Event) {
  return versit::AllOccurrencesExcluded(Event);
}

}  // namespace versit
