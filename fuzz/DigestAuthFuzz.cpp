// libFuzzer target: Digest authentication on arbitrary texts. A response
// text without a "response" value never verifies and the server's rspauth is
// "rspauth=" followed by nothing or 32 lower-case hexadecimal digits; and for
// challenges made of arbitrary names and values, the credentials the client
// builds verify with the right password only, in the SASL and the HTTP form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DigestAuth.h"

namespace {

bool IsRspAuth(const std::string& Text, bool Empty) {
  if (Text.compare(0, 8, "rspauth=") != 0) return false;
  const std::string value = Text.substr(8);
  if (Empty) return value.empty();
  return value.empty() ||
         (value.size() == 32 && value.find_first_not_of("0123456789abcdef") == std::string::npos);
}

// The pieces of Text between 0xFF bytes.
std::vector<std::string> Fields(std::string_view Text, size_t Count) {
  std::vector<std::string> out;
  while (out.size() + 1 < Count) {
    const size_t cut = Text.find('\xFF');
    if (cut == std::string_view::npos) break;
    out.emplace_back(Text.substr(0, cut));
    Text.remove_prefix(cut + 1);
  }
  out.emplace_back(Text);
  out.resize(Count);
  return out;
}

// Text with every byte outside a safe set for parameter values replaced.
std::string Token(const std::string& Text) {
  std::string out;
  for (char c : Text.substr(0, 24)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_' || c == '/';
    out += safe ? c : 'x';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int32_t flags = (Data[0] & 1) ? crypto::dfHTTP : 0;
  const std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const std::vector<std::string> f = Fields(input, 6);
  const std::string& response = f[0];
  const std::string& challenge = f[1];
  const std::string& password = f[2];

  // Arbitrary texts.
  const bool verified = crypto::DigestVerifyResponse(response, challenge, password, flags);
  if (verified && crypto::DigestParam("response", response).empty()) std::abort();
  if (!IsRspAuth(crypto::DigestRspAuth(password, response, challenge, flags), false)) std::abort();

  // A challenge of arbitrary names and values.
  const std::string nonce = "n" + Token(f[3]);
  std::string offered = "realm=\"" + Token(f[4]) + "\",nonce=\"" + nonce + "\"";
  switch (Data[0] >> 1 & 3) {
    case 0:
      offered += ",qop=\"auth\"";
      break;
    case 1:
      offered += ",qop=\"auth,auth-int\"";
      break;
    case 2:
      offered += ",qop=\"auth-int\"";
      break;
    default:
      break;
  }
  // The algorithm named, since the client's HTTP form and the server
  // default differently when it is missing.
  offered += (Data[0] & 8) ? ",algorithm=MD5" : ",algorithm=md5-sess";
  if (!flags) offered += ",cnonce=\"c" + Token(f[5]) + "\",nc=00000001,qop=auth";
  offered += ",digest-uri=\"imap/" + Token(f[5]) + "\",method=\"GET\",uri=\"/" + Token(f[5]) + "\"";
  const std::string user = "u" + Token(f[5]);
  const std::string credentials = crypto::BuildDigestAuthorization(offered, user, password, flags);
  if (!crypto::DigestVerifyResponse(credentials, offered, password, flags)) std::abort();
  if (crypto::DigestVerifyResponse(credentials, offered, password + "x", flags)) std::abort();
  const std::string rspauth = crypto::DigestRspAuth(password, credentials, offered, flags);
  if (!IsRspAuth(rspauth, false) || rspauth.size() != 40) std::abort();
  // Another nonce: no answer.
  std::string other = offered;
  const std::string nonce_param = "nonce=\"" + nonce + "\"";
  other.replace(other.find(nonce_param), nonce_param.size(), "nonce=\"" + nonce + "2\"");
  if (!IsRspAuth(crypto::DigestRspAuth(password, credentials, other, flags), true)) std::abort();
  if (crypto::DigestVerifyResponse(credentials, other, password, flags)) std::abort();
  return 0;
}
