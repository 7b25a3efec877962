// The pattern match over the generic XML form and the vcard-temp writer.
#include "versit/VersitCompare.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "system/DateUtils.h"
#include "versit/VersitCard.h"
#include "versit/VersitConvertFormat.h"
#include "versit/VersitEnums.h"
#include "versit/VersitEscaping.h"

namespace versit {

// Sorting and duplicate handling are set here, before a caller can add names, because IsIgnored
// looks names up with Find. Adding the same path or attribute twice leaves one entry.
TCompareVersitParams::TCompareVersitParams() {
  for (core::TAnsiStringList* List : {&IgnoredPaths, &IgnoredAttributes}) {
    List->SetSorted(true);
    List->SetDuplicates(core::dupIgnore);
  }
}

namespace {

// The first Count characters of Text: UTF-8 sequences are never split
// (continuation bytes stay with the byte before them).
std::string FirstCharacters(std::string_view Text, size_t Count) {
  // Counts bytes that start a character, not bytes. For "aéb" (bytes 61 C3 A9 62) and Count 2, the
  // starts are at 0, 1 and 3; the third start finds starts equal to 2, so the cut falls at 3 and
  // gives "aé". A text with no more than Count characters comes back whole.
  size_t starts = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if ((uint8_t(Text[i]) & 0xC0) == 0x80) continue;
    if (starts++ == Count) return std::string(Text.substr(0, i));
  }
  return std::string(Text);
}

bool IsIgnored(const core::TAnsiStringList& List, std::string_view Name) {
  int32_t index = 0;
  return List.Find(Name, index);
}

// Whether one of Nodes carries the attribute Name with the decoded Value.
bool AnyCarries(const streams::TXMLChildren& Nodes, std::string_view Name, std::string_view Value) {
  for (const streams::TXMLObject* Node : Nodes) {
    for (const streams::TXMLAttribute& Attribute : Node->Attributes()) {
      // Both sides are compared decoded, so a value escaped differently in pattern and target
      // still matches. The name must be equal to the letter.
      if (Attribute.Name == Name && streams::XMLDecode(Attribute.Value) == Value) return true;
    }
  }
  return false;
}

// The match of Pattern's children, where Targets are every element of the
// target at Path and Depth is Pattern's own depth below the document.
bool MatchLevel(const std::string& Path, const streams::TXMLChildren& Targets,
                const streams::TXMLObject& Pattern, TCompareVersitParams& Params, int32_t Depth) {
  // The walk follows the pattern alone, so elements that only the target has are not reported, and
  // a pattern without named children matches anything. It stops at the first mismatch, leaving
  // Params.Message to describe that one.
  for (const streams::TXMLObject* Child : Pattern.Children()) {
    // Text between elements names no path.
    if (Child->Name().empty()) continue;
    // With an empty starting Path the first level reads "/name", so entries of IgnoredPaths need
    // that leading slash. An ignored path skips the element's attributes and everything below it
    // too.
    const std::string ChildPath = Path + "/" + Child->Name();
    if (IsIgnored(Params.IgnoredPaths, ChildPath)) continue;

    // Pools the children of all targets, so order and parent do not count: a pattern a(b, c) is
    // met by one target a holding b and another holding c. Nothing is used up either; two equal
    // pattern elements can match the same target element.
    streams::TXMLChildren Found;
    for (const streams::TXMLObject* Target : Targets) {
      streams::TXMLChildren Children = Target->FindChildren(Child->Name());
      Found.insert(Found.end(), Children.begin(), Children.end());
    }

    // Attributes are checked before content and independently of it: the node that carries the
    // attribute need not be the one whose text matches. A missing element whose pattern has an
    // attribute that is not ignored therefore fails here, with "No tag matched".
    if (Params.CompareAttributes) {
      for (const streams::TXMLAttribute& Attribute : Child->Attributes()) {
        if (IsIgnored(Params.IgnoredAttributes, Attribute.Name)) continue;
        if (AnyCarries(Found, Attribute.Name, streams::XMLDecode(Attribute.Value))) continue;
        Params.Message = ChildPath + "[@" + Attribute.Name + "=\"" + Attribute.Value + "\"]" +
                         "... No tag matched";
        return false;
      }
    }

    // An element with children is judged by these alone; its own text is not compared. If Found is
    // empty the descent still goes on, so the message names the first attribute or leaf missing
    // below, and an absent element passes when all its children are ignored.
    if (Child->ChildCount() > 0) {
      if (Depth + 1 <= MatchMaxDepth) {
        if (!MatchLevel(ChildPath, Found, *Child, Params, Depth + 1)) return false;
        continue;
      }
      // Deeper than the bound: never entered.
      Params.Message =
          ChildPath + ": " + FirstCharacters(Child->GetText(), 100) + "... No children found";
      return false;
    }
    const std::string Text = Child->GetText();
    // Serves the message only: the last candidate seen shows what the target held instead.
    const streams::TXMLObject* Last = nullptr;
    bool Matched = false;
    for (const streams::TXMLObject* Node : Found) {
      if (Node->GetText() == Text) {
        Matched = true;
        break;
      }
      if (Node->Name() == Child->Name()) Last = Node;
    }
    if (Matched) continue;
    // A pattern value "Ann" against "Bob" gives "/vcard/fn: Ann - Bob... No value matched";
    // without any such element it gives "/vcard/fn: Ann... No children found". An empty pattern
    // element still requires a target element with empty text.
    Params.Message = ChildPath + ": " + FirstCharacters(Text, 100);
    if (Found.empty()) {
      Params.Message += "... No children found";
    } else {
      Params.Message += " - ";
      if (Last) Params.Message += Last->GetText();
      Params.Message += "... No value matched";
    }
    return false;
  }
  return true;
}

}  // namespace

