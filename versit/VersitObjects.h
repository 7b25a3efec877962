// The base of the typed versit objects: fields filled from the items after a
// load and items rebuilt from the fields before a save, with the properties
// and parameters an object does not model set aside and written back.
// vCard and vCalendar.
#pragma once

#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/TypesUnit.h"
#include "versit/VersitParser.h"

namespace versit {

// The product identifier every typed object writes as PRODID; empty (and
// then not written) unless the program sets it.
std::string& VersitProdID();

// A typed versit object. Loading runs DecodeProperties, which first sets
// aside every "X-" property (tested on the name after a group prefix) and
// every property named in KeepItems, as read, and the "X-" parameters of the
// others; saving rebuilds the items (EncodeProperties) and puts them back.
class TXVersitParser : public TVersitParser {
 public:
  QUILL_CLASS_NAME(TXVersitParser)

  TXVersitParser();

  // Sets aside what the object does not model; typed objects call it first.
  void DecodeProperties() override;
  // Writes back what was set aside; typed objects call it last.
  void EncodeProperties(bool ItemsCleared) override;
  // Unless ItemsOnly, also drops what was set aside.
  void Clear(bool ItemsOnly) override;
  // A typed object always rebuilds unless Raw: (false, false) rebuilds too.
  void SaveToStream(core::TStream& Stream, bool Rebuild, bool Raw) override;
  // Encodes the fields over the items that are there and writes the whole,
  // for callers that build on a parser holding raw items of their own.
  void SaveMerged(core::TStream& Stream);

  // The set-aside property named exactly Name, scanning from the last entry:
  // the last one, or with All the earliest one. With Remove every hit is
  // taken out of ExtraItems (the result then only tells that one was found;
  // it stays alive while the caller holds it). nullptr when none matches.
  core::Ref<TVersitAttribute> FindExtraItem(std::string_view Name, bool Remove, bool All);
  // Whether FindExtraItem(Name, true, All) found something.
  bool RemoveExtraItem(std::string_view Name, bool All);
  // A new entry of ExtraParameters.
  TVersitAttribute* AddExtraParameter(std::string_view Name, std::string_view Value,
                                      std::string_view ItemName, std::string_view ValueKey,
                                      uint8_t Kind);
  // Whether ExtraParameters holds exactly that Name, ItemName and ValueKey.
  bool HasExtraParameter(std::string_view Name, std::string_view ItemName,
                         std::string_view ValueKey) const;
  // Moves the parameters of ItemName recorded under OldKey to NewKey.
  void ReplaceValueKey(std::string_view ItemName, std::string_view OldKey, std::string_view NewKey);

  // Reading many objects from one input. The type of the next block of
  // Reader: empty lines (blanks and control bytes only) are consumed, the
  // next line is only peeked at; for a BEGIN line (name without ASCII case)
  // its type trimmed and upper-cased, "" at the end of the input or for any
  // other line.
  static std::string PeekObjectType(streams::TStreamReader& Reader);
  // Loads the next block of Reader (LoadFromReader) when PeekObjectType
  // names Type (ASCII case ignored); false, with that line unread, at the end
  // or before a block of another type or a line that begins none.
  bool LoadNextObject(streams::TStreamReader& Reader, std::string_view Type);

  // Preserved properties: Name the item name, Value its text as read
  // (escaped, quoted-printable or Base64 as it was), Kind 0.
  core::Ref<TVersitAttributeList> ExtraItems;
  // Preserved parameters with the ItemName and ValueKey (lower-case hex MD5
  // of the item's value) of the item they belong to.
  core::Ref<TVersitAttributeList> ExtraParameters;
  // Names of properties kept besides the "X-" ones (exact, full names).
  core::TAnsiStringList KeepItems;
  // The plain-text body and its HTML alternative.
  std::string Description;
  std::string HTMLDescription;

 protected:
  ~TXVersitParser() override;
  bool RebuildsItems() const override { return true; }
  // True for the items DecodeProperties sets aside.
  bool KeepsRawText(std::string_view Name) override;
  // Whether the item named Name (full name) is set aside.
  bool IsKeptItem(std::string_view Name) const;
  // Sets Item aside as read (its text still escaped, Base64 as text with
  // ENCODING=BASE64) with all its parameters.
  void PreserveItem(TVersitItem& Item);
};

}  // namespace versit
