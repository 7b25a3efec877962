// Versit texts compared as a pattern match over their generic XML form (what
// the first text says must be said at the same place by the second), the
// comparison's settings and mismatch text, and vCards in the vcard-temp XML
// form. vCard and vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/Object.h"
#include "streams/XMLObject.h"

namespace versit {

class TvCard;

// The settings of a comparison and the description of the mismatch found.
// Lives across comparisons: Message is overwritten by each mismatch and kept
// by a match.
class TCompareVersitParams : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCompareVersitParams)

  // Both lists sorted, duplicates ignored (compared without ASCII case, as
  // every sorted list); CompareAttributes false, Message empty.
  TCompareVersitParams();

  // Element paths ("/VCALENDAR/VEVENT/SUMMARY") left out of the comparison,
  // with everything below them.
  core::TAnsiStringList IgnoredPaths;
  // XML attribute (property parameter) names never compared.
  core::TAnsiStringList IgnoredAttributes;
  // Also compare the XML attributes of the pattern's elements.
  bool CompareAttributes = false;
  // The first mismatch: its path, the pattern's text and what went wrong.
  std::string Message;
};

// The deepest pattern element (the document's children at depth 1) whose
// children are compared: a deeper one with children is a mismatch ("...
// No children found"), so a pattern of any depth is walked with bounded
// recursion. Every generic XML form the codec reads fits.
inline constexpr int32_t MatchMaxDepth = 32;

// Whether every value of PatternText is also in TargetText at the same
// element path, both read as their generic XML form (ConvertFormat "xml",
// no time zone); the target may say more. False sets Params.Message.
// Parse errors of the versit and XML readers pass on.
bool MatchVersit(std::string_view PatternText, std::string_view TargetText,
                 TCompareVersitParams& Params);

// Whether the children of Pattern, found below Path ("" at the top) of
// Target, match Target's elements at the same paths: each leaf's decoded
// text must equal (exactly) the text of one of Target's elements at its
// path, and with CompareAttributes each attribute not in IgnoredAttributes
// must be carried, with the same decoded value, by one of them. Paths in
// IgnoredPaths are skipped. On the first mismatch Params.Message gets
//   PATH[@NAME="VALUE"]... No tag matched             (an attribute)
//   PATH: TEXT - TARGET TEXT... No value matched      (elements, none equal)
//   PATH: TEXT... No children found                   (no element there)
// with TEXT cut to its first 100 characters, and the result is false. Text
// fragments between a pattern's elements are not compared.
bool MatchXML(std::string_view Path, const streams::TXMLObject& Target,
              const streams::TXMLObject& Pattern, TCompareVersitParams& Params);

// Card in the vcard-temp XML form: with WithWrapper inside a root "vCard"
// with xmlns="vcard-temp", else the elements at the top level (a fragment
// of several elements). Indented, CR LF line ends, no declaration. A
// binary photo or logo is TYPE and BINVAL, one given by URI is EXTVAL; a
// "geo:" URI gives LAT and LNG from its coordinates. Raises nothing.
std::string VCardToVCardTemp(TvCard& Card, bool WithWrapper);

// The comparers for callers: class members only, never instantiated; each
// forwards its arguments to the routine of the same name and passes on what
// it raises.
class TVersitComparer : public core::TObject {
 public:
  QUILL_CLASS_NAME(TVersitComparer)

  TVersitComparer() = delete;

  static bool MatchXML(std::string_view Path, const streams::TXMLObject& Target,
                       const streams::TXMLObject& Pattern, TCompareVersitParams& Params) {
    return versit::MatchXML(Path, Target, Pattern, Params);
  }
  static bool MatchVersit(std::string_view PatternText, std::string_view TargetText,
                          TCompareVersitParams& Params) {
    return versit::MatchVersit(PatternText, TargetText, Params);
  }
};

}  // namespace versit
