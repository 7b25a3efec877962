// HTTP and SASL Digest authentication.
#include "crypto/DigestAuth.h"

#include <cstring>
#include <mutex>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "crypto/MD5Digests.h"
#include "mail/MimeHeaderLines.h"

namespace crypto {

namespace {

// Compared through EqualsText, so a challenge may spell it in any letter case. It is also the
// algorithm assumed for SASL texts that name none.
constexpr std::string_view kSessionAlgorithm = "md5-sess";

// The size check turns the prefix test into whole-text equality: without it "auth" would match
// "auth-int".
bool EqualsText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && core::StartsStrEx(A, B, true);
}

// The parts joined with one colon between neighbours.
std::string Join(std::initializer_list<std::string_view> Parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : Parts) {
    if (!first) out += ':';
    first = false;
    out += part;
  }
  return out;
}

// The 16 digest bytes themselves, which is the form that enters a further hash as key material;
// HexMD5 gives the 32-character text that the outer formula joins.
std::string RawMD5(std::string_view Data) {
  return MD5OfString(Data, false);
}

std::string HexMD5(std::string_view Data) {
  return MD5OfString(Data, true);
}

std::string Hex(std::string_view Raw) {
  return core::BinToHexStr(Raw, false);
}

// The expected response for the two texts; DefaultAlgorithm stands in when
// the challenge names none.
std::string ResponseFromTexts(std::string_view ResponseText, std::string_view ChallengeText,
                              std::string_view Password, bool NoMethodDefault, int32_t Flags,
                              std::string_view DefaultAlgorithm) {
  // Nonce, user name, realm, cnonce, nc and qop are read from the response, while algorithm and
  // method come from the challenge alone, so a response cannot choose them.
  const std::string nonce = DigestParam("nonce", ResponseText);
  if (nonce != DigestParam("nonce", ChallengeText)) return {};
  std::string uri = DigestParam("digest-uri", ResponseText);
  if (uri.empty()) uri = DigestParam("uri", ResponseText);
  std::string algorithm = DigestParam("algorithm", ChallengeText);
  if (algorithm.empty()) algorithm = DefaultAlgorithm;
  std::string method = DigestParam("method", ChallengeText);
  // NoMethodDefault keeps an absent method empty, which makes A2 start with the colon, as the
  // server's rspauth value needs.
  if (method.empty() && !NoMethodDefault) method = "AUTHENTICATE";
  return DigestCalcResponse(Password, DigestParam("username", ResponseText),
                            DigestParam("realm", ResponseText), nonce,
                            DigestParam("cnonce", ResponseText), DigestParam("nc", ResponseText),
                            DigestParam("qop", ResponseText), uri, algorithm, method, {}, Flags);
}

// A number below 2147483647 from the kernel's generator.
int32_t RandomBelowMaxInt() {
  for (;;) {
    const std::string bytes = core::RandomBytes(4);
    uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    // Masking leaves 0 to 2147483647; the top value is drawn again rather than folded onto
    // another, so the remaining values stay equally likely.
    value &= 0x7FFFFFFFU;
    if (value < 0x7FFFFFFFU) return static_cast<int32_t>(value);
  }
}

// The lock guards value, which a test may set while another thread builds credentials.
struct TCNonceHook {
  std::mutex lock;
  std::string value;
};

// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe.
TCNonceHook& CNonceHook() {
  static TCNonceHook hook;
  return hook;
}

// The inner scope releases the lock before random bytes are drawn, and a fixed value is copied out
// while the lock is still held. Eight random bytes give 16 hexadecimal digits.
std::string NewCNonce() {
  {
    TCNonceHook& hook = CNonceHook();
    std::lock_guard<std::mutex> guard(hook.lock);
    if (!hook.value.empty()) return hook.value;
  }
  return Hex(core::RandomBytes(8));
}

