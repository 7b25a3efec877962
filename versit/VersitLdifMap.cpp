/*
 * Compiles a map text once, at construction, into lines of small actions, then runs them against
 * one directory entry after another to produce vCard text. Attributes collect as items of a parser
 * object, under lower-cased names that match the lower-cased references in the actions. GetVCard
 * evaluates the lines over those items and ends the entry; the items themselves stay until the
 * next attribute arrives and replaces them. The lines are not changed by converting, so one
 * converter serves any number of entries, fed one at a time.
 */
#include "versit/VersitLdifMap.h"

#include <algorithm>

#include "core/Exceptions.h"
#include "net/LDAPLdif.h"
#include "versit/VersitEscaping.h"

namespace versit {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there, and UTF-8
// text at the ends of a line would be trimmed away.
bool IsTrimByte(char c) {
  return uint8_t(c) <= 32;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsTrimByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimByte(s.back())) s.remove_suffix(1);
  return s;
}

// The entry's items are named exactly as the attributes (numeric OIDs with
// their dots included), so they are found by their whole names.
TVersitItem* LastItemNamed(TVersitParser& Entry, std::string_view Name) {
  // Searched from the end, so of several items with one name the latest added wins.
  const TVersitItemList& items = *Entry.Content->Items;
  for (int32_t i = items.Count() - 1; i >= 0; --i)
    if (items.GetItem(i)->Name == Name) return items.GetItem(i);
  return nullptr;
}

// A value as a variable gives it: reduced to its DN component, escaped.
std::string VariableValue(const std::string& Value, const std::string& DNPart) {
  if (DNPart.empty()) return EscapeValue(Value, vf8bit);
  // The component is taken before escaping, because backslashes added first would alter the DN
  // that is being parsed.
  return EscapeValue(net::GetDNAttribute(Value, DNPart), vf8bit);
}