// Path selects nodes in the target only; the pattern's top-level elements are compared with the
// children of those nodes. Params.Message is written on failure and left untouched on success, so
// read it only after false.
bool MatchXML(std::string_view Path, const streams::TXMLObject& Target,
              const streams::TXMLObject& Pattern, TCompareVersitParams& Params) {
  return MatchLevel(std::string(Path), Target.SelectNodes(Path), Pattern, Params, 0);
}

// The pattern comes first here, whereas MatchXML takes the target first. Swapping them changes the
// result, since the match runs one way. Converting both to XML lets texts of different formats be
// compared.
bool MatchVersit(std::string_view PatternText, std::string_view TargetText,
                 TCompareVersitParams& Params) {
  const streams::TXMLObject Pattern(ConvertFormat(PatternText, "xml"));
  const streams::TXMLObject Target(ConvertFormat(TargetText, "xml"));
  return MatchXML("", Target, Pattern, Params);
}

namespace {

// PHOTO or LOGO: the type and the Base64 of binary data, the URI of one
// given by reference; nothing without data.
void AddAttachment(streams::TXMLObject& Parent, std::string_view Name, TvAttachment* Attachment) {
  // Checked before the element is added, so that no empty PHOTO or LOGO is left in the output.
  if (!Attachment || !Attachment->HasData()) return;
  streams::TXMLObject* Element = Parent.AddChild(Name);
  if (Attachment->ValueType == vtURL) {
    Element->AddChild("EXTVAL", Attachment->GetValue());
    return;
  }
  Element->AddChild("TYPE", Attachment->MimeType);
  Element->AddChild("BINVAL", core::EncodeBase64(Attachment->GetValue()));
}

// yyyy-mm-dd of a day count (the floating mark dropped); "" for no date.
std::string DateText(core::TDateTime Value) {
  if (Value == 0) return "";
  sys::TDateTimeParts Parts;
  // The sign must go before the fraction: -45000.5 becomes 45000.5 and then 45000, while flooring
  // first would give -45001 and so the next day. A value that cannot be decoded counts as no date.
  if (!sys::TryDecodeDateTime(std::floor(std::fabs(Value)), Parts)) return "";
  char Text[16];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02d", int(Parts.Year), int(Parts.Month),
                int(Parts.Day));
  return Text;
}

