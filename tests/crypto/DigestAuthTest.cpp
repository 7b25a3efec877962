// Digest authentication: the worked examples of RFC 2617 (HTTP) and RFC 2831
// (SASL), the flags, the server's challenge, and the client's credentials,
// checked also by an independent computation in Python's hashlib.
#include <gtest/gtest.h>

#include <string>

#include "core/Base64.h"
#include "crypto/DigestUnit.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/TempDir.h"

using namespace crypto;

namespace {

// RFC 2617 section 3.5.
constexpr const char* kUser = "Mufasa";
constexpr const char* kRealm = "testrealm@host.com";
constexpr const char* kPassword = "Circle Of Life";
constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr const char* kOpaque = "5ccc069c403ebaf9f0171e9517f40e41";
constexpr const char* kResponse = "6629fae49393a05397450978507c4ef1";

// RFC 2831 section 4 (password "secret").
constexpr const char* kSaslChallenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
    "charset=utf-8";
constexpr const char* kSaslResponse =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
    "nc=00000001,cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";

// The challenge the HTTP client hands over: the WWW-Authenticate value with
// the method and the request URI appended.
std::string HttpChallenge(const std::string& Parameters) {
  return "Digest " + Parameters + ",method=GET,uri=\"/dir/index.html\"";
}

// Fixes the client nonce for one test.
class FixedCNonce {
 public:
  explicit FixedCNonce(std::string CNonce) : saved_(detail::SetDigestTestCNonce(CNonce)) {}
  ~FixedCNonce() { detail::SetDigestTestCNonce(saved_); }

 private:
  std::string saved_;
};

// Python's hashlib recomputes the response of an Authorization header from
// its own fields, for the password given; prints "ok" or what differs.
std::string PythonCheck(const std::string& Header, const std::string& Password) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("header"), Header);
  quilltest::WriteFileBytes(dir.file("password"), Password);
  quilltest::WriteFileBytes(dir.file("check.py"), R"(import hashlib, re, sys
header = open(sys.argv[1]).read()
password = open(sys.argv[2]).read()
fields = {}
for name, value in re.findall(r'([A-Za-z-]+)=("(?:[^"\\]|\\.)*"|[^,]*)', header):
    fields[name.lower()] = value[1:-1] if value.startswith('"') else value.strip()
h = lambda s: hashlib.md5(s.encode()).hexdigest()
ha1 = h(fields['username'] + ':' + fields['realm'] + ':' + password)
if fields.get('algorithm', 'MD5').lower() == 'md5-sess':
    ha1 = h(ha1 + ':' + fields['nonce'] + ':' + fields['cnonce'])
a2 = fields['method'] + ':' + fields['uri']
if fields.get('qop') == 'auth-int':
    a2 += ':' + h('')
if 'qop' in fields:
    expected = h(':'.join([ha1, fields['nonce'], fields['nc'], fields['cnonce'], fields['qop'], h(a2)]))
else:
    expected = h(ha1 + ':' + fields['nonce'] + ':' + h(a2))
print('ok' if expected == fields['response'] else 'expected ' + expected + ' in ' + header)
)");
  return cryptotest::CommandOutput("python3 " + cryptotest::ShellQuote(dir.file("check.py")) + " " +
                                       cryptotest::ShellQuote(dir.file("header")) + " " +
                                       cryptotest::ShellQuote(dir.file("password")),
                                   false);
}

}  // namespace

TEST(DigestAuth, CalcResponseOfTheRFC2617Example) {
  EXPECT_EQ(DigestCalcResponse(kPassword, kUser, kRealm, kNonce, "0a4f113b", "00000001", "auth",
                               "/dir/index.html", "MD5", "GET", "", 0),
            kResponse);
  // The stored H(A1) in place of the password gives the same response.
  const std::string ha1 = DigestCalcHA1(kPassword, kUser, kRealm);
  EXPECT_EQ(ha1, cryptotest::Unhex(MD5OfString("Mufasa:testrealm@host.com:Circle Of Life", true)));
  EXPECT_EQ(DigestCalcResponseHA1(ha1, kUser, kRealm, kNonce, "0a4f113b", "00000001", "auth",
                                  "/dir/index.html", "MD5", "GET", ""),
            kResponse);
  EXPECT_EQ(DigestCalcResponse(ha1, kUser, kRealm, kNonce, "0a4f113b", "00000001", "auth",
                               "/dir/index.html", "", "GET", "", dfStoredHA1),
            kResponse);
}

