// Certificate information records: reading certificates, requests and lists,
// cross-checked with the openssl tool; validity times; chain order; the text
// forms.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/SSLCertInfo.h"
#include "crypto/SSLKeyTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using crypto::TCertInfo;
using quilltest::ReadFileBytes;
using quilltest::RunOpenSSL;

// The value of "name=value" in one line of tool output, without the line feed.
std::string ToolValue(const std::string& out, const std::string& name) {
  // The search takes the first match anywhere in the text, not only at the start of a line, so the
  // name must not end an earlier one.
  const size_t at = out.find(name + "=");
  // A marker is returned instead of an empty string, so a comparison fails visibly and names the
  // field.
  if (at == std::string::npos) return "<missing " + name + ">";
  const size_t start = at + name.size() + 1;
  // On a last line without a line feed, find gives npos; the count is then huge and substr stops
  // at the end of the text.
  return out.substr(start, out.find('\n', start) - start);
}

std::string FirstLine(const std::string& out) {
  // Without a line feed, npos as the count returns the whole text.
  return out.substr(0, out.find('\n'));
}

// "2026-12-27 01:34:36Z" as Unix seconds.
int64_t IsoToUnix(const std::string& text) {
  // Zeroed first, because strptime sets only the fields its format names.
  struct tm fields {};
  // The format ends before the "Z", which strptime leaves unread. Text that does not fit, such as
  // the marker from ToolValue, gives -1.
  if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &fields) == nullptr) return -1;
  // timegm takes the fields as UTC whatever TZ says, where mktime would shift them by the local
  // offset.
  return int64_t(timegm(&fields));
}

// The false says that the string is a path, not PEM text. A file that cannot be read gives an
// empty pointer, so callers that need the certificate test it first.
crypto::X509Ptr LoadCert(const std::string& file) {
  return crypto::ReadPEMObject(file, false, nullptr, crypto::citNormal);
}

// Runs the test body with TZ set to a zone far from UTC.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    // The C library keeps its own copy of the zone, and tzset makes it read the changed variable.
    tzset();
  }
  // Being a destructor, this also runs when an ASSERT leaves the test early, so the zone does not
  // leak into later tests.
  ~ScopedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  // Tells an unset TZ from an empty one. The two mean different things to the C library, so an
  // empty old_ is not enough to decide.
  bool had_ = false;
};

TEST(SSLCertInfoOpenSSL, RecordMatchesTheTool) {
  QUILL_TEST_PKI(pki);
  for (const std::string& file : {pki->ServerCert, pki->RootCert, pki->UtcTimesCert}) {
    TCertInfo info;
    // The last argument says whether the first is PEM text (true) or a path (false).
    ASSERT_TRUE(crypto::ReadFirstCertInfo(file, info, crypto::citNormal, false)) << file;
    // The options bring the tool's output into the forms compared below: "compat" prints names as
    // /C=.../CN=..., as the record holds them, and iso_8601 prints the dates as IsoToUnix reads
    // them.
    const auto tool =
        RunOpenSSL({"x509", "-in", file, "-noout", "-fingerprint", "-sha1", "-subject", "-issuer",
                    "-nameopt", "compat", "-dates", "-dateopt", "iso_8601"});
    ASSERT_TRUE(tool.Ok()) << tool.Err;
    EXPECT_EQ(info.Fingerprint, ToolValue(tool.Out, "sha1 Fingerprint"));
    EXPECT_EQ(info.Subject, ToolValue(tool.Out, "subject"));
    EXPECT_EQ(info.Issuer, ToolValue(tool.Out, "issuer"));
    EXPECT_EQ(info.notBeforeUnixTime, IsoToUnix(ToolValue(tool.Out, "notBefore")));
    EXPECT_EQ(info.notAfterUnixTime, IsoToUnix(ToolValue(tool.Out, "notAfter")));
    EXPECT_EQ(info.Bits, 2048);

    const auto hashes = RunOpenSSL({"x509", "-in", file, "-noout", "-subject_hash"});
    const auto issuer_hash = RunOpenSSL({"x509", "-in", file, "-noout", "-issuer_hash"});
    // The tool prints the hash as hex digits. Going through an unsigned type keeps a high value
    // positive: ffffffff becomes 4294967295, not -1.
    EXPECT_EQ(info.SubjectHash, int64_t(std::stoul(FirstLine(hashes.Out), nullptr, 16)));
    EXPECT_EQ(info.IssuerHash, int64_t(std::stoul(FirstLine(issuer_hash.Out), nullptr, 16)));

    const auto sha256 = RunOpenSSL({"x509", "-in", file, "-noout", "-fingerprint", "-sha256"});
    // True asks for SHA-256, while the record's own Fingerprint is the SHA-1 one. The temporary
    // certificate lives until the end of the statement, so the raw pointer stays valid during the
    // call.
    EXPECT_EQ(crypto::CertificateFingerprint(LoadCert(file).get(), true),
              ToolValue(sha256.Out, "sha256 Fingerprint"));
  }
}

