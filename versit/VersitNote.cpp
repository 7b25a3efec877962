/*
 * Moves a VNOTE block between the base parser's item list and typed fields. A load parses the
 * items and then fills the fields from them; a rebuilding save empties the list and fills it again
 * from the fields. Both directions share the work with the base class, which carries the
 * properties that have no field.
 */
#include "versit/VersitNote.h"

#include "core/Numbers.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitTimeZones.h"
#include "versit/VersitValues.h"

namespace versit {

TvNote::TvNote() : Attachments(core::MakeRef<TvAttachments>()) {
  Content->Version = "1.1";
  Content->MinVersion = "1.1";
}

TvNote::~TvNote() {
  Attachments->ClearAndFree();
}

void TvNote::Clear(bool ItemsOnly) {
  TXVersitParser::Clear(ItemsOnly);
  // SaveToStream calls Clear(true) just before EncodeProperties reads the fields, so they must
  // survive it.
  if (ItemsOnly) return;
  Description.clear();
  HTMLDescription.clear();
  Categories.clear();
  Classification = vcPublic;
  Created = 0;
  IsDocument = false;
  DTStamp = 0;
  LastModified = 0;
  IsReport = false;
  ServerUID.clear();
  Summary.clear();
  UID.clear();
}

void TvNote::EncodeProperties(bool ItemsCleared) {
  Content->ObjectType = "VNOTE";
  // Clear leaves Version alone, so a version read earlier is written back; only an empty one is
  // filled in.
  if (Content->Version.empty()) Content->Version = Content->Format == vf8bit ? "1.1" : "1.0";
  Content->ProdID = VersitProdID();
  AddItem("SUMMARY", Summary);
  AddItem("BODY", Description);
  if (TVersitItem* item = AddItem("X-ALT-DESC", HTMLDescription))
    SetParameter(item, "FMTTYPE", "text/html");
  CategoriesToItem(Categories, *this);
  AddItem("UID", UID);
  AddItem("X-SERVER-UID", ServerUID);
  AddItem("CLASS", VersitClassTexts[Classification]);
  if (IsDocument) AddItem("X-DOCUMENT", "1");
  if (IsReport) AddItem("X-REPORT", "1");
  FormatDateValue(vdtDateTime, htfUTC, "CREATED", this, Created);
  FormatDateValue(vdtDateTime, htfUTC, "LAST-MODIFIED", this, LastModified);
  // The field itself changes, so later saves keep this stamp even when LastModified moves on.
  if (DTStamp == 0) DTStamp = LastModified;
  FormatDateValue(vdtDateTime, htfUTC, "DTSTAMP", this, DTStamp);
  for (int32_t i = 0; i < Attachments->Count(); ++i)
    AttachmentToItem(*this, *Attachments->GetItem(i));
  // Comes last, since kept parameters are matched to items that must already be in the list.
  TXVersitParser::EncodeProperties(ItemsCleared);
}

void TvNote::DecodeProperties() {
  // The base call refills ExtraItems with the X- properties; those with a field are taken out
  // again below, or a save would write them twice.
  TXVersitParser::DecodeProperties();
  TVersitItem* item = nullptr;
  Summary = GetItemValue("SUMMARY");
  Description = GetItemValue("BODY");
  HTMLDescription = GetItemValue("X-ALT-DESC", &item);
  if (item != nullptr) {
    if (AsciiUpper(GetParameter(item, "FMTTYPE")) != "TEXT/HTML") HTMLDescription.clear();
    RemoveExtraItem(item->Name, false);
  }
  Categories = GetItemValue("CATEGORIES");
  UID = GetItemValue("UID");
  ServerUID = GetItemValue("X-SERVER-UID", &item);
  if (item != nullptr) RemoveExtraItem(item->Name, false);
  Classification =
      TVersitClass(LookupValue(VersitClassTexts, vcConfidential, GetItemValue("CLASS")));
  // X-DOCUMENT:0 gives false and still leaves ExtraItems, so it is not written back.
  IsDocument = core::StrToIntVal(GetItemValue("X-DOCUMENT", &item)) == 1;
  if (item != nullptr) RemoveExtraItem(item->Name, false);
  IsReport = core::StrToIntVal(GetItemValue("X-REPORT", &item)) == 1;
  if (item != nullptr) RemoveExtraItem(item->Name, false);
  DTStamp = ParseDateValue(GetItemValue("DTSTAMP"), vdtDateTime);
  Created = ParseDateValue(GetItemValue("CREATED"), vdtDateTime);
  LastModified = ParseDateValue(GetItemValue("LAST-MODIFIED"), vdtDateTime);
  ItemsToAttachments(*this, *Attachments);
}

}  // namespace versit
