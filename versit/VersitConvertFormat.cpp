// The generic XML form of versit objects, the format string and attachment ids.
#include "versit/VersitConvertFormat.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "mail/MimeURL.h"
#include "streams/XMLText.h"
#include "system/DateUtils.h"
#include "versit/VersitCalendar.h"
#include "versit/VersitCard.h"
#include "versit/VersitDates.h"
#include "versit/VersitEnums.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"
#include "versit/VersitXmlContacts.h"
#include "versit/VersitXmlEvents.h"

namespace versit {
namespace {

bool StartsWith(std::string_view S, std::string_view Head) {
  return S.substr(0, Head.size()) == Head;
}

bool IsNestedValue(std::string_view Value) {
  return StartsWith(Value, "BEGIN:");
}

}  // namespace

std::string AttachmentIdSuffix(int32_t Index) {
  return "_" + std::to_string(Index);
}

namespace {

// The comma-separated names of a filter, trimmed and upper-cased; empty
// entries dropped.
std::vector<std::string> SplitFilter(std::string_view Text) {
  std::vector<std::string> Names;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t Comma = Text.find(',', Start);
    if (Comma == std::string_view::npos) Comma = Text.size();
    std::string Name = AsciiUpper(core::TrimBlanks(Text.substr(Start, Comma - Start)));
    if (!Name.empty()) Names.push_back(std::move(Name));
    Start = Comma + 1;
  }
  return Names;
}

bool IsFiltered(const TGenericXMLOptions& Options, std::string_view Name) {
  const std::string Key = AsciiUpper(Name);
  for (const std::string& Entry : Options.Filter) {
    if (Entry == Key) return true;
  }
  return false;
}

// Text for the document, which is UTF-8: a value of other bytes (8-bit text
// that named no charset) is read as Latin-1, which keeps every byte as a
// character of its own.
std::string DocumentText(std::string_view Text) {
  return core::IsWellFormedUTF8(Text) ? std::string(Text) : core::Latin1ToUTF8(Text);
}

// The parameters as attributes. A bare one ("TEL;WORK;VOICE", the 7-bit
// form's types) is a value of TYPE, which an attribute can carry; a name
// repeated ("TYPE=WORK;TYPE=VOICE") joins its values with ',' in one
// attribute, since an element cannot hold two attributes of one name.
void AddParameters(streams::TXMLObject& Element, TVersitItem& Item) {
  for (int32_t i = 0; i < Item.Params.Count(); ++i) {
    TVersitAttribute* Param = Item.Params.GetItem(i);
    const bool Bare = Param->Value.empty();
    const std::string Name = Bare ? std::string("TYPE") : Param->Name;
    const std::string Value = DocumentText(Bare ? Param->Name : Param->Value);
    if (Value.empty()) continue;
    if (Element.IndexOfAttribute(Name) < 0) {
      Element.SetAttribute(Name, Value, streams::xetXML, false);
    } else {
      Element.SetAttribute(Name, Element.GetAttribute(Name) + "," + Value);
    }
  }
}

// Whether the names of Item and its parameters are UTF-8: a name of other
// bytes would make the document no XML at all, so such a property is left
// out like one whose name is no XML name.
bool HasUTF8Names(TVersitItem& Item) {
  if (!core::IsWellFormedUTF8(Item.Name)) return false;
  for (int32_t i = 0; i < Item.Params.Count(); ++i) {
    if (!core::IsWellFormedUTF8(Item.Params.GetItem(i)->Name)) return false;
  }
  return true;
}

// FindAttachmentData at nesting Level; levels past the codec's are not entered.
std::string FindAttachmentDataAt(std::string_view Text, std::string_view Id,
                                 std::string_view Prefix, int32_t Level) {
  if (Text.empty()) return "";
  core::Ref<TVersitParser> Parser = TVersitParser::CreateFromString(Text);
  TVersitItemList& Items = *Parser->Content->Items;
  for (int32_t i = 0; i < Items.GetCount(); ++i) {
    TVersitItem& Item = *Items.GetItem(i);
    const std::string ItemId = std::string(Prefix) + AttachmentIdSuffix(i);
    const std::string Value = Item.GetValue();
    if (IsNestedValue(Value)) {
      if (Level + 1 >= TVersitParser::MaxNestingDepth) continue;
      std::string Found = FindAttachmentDataAt(Value, Id, ItemId, Level + 1);
      if (!Found.empty()) return Found;
      continue;
    }
    if (TVersitParser::ItemKey(&Item) == "ATTACH" && ItemId == Id) {
      return core::EncodeBase64(Value);
    }
  }
  return "";
}

// A property text of the generic form as versit text: the escapes of a
// text value, but ';' and ',' stay as they are, since the text may be a
// list of parts (N, ADR, a rule) whose separators the reader must see.
// Control bytes other than TAB and LF become blanks.
std::string VersitValueText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\\') {
      Out += "\\\\";
    } else if (C != '\r') {
      Out += (uint8_t(C) >= 32 || C == '\t') ? C : ' ';
    }
  }
  return Out;
}

