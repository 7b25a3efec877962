/*
 * Translates a TvNote to and from XML text by building or parsing a temporary TXMLObject tree,
 * leaving dialect details such as escaping, bodies and categories to the shared item helpers. The
 * item writer picks a shape from the option bits, and that shape's element prefix then steers the
 * elements common to all shapes. The readers look children up through ItemValue, which ignores
 * prefixes, so one reader serves every shape. A location has no field of its own in this
 * conversion: it travels as an extra item of the note, stored escaped. No state outlives a call.
 */
#include "versit/VersitXmlNotes.h"

#include <cmath>
#include <memory>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "streams/XMLObject.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitValues.h"

namespace versit {

namespace {

constexpr std::string_view EventLocationName = "X-EVENT-LOCATION";

bool Has(uint32_t Options, uint32_t Bit) {
  return (Options & Bit) != 0;
}

// A date in the compact UTC form of the value's own figures.
std::string CompactDate(core::TDateTime Value) {
  // With no zone and FromLocal false nothing is shifted: a local midnight is written as midnight,
  // which the all-day event dates rely on.
  return WriteItemDate(true, htfUTC, nullptr, false, false, Value);
}

std::string EventLocation(TvNote& Note) {
  const core::Ref<TVersitAttribute> entry = Note.FindExtraItem(EventLocationName, false, false);
  return entry ? UnescapeValue(entry->Value) : std::string();
}

void SetEventLocation(TvNote& Note, std::string_view Location) {
  // Preserved items are written as they stand: the value is escaped here.
  const std::string value = EscapeValue(Location, vf8bit);
  // An existing entry is overwritten, so updating the same note repeatedly leaves one location
  // instead of adding another each time.
  if (const core::Ref<TVersitAttribute> entry =
          Note.FindExtraItem(EventLocationName, false, false)) {
    entry->Value = value;
  } else {
    AddAttribute(*Note.ExtraItems, EventLocationName, value, {}, {}, 0);
  }
}

void AddUserIsCreator(streams::TXMLObject& Item, const TReminderCallbackData& Data) {
  AddItemElement(Item, "UserIsCreator", Data.UserIsCreator ? "-1" : "0", true);
}

}  // namespace

std::string VNoteToXML(TvNote& Note, bool EAS, uint32_t Options,
                       const TReminderCallbackData* Data) {
  streams::TXMLObject document;
  streams::TXMLObject& item = *document.AddChild(EAS ? "ApplicationData" : "note");
  const auto add = [&](std::string_view Name, std::string_view Value) {
    AddItemElement(item, Name, Value, EAS);
  };
  // Stays empty for SIF and for xoPlainItem, so the shared elements below then get bare names.
  std::string prefix;
  if (EAS && !Has(Options, xoPlainItem)) {
    // The event bit is tested first and wins when the task bit is set too.
    if (Has(Options, xoNoteAsEvent)) {
      add("Cal:AllDayEvent", "1");
      add("Cal:BusyStatus", "1");
      add("Cal:DTStamp", CompactDate(Note.LastModified));
      // Dates count days, so dropping the fraction gives midnight: 45000.75 becomes 45000, or
      // 45365 with xoEventNextYear, and the event ends one day later at 45366.
      const core::TDateTime today =
          std::trunc(VersitNow()) + (Has(Options, xoEventNextYear) ? 365 : 0);
      add("Cal:Start", CompactDate(today));
      add("Cal:End", CompactDate(today + 1));
      // The "~" is written even for an empty location; XMLToVNote removes one leading "~" again.
      add("Cal:Location", "~" + EventLocation(Note));
      add("Cal:MeetingStatus", "0");
      // The limit is 64 bytes, not characters: a three-byte character starting at byte 63 is
      // dropped whole, leaving 62 bytes.
      add("Cal:UID", Has(Options, xoBodyElement) ? Note.UID : CutUTF8(Note.UID, 64));
      prefix = "Cal:";
    } else if (Has(Options, xoNoteAsTask)) {
      add("Tasks:Complete", "0");
      add("Tasks:Importance", "1");
      add("Tasks:ReminderSet", "0");
      prefix = "Tasks:";
    } else {
      prefix = "Notes:";
      add("Notes:MessageClass", "IPM.StickyNote");
      add("Notes:LastModifiedDate", CompactDate(Note.LastModified));
    }
  }

  if (Has(Options, xoBodyElement)) {
    // The helper names its elements itself, so the shape's prefix plays no part here.
    WriteItemBody(item, Note, Has(Options, xoHTMLBody), EAS);
  } else {
    add(prefix + "Body", Note.Description);
  }

  WriteItemCategories(item, prefix + "Categories", Note.Categories, EAS);
  // Only the sticky-note shape goes without a sensitivity; an empty prefix (SIF or plain) still
  // writes it.
  if (prefix != "Notes:") {
    add(prefix + "Sensitivity", core::IntegerToStr(VersitClassToSensitivity(Note.Classification)));
  }
  add(prefix + "Subject", Note.Summary);
  if (EAS && Has(Options, xoPlainItem) && Data != nullptr) AddUserIsCreator(item, *Data);
  return SaveItemDocument(document);
}

std::string XMLToVNote(std::string_view Text, bool EAS, uint32_t Options, TvNote* Note) {
  streams::TXMLObject document;
  document.LoadFromString(Text);
  const streams::TXMLObject* item = ItemElement(document);
  if (item == nullptr) return {};
  // Keeps a newly made note alive until its text has been built; a caller's note is only borrowed
  // through the raw pointer.
  core::Ref<TvNote> created;
  if (Note == nullptr) {
    created = core::MakeRef<TvNote>();
    Note = created.get();
  }
  const bool isNew = created != nullptr;

  // An item with neither element leaves the note's present body untouched, as ReadItemBody would
  // otherwise empty it.
  if (item->FindChild("Body") != nullptr || item->FindChild("CompressedRTF") != nullptr) {
    ReadItemBody(EAS && Has(Options, xoBodyElement) ? item->FindChild("Body") : item, *Note);
  }
  const std::string categories = ReadItemCategories(item, "Categories", EAS);
  // In shaped EAS items an empty or missing list keeps the note's categories; in SIF and plain
  // items it clears them.
  if (!categories.empty() || !EAS || Has(Options, xoPlainItem)) Note->Categories = categories;
  Note->Classification =
      SensitivityToVersitClass(core::StrToIntVal(ItemValue(item, "Sensitivity")));
  if (isNew || !Has(Options, xoPlainItem)) Note->Summary = ItemValue(item, "Subject");
  // Only one mark goes, and only from a new note: "~~Milk" becomes "~Milk", while an updated note
  // keeps the summary as received.
  if (EAS && Has(Options, xoNoteAsTask) && isNew && Note->Summary.starts_with('~')) {
    Note->Summary.erase(0, 1);
  }
  if (EAS && Has(Options, xoNoteAsEvent)) {
    std::string location = ItemValue(item, "Location");
    if (location.starts_with('~')) location.erase(0, 1);
    // A bare "~", which is how an empty location is written, ends up empty here and so does not
    // erase a stored location.
    if (!location.empty()) SetEventLocation(*Note, location);
  }
  return Note->SaveToString(true, false);
}

std::string GetXMLItemKind(std::string_view Text, bool EAS) {
  // The test is on the very first character, so even leading white space gives "".
  if (Text.empty() || Text.front() != '<') return {};
  std::string source(Text);
  // Removing the first CDATA opener lets the parser see the markup inside that section as
  // elements, so its prefixes can be examined.
  if (const size_t marker = source.find("<![CDATA["); marker != std::string::npos) {
    source.erase(marker, 9);
  }
  streams::TXMLObject document;
  document.LoadFromString(source);
  const streams::TXMLObject* item = ItemElement(document);
  if (item == nullptr) return {};
  if (!EAS) return item->Name();
  std::string kind;
  // Each element child overwrites kind until one is not "AirSyncBase:". Children
  // "AirSyncBase:Body" then "Cal:Start" give "Cal:". An unprefixed child without "xmlns" also ends
  // the search, with "". The result keeps the peer's spelling; only the comparison ignores case.
  for (const streams::TXMLObject* child : item->Children()) {
    if (child->Name().empty()) continue;  // text beside the elements
    const std::string& name = child->Name();
    const size_t colon = name.find(':');
    kind = colon != std::string::npos ? name.substr(0, colon + 1) : child->GetAttribute("xmlns");
    // Prefixes are the peer's choice of case.
    if (AsciiUpper(kind) != "AIRSYNCBASE:") break;
  }
  return kind;
}

core::Ref<TvNote> DocumentXMLToVNote(std::string_view Text) {
  auto note = core::MakeRef<TvNote>();
  streams::TXMLObject document;
  document.LoadFromString(Text);
  const streams::TXMLObject* item = ItemElement(document);
  if (item == nullptr) return note;
  note->Classification =
      SensitivityToVersitClass(core::StrToIntVal(ItemValue(item, "sensitivity")));
  note->Created = ParseDateValue(ItemValue(item, "created"), vdtDateTime);
  note->LastModified = ParseDateValue(ItemValue(item, "modified"), vdtDateTime);
  note->Summary = ItemValue(item, "name");
  note->Description = ItemValue(item, "description");
  note->Categories = ItemValue(item, "categories");

  // Made even when there is no "body", so the metadata always has an attachment to sit on.
  auto attachment = core::MakeRef<TvAttachment>();
  attachment->FileName = note->Summary;
  attachment->MimeType = ItemValue(item, "contenttype");
  if (const streams::TXMLObject* body = item->FindChild("body")) {
    const std::string text = body->GetText();
    // Only the exact value "base64" is decoded; with any other "enc", or none, the element's text
    // itself becomes the value.
    attachment->SetValue(body->GetAttribute("enc") == "base64" ? core::DecodeBase64(text) : text);
    attachment->ValueType = vtBinary;
  }
  // Taken from the stored value, so it counts decoded bytes; the element's own "size" is not read.
  // It has to precede Detach, which gives the reference up to the list.
  attachment->Size = int64_t(attachment->GetValue().size());
  note->Attachments->Add(attachment.Detach());
  return note;
}

std::string VNoteToDocumentXML(TvNote& Note, uint32_t Options, const TReminderCallbackData* Data) {
  streams::TXMLObject document;
  streams::TXMLObject& file = *document.AddChild("File");
  const auto add = [&](std::string_view Name, std::string_view Value) {
    // Full EAS escaping is used throughout, and the element is returned so that "enc" can be set
    // on it.
    return AddItemElement(file, Name, Value, true);
  };
  TvAttachment* attachment = Note.Attachments->Count() > 0 ? Note.Attachments->GetItem(0) : nullptr;
  const std::string data = attachment != nullptr ? attachment->GetValue() : std::string();
  add("sensitivity", core::IntegerToStr(VersitClassToSensitivity(Note.Classification)));
  add("name", Note.Summary);
  add("created", CompactDate(Note.Created));
  add("modified", CompactDate(Note.LastModified));
  // Counts the raw bytes, not the Base64 text: a three-byte attachment gives "3" although its body
  // has four characters.
  if (attachment != nullptr) add("size", core::Int64ToStr(int64_t(data.size())));
  add("description", Note.Description);
  add("categories", Note.Categories);
  if (attachment != nullptr) add("contenttype", attachment->MimeType);
  // This bit rules out the Base64 body even when Data is null; size and content type still
  // describe the attachment.
  if (Has(Options, xoBodyReference)) {
    if (Data != nullptr) {
      add("body", Data->BodyReference)->SetAttribute("enc", "webdav");
      AddUserIsCreator(file, *Data);
    }
  } else if (attachment != nullptr) {
    add("body", core::EncodeBase64(data))->SetAttribute("enc", "base64");
  }
  return SaveItemDocument(document);
}

}  // namespace versit