TEST(DigestAuth, SessionAlgorithmAndIntegrityQopInAnyCase) {
  const auto H = [](const std::string& s) { return MD5OfString(s, true); };
  const std::string inner_raw = MD5OfString("u:r:p", false);
  const struct {
    const char* algorithm;
    const char* qop;
    int32_t flags;
    std::string expected;
  } cases[] = {
      // SASL form: the raw inner digest enters A1.
      {"md5-sess", "auth", 0, H(H(inner_raw + ":n:c") + ":n:1:c:auth:" + H("AUTHENTICATE:/x"))},
      {"MD5-SESS", "auth", 0, H(H(inner_raw + ":n:c") + ":n:1:c:auth:" + H("AUTHENTICATE:/x"))},
      // HTTP form: its hexadecimal text.
      {"Md5-Sess", "auth", dfHTTP,
       H(H(H("u:r:p") + ":n:c") + ":n:1:c:auth:" + H("AUTHENTICATE:/x"))},
      // auth-int hashes the (empty) body into A2; the qop enters as written.
      {"MD5", "auth-int", 0,
       H(H("u:r:p") + ":n:1:c:auth-int:" + H("AUTHENTICATE:/x:d41d8cd98f00b204e9800998ecf8427e"))},
      {"MD5", "AUTH-INT", 0,
       H(H("u:r:p") + ":n:1:c:AUTH-INT:" + H("AUTHENTICATE:/x:d41d8cd98f00b204e9800998ecf8427e"))},
      // No qop: the RFC 2069 form.
      {"", "", 0, H(H("u:r:p") + ":n:" + H("AUTHENTICATE:/x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " " + c.qop);
    EXPECT_EQ(DigestCalcResponse("p", "u", "r", "n", "c", "1", c.qop, "/x", c.algorithm,
                                 "AUTHENTICATE", "", c.flags),
              c.expected);
  }
  // Stored digest for md5-sess: the raw inner digest stands for the password.
  EXPECT_EQ(DigestCalcResponse(inner_raw, "u", "r", "n", "c", "1", "auth", "/x", "md5-sess",
                               "AUTHENTICATE", "", dfStoredHA1),
            cases[0].expected);
}

TEST(DigestAuth, VerifyAndRspAuthOfTheRFC2831Example) {
  EXPECT_TRUE(DigestVerifyResponse(kSaslResponse, kSaslChallenge, "secret", 0));
  EXPECT_EQ(DigestRspAuth("secret", kSaslResponse, kSaslChallenge, 0),
            "rspauth=ea40f60335c427b5527b84dbabcdfffd");
  EXPECT_FALSE(DigestVerifyResponse(kSaslResponse, kSaslChallenge, "Secret", 0));

  std::string upper = kSaslResponse;
  upper.replace(upper.find("d388dad9"), 8, "D388DAD9");  // letter case counts
  EXPECT_FALSE(DigestVerifyResponse(upper, kSaslChallenge, "secret", 0));
  std::string changed = kSaslResponse;
  changed[changed.find("3af7")] = '4';
  EXPECT_FALSE(DigestVerifyResponse(changed, kSaslChallenge, "secret", 0));

  // A nonce that differs from the challenge's is rejected, with or without a
  // response parameter, and gives an empty rspauth value.
  std::string other_nonce = kSaslResponse;
  other_nonce.replace(other_nonce.find("OA6MG9tEQGm2hh"), 14, "OA6MG9tEQGm2hH");
  EXPECT_FALSE(DigestVerifyResponse(other_nonce, kSaslChallenge, "secret", 0));
  EXPECT_FALSE(DigestVerifyResponse("nonce=\"x\"", kSaslChallenge, "secret", 0));
  EXPECT_EQ(DigestResponseFromTexts(other_nonce, kSaslChallenge, "secret", false, 0), "");
  EXPECT_EQ(DigestRspAuth("secret", other_nonce, kSaslChallenge, 0), "rspauth=");
  EXPECT_FALSE(DigestVerifyResponse("", "", "", 0));
}

TEST(DigestAuth, ParamReadsPlainQuotedAndEscapedValues) {
  const std::string text =
      "Digest realm=\"a \\\"b\\\"\",nonce=xyz, qop=\"auth,auth-int\",uri=\"/\"";
  EXPECT_EQ(DigestParam("realm", text), "a \\\\\\\"b\\\\\\\"");  // the escaped form
  EXPECT_EQ(DigestParam("nonce", text), "xyz");
  EXPECT_EQ(DigestParam("qop", text), "auth,auth-int");
  EXPECT_EQ(DigestParam("uri", text), "/");
  EXPECT_EQ(DigestParam("cnonce", text), "");
  EXPECT_EQ(DigestParam("once", text), "");  // whole words only
}

TEST(DigestAuth, ChallengeForm) {
  const std::string first = DigestChallenge("my realm");
  const std::string head = "realm=\"my realm\",nonce=\"";
  const std::string tail = "\",qop=\"auth\",algorithm=md5-sess";
  ASSERT_EQ(first.size(), head.size() + 16 + tail.size()) << first;
  EXPECT_EQ(first.substr(0, head.size()), head);
  EXPECT_EQ(first.substr(head.size() + 16), tail);
  // The nonce is the Base64 text of 12 hexadecimal digits.
  const std::string nonce = first.substr(head.size(), 16);
  EXPECT_EQ(core::EncodeBase64(core::DecodeBase64(nonce), ""), nonce);
  EXPECT_TRUE(cryptotest::IsLowerHex(core::DecodeBase64(nonce), 12)) << nonce;
  EXPECT_NE(DigestChallenge("my realm"), first);
}

TEST(DigestAuth, ServerAndClientAgreeOnASaslExchange) {
  const std::string challenge = DigestChallenge("realm.example");
  const std::string nonce = DigestParam("nonce", challenge);
  const std::string response_value =
      DigestCalcResponse("pw", "joe", "realm.example", nonce, "cn0nce", "00000001", "auth",
                         "imap/host", "md5-sess", "AUTHENTICATE", "", 0);
  const std::string response = "username=\"joe\",realm=\"realm.example\",nonce=\"" + nonce +
                               "\",cnonce=\"cn0nce\",nc=00000001,qop=auth,digest-uri=\"imap/host\","
                               "response=" +
                               response_value;
  EXPECT_TRUE(DigestVerifyResponse(response, challenge, "pw", 0));
  EXPECT_FALSE(DigestVerifyResponse(response, DigestChallenge("realm.example"), "pw", 0));
}

TEST(DigestAuth, BuildAuthorizationSaslForm) {
  // Without the HTTP flag the texts are used as they stand: md5-sess by
  // default, cnonce and nc from the challenge.
  const std::string challenge =
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", cnonce=\"c\", nc=00000001, uri=\"/x\"";
  const std::string expected_value = DigestCalcResponse("p", "u", "r", "n", "c", "00000001", "auth",
                                                        "/x", "md5-sess", "AUTHENTICATE", "", 0);
  EXPECT_EQ(BuildDigestAuthorization(challenge, "u", "p", 0),
            "Digest response=\"" + expected_value + "\", realm=\"r\", nonce=\"n\", qop=\"auth\", " +
                "cnonce=\"c\", nc=00000001, uri=\"/x\", username=\"u\"");
  // A challenge without a blank gets the response at its start.
  const std::string packed = BuildDigestAuthorization("realm=\"r\",nonce=\"n\"", "u", "p", 0);
  EXPECT_EQ(packed.rfind("response=\"", 0), 0u) << packed;
  EXPECT_EQ(packed.substr(45), "realm=\"r\",nonce=\"n\", username=\"u\"");
}

TEST(DigestAuth, BuildAuthorizationReproducesTheRFC2617Example) {
  FixedCNonce cnonce("0a4f113b");
  const std::string challenge =
      HttpChallenge(std::string("realm=\"") + kRealm + "\", qop=\"auth,auth-int\", nonce=\"" +
                    kNonce + "\", opaque=\"" + kOpaque + "\"");
  const std::string header = BuildDigestAuthorization(challenge, kUser, kPassword, dfHTTP);
  EXPECT_EQ(header, std::string("Digest response=\"") + kResponse + "\", realm=\"" + kRealm +
                        "\", qop=auth, nonce=\"" + kNonce + "\", opaque=\"" + kOpaque +
                        "\",method=GET,uri=\"/dir/index.html\", username=\"Mufasa\", " +
                        "nc=00000001, cnonce=\"0a4f113b\"");
  EXPECT_EQ(PythonCheck(header, kPassword), "ok\n");
}

TEST(DigestAuth, BuildAuthorizationHttpFormsPassAnIndependentCheck) {
  const struct {
    std::string parameters;
    std::string qop;  // in the header; "" for none
  } cases[] = {
      {"realm=\"r\", nonce=\"abc\", qop=\"auth\"", "auth"},
      {"realm=\"r\", nonce=\"abc\", qop=\"auth-int,auth\"", "auth"},
      {"realm=\"r\", nonce=\"abc\", qop=\"auth-int\"", "auth-int"},
      {"realm=\"r\", nonce=\"abc\", qop=auth, algorithm=MD5-sess", "auth"},
      {"realm=\"r\", nonce=\"abc\", algorithm=MD5", ""},
      {"realm=\"r\", nonce=\"abc\"", ""},  // RFC 2069: MD5, no qop, no cnonce
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const std::string header =
        BuildDigestAuthorization(HttpChallenge(c.parameters), "joe", "s3cret", dfHTTP);
    EXPECT_EQ(DigestParam("qop", header), c.qop);  // the chosen token, not the offered list
    if (c.qop.empty()) {
      EXPECT_EQ(DigestParam("cnonce", header), "");
      EXPECT_EQ(DigestParam("nc", header), "");
    } else {
      EXPECT_TRUE(cryptotest::IsLowerHex(DigestParam("cnonce", header), 16));
      EXPECT_EQ(DigestParam("nc", header), "00000001");
    }
    EXPECT_EQ(PythonCheck(header, "s3cret"), "ok\n");
  }
  // Every call draws a new client nonce.
  const std::string challenge = HttpChallenge("realm=\"r\", nonce=\"abc\", qop=\"auth\"");
  EXPECT_NE(DigestParam("cnonce", BuildDigestAuthorization(challenge, "u", "p", dfHTTP)),
            DigestParam("cnonce", BuildDigestAuthorization(challenge, "u", "p", dfHTTP)));
}