// "name" or "name[dnpart]" (text after ']' ignored).
void SplitAttributeReference(std::string_view Reference, std::string& Attribute,
                             std::string& DNPart) {
  // The whole reference is lower-cased, so the DN part is too: "Manager[CN]" gives "manager" and
  // "cn".
  const std::string name = LDIFAttributeName(Reference);
  const size_t open = name.find('[');
  if (open == std::string::npos) {
    Attribute = name;
    DNPart.clear();
    return;
  }
  const size_t close = name.find(']');
  // For "manager[cn]" open is 7 and close is 10, giving two characters from position 8. Raises for
  // "a[cn", for "a[]" and for a ']' ahead of the '['; a ']' without any '[' stays part of the
  // name.
  if (close == std::string::npos || close < open || close == open + 1)
    throw core::Exception("Invalid LDAP attribute statement: " + name);
  Attribute = name.substr(0, open);
  DNPart = name.substr(open + 1, close - open - 1);
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
core::TAnsiStringArray SplitList(std::string_view Text, char Separator) {
  core::TAnsiStringArray out;
  size_t start = 0;
  for (;;) {
    const size_t stop = Text.find(Separator, start);
    out.emplace_back(Text.substr(start, stop - start));
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
  return out;
}

}  // namespace

std::string LDIFAttributeName(std::string_view Name) {
  std::string out(Name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

// ---------------------------------------------------------------------------
// Actions

void TLDIFTovCardMap::TStringAction::Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) {
  (void)Entry;
  // Exactly one value, so literal text never multiplies or drops a line. It is not escaped, which
  // lets a map write vCard separators such as the ';' in "N:${sn};${givenName}".
  Values.assign(1, Text);
}

TLDIFTovCardMap::TSingleVariableAction::TSingleVariableAction(std::string_view AttributeReference,
                                                              bool ARequired) {
  Required = ARequired;
  SplitAttributeReference(AttributeReference, Attribute, DNPart);
}

void TLDIFTovCardMap::TSingleVariableAction::Execute(core::TAnsiStringArray& Values,
                                                     TVersitParser& Entry) {
  // EvaluateLine passes the same array to one action after another, so values of the previous
  // action must go first.
  Values.clear();
  if (TVersitItem* item = LastItemNamed(Entry, Attribute))
    Values.push_back(VariableValue(item->GetValue(), DNPart));
}

TLDIFTovCardMap::TVariablesListAction::TVariablesListAction(
    const core::TAnsiStringArray& AttributeReferences, bool ARequired) {
  Required = ARequired;
  for (const std::string& reference : AttributeReferences) {
    std::string attribute, dn_part;
    SplitAttributeReference(reference, attribute, dn_part);
    // Both arrays grow only after the split has succeeded, which keeps their indexes parallel.
    Attributes.push_back(std::move(attribute));
    DNParts.push_back(std::move(dn_part));
  }
}

void TLDIFTovCardMap::TAlternativesAction::Execute(core::TAnsiStringArray& Values,
                                                   TVersitParser& Entry) {
  Values.clear();
  const TVersitItemList& items = *Entry.Content->Items;
  // Attributes form the outer loop so that list order comes before entry order; a name listed
  // twice gives its values twice.
  for (size_t a = 0; a < Attributes.size(); ++a) {
    for (int32_t i = 0; i < items.Count(); ++i) {
      TVersitItem* item = items.GetItem(i);
      if (item->Name != Attributes[a]) continue;
      // More values than a line may give are of no use.
      if (Values.size() >= size_t(MaxLineValues)) return;
      Values.push_back(VariableValue(item->GetValue(), DNParts[a]));
    }
  }
}

void TLDIFTovCardMap::TPrioritiesAction::Execute(core::TAnsiStringArray& Values,
                                                 TVersitParser& Entry) {
  Values.clear();
  for (size_t a = 0; a < Attributes.size(); ++a) {
    if (TVersitItem* item = LastItemNamed(Entry, Attributes[a])) {
      Values.push_back(VariableValue(item->GetValue(), DNParts[a]));
      // Presence decides, not the result: a later attribute is not tried even if the requested DN
      // component comes out empty.
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The map

TLDIFTovCardMap::TLDIFTovCardMap(std::string_view MapText, std::string_view DefaultEmail) {
  try {
    LoadMap(MapText, DefaultEmail);
  } catch (...) {
    // No destructor runs for a constructor that raises.
    if (Lines) Lines->ClearAndFree();
    throw;
  }
}

TLDIFTovCardMap::~TLDIFTovCardMap() {
  // Deletes the lines; the destructor of a line in turn deletes its actions.
  if (Lines) Lines->ClearAndFree();
}

void TLDIFTovCardMap::LoadMap(std::string_view MapText, std::string_view DefaultEmail) {
  bool has_email = false;
  size_t start = 0;
  // Every LF ends a line; text after the last LF is a line too.
  while (start < MapText.size()) {
    size_t stop = MapText.find('\n', start);
    if (stop == std::string_view::npos) stop = MapText.size();
    // Trimming also removes the CR of a CR LF line end, which would otherwise end up in the
    // property value.
    const std::string_view line = Trimmed(MapText.substr(start, stop - start));
    start = stop + 1;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      throw core::Exception("LDIF map file format error, no \":\" at line " + std::string(line));
    const std::string_view name = line.substr(0, colon);
    const std::string upper = AsciiUpper(name);
    // Compared in upper case, and with the ';' so that "email;type=work" counts but a longer name
    // such as "EMAILX" does not.
    if (upper == "EMAIL" || upper.starts_with("EMAIL;")) has_email = true;
    AddLine(name, line.substr(colon + 1));
  }
  if (!DefaultEmail.empty() && !has_email) AddLine("EMAIL", DefaultEmail);
}

void TLDIFTovCardMap::AddLine(std::string_view Name, std::string_view Statement) {
  auto line = std::make_unique<TActionCollection>(Name);
  std::string literal;
  // Literal text gathers across "$$" and becomes one action when a variable or the end is reached:
  // "a$$b${cn}" gives the text "a$b", then the variable.
  auto flush = [&] {
    if (literal.empty()) return;
    line->Add(core::New<TStringAction>(literal));
    literal.clear();
  };
  size_t i = 0;
  while (i < Statement.size()) {
    const size_t dollar = Statement.find('$', i);
    if (dollar == std::string_view::npos) {
      literal.append(Statement.substr(i));
      break;
    }
    literal.append(Statement.substr(i, dollar - i));
    const char next = dollar + 1 < Statement.size() ? Statement[dollar + 1] : '\0';
    const size_t close = next == '{' ? Statement.find('}', dollar + 2) : std::string_view::npos;
    if (next == '$') {
      literal += '$';
      i = dollar + 2;
      continue;
    }
    // A '$' must start "$$" or a closed "${...}"; a lone one at the end reads as '\0' and raises
    // here as well.
    if (next != '{' || close == std::string_view::npos) {
      throw core::Exception("Invalid LDAP config line: " + std::string(Name) + ":" +
                            std::string(Statement));
    }
    std::string_view variable = Statement.substr(dollar + 2, close - dollar - 2);
    i = close + 1;
    const bool required = variable.starts_with('!');
    if (required) variable.remove_prefix(1);
    // "${}" and "${!}" add no action, and the literal text on both sides of them stays in one
    // piece.
    if (variable.empty()) continue;
    const bool alternatives = variable.find(',') != std::string_view::npos;
    const bool priorities = variable.find('|') != std::string_view::npos;
    if (alternatives && priorities) {
      throw core::Exception("Invalid LDAP config variable ${" + std::string(variable) +
                            "} - cannot mix alternatives and priorities in one list");
    }
    // Pending text must join the line before the variable, since the order of actions is the order
    // of the output.
    flush();
    // The action joins the line only once made: one that raises is not kept.
    std::unique_ptr<TAction> action;
    if (alternatives) {
      action = std::make_unique<TAlternativesAction>(SplitList(variable, ','), required);
    } else if (priorities) {
      action = std::make_unique<TPrioritiesAction>(SplitList(variable, '|'), required);
    } else {
      action = std::make_unique<TSingleVariableAction>(variable, required);
    }
    line->Add(action.release());
  }
  flush();
  if (!Lines) Lines = std::make_unique<core::TObjectCollection>();
  // Added last, so a statement that raises leaves nothing in Lines; the local pointer frees the
  // partial line.
  Lines->Add(line.release());
}

void TLDIFTovCardMap::ResetEntry() {
  Entry = nullptr;
}

void TLDIFTovCardMap::AddEntryAttribute(TVersitItem* Item) {
  if (!HasEntry) {
    ResetEntry();
    HasEntry = true;
  }
  if (!Entry) Entry = core::MakeRef<TVersitParser>();
  // The entry has already started by now: a null item or an empty value stores nothing, yet map
  // lines of pure literal text will appear in the card.
  if (Item == nullptr) return;
  const std::string name = LDIFAttributeName(Item->Name);
  const std::string value = Item->GetValue();
  if (value.empty()) return;
  if (name == "o" || name == "company") {
    // Joining keeps all organization values reachable through "${o}", which reads a single item;
    // for other repeated attributes it sees just the last.
    Entry->AppendItem(name, value, "; ");
  } else {
    Entry->AddItem(name, value);
  }
}

core::TAnsiStringArray TLDIFTovCardMap::EvaluateLine(const TActionCollection& Line) {
  // From the last action to the first: the result so far is the rest of
  // the line; the values of each earlier action go in front of it.
  core::TAnsiStringArray result, values;
  // Entry must exist here; BuildLines checks that before it calls.
  TVersitParser& entry = *Entry;
  for (int32_t i = Line.Count() - 1; i >= 0; --i) {
    TAction* action = Line.Action(i);
    action->Execute(values, entry);
    if (values.empty()) {
      if (action->Required) return {};
      // One empty string stands in for a missing optional value, because combining with no values
      // at all would erase the line.
      values.emplace_back();
    }
    // The last action seeds the result, as there is nothing yet to combine with. From then on
    // values {A, B} before a rest of {1, 2} give A1, A2, B1, B2.
    if (i == Line.Count() - 1) {
      result.swap(values);
      if (result.size() > size_t(MaxLineValues)) result.resize(size_t(MaxLineValues));
      continue;
    }
    // The first MaxLineValues combinations in order need only the first
    // MaxLineValues of the rest, which `result` already is.
    core::TAnsiStringArray combined;
    combined.reserve(std::min(values.size() * result.size(), size_t(MaxLineValues)));
    for (const std::string& v : values) {
      for (const std::string& r : result) {
        if (combined.size() >= size_t(MaxLineValues)) break;
        combined.push_back(v + r);
      }
      // The break above leaves just the inner loop, so the limit is tested again here.
      if (combined.size() >= size_t(MaxLineValues)) break;
    }
    result.swap(combined);
  }
  return result;
}

std::string TLDIFTovCardMap::BuildLines() {
  std::string out;
  if (!Lines || !Entry) return out;
  for (int32_t i = 0; i < Lines->Count(); ++i) {
    const auto& line = *static_cast<const TActionCollection*>(Lines->GetItem(i));
    for (const std::string& value : EvaluateLine(line)) {
      // Tests the finished line value: without a phone attribute "TEL:${phone}" is omitted, while
      // "TEL:+${phone}" still gives "TEL:+".
      if (value.empty()) continue;
      out += line.PropertyName;
      out += ':';
      out += value;
      out += "\r\n";
    }
  }
  return out;
}

std::string TLDIFTovCardMap::GetVCard(core::Ref<TvCard>* Card) {
  std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  if (HasEntry) text += BuildLines();
  text += "END:VCARD\r\n";
  if (Card != nullptr) {
    auto card = core::MakeRef<TvCard>();
    // The card is parsed from the returned text itself, so both carry the same properties.
    card->LoadFromString(text);
    *Card = std::move(card);
  }
  // Another call before new attributes arrive gives just the BEGIN, VERSION and END lines,
  // although Entry still holds the old items.
  HasEntry = false;
  return text;
}

}  // namespace versit