std::string PropertyText(TVersitItem& Item) {
  if (Item.Encoding == veBase64) return core::EncodeBase64(Item.GetValue(), "\r\n");
  return DocumentText(Item.GetValue());
}

}  // namespace

void VersitToXMLNode(streams::TXMLObject& Parent, std::string_view Text, std::string_view Prefix,
                     const TGenericXMLOptions& Options, int32_t Level) {
  if (Text.empty()) return;
  core::Ref<TVersitParser> Parser = TVersitParser::CreateFromString(Text);
  TVersitContent& Content = *Parser->Content;
  // Lines without a BEGIN line are no object, and a type that is no UTF-8
  // names no element of a document that is XML.
  if (Content.ObjectType.empty() || !core::IsWellFormedUTF8(Content.ObjectType)) return;
  streams::TXMLObject* Element = Parent.AddChild(Content.ObjectType);
  AddChildIfValue(Element, "PRODID", DocumentText(Content.ProdID));
  AddChildIfValue(Element, "VERSION", DocumentText(Content.Version));
  AddChildIfValue(Element, "METHOD", DocumentText(Content.Method));
  TVersitItemList& Items = *Content.Items;
  for (int32_t i = 0; i < Items.GetCount(); ++i) {
    TVersitItem& Item = *Items.GetItem(i);
    const std::string Id = std::string(Prefix) + AttachmentIdSuffix(i);
    const std::string Value = Item.GetValue();
    if (IsNestedValue(Value) && Level + 1 < TVersitParser::MaxNestingDepth) {
      VersitToXMLNode(*Element, Value, Id, Options, Level + 1);
      continue;
    }
    // A line without a name has no element name either (it would be text).
    if (Item.Name.empty() || !HasUTF8Names(Item)) continue;
    const std::string Key = TVersitParser::ItemKey(&Item);
    if (IsFiltered(Options, Key)) {
      if (Key != "ATTACH") continue;
      streams::TXMLObject* Placeholder = Element->AddChild(Item.Name);
      Placeholder->SetAttribute("NV_ATTACH_ID", Id, streams::xetXML, false);
      if (Item.Encoding == veBase64 || !StartsWith(Value, "http")) {
        Placeholder->SetAttribute("NV_ATTACH_SIZE", std::to_string(Value.size()), streams::xetXML,
                                  false);
      }
      AddParameters(*Placeholder, Item);
      continue;
    }
    streams::TXMLObject* Property = Element->AddChild(Item.Name, PropertyText(Item));
    AddParameters(*Property, Item);
  }
  if (Content.ObjectType == "VCALENDAR") {
    AddCalendarTimeAttributes(Parent, Text, Options.TimeZone);
  }
}

void AddCalendarTimeAttributes(streams::TXMLObject& Node, std::string_view Text,
                               const TvTimeZone* TimeZone) {
  core::Ref<TvCalendar> Calendar = core::MakeRef<TvCalendar>();
  Calendar->LoadFromString(Text);
  TvCalendarObject* Object = Calendar->FirstObject();
  if (!Object || Object->TimeFormat == tfFloating) return;
  const std::string Base =
      "/VCALENDAR/" + std::string(VersitCalendarTypeTexts[Object->CalendarType]) + "/";
  const std::pair<const char*, core::TDateTime> Values[] = {{"DTSTART", Object->DTStart},
                                                            {"DTEND", Object->DTEnd},
                                                            {"DUE", Object->Due},
                                                            {"COMPLETED", Object->Completed}};
  for (const auto& [Name, Value] : Values) {
    if (!(Value > 0)) continue;
    streams::TXMLObject* Element = nullptr;
    Node.GetPathValue(Base + Name, streams::xetXML, &Element, false);
    if (!Element) continue;
    const core::TDateTime UTC =
        Object->TimeFormat == tfUTC ? Value : Object->ToUniversalTime(Value);
    // Text read back from the generic form carries these as parameters:
    // the values computed here take their place.
    Element->SetAttribute("X-UNIXTIME", std::to_string(sys::DateTimeToUnix(UTC, true)));
    if (Object->CalendarType == vctEvent && TimeZone) {
      const core::TDateTime Local = UTC + TimeZone->GetOffset(UTC, true, true);
      Element->SetAttribute("X-LOCALTIME", DateTimeText(Local, false));
    }
  }
}

