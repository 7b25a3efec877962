/*
 * Carries properties and parameters without a typed field through a load and a save. After parsing
 * they go into two lists, tied together by the item's name and a hash of its value. On saving, the
 * kept items are added first and the parameters are then attached to an item that still has that
 * name and value. Both lists survive the Clear(true) that comes before a rebuild.
 */
#include "versit/VersitObjects.h"

#include "core/Base64.h"
#include "crypto/MD5Digests.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitValues.h"

namespace versit {

std::string& VersitProdID() {
  static std::string prod_id;
  return prod_id;
}

TXVersitParser::TXVersitParser()
    : ExtraItems(core::MakeRef<TVersitAttributeList>()),
      ExtraParameters(core::MakeRef<TVersitAttributeList>()) {}

TXVersitParser::~TXVersitParser() {
  ExtraItems->ClearAndFree();
  ExtraParameters->ClearAndFree();
}

// The X- test ignores a group prefix, so HOME.X-A is kept, but KeepItems needs the whole name, in
// upper case because the parser upper-cases names.
bool TXVersitParser::IsKeptItem(std::string_view Name) const {
  if (ItemKeyView(Name).starts_with("X-")) return true;
  for (int32_t i = 0; i < KeepItems.Count(); ++i)
    if (KeepItems.Strings(i) == Name) return true;
  return false;
}

// ParseItem fills RawValue only when this returns true, and PreserveItem reads it, so the answer
// must match IsKeptItem and KeepItems must be set before a load.
bool TXVersitParser::KeepsRawText(std::string_view Name) {
  return IsKeptItem(Name);
}

void TXVersitParser::DecodeProperties() {
  // What an earlier load set aside belongs to that block, not to this one.
  ExtraItems->ClearAndFree();
  ExtraParameters->ClearAndFree();
  for (int32_t i = 0; i < Content->Items->Count(); ++i) {
    TVersitItem* item = Content->Items->GetItem(i);
    if (item->IsBlock) continue;
    if (IsKeptItem(item->Name)) {
      PreserveItem(*item);
      continue;
    }
    // The key hashes the decoded value, as FindItem does at a save: a parameter read with the
    // value 555 is not found again once the item holds 556, unless ReplaceValueKey moved it.
    std::string key;
    for (int32_t p = 0; p < item->Params.Count(); ++p) {
      const TVersitAttribute* param = item->Params.GetItem(p);
      if (!param->Name.starts_with("X-")) continue;
      // The value key only for items that have parameters to keep.
      if (key.empty()) key = crypto::MD5OfString(item->GetValue(), true);
      AddExtraParameter(param->Name, param->Value, item->Name, key, 0);
    }
  }
}

void TXVersitParser::PreserveItem(TVersitItem& Item) {
  std::string value;
  if (Item.Encoding == veBase64) {
    value = core::EncodeBase64(Item.GetValue(), "");
  } else {
    value = Item.RawValue;
  }
  // At a save this text itself becomes the item's value, so the key is taken from it and not from
  // the decoded bytes.
  const std::string key = crypto::MD5OfString(value, true);
  AddAttribute(*ExtraItems, Item.Name, value, {}, {}, 0);
  // The parser turns ENCODING into Item.Encoding and leaves no parameter, so it has to be recorded
  // here or the text would be written without it.
  if (Item.Encoding == veBase64) {
    AddExtraParameter("ENCODING", "BASE64", Item.Name, key, 0);
  } else if (Item.Encoding == veQuoted) {
    AddExtraParameter("ENCODING", "QUOTED-PRINTABLE", Item.Name, key, 0);
  }
  for (int32_t p = 0; p < Item.Params.Count(); ++p) {
    const TVersitAttribute* param = Item.Params.GetItem(p);
    // A kept item keeps its text in the charset it was read in.
    const bool charset = param->Name == "CHARSET" && !Item.RawCharset.empty();
    AddExtraParameter(param->Name, charset ? Item.RawCharset : param->Value, Item.Name, key, 0);
  }
}

std::string TXVersitParser::PeekObjectType(streams::TStreamReader& Reader) {
  std::string line;
  for (;;) {
    Reader.ReadLine(line, true);
    if (Reader.LastLineLength() == 0) return {};
    size_t start = 0;
    while (start < line.size() && uint8_t(line[start]) <= 32) ++start;
    if (start < line.size()) break;
    // Consumes the blank line just peeked at; without this the loop would see the same line for
    // ever.
    Reader.ReadLine(line);
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return {};
  std::string_view name(line.data(), colon);
  while (!name.empty() && uint8_t(name.front()) <= 32) name.remove_prefix(1);
  while (!name.empty() && uint8_t(name.back()) <= 32) name.remove_suffix(1);
  if (AsciiUpper(name) != "BEGIN") return {};
  std::string_view type = std::string_view(line).substr(colon + 1);
  while (!type.empty() && uint8_t(type.front()) <= 32) type.remove_prefix(1);
  while (!type.empty() && uint8_t(type.back()) <= 32) type.remove_suffix(1);
  return AsciiUpper(type);
}

bool TXVersitParser::LoadNextObject(streams::TStreamReader& Reader, std::string_view Type) {
  const std::string next = PeekObjectType(Reader);
  // An empty result means no block, so it must not match an empty Type.
  if (next.empty() || next != AsciiUpper(Type)) return false;
  return LoadFromReader(Reader);
}

void TXVersitParser::EncodeProperties(bool ItemsCleared) {
  (void)ItemsCleared;
  for (int32_t i = 0; i < ExtraItems->Count(); ++i) {
    const TVersitAttribute* entry = ExtraItems->GetItem(i);
    // Uses vePlain because the text is still escaped as read; veNone would escape it a second
    // time.
    if (!entry->Name.empty()) AddItem(entry->Name, entry->Value, vePlain);
  }
  for (int32_t i = 0; i < ExtraParameters->Count(); ++i) {
    const TVersitAttribute* entry = ExtraParameters->GetItem(i);
    TVersitItem* item = FindItem(ItemKey(entry->ItemName), entry->ValueKey, false);
    if (item == nullptr) continue;
    SetParameter(item, entry->Name, entry->Value, 0, true, {});
    // A value declared as something other than text must not get text escapes: a comma in it would
    // go out with a backslash.
    if (entry->Name == "VALUE" && AsciiUpper(entry->Value) != "TEXT") item->Encoding = vePlain;
  }
}

void TXVersitParser::Clear(bool ItemsOnly) {
  TVersitParser::Clear(ItemsOnly);
  if (ItemsOnly) return;
  ExtraItems->ClearAndFree();
  ExtraParameters->ClearAndFree();
}

void TXVersitParser::SaveToStream(core::TStream& Stream, bool Rebuild, bool Raw) {
  TVersitParser::SaveToStream(Stream, Rebuild || !Raw, Raw);
}

void TXVersitParser::SaveMerged(core::TStream& Stream) {
  // The qualified call bypasses the override above, which would force a rebuild. Nothing is
  // cleared, so the encoded items are appended to those present.
  TVersitParser::SaveToStream(Stream, false, false);
}

core::Ref<TVersitAttribute> TXVersitParser::FindExtraItem(std::string_view Name, bool Remove,
                                                          bool All) {
  core::Ref<TVersitAttribute> result;
  // Runs backwards so that a deletion moves only entries already visited.
  for (int32_t i = ExtraItems->Count() - 1; i >= 0; --i) {
    TVersitAttribute* entry = ExtraItems->GetItem(i);
    if (entry->Name != Name) continue;
    // Taken before the disposal below, so that the entry outlives its removal from the list.
    result = core::Ref<TVersitAttribute>(entry);
    if (Remove) {
      ExtraItems->Delete(i);
      core::DisposeAndNil(entry);
    }
    if (!All) break;
  }
  return result;
}

bool TXVersitParser::RemoveExtraItem(std::string_view Name, bool All) {
  return FindExtraItem(Name, true, All) != nullptr;
}

TVersitAttribute* TXVersitParser::AddExtraParameter(std::string_view Name, std::string_view Value,
                                                    std::string_view ItemName,
                                                    std::string_view ValueKey, uint8_t Kind) {
  return AddAttribute(*ExtraParameters, Name, Value, ItemName, ValueKey, Kind);
}

bool TXVersitParser::HasExtraParameter(std::string_view Name, std::string_view ItemName,
                                       std::string_view ValueKey) const {
  for (int32_t i = 0; i < ExtraParameters->Count(); ++i) {
    const TVersitAttribute* entry = ExtraParameters->GetItem(i);
    if (entry->ItemName == ItemName && entry->ValueKey == ValueKey && entry->Name == Name)
      return true;
  }
  return false;
}

// Lets a value change between load and save without losing its parameters. ItemName is compared
// whole, group prefix included, as DecodeProperties recorded it.
void TXVersitParser::ReplaceValueKey(std::string_view ItemName, std::string_view OldKey,
                                     std::string_view NewKey) {
  for (int32_t i = 0; i < ExtraParameters->Count(); ++i) {
    TVersitAttribute* entry = ExtraParameters->GetItem(i);
    if (entry->ItemName == ItemName && entry->ValueKey == OldKey) entry->ValueKey = NewKey;
  }
}

}  // namespace versit