// LAT and LNG of GEO: the coordinates of a "geo:" URI (its first two, URI
// parameters dropped), else the parts around the first ';'.
std::pair<std::string, std::string> GeoParts(std::string_view Geo) {
  const std::string Trimmed = core::TrimBlanks(Geo);
  // Text and the views cut from it point into Trimmed, so the parts are returned as strings of
  // their own.
  std::string_view Text = Trimmed;
  if (AsciiUpper(Text.substr(0, 4)) == "GEO:") {
    std::string_view Coordinates = Text.substr(4);
    // "geo:48.2,16.37,183;u=10" is first cut to "48.2,16.37,183"; the first comma then gives
    // latitude "48.2", and the second ends the longitude at "16.37". Without a comma the longitude
    // is empty.
    Coordinates = Coordinates.substr(0, Coordinates.find(';'));
    const size_t Comma = Coordinates.find(',');
    if (Comma == std::string_view::npos) return {core::TrimBlanks(Coordinates), ""};
    std::string_view Longitude = Coordinates.substr(Comma + 1);
    Longitude = Longitude.substr(0, Longitude.find(','));
    return {core::TrimBlanks(Coordinates.substr(0, Comma)), core::TrimBlanks(Longitude)};
  }
  const size_t Semicolon = Text.find(';');
  if (Semicolon == std::string_view::npos) return {std::string(Text), ""};
  return {core::TrimBlanks(Text.substr(0, Semicolon)),
          core::TrimBlanks(Text.substr(Semicolon + 1))};
}

// An empty child per type of Types that has a name in Texts, in type order.
template <size_t N>
void AddTypes(streams::TXMLObject& Element, uint32_t Types, const std::string_view (&Texts)[N]) {
  // Bit i stands for Texts[i], so a table must keep the order of its enumeration: Types 5 adds
  // Texts[0] and Texts[2]. The bound of 32 keeps the shift within the width of Types, where a
  // larger one would be undefined.
  for (size_t i = 0; i < N && i < 32; ++i) {
    if ((Types >> i) & 1u && !Texts[i].empty()) Element.AddChild(Texts[i]);
  }
}

}  // namespace