std::string XMLToVersitText(const streams::TXMLObject& Node, int32_t Level) {
  ++Level;
  if (Node.ChildCount() == 0 || Level > TVersitParser::MaxNestingDepth) return "";
  const streams::TXMLObject& Element = Level == 1 ? *Node.FirstChild() : Node;
  core::Ref<TVersitParser> Parser = core::MakeRef<TVersitParser>();
  Parser->Content->ObjectType = Element.Name();
  if (Level == 1) {
    Parser->Content->ProdID = streams::XMLChildValue(&Element, "PRODID");
    Parser->Content->Version = streams::XMLChildValue(&Element, "VERSION");
  }
  for (const streams::TXMLObject* Child : Element.Children()) {
    if (Child->ChildCount() > 0) {
      const std::string Nested = XMLToVersitText(*Child, Level);
      // Kept as a block item: written back as the whole nested text.
      TVersitItem* Item = Parser->AddItem("BEGIN", Nested);
      if (Item) Item->IsBlock = true;
      continue;
    }
    // Text between elements has no name: no property is named after it.
    if (Child->Name().empty()) continue;
    if (Level == 1 && (Child->Name() == "PRODID" || Child->Name() == "VERSION")) continue;
    TVersitItem* Item = Parser->AddItem(Child->Name(), VersitValueText(Child->GetText()), vePlain);
    if (!Item) continue;
    for (const auto& Attribute : Child->Attributes()) {
      Parser->SetParameter(Item, Attribute.Name, streams::XMLDecode(Attribute.Value));
    }
  }
  return Parser->SaveToString(false, false);
}

std::string FindAttachmentData(std::string_view Text, std::string_view Id,
                               std::string_view Prefix) {
  return FindAttachmentDataAt(Text, Id, Prefix, 0);
}

std::string ConvertFormat(std::string_view Text, std::string_view FormatText,
                          const TvTimeZone* TimeZone) {
  std::string_view Head = FormatText;
  std::string_view Parameters;
  if (const size_t Semicolon = FormatText.find(';'); Semicolon != std::string_view::npos) {
    Head = FormatText.substr(0, Semicolon);
    Parameters = FormatText.substr(Semicolon + 1);
  }
  uint32_t Options = 0;
  std::string_view NamePart = Head;
  if (const size_t Equals = Head.find('='); Equals != std::string_view::npos) {
    NamePart = Head.substr(0, Equals);
    // A number past 32 bits is invalid, not its low bits.
    const int64_t Number = core::StrToInt64Val(core::TrimBlanks(Head.substr(Equals + 1)), true);
    if (Number >= 0 && Number <= int64_t(UINT32_MAX)) Options = uint32_t(Number);
  }
  std::string Name = core::TrimBlanks(NamePart);
  for (char& C : Name) C = char(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);

  if (Name == "xml") {
    TGenericXMLOptions XMLOptions;
    XMLOptions.Filter = SplitFilter(mail::URLParameter("filter", Parameters, ';', false, {}, true));
    XMLOptions.TimeZone = TimeZone;
    streams::TXMLObject Root;
    VersitToXMLNode(Root, Text, "", XMLOptions);
    Root.ValidateNames(true);
    return Root.SaveToString(true, false);
  }
  if (Name == "eas" || Name == "sif") {
    const bool EAS = Name == "eas";
    core::Ref<TvCalendar> Calendar = core::MakeRef<TvCalendar>();
    Calendar->LoadFromString(Text);
    std::string Result = VCalendarObjectToXML(*Calendar, EAS, Options);
    if (!Result.empty()) return Result;
    core::Ref<TvCard> Card = core::MakeRef<TvCard>();
    Card->LoadFromString(Text);
    return VCardToXML(*Card, EAS, Options);
  }
  if (Name.empty()) {
    streams::TXMLObject Document;
    Document.LoadFromString(Text);
    // The reader stops quietly at text that is no XML: without an element
    // there is no object, and that is the caller's error, not an empty one.
    if (!Text.empty() && (Document.ChildCount() == 0 || Document.FirstChild()->Name().empty())) {
      throw core::Exception("The text is not a generic XML document");
    }
    return XMLToVersitText(Document);
  }
  return "";
}

}  // namespace versit