// Where the parameter Name stands in Text: [first, last) from its name to
// the end of its value, found by the rule of DigestParam (whole words, a
// quoted value up to its closing quote, otherwise up to the next comma).
// False when Text has no such parameter in this plain form.
bool FindParameter(std::string_view Text, std::string_view Name, size_t& First, size_t& Last) {
  // For the name qop in the text realm="a", qop="auth,auth-int", nc=1 the range runs from the q to
  // just past the closing quote, so replacing it leaves the following comma in place.
  const std::string key = std::string(Name) + "=";
  for (size_t at = 0; at + key.size() <= Text.size(); ++at) {
    if (!core::StartsStrEx(key, Text.substr(at), true)) continue;
    // The character before a match must be a separator. A search for "nonce" thus passes over
    // "cnonce", where a "c" stands in front.
    if (at > 0 && std::string_view("\n ,:;").find(Text[at - 1]) == std::string_view::npos) {
      continue;
    }
    size_t pos = at + key.size();
    while (pos < Text.size() && Text[pos] == ' ') ++pos;
    if (pos < Text.size() && Text[pos] == '"') {
      for (++pos; pos < Text.size() && Text[pos] != '"'; ++pos) {
        // An escaped character is stepped over, so \" does not end the value. When the text ends
        // in a backslash this moves pos one past the end, which the clamp below brings back.
        if (Text[pos] == '\\') ++pos;
      }
      if (pos < Text.size()) ++pos;
      if (pos > Text.size()) pos = Text.size();
    } else {
      while (pos < Text.size() && Text[pos] != ',') ++pos;
      while (pos > at + key.size() && Text[pos - 1] == ' ') --pos;
    }
    First = at;
    Last = pos;
    return true;
  }
  return false;
}

// The qop a client answers an offered list with: "auth" when listed, else
// "auth-int".
std::string ChooseQop(std::string_view Offered) {
  // The whole list is searched, so the order of the offer does not matter: "auth-int,auth" still
  // gives "auth".
  core::TAnsiStringArray tokens;
  core::SplitToArray(Offered, ',', tokens, true);
  for (const std::string& token : tokens) {
    if (EqualsText(token, "auth")) return "auth";
  }
  return "auth-int";
}

}  // namespace

std::string DigestCalcResponse(std::string_view Password, std::string_view UserName,
                               std::string_view Realm, std::string_view Nonce,
                               std::string_view CNonce, std::string_view NC, std::string_view Qop,
                               std::string_view DigestURI, std::string_view Algorithm,
                               std::string_view Method, std::string_view EntityBody,
                               int32_t Flags) {
  const bool stored = (Flags & dfStoredHA1) != 0;
  std::string ha1;
  if (EqualsText(Algorithm, kSessionAlgorithm)) {
    // With dfStoredHA1 the password argument already is the inner digest. The session step below
    // still has to run, because it mixes in both nonces.
    std::string x = stored ? std::string(Password) : RawMD5(Join({UserName, Realm, Password}));
    if ((Flags & dfHTTP) != 0) x = Hex(x);
    ha1 = RawMD5(Join({x, Nonce, CNonce}));
  } else {
    ha1 = stored ? std::string(Password) : RawMD5(Join({UserName, Realm, Password}));
  }
  // The qop decides the shape of two texts: "auth-int" lengthens A2 by the body hash, and an empty
  // qop drops NC, CNonce and Qop from the final text.
  const std::string a2 = EqualsText(Qop, "auth-int") ? Join({Method, DigestURI, HexMD5(EntityBody)})
                                                     : Join({Method, DigestURI});
  const std::string response = Qop.empty() ? Join({Hex(ha1), Nonce, HexMD5(a2)})
                                           : Join({Hex(ha1), Nonce, NC, CNonce, Qop, HexMD5(a2)});
  return HexMD5(response);
}

std::string DigestCalcResponseHA1(std::string_view Password, std::string_view UserName,
                                  std::string_view Realm, std::string_view Nonce,
                                  std::string_view CNonce, std::string_view NC,
                                  std::string_view Qop, std::string_view DigestURI,
                                  std::string_view Algorithm, std::string_view Method,
                                  std::string_view EntityBody) {
  return DigestCalcResponse(Password, UserName, Realm, Nonce, CNonce, NC, Qop, DigestURI, Algorithm,
                            Method, EntityBody, dfStoredHA1);
}

std::string DigestCalcHA1(std::string_view Password, std::string_view UserName,
                          std::string_view Realm) {
  return RawMD5(Join({UserName, Realm, Password}));
}