TEST(SSLCertInfo, NamePartsAndAlternativeNames) {
  QUILL_TEST_PKI(pki);
  TCertInfo server, root;
  ASSERT_TRUE(crypto::ReadFirstCertInfo(pki->ServerCert, server, crypto::citNormal, false));
  EXPECT_EQ(server.SubjectNameInfo.CN, "localhost");
  EXPECT_EQ(server.SubjectNameInfo.O, "Quill Test");
  EXPECT_EQ(server.SubjectNameInfo.C, "CZ");
  EXPECT_EQ(server.SubjectNameInfo.SubjectAltName, "DNS:localhost ");
  EXPECT_EQ(server.IssuerNameInfo.CN, "Quill Test Intermediate");
  ASSERT_TRUE(crypto::ReadFirstCertInfo(pki->RootCert, root, crypto::citNormal, false));
  EXPECT_EQ(root.SubjectNameInfo.SubjectAltName, "");  // no extension
  EXPECT_EQ(root.Subject, root.Issuer);

  // Only names of the type asked for, each behind the prefix and a blank.
  crypto::X509Ptr cert = LoadCert(pki->ServerCert);
  // X509_get_ext_d2i returns a newly allocated list that belongs to the caller, so the holder
  // takes it over and frees it.
  crypto::GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  EXPECT_EQ(crypto::GeneralNamesToText(names.get(), GEN_IPADD, "IP:"), "IP:127.0.0.1 ");
  EXPECT_EQ(crypto::GeneralNamesToText(names.get(), GEN_EMAIL, "email:"), "");
  EXPECT_EQ(crypto::GeneralNamesToText(nullptr, GEN_DNS, "DNS:"), "");
}

TEST(SSLCertInfo, ListsReadEveryObjectInOrder) {
  QUILL_TEST_PKI(pki);
  const std::string chain = ReadFileBytes(pki->DeepServerChain);
  const crypto::TCertInfoArray infos = crypto::ReadCertInfoList(chain, crypto::citNormal, true);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].SubjectNameInfo.CN, "localhost");
  EXPECT_EQ(infos[1].SubjectNameInfo.CN, "Quill Test Intermediate 2");
  EXPECT_EQ(infos[2].SubjectNameInfo.CN, "Quill Test Intermediate");
  // The same chain, read once as text and once by path, must give equal records.
  EXPECT_EQ(crypto::ReadCertInfoList(pki->DeepServerChain, crypto::citNormal, false), infos);

  // A private key in front is skipped; an encrypted one too, without a prompt.
  EXPECT_EQ(crypto::ReadCertInfoList(pki->ServerKeyAndChain, crypto::citNormal, false).size(), 2u);
  const std::string encrypted_first = ReadFileBytes(pki->EncryptedLeafKey) + chain;
  EXPECT_EQ(crypto::ReadCertInfoList(encrypted_first, crypto::citNormal, true).size(), 3u);

  // The type has to fit the data: certificates asked for as requests give nothing. The revocation
  // list and CA file types give an empty list here too, even for a real revocation list.
  const struct {
    std::string data;
    crypto::TCertInfoType type;
  } empty_cases[] = {{chain, crypto::citCRL},
                     {ReadFileBytes(pki->IntermediateCrl), crypto::citCRL},
                     {chain, crypto::citCAFile},
                     {chain, crypto::citCSR},
                     {"no PEM here", crypto::citNormal},
                     {"", crypto::citNormal}};
  for (const auto& c : empty_cases)
    EXPECT_TRUE(crypto::ReadCertInfoList(c.data, c.type, true).empty()) << int(c.type);
  EXPECT_TRUE(
      crypto::ReadCertInfoList(pki->Dir + "/missing.pem", crypto::citNormal, false).empty());
  TCertInfo info;
  // A stale value is planted so the comparison below shows that a failed read resets the record
  // instead of leaving it as it was.
  info.Bits = 7;
  EXPECT_FALSE(crypto::ReadFirstCertInfo("", info, crypto::citNormal, true));
  EXPECT_EQ(info, TCertInfo());
}

