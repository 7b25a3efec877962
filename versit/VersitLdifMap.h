// Directory entries to vCards: the converter interface that the LDIF
// readers feed attribute by attribute, and the converter configured by a map
// text (one vCard property per line, literal text mixed with attribute
// variables). Part of the conversion unit; vCard and vCalendar.
//
// Map text, one line per property, "NAME:STATEMENT":
//   - NAME is the property name as written (parameters after ';' allowed);
//   - in STATEMENT, "$$" is one '$', "${attr}" the attribute's value,
//     "${!attr}" the same but the line is left out when the entry lacks it,
//     "${a,b}" every value of a and then of b (one property line each),
//     "${a|b}" the value of the first of a and b present, and "${attr[cn]}"
//     the "cn" component of a distinguished-name value.
// Values are escaped as vCard text. A map line gives at most MaxLineValues
// property lines however many values the entry's attributes have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/ObjectCollection.h"
#include "core/TypesUnit.h"
#include "versit/VersitCard.h"
#include "versit/VersitParser.h"

namespace versit {

// An attribute name as the converters compare it: ASCII letters lower-cased
// (attribute names are ASCII; other bytes stay).
std::string LDIFAttributeName(std::string_view Name);

// Builds one vCard per directory entry from the entry's attributes.
class TLDIFTovCard : public core::TObject {
 public:
  QUILL_CLASS_NAME(TLDIFTovCard)

  // One attribute of the current entry: Item's name is the attribute name
  // in lower case, its value the attribute's value (Item lives for the call
  // only: a converter copies what it keeps). The first call after GetVCard
  // starts a new entry.
  virtual void AddEntryAttribute(TVersitItem* Item) = 0;
  // The vCard text of the attributes collected since the last call, which
  // ends that entry. With Card, the card as a TvCard is stored there too.
  virtual std::string GetVCard(core::Ref<TvCard>* Card) = 0;
};

// The converter of a map text (see the head of this file). Its parse errors
// are raised by the constructor; converting entries raises nothing.
class TLDIFTovCardMap : public TLDIFTovCard {
 public:
  QUILL_CLASS_NAME(TLDIFTovCardMap)

  // The most property lines one map line gives for one entry: variables
  // that list several values multiply a line, so many multi-valued
  // attributes could otherwise make the output grow without bound.
  static constexpr int32_t MaxLineValues = 10000;

  // One piece of a map line's statement.
  class TAction : public core::TObject {
   public:
    QUILL_CLASS_NAME(TAction)
    // The values of this piece for Entry (its items named as in the map).
    virtual void Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) = 0;
    // A required variable without a value removes the whole line.
    bool Required = false;
  };

  // Literal text.
  class TStringAction : public TAction {
   public:
    QUILL_CLASS_NAME(TStringAction)
    explicit TStringAction(std::string_view AText) : Text(AText) {}
    void Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) override;
    std::string Text;
  };

  // "${attr}": the value of the entry's last item of that name.
  class TSingleVariableAction : public TAction {
   public:
    QUILL_CLASS_NAME(TSingleVariableAction)
    // AttributeReference: the name, lower-cased, optionally with "[DNPART]";
    // raises core::Exception "Invalid LDAP attribute statement: ..." for a
    // malformed DN part.
    TSingleVariableAction(std::string_view AttributeReference, bool ARequired);
    void Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) override;
    std::string Attribute;
    std::string DNPart;
  };

  // A list of attributes ("${a,b}" or "${a|b}").
  class TVariablesListAction : public TAction {
   public:
    QUILL_CLASS_NAME(TVariablesListAction)
    // AttributeReferences as for TSingleVariableAction, each raising the same.
    TVariablesListAction(const core::TAnsiStringArray& AttributeReferences, bool ARequired);
    // Parallel: the names and their DN parts ("" for none).
    core::TAnsiStringArray Attributes;
    core::TAnsiStringArray DNParts;
  };

  // "${a,b}": every value of every listed attribute, in list order and,
  // within one attribute, in entry order.
  class TAlternativesAction : public TVariablesListAction {
   public:
    QUILL_CLASS_NAME(TAlternativesAction)
    using TVariablesListAction::TVariablesListAction;
    void Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) override;
  };

  // "${a|b}": the value of the first listed attribute the entry has.
  class TPrioritiesAction : public TVariablesListAction {
   public:
    QUILL_CLASS_NAME(TPrioritiesAction)
    using TVariablesListAction::TVariablesListAction;
    void Execute(core::TAnsiStringArray& Values, TVersitParser& Entry) override;
  };

  // One map line: its actions in statement order, which it frees.
  class TActionCollection : public core::TObjectCollection {
   public:
    QUILL_CLASS_NAME(TActionCollection)
    explicit TActionCollection(std::string_view APropertyName) : PropertyName(APropertyName) {}
    ~TActionCollection() override { ClearAndFree(); }
    TAction* Action(int32_t Index) const { return static_cast<TAction*>(GetItem(Index)); }
    // The text before the line's first ':', as written.
    std::string PropertyName;
  };

  // Reads MapText (LF-separated lines; the last may lack its LF). With a
  // DefaultEmail statement and no EMAIL line in the map, a line
  // "EMAIL:DefaultEmail" is added after the others. Raises core::Exception
  // with the parse messages:
  //   'LDIF map file format error, no ":" at line ' + the line,
  //   "Invalid LDAP config line: " + NAME + ":" + STATEMENT,
  //   "Invalid LDAP config variable ${V} - cannot mix alternatives and
  //   priorities in one list",
  //   "Invalid LDAP attribute statement: " + the lower-cased name.
  TLDIFTovCardMap(std::string_view MapText, std::string_view DefaultEmail = {});
  ~TLDIFTovCardMap() override;

  // "o" and "company" values gather in one item joined by "; "; every other
  // attribute adds an item. Empty values add nothing.
  void AddEntryAttribute(TVersitItem* Item) override;
  // A vCard 4.0 text with one property line per non-empty value of each map
  // line (only BEGIN, VERSION and END without attributes).
  std::string GetVCard(core::Ref<TvCard>* Card) override;

  // The values of map line Line for the current entry, at most
  // MaxLineValues: every concatenation of one value per action, the first
  // action varying slowest; none when a required variable has no value or
  // the line has no actions.
  core::TAnsiStringArray EvaluateLine(const TActionCollection& Line);

  // The attributes of the current entry (created on first use).
  core::Ref<TVersitParser> Entry;
  // Attributes arrived since the last GetVCard.
  bool HasEntry = false;
  // The map lines (TActionCollection), owned with their actions.
  std::unique_ptr<core::TObjectCollection> Lines;

 private:
  void LoadMap(std::string_view MapText, std::string_view DefaultEmail);
  void AddLine(std::string_view Name, std::string_view Statement);
  void ResetEntry();
  std::string BuildLines();
};

}  // namespace versit