std::string VCardToVCardTemp(TvCard& Card, bool WithWrapper) {
  streams::TXMLObject Document;
  // Everything below is added through Root, so the wrapper changes only the parent. Without it the
  // elements stand side by side at the top level, as a fragment to be placed in another element.
  streams::TXMLObject* Root = &Document;
  if (WithWrapper) {
    Root = Document.AddChild("vCard");
    Root->SetAttribute("xmlns", "vcard-temp");
  }
  Root->AddChild("FN", Card.FormattedName);

  streams::TXMLObject* N = Root->AddChild("N");
  // A card without a name object still gets N with its five children, all empty; ORG, TITLE and
  // ROLE below treat a missing organisation the same way.
  const TvCardName* Name = Card.Name.get();
  N->AddChild("FAMILY", Name ? Name->FamilyName : "");
  N->AddChild("GIVEN", Name ? Name->GivenName : "");
  N->AddChild("MIDDLE", Name ? Name->AdditionalNames : "");
  N->AddChild("PREFIX", Name ? Name->Prefix : "");
  N->AddChild("SUFFIX", Name ? Name->Suffix : "");

  AddAttachment(*Root, "PHOTO", Card.Photo.get());
  Root->AddChild("NICKNAME", Card.NickName);
  if (Card.URLs) {
    for (int32_t i = 0; i < Card.URLs->Count(); ++i) {
      Root->AddChild("URL", Card.URLs->GetItem(i)->Address);
    }
  }
  // BDAY is left out, not written empty, when the card has no date that can be decoded.
  if (const std::string Birthday = DateText(Card.Birthday); !Birthday.empty()) {
    Root->AddChild("BDAY", Birthday);
  }

  TvCardOrg* Org = Card.Organization.get();
  streams::TXMLObject* OrgElement = Root->AddChild("ORG");
  OrgElement->AddChild("ORGNAME", Org ? Org->Name : "");
  OrgElement->AddChild("ORGUNIT", Org ? Org->Unit : "");
  Root->AddChild("TITLE", Org ? Org->Title : "");
  Root->AddChild("ROLE", Org ? Org->Role : "");

  if (!Card.Categories.empty()) {
    streams::TXMLObject* Categories = Root->AddChild("CATEGORIES");
    std::string_view Rest = Card.Categories;
    // "Work,Friends" gives two KEYWORD elements. On the last pass Comma is npos, so substr takes
    // the whole rest before the loop ends. Blanks are kept, and "a,,b" gives an empty KEYWORD in
    // the middle.
    for (;;) {
      const size_t Comma = Rest.find(',');
      Categories->AddChild("KEYWORD", Rest.substr(0, Comma));
      if (Comma == std::string_view::npos) break;
      Rest.remove_prefix(Comma + 1);
    }
  }
  if (Org) AddAttachment(*Root, "LOGO", Org->Logo.get());

  Root->AddChild("DESC", Card.Description);
  Root->AddChild("MAILER", Card.Mailer);
  if (!Card.Geo.empty()) {
    const auto [Latitude, Longitude] = GeoParts(Card.Geo);
    streams::TXMLObject* Geo = Root->AddChild("GEO");
    Geo->AddChild("LAT", Latitude);
    Geo->AddChild("LNG", Longitude);
  }
  if (!Card.Key.empty()) {
    // Binary keys need Base64 because raw bytes cannot stand in XML text; a key that is already
    // text is passed on as it is.
    Root->AddChild("KEY")->AddChild(
        "CRED", IsBinaryText(Card.Key) ? core::EncodeBase64(Card.Key) : Card.Key);
  }
  Root->AddChild(
      "CLASS",
      VersitClassTexts[Card.Classification <= vcConfidential ? Card.Classification : vcPublic]);

  if (Card.Phones) {
    for (int32_t i = 0; i < Card.Phones->Count(); ++i) {
      const TvCardPhone& Phone = *Card.Phones->GetItem(i);
      streams::TXMLObject* Tel = Root->AddChild("TEL");
      // The types come before the number as empty marker elements; e-mail and postal addresses
      // below follow the same pattern with their own tables. A phone without types gets NUMBER
      // alone.
      AddTypes(*Tel, Phone.Types, VersitPhoneTexts);
      Tel->AddChild("NUMBER", Phone.Number);
    }
  }
  if (Card.Emails) {
    for (int32_t i = 0; i < Card.Emails->Count(); ++i) {
      const TvCardEmail& Email = *Card.Emails->GetItem(i);
      streams::TXMLObject* Element = Root->AddChild("EMAIL");
      AddTypes(*Element, Email.Types, VersitEmailTexts);
      Element->AddChild("USERID", Email.Address);
    }
  }
  if (Card.Addresses) {
    for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
      const TvCardAddress& Address = *Card.Addresses->GetItem(i);
      streams::TXMLObject* Adr = Root->AddChild("ADR");
      AddTypes(*Adr, Address.Types, VersitAddressTexts);
      Adr->AddChild("POBOX", Address.POBox);
      Adr->AddChild("EXTADD", Address.ExtendedAddress);
      Adr->AddChild("STREET", Address.Street);
      Adr->AddChild("LOCALITY", Address.Locality);
      Adr->AddChild("REGION", Address.Region);
      Adr->AddChild("PCODE", Address.PostalCode);
      Adr->AddChild("CTRY", Address.Country);
    }
  }
  return Document.SaveToString(true, false);
}

}  // namespace versit