TEST(SSLCertInfo, SigningRequestShowsItsNames) {
  crypto::EVPKeyPtr key = crypto::NewRSAKey(1024);
  ASSERT_TRUE(key);
  std::string key_pem, csr;
  ASSERT_TRUE(crypto::CreateCertificateWithKey(key_pem, csr, key.get(), 30, "CZ", "", "", "X", "",
                                               "req.example", "", true,
                                               "DNS:a.example,DNS:b.example"));
  // One request is read twice, so the two fingerprints can be compared at the end.
  TCertInfo first, second;
  ASSERT_TRUE(crypto::ReadFirstCertInfo(csr, first, crypto::citCSR, true));
  ASSERT_TRUE(crypto::ReadFirstCertInfo(csr, second, crypto::citCSR, true));
  // The comma-separated input comes back with a blank after each name, the last one included.
  EXPECT_EQ(first.SubjectNameInfo.SubjectAltName, "DNS:a.example DNS:b.example ");
  EXPECT_EQ(first.SubjectNameInfo.CN, "req.example");
  // The issuer's parts stay empty although the Issuer text below is filled in.
  EXPECT_EQ(first.IssuerNameInfo, crypto::TNameInfo());
  EXPECT_EQ(first.Subject, "/C=CZ/O=X/CN=req.example");
  // The alternative names are appended to the issuer text as if they were one more name part, this
  // time without the trailing blank.
  EXPECT_EQ(first.Issuer, "/C=CZ/O=X/CN=req.example/subjectAltName=DNS:a.example DNS:b.example");
  EXPECT_EQ(first.Bits, 1024);
  EXPECT_NE(first.Fingerprint, second.Fingerprint);  // a new temporary certificate each time

  // Without a continuing buffer no temporary certificate is made.
  EXPECT_FALSE(crypto::ReadPEMObject(csr, true, nullptr, crypto::citCSR));
}

TEST(SSLCertInfo, ValidityTimes) {
  // A conversion that took the fields as local time would be eight hours off here: 960101000000Z
  // would give 820483200 instead of 820454400.
  ScopedZone zone("America/Los_Angeles");
  // Two-digit years below 50 belong to the 2000s and the rest to the 1900s, so 49 is 2049 and 50
  // is 1950. Four-digit years take over one second after the last of these. The other values cross
  // zero and reach 4294967296, which no longer fits 32 bits.
  const struct {
    const char* text;
    int64_t unix_time;
  } cases[] = {
      {"960101000000Z", 820454400},    {"491231235959Z", 2524607999},
      {"500101000000Z", -631152000},   {"700101000000Z", 0},
      {"20500101000000Z", 2524608000}, {"21060207062816Z", 4294967296},
      {"19691231235959Z", -1},         {"991231235959Z", 946684799},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
    ASSERT_EQ(ASN1_TIME_set_string(t.get(), c.text), 1) << c.text;
    EXPECT_EQ(crypto::ASN1TimeToUnix(t.get()), c.unix_time) << c.text;
  }
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> bad(ASN1_TIME_new(), ASN1_TIME_free);
  // ASN1_STRING_set stores the text unchecked, which is how month 13 gets in; ASN1_TIME_set_string
  // would refuse it. The -1 makes it measure the text itself.
  ASN1_STRING_set(bad.get(), "991399999999Z", -1);
  // Zero reports failure but is also the correct result for 700101000000Z above, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(crypto::ASN1TimeToUnix(bad.get()), 0);
  EXPECT_EQ(crypto::ASN1TimeToUnix(nullptr), 0);
  EXPECT_EQ(crypto::CertificateNotAfter(nullptr), 0);

  QUILL_TEST_PKI(pki);
  TCertInfo utc, generalized;
  ASSERT_TRUE(crypto::ReadFirstCertInfo(pki->UtcTimesCert, utc, crypto::citNormal, false));
  EXPECT_EQ(utc.notBeforeUnixTime, 820454400);
  EXPECT_EQ(utc.notAfterUnixTime, 2524607999);
  ASSERT_TRUE(
      crypto::ReadFirstCertInfo(pki->GeneralizedTimeCert, generalized, crypto::citNormal, false));
  EXPECT_EQ(generalized.notAfterUnixTime, 2524608000);
}