std::string DigestParam(std::string_view Name, std::string_view Text) {
  return mail::GetHeaderParameter(Name, Text, ',', true, true, '"');
}

std::string DigestChallenge(std::string_view Realm) {
  const int32_t first = RandomBelowMaxInt();
  const int32_t second = RandomBelowMaxInt();
  // Twelve hexadecimal characters are a multiple of three, so Base64 turns them into exactly 16
  // characters without "=" padding.
  const std::string nonce = core::EncodeBase64(
      HexMD5(core::IntegerToStr(second) + core::IntegerToStr(first)).substr(0, 12), "");
  std::string out = "realm=\"";
  out += Realm;
  out += "\",nonce=\"" + nonce + "\",qop=\"auth\",algorithm=md5-sess";
  return out;
}

std::string DigestResponseFromTexts(std::string_view ResponseText, std::string_view ChallengeText,
                                    std::string_view Password, bool NoMethodDefault,
                                    int32_t Flags) {
  return ResponseFromTexts(ResponseText, ChallengeText, Password, NoMethodDefault, Flags,
                           kSessionAlgorithm);
}

bool DigestVerifyResponse(std::string_view ResponseText, std::string_view ChallengeText,
                          std::string_view Password, int32_t Flags) {
  const std::string expected =
      DigestResponseFromTexts(ResponseText, ChallengeText, Password, false, Flags);
  const std::string given = DigestParam("response", ResponseText);
  // An empty expected value means that the nonces differ, and it must fail here or it would equal
  // a missing response parameter. Equal sizes also keep given[i] in range below.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Differences are gathered with OR instead of leaving at the first one, so the loop length
    // does not reveal where the texts part.
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

std::string DigestRspAuth(std::string_view Password, std::string_view ResponseText,
                          std::string_view ChallengeText, int32_t Flags) {
  return "rspauth=" + DigestResponseFromTexts(ResponseText, ChallengeText, Password, true, Flags);
}

std::string BuildDigestAuthorization(std::string_view Challenge, std::string_view UserName,
                                     std::string_view Password, int32_t Flags) {
  const bool http = (Flags & dfHTTP) != 0;
  std::string text(Challenge);
  std::string extra;
  if (http) {
    const std::string offered = DigestParam("qop", Challenge);
    // A challenge that already carries a cnonce is left alone: the caller then supplies qop and nc
    // as well.
    if (!offered.empty() && DigestParam("cnonce", Challenge).empty()) {
      const std::string qop = "qop=" + ChooseQop(offered);
      size_t first = 0, last = 0;
      if (FindParameter(text, "qop", first, last)) {
        text.replace(first, last - first, qop);
      } else {
        // DigestParam also understands split parameters that FindParameter does not locate; the
        // choice is then appended instead of replacing the list.
        extra += ", " + qop;
      }
      extra += ", nc=00000001, cnonce=\"" + NewCNonce() + "\"";
    }
  }
  // Taken after the qop replacement, which may change the length, and before the user name is
  // added, so that the blank search can tell the challenge's own blanks from the added ones.
  const size_t challenge_size = text.size();
  text += ", username=\"";
  text += UserName;
  text += "\"";
  text += extra;
  // The text serves as both response and challenge, so the nonce comparison holds by itself. This
  // must come after qop, nc and cnonce are added, since they are read back from the text.
  const std::string response = ResponseFromTexts(
      text, text, Password, false, Flags, http ? std::string_view("MD5") : kSessionAlgorithm);
  // After the first blank of the challenge; at the start when it has none
  // (the blank before the added user name does not count).
  const size_t blank = text.find(' ');
  // For a challenge starting Digest realm="x" the blank is at 6 and the response goes in at 7,
  // behind the scheme word.
  const size_t at = blank == std::string::npos || blank >= challenge_size ? 0 : blank + 1;
  text.insert(at, "response=\"" + response + "\", ");
  return text;
}

namespace detail {

std::string SetDigestTestCNonce(std::string CNonce) {
  TCNonceHook& hook = CNonceHook();
  std::lock_guard<std::mutex> guard(hook.lock);
  // Swapping hands the previous value back, so a test can restore it afterwards.
  std::swap(hook.value, CNonce);
  return CNonce;
}

}  // namespace detail

}  // namespace crypto
