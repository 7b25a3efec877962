// ReadCertInfoList over a PEM bundle of 200 certificates against a loop that
// calls the same OpenSSL functions directly (read, one-line names, the name
// entries, the alternative names, name hashes, SHA-1 fingerprint, times and
// key size).
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "crypto/SSLCertInfo.h"
#include "crypto/SSLKeyTools.h"

namespace {

// The certificates are created once, outside the timed loops, and joined into one PEM text that
// both benchmarks parse in full in each iteration. Both also compare the number of results with
// this constant, so a bundle that came out short, or a parser that stopped early, shows up as an
// error and not as a fast time.
constexpr int kCertificates = 200;

const std::string& Bundle() {
  static const std::string bundle = [] {
    std::string text;
    crypto::EVPKeyPtr key = crypto::NewRSAKey(2048);
    // One key serves all the certificates, which saves 199 RSA key generations. If the key could
    // not be made the loop does not run, and if a certificate fails it is left out; the count
    // checks in the benchmarks then report it.
    for (int i = 0; key && i < kCertificates; ++i) {
      std::string key_pem, cert_pem;
      const std::string n = std::to_string(i);
      if (crypto::CreateCertificateWithKey(key_pem, cert_pem, key.get(), 365, "CZ", "Praha",
                                           "Praha", "Bench", "Unit " + n, "host" + n + ".example",
                                           "", false,
                                           "DNS:host" + n + ".example,DNS:alt" + n + ".example"))
        text += cert_pem;
    }
    return text;
  }();
  return bundle;
}

void BM_ReadCertInfoList(benchmark::State& state) {
  const std::string& bundle = Bundle();
  for (auto _ : state) {
    crypto::TCertInfoArray infos = crypto::ReadCertInfoList(bundle, crypto::citNormal, true);
    if (infos.size() != size_t(kCertificates)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(infos.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCertificates);
}
BENCHMARK(BM_ReadCertInfoList)->Unit(benchmark::kMillisecond);

// What the direct loop collects for one certificate. names holds eight subject entries followed by
// the same eight for the issuer, in the order of nids: names[3] is the subject's common name and
// names[11] the issuer's.
struct DirectInfo {
  std::string subject, issuer, names[16], alt_names, fingerprint;
  unsigned long subject_hash = 0, issuer_hash = 0;
  struct tm not_before {
  }, not_after{};
  int bits = 0;
};

void BM_OpenSSLDirect(benchmark::State& state) {
  const std::string& bundle = Bundle();
  const int nids[8] = {NID_organizationName,    NID_organizationalUnitName, NID_countryName,
                       NID_commonName,          NID_subject_alt_name,       NID_localityName,
                       NID_stateOrProvinceName, NID_pkcs9_emailAddress};
  for (auto _ : state) {
    std::vector<DirectInfo> infos;
    // The BIO reads the bundle in place without copying it, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(bundle.data(), int(bundle.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The reference is good only until the next emplace_back, which may move the elements; each
      // pass takes a new one.
      DirectInfo& info = infos.emplace_back();
      char buffer[2048];
      // Both names belong to cert: they are not freed here and must not be used after X509_free.
      const X509_NAME* subject = X509_get_subject_name(cert);
      const X509_NAME* issuer = X509_get_issuer_name(cert);
      // Assigning to the string copies the text out before the next call overwrites the shared
      // buffer.
      info.subject = X509_NAME_oneline(subject, buffer, 2047);
      info.issuer = X509_NAME_oneline(issuer, buffer, 2047);
      for (int i = 0; i < 16; ++i) {
        const int length =
            X509_NAME_get_text_by_NID(i < 8 ? subject : issuer, nids[i % 8], buffer, sizeof buffer);
        // An entry that is absent gives -1, which leaves the string empty.
        if (length > 0) info.names[i].assign(buffer, size_t(length));
      }
      // Unlike the names, this is a newly decoded structure that the caller owns. It is null when
      // the extension is missing; the loop below tests for that, and GENERAL_NAMES_free accepts
      // null.
      auto* alt = static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
      for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
        if (name->type != GEN_DNS) continue;
        info.alt_names += "DNS:";
        info.alt_names.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.ia5)),
                              size_t(ASN1_STRING_length(name->d.ia5)));
        info.alt_names += ' ';
      }
      GENERAL_NAMES_free(alt);
      info.subject_hash = X509_NAME_hash_ex(subject, nullptr, nullptr, nullptr);
      info.issuer_hash = X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      X509_digest(cert, EVP_sha1(), digest, &length);
      static const char hex[] = "0123456789ABCDEF";
      for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) info.fingerprint += ':';
        // High half first: the byte 0xA7 becomes "A7". The 20 bytes of SHA-1 give 59 characters
        // with the colons.
        info.fingerprint += hex[digest[i] >> 4];
        info.fingerprint += hex[digest[i] & 15];
      }
      ASN1_TIME_to_tm(X509_get0_notBefore(cert), &info.not_before);
      ASN1_TIME_to_tm(X509_get0_notAfter(cert), &info.not_after);
      info.bits = EVP_PKEY_get_bits(X509_get0_pubkey(cert));
      X509_free(cert);
    }
    // The read that finds no further certificate ends the loop and leaves an error in OpenSSL's
    // queue; clearing it keeps such errors from reaching later calls.
    ERR_clear_error();
    BIO_free(bio);
    if (infos.size() != size_t(kCertificates)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(infos.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCertificates);
}
BENCHMARK(BM_OpenSSLDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
