// Versit texts compared as pattern matches on any bytes. The first byte
// holds the settings (bit 0 CompareAttributes, bit 1 an ignored path, bit 2
// an ignored attribute); the rest is the pattern, then after the first NUL
// byte the target (no NUL: the target is the pattern). Every text matches
// itself; a mismatch leaves one of the three mismatch texts, a match leaves
// the message as it was; the pattern read as a card gives a vcard-temp
// document of one element. Errors of the readers are exceptions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "streams/XMLObject.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool EndsWith(const std::string& S, std::string_view Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

void Settings(uint8_t Bits, versit::TCompareVersitParams& Params) {
  Params.CompareAttributes = Bits & 1;
  if (Bits & 2) Params.IgnoredPaths.Add("/VCALENDAR/VEVENT/DTSTAMP");
  if (Bits & 4) Params.IgnoredAttributes.Add("X-UNIXTIME");
}

// One comparison: false only with a fresh mismatch text, true with the old
// message kept.
bool Match(std::string_view Pattern, std::string_view Target, uint8_t Bits) {
  versit::TCompareVersitParams params;
  Settings(Bits, params);
  params.Message = "stale";
  const bool result = versit::MatchVersit(Pattern, Target, params);
  if (result) {
    Check(params.Message == "stale");
  } else {
    Check(params.Message.size() > 1 && params.Message[0] == '/');
    Check(EndsWith(params.Message, "... No tag matched") ||
          EndsWith(params.Message, "... No value matched") ||
          EndsWith(params.Message, "... No children found"));
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 20000) return 0;
  const uint8_t bits = Data[0];
  const std::string_view rest(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const size_t split = rest.find('\0');
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view target = split == std::string_view::npos ? rest : rest.substr(split + 1);
  try {
    Match(pattern, target, bits);
    Check(Match(pattern, pattern, bits));
    Check(Match(target, target, bits));

    auto card = core::MakeRef<versit::TvCard>();
    card->LoadFromString(pattern);
    for (const bool wrapped : {true, false}) {
      const std::string xml = versit::VCardToVCardTemp(*card, wrapped);
      const streams::TXMLObject document(wrapped ? xml : "<vCard>" + xml + "</vCard>");
      Check(document.ChildCount() == 1 && document.FirstChild()->Name() == "vCard");
    }
  } catch (const core::Exception&) {
    // A reader's error: passed on as the comparers promise.
  }
  return 0;
}
