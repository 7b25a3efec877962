// Digest access authentication: the HTTP form (RFC 2617) and the SASL
// DIGEST-MD5 form (RFC 2831), for both sides: a server makes a challenge,
// checks a client's response and makes the "rspauth" answer; a client builds
// its credentials from a challenge. Cryptography (unit DigestUnit).
//
// Digest texts are comma-separated name=value parameters, values plain or in
// double quotes. All hashing is MD5; all hexadecimal text is lower-case.
// Nothing raises: missing parameters read as "" and enter the computation as
// such. No state survives between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

// Flags of the response computation.
enum : int32_t {
  // Password holds a stored digest instead of the password: for "md5-sess"
  // the raw MD5 of user name, realm and password joined by colons, for any
  // other algorithm the raw H(A1) itself (DigestCalcHA1).
  dfStoredHA1 = 1,
  // "md5-sess" only: the inner MD5 enters A1 as 32 hexadecimal characters
  // (the HTTP form) instead of 16 raw bytes (the SASL form). For
  // BuildDigestAuthorization it also selects the HTTP credentials (see there).
  dfHTTP = 2,
};

// The response value, 32 hexadecimal characters. H(A1) is MD5(UserName:
// Realm:Password), or for the algorithm "md5-sess" (in any letter case)
// MD5(X:Nonce:CNonce) with X that inner digest (raw, or hexadecimal with
// dfHTTP); A2 is Method:DigestURI, with ":" and the hexadecimal MD5 of
// EntityBody added for the qop "auth-int" (any case). With a Qop the response
// is MD5(hex(H(A1)):Nonce:NC:CNonce:Qop:hex(MD5(A2))), without one
// MD5(hex(H(A1)):Nonce:hex(MD5(A2))).
std::string DigestCalcResponse(std::string_view Password, std::string_view UserName,
                               std::string_view Realm, std::string_view Nonce,
                               std::string_view CNonce, std::string_view NC, std::string_view Qop,
                               std::string_view DigestURI, std::string_view Algorithm,
                               std::string_view Method, std::string_view EntityBody, int32_t Flags);
// DigestCalcResponse with Flags dfStoredHA1.
std::string DigestCalcResponseHA1(std::string_view Password, std::string_view UserName,
                                  std::string_view Realm, std::string_view Nonce,
                                  std::string_view CNonce, std::string_view NC,
                                  std::string_view Qop, std::string_view DigestURI,
                                  std::string_view Algorithm, std::string_view Method,
                                  std::string_view EntityBody);
// The raw 16-byte MD5 of UserName:Realm:Password, the value to store for
// dfStoredHA1.
std::string DigestCalcHA1(std::string_view Password, std::string_view UserName,
                          std::string_view Realm);
// The value of parameter Name in Text (whole-word match, "," separated,
// double quotes, RFC 2231 continuations), in the escaped form of
// mail::GetHeaderParameter; "" when missing.
std::string DigestParam(std::string_view Name, std::string_view Text);
// A server challenge: realm="Realm",nonce="N",qop="auth",algorithm=md5-sess
// with a nonce of 16 characters made from the kernel's random generator.
std::string DigestChallenge(std::string_view Realm);
// The expected response to ResponseText (its "cnonce", "nc", "username",
// "digest-uri" or else "uri", "realm" and "qop") for ChallengeText (its
// "algorithm", "md5-sess" when missing, and "method", "AUTHENTICATE" when
// missing unless NoMethodDefault), with an empty entity body; "" when the
// "nonce" of the two texts differs (letter case counts).
std::string DigestResponseFromTexts(std::string_view ResponseText, std::string_view ChallengeText,
                                    std::string_view Password, bool NoMethodDefault, int32_t Flags);
// True only when the expected response is not empty and equals the
// "response" parameter of ResponseText exactly (letter case counts); the
// comparison takes the same time wherever the texts differ.
bool DigestVerifyResponse(std::string_view ResponseText, std::string_view ChallengeText,
                          std::string_view Password, int32_t Flags);
// "rspauth=" and the server's answer value (the method taken as empty unless
// the challenge names one); nothing follows the "=" when the nonces differ.
std::string DigestRspAuth(std::string_view Password, std::string_view ResponseText,
                          std::string_view ChallengeText, int32_t Flags);
// The client's credentials for Challenge: Challenge with username="UserName"
// added and response="..." inserted after its first blank (at the start when
// it has none). Every parameter is read from the challenge text itself, so
// the caller adds what the computation needs (method=..., uri=...).
// Without dfHTTP (the SASL form) nothing else changes: the algorithm defaults
// to "md5-sess" and "cnonce" and "nc" come from the text as they stand.
// With dfHTTP: the algorithm defaults to "MD5"; when the challenge offers a
// qop and carries no cnonce, "auth" is chosen if listed, else "auth-int"
// (hashing an empty body), the offered list is replaced by qop=<choice>, and
// nc=00000001 and a cnonce of 16 lower-case hexadecimal digits from the
// kernel's random generator are added; without a qop the RFC 2069 form stays.
std::string BuildDigestAuthorization(std::string_view Challenge, std::string_view UserName,
                                     std::string_view Password, int32_t Flags);

namespace detail {
// Test hook: a fixed client nonce for BuildDigestAuthorization (empty: draw
// one). Returns the previous one. Not for use outside tests.
std::string SetDigestTestCNonce(std::string CNonce);
}  // namespace detail

}  // namespace crypto