TEST(SSLCertInfo, OrderCertificateChain) {
  QUILL_TEST_PKI(pki);
  const std::string root = ReadFileBytes(pki->RootCert);
  const std::string inter = ReadFileBytes(pki->IntermediateCert);
  const std::string leaf = ReadFileBytes(pki->ServerCert);
  // The input order is root, leaf, intermediate. The result must run from the leaf up to the root.
  const std::string ordered = crypto::OrderCertificateChain(root + leaf + inter);
  const crypto::TCertInfoArray infos = crypto::ReadCertInfoList(ordered, crypto::citNormal, true);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].SubjectNameInfo.CN, "localhost");
  EXPECT_EQ(infos[1].SubjectNameInfo.CN, "Quill Test Intermediate");
  EXPECT_EQ(infos[2].SubjectNameInfo.CN, "Quill Test Root");
  // The blocks come back with CRLF line ends, and nothing may stand before the first one.
  EXPECT_EQ(ordered.find("-----BEGIN CERTIFICATE-----\r\n"), 0u);

  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("chain.pem"), ordered);
  // The file is given twice. As the certificate to verify, the tool reads only its first block, so
  // the leaf must lead; as the untrusted set it supplies the intermediate.
  const auto verify = RunOpenSSL({"verify", "-CAfile", pki->RootCert, "-untrusted",
                                  dir.file("chain.pem"), dir.file("chain.pem")});
  EXPECT_TRUE(verify.Ok()) << verify.Out << verify.Err;

  // Left as they are: two unrelated certificates, no self-issued root, a
  // certificate that belongs to no chain, a single certificate ...
  // ... and a chain with a certificate behind an empty block, which the walk
  // would not reach.
  const std::string self = ReadFileBytes(pki->SelfSignedCert);
  const std::string empty_block = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
  // ... or a block without its end line, which swallows the next one.
  const std::string open_block = "-----BEGIN CERTIFICATE-----\nAAAA\n";
  // Each text must come back byte for byte. The last two begin with or contain the root, leaf and
  // intermediate that were reordered above, so only the added block can be what prevents it.
  for (const std::string& text :
       {root + self, leaf + inter, inter + root + self, leaf, std::string("no certificates"),
        root + leaf + inter + empty_block + self, root + open_block + leaf + inter})
    EXPECT_EQ(crypto::OrderCertificateChain(text), text);
}

TEST(SSLCertInfo, TextFormsRoundTrip) {
  TCertInfo info;
  // The values contain the separator "&" as well as "=", "+" and "%", so they survive only if the
  // writer escapes what the reader splits on or decodes.
  info.Subject = "/C=CZ/O=A & B/CN=x+y";
  info.Issuer = "/CN=100% issuer";
  info.Fingerprint = "AB:CD";
  // The largest unsigned 32-bit value, which would turn into -1 in a signed 32-bit field.
  info.IssuerHash = 4294967295;
  info.SubjectHash = 1234;
  info.Bits = 2048;
  info.notAfterUnixTime = 4102444800;  // 2100
  info.notBeforeUnixTime = 0;
  info.Flags = -3;
  // Filled by position, in the order the members are declared, where the state comes before the
  // mail address.
  info.SubjectNameInfo = {"O&=%", "OU + more", "CZ", "cn", "DNS:a DNS:b ", "Loc", "Stat", "e@x"};
  info.IssuerNameInfo = {"", "", "", "issuer", "", "", "", ""};
  TCertInfo back;
  crypto::CertInfoFromText(back, crypto::CertInfoToText(info));
  EXPECT_EQ(back, info);

  crypto::TNameInfo name;
  crypto::NameInfoFromText(name, crypto::NameInfoToText(info.SubjectNameInfo));
  EXPECT_EQ(name, info.SubjectNameInfo);
  // Email is written before State.
  EXPECT_EQ(crypto::NameInfoToText({"o", "", "", "", "", "", "state", "mail"}),
            "o&&&&&&mail&state&");

  // A 32-bit writer's negative time for a date after 2038; bad numbers and
  // missing fields.
  TCertInfo old;
  // The seventh field is the end time: -1770367296 + 4294967296 = 2524600000. The start time "x"
  // is no number and becomes 0, and the flags after it are still read. The text stops there, so
  // the name parts stay empty.
  crypto::CertInfoFromText(old, "s&i&f&1&2&1024&-1770367296&x&7");
  EXPECT_EQ(old.notAfterUnixTime, 2524600000);
  EXPECT_EQ(old.notBeforeUnixTime, 0);
  EXPECT_EQ(old.Flags, 7);
  EXPECT_EQ(old.Subject, "s");
  EXPECT_EQ(old.SubjectNameInfo, crypto::TNameInfo());
}

TEST(SSLCertInfo, OneLineNameAndCertificateFiles) {
  EXPECT_EQ(crypto::OneLineNameToText("/C=CZ/O=X/CN=y"), "C=CZ, O=X, CN=y");
  EXPECT_EQ(crypto::OneLineNameToText(""), "");

  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  crypto::X509Ptr cert = LoadCert(pki->ServerCert);
  ASSERT_TRUE(cert);
  ASSERT_TRUE(crypto::WriteCertificateFile(cert.get(), dir.file("copy.pem")));
  // The copy must equal the source file byte for byte, so the writer may add no text around the
  // PEM block.
  EXPECT_EQ(ReadFileBytes(dir.file("copy.pem")), ReadFileBytes(pki->ServerCert));
  // The directory does not exist and is not created, so the write fails.
  EXPECT_FALSE(crypto::WriteCertificateFile(cert.get(), dir.file("missing/copy.pem")));
  EXPECT_FALSE(crypto::WriteCertificateFile(nullptr, dir.file("null.pem")));
  EXPECT_FALSE(LoadCert(dir.file("missing.pem")));
}

}  // namespace
