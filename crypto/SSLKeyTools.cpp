/*
 * Makes RSA keys, self-issued certificates and certificate requests, reads PKCS#12 bundles and PEM
 * keys, encrypts, decrypts and signs, lists the fields of a new key pair, and computes MD5-crypt
 * hashes. The four certificate functions end in one builder: the file variants wrap the string
 * variants, and the variants that take a bit count make a key only when none is passed in.
 * Certificate creation and bundle import build their results in local strings and move them to the
 * caller's after the last step succeeds, so a failed call leaves those outputs empty. OpenSSL
 * objects sit in owning pointers, and failures are reported as false, null or an empty string,
 * with the library's error queue emptied on the main paths.
 */
#include "crypto/SSLKeyTools.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/StringFormat.h"
#include "crypto/SSLStartup.h"
#include "system/ExceptionText.h"
#include "system/WholeFile.h"

namespace crypto {

namespace {

using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, TOpenSSLDeleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, TOpenSSLDeleter<OSSL_PARAM_free>>;

// The view need not end in a zero byte, so a call that takes this pointer must also get the
// length, and the text must outlive the call.
const unsigned char* Bytes(std::string_view Text) {
  return reinterpret_cast<const unsigned char*>(Text.data());
}

// Files that hold a private key are created readable by their owner only.
bool SaveSecretFile(std::string_view Data, const std::string& FileName) {
  // The mode is octal: 0600 lets the owner read and write and gives group and others nothing.
  return sys::SaveStringToFile(Data, FileName, false, false, false, false, 0600);
}

// A positive serial of 64 random bits from the secure random source.
bool SetRandomSerial(X509* Cert) {
  BignumPtr serial(BN_new());
  if (!serial) return false;
  // BN_RAND_TOP_ANY leaves the top bits free, so zero is a possible if very rare draw. It is drawn
  // again because a serial has to be positive.
  do {
    if (BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  } while (BN_is_zero(serial.get()));
  // X509_get_serialNumber returns the certificate's own integer, so the conversion writes straight
  // into the certificate and nothing has to be set or freed afterwards.
  return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(Cert)) != nullptr;
}

// Appends the subject entries in their order; an empty value is left out.
bool AddSubject(X509_NAME* Name,
                const std::array<std::pair<const char*, const std::string*>, 7>& Entries) {
  for (const auto& [field, value] : Entries) {
    // Leaving the entry out keeps the name valid: OpenSSL enforces length limits per field, and a
    // country code of length zero would be refused.
    if (value->empty()) continue;
    // The length is passed as an int, hence the bound. Position -1 appends and set 0 makes the
    // entry a component of its own, so the order of the array becomes the order in the name.
    // OpenSSL's limits apply here: a C of "USA" fails because a country code has exactly two
    // characters, and that fails the whole creation.
    if (value->size() > size_t(INT_MAX) ||
        X509_NAME_add_entry_by_txt(Name, field, MBSTRING_UTF8, Bytes(*value), int(value->size()),
                                   -1, 0) != 1)
      return false;
  }
  return true;
}

// The certificate or request of CreateCertificateWithKey; false at the first
// step that fails.
bool BuildCertificate(std::string& KeyPEM, std::string& CertPEM, EVP_PKEY* Key, int32_t Days,
                      const std::array<std::pair<const char*, const std::string*>, 7>& Subject,
                      bool IsRequest, const std::string& SubjectAltName) {
  // A certificate is filled in for requests too, because the request is later derived from it.
  // Only the subject and the public key carry over; serial, dates and issuer do not appear in a
  // request.
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(cert.get()))
    return false;
  // One reading of the clock for both ends, so Days 0 gives equal times.
  time_t now = time(nullptr);
  // The start is the clock reading itself and the end lies Days whole days later, so Days 30 gives
  // a span of 30 times 86400 seconds.
  if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), Days, 0, &now) == nullptr)
    return false;
  if (X509_set_pubkey(cert.get(), Key) != 1) return false;
  // This name belongs to the certificate and is edited in place, so it must not be freed. The
  // issuer is set from it only after the entries are in, since X509_set_issuer_name copies the
  // name as it is at that moment.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!AddSubject(name, Subject) || X509_set_issuer_name(cert.get(), name) != 1) return false;

  BioPtr out = NewMemoryBio();
  if (!out) return false;
  if (IsRequest) {
    // The conversion already signs the request once. An alternative name added afterwards changes
    // the signed content, so the request is signed again below, after its last change.
    X509ReqPtr request(X509_to_X509_REQ(cert.get(), Key, EVP_sha256()));
    if (!request) return false;
    if (!SubjectAltName.empty() && !AddRequestSubjectAltName(request.get(), SubjectAltName))
      return false;
    if (X509_REQ_sign(request.get(), Key, EVP_sha256()) <= 0 ||
        PEM_write_bio_X509_REQ(out.get(), request.get()) != 1)
      return false;
  } else {
    // Extensions are part of what the signature covers, so this has to come before X509_sign.
    if (!SubjectAltName.empty() && !AddCertificateSubjectAltName(cert.get(), SubjectAltName))
      return false;
    if (X509_sign(cert.get(), Key, EVP_sha256()) <= 0 ||
        PEM_write_bio_X509(out.get(), cert.get()) != 1)
      return false;
  }
  CertPEM = BioPendingText(out.get());

  // The key is written without a cipher, so KeyPEM holds it in clear text and the caller has to
  // protect it.
  BioPtr key_out = NewMemoryBio();
  if (!key_out ||
      PEM_write_bio_PrivateKey(key_out.get(), Key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  KeyPEM = BioPendingText(key_out.get());
  return !CertPEM.empty() && !KeyPEM.empty();
}

// A written certificate is never empty text, so callers take an empty result as failure.
std::string PEMOfCertificate(X509* Cert) {
  BioPtr out = NewMemoryBio();
  if (!out || PEM_write_bio_X509(out.get(), Cert) != 1) return {};
  return BioPendingText(out.get());
}

// The library context of PKCS#12 imports: the default provider and the
// legacy one, which the old bundle ciphers (RC2-40, 3DES) need. Made on first
// use; the process-wide default context is never changed.
class TPKCS12Context {
 public:
  // Members are filled one by one and stay null where a step fails. The constructor does not throw
  // for that; Get tells whether the context can be used.
  TPKCS12Context() : ctx_(OSSL_LIB_CTX_new()) {
    if (ctx_ == nullptr) return;
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    ERR_clear_error();  // a missing legacy module leaves modern bundles readable
  }
  // Providers are unloaded before the context they were loaded into is freed, the reverse of the
  // order in which they were made.
  ~TPKCS12Context() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
  }
  TPKCS12Context(const TPKCS12Context&) = delete;
  TPKCS12Context& operator=(const TPKCS12Context&) = delete;

  // Without the default provider even modern bundles could not be read in this context, so null is
  // returned and the import runs in the thread's current default context instead.
  OSSL_LIB_CTX* Get() const { return default_ != nullptr ? ctx_ : nullptr; }

  // The language guarantees that the first caller constructs the object while other threads wait.
  // One instance then serves the imports of the process, so the providers are loaded only once.
  static TPKCS12Context& Instance() {
    static TPKCS12Context context;
    return context;
  }

 private:
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
};

// Makes Context the calling thread's default library context while it lives.
class TThreadDefaultContext {
 public:
  // The old context is remembered for the destructor. It is null when Context is null or the
  // switch fails, and then the destructor changes nothing. The setting is per thread, so the
  // object must be destroyed on the thread that made it.
  explicit TThreadDefaultContext(OSSL_LIB_CTX* Context)
      : previous_(Context != nullptr ? OSSL_LIB_CTX_set0_default(Context) : nullptr) {}
  ~TThreadDefaultContext() {
    if (previous_ != nullptr) OSSL_LIB_CTX_set0_default(previous_);
  }
  TThreadDefaultContext(const TThreadDefaultContext&) = delete;
  TThreadDefaultContext& operator=(const TThreadDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

// Works in whatever default library context the thread has at the time, since the PKCS#12 calls
// used here take none. It may leave entries in the error queue and partly filled outputs on
// failure; ImportPKCS12 passes local strings and clears the queue.
bool ParsePKCS12(const std::string& Data, const std::string& Password, std::string& KeyPEM,
                 std::string& CertPEM, core::TAnsiStringArray& CAs, bool EncryptKey) {
  BioPtr in = MemoryBio(Data);
  if (!in) return false;
  PKCS12Ptr bundle(d2i_PKCS12_bio(in.get(), nullptr));
  if (!bundle) return false;
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_cas = nullptr;
  const int parsed = PKCS12_parse(bundle.get(), Password.c_str(), &raw_key, &raw_cert, &raw_cas);
  // The raw pointers get owners before the result is examined, so each return below frees what the
  // parse handed out.
  EVPKeyPtr key(raw_key);
  X509Ptr cert(raw_cert);
  X509StackPtr cas(raw_cas);
  if (parsed < 1) return false;

  // Key and certificate are both optional: a bundle that holds only certificates succeeds and
  // leaves KeyPEM empty.
  if (key) {
    BioPtr out = NewMemoryBio();
    // The key is written encrypted, with triple DES under the bundle's own password, only when the
    // caller asks for it and there is a password. With an empty password the key comes out in
    // clear text even if EncryptKey is on.
    const bool encrypt = EncryptKey && !Password.empty() && Password.size() < size_t(INT_MAX);
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key.get(), encrypt ? EVP_des_ede3_cbc() : nullptr,
                                 encrypt ? Bytes(Password) : nullptr,
                                 encrypt ? int(Password.size()) : 0, nullptr, nullptr) != 1)
      return false;
    KeyPEM = BioPendingText(out.get());
  }
  if (cert) {
    CertPEM = PEMOfCertificate(cert.get());
    if (CertPEM.empty()) return false;
  }
  for (int i = 0; cas && i < sk_X509_num(cas.get()); ++i) {
    std::string pem = PEMOfCertificate(sk_X509_value(cas.get(), i));
    if (pem.empty()) return false;
    CAs.push_back(std::move(pem));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys and certificates

EVPKeyPtr NewRSAKey(int32_t Bits) {
  // The public exponent is fixed to RSA_F4, which is 65537. Initialisation has to come before the
  // bit count and exponent, because those settings apply to an operation already chosen. A size
  // the library refuses ends in null like other failures.
  EVPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BignumPtr exponent(BN_new());
  EVP_PKEY* key = nullptr;
  if (!ctx || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), Bits) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    ClearOpenSSLErrors();
    // EVP_PKEY_free accepts null, so this also fits failures that came before a key existed.
    EVP_PKEY_free(key);
    return nullptr;
  }
  return EVPKeyPtr(key);
}

bool CreateCertificateWithKey(std::string& KeyPEM, std::string& CertPEM, EVP_PKEY* Key,
                              int32_t Days, const std::string& C, const std::string& ST,
                              const std::string& L, const std::string& O, const std::string& OU,
                              const std::string& CN, const std::string& Email, bool IsRequest,
                              const std::string& SubjectAltName) {
  // The outputs are emptied before the first check, so text from an earlier call cannot be
  // mistaken for a new result.
  KeyPEM.clear();
  CertPEM.clear();
  if (!LoadSSLLibrary() || Key == nullptr) return false;
  // The table holds pointers to the caller's strings, not copies, and its order is the order of
  // the entries in the finished subject.
  const std::array<std::pair<const char*, const std::string*>, 7> subject{
      {{"C", &C},
       {"ST", &ST},
       {"L", &L},
       {"O", &O},
       {"OU", &OU},
       {"CN", &CN},
       {"emailAddress", &Email}}};
  std::string key_pem, cert_pem;
  const bool made =
      BuildCertificate(key_pem, cert_pem, Key, Days, subject, IsRequest, SubjectAltName);
  ClearOpenSSLErrors();
  if (!made) return false;
  KeyPEM = std::move(key_pem);
  CertPEM = std::move(cert_pem);
  return true;
}

bool CreateCertificate(std::string& KeyPEM, std::string& CertPEM, int32_t Bits, int32_t Days,
                       const std::string& C, const std::string& ST, const std::string& L,
                       const std::string& O, const std::string& OU, const std::string& CN,
                       const std::string& Email, bool IsRequest, EVP_PKEY* Key,
                       const std::string& SubjectAltName) {
  // Owns a key only when one is made here; a key passed in stays the caller's. It is declared
  // outside the block so that a new key lives until the certificate is finished.
  EVPKeyPtr own;
  if (Key == nullptr) {
    // CreateCertificateWithKey empties the outputs too, but it is not reached when key generation
    // fails, so they are emptied here for that path.
    KeyPEM.clear();
    CertPEM.clear();
    own = NewRSAKey(Bits);
    if (!own) return false;
    Key = own.get();
  }
  return CreateCertificateWithKey(KeyPEM, CertPEM, Key, Days, C, ST, L, O, OU, CN, Email, IsRequest,
                                  SubjectAltName);
}

bool CreateCertificateFilesWithKey(EVP_PKEY* Key, const std::string& FileNames, int32_t Days,
                                   const std::string& C, const std::string& ST,
                                   const std::string& L, const std::string& O,
                                   const std::string& OU, const std::string& CN,
                                   const std::string& Email, bool IsRequest,
                                   const std::string& SubjectAltName) {
  std::string key_pem, cert_pem;
  if (!CreateCertificateWithKey(key_pem, cert_pem, Key, Days, C, ST, L, O, OU, CN, Email, IsRequest,
                                SubjectAltName))
    return false;
  // FileNames holds one or two names split by a semicolon. With "a.key;a.crt" the key goes to the
  // first file and the certificate to the second; with "both.pem" one file gets the key followed
  // by the certificate, under the owner-only mode.
  const std::string key_file = core::GetToken(FileNames, 0, ';');
  const std::string cert_file = core::GetToken(FileNames, 1, ';');
  if (cert_file.empty()) return SaveSecretFile(key_pem + cert_pem, key_file);
  const bool key_saved = SaveSecretFile(key_pem, key_file);
  // The certificate is written even when saving the key failed. A false result can therefore leave
  // one of the two files behind.
  const bool cert_saved = sys::SaveStringToFile(cert_pem, cert_file, false, false, false, false);
  return key_saved && cert_saved;
}

bool CreateCertificateFiles(const std::string& FileNames, int32_t Bits, int32_t Days,
                            const std::string& C, const std::string& ST, const std::string& L,
                            const std::string& O, const std::string& OU, const std::string& CN,
                            const std::string& Email, bool IsRequest, EVP_PKEY* Key,
                            const std::string& SubjectAltName) {
  EVPKeyPtr own;
  if (Key == nullptr) {
    own = NewRSAKey(Bits);
    if (!own) return false;
    Key = own.get();
  }
  return CreateCertificateFilesWithKey(Key, FileNames, Days, C, ST, L, O, OU, CN, Email, IsRequest,
                                       SubjectAltName);
}

// ---------------------------------------------------------------------------
// Extensions

bool AddExtensionToStack(STACK_OF(X509_EXTENSION) * Stack, int32_t NID, const std::string& Value) {
  // The value goes to OpenSSL as a C string, which would end at a zero byte and silently drop the
  // rest, so such a value is refused. The value has OpenSSL's configuration syntax, for example
  // "DNS:host1,DNS:host2".
  if (Stack == nullptr || Value.find('\0') != std::string::npos) return false;
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, nullptr, NID, Value.c_str()));
  if (!extension || sk_X509_EXTENSION_push(Stack, extension.get()) <= 0) {
    ClearOpenSSLErrors();
    return false;
  }
  extension.release();  // the stack holds it now
  return true;
}

// X509_REQ_add_extensions encodes the stack into an attribute of the request, so the stack and its
// extension are freed here on return. The request must be signed after this call.
bool AddRequestSubjectAltName(X509_REQ* Request, const std::string& Value) {
  X509ExtensionStackPtr stack(sk_X509_EXTENSION_new_null());
  return Request != nullptr && stack &&
         AddExtensionToStack(stack.get(), NID_subject_alt_name, Value) &&
         X509_REQ_add_extensions(Request, stack.get()) == 1;
}

bool AddCertificateSubjectAltName(X509* Certificate, const std::string& Value) {
  if (Certificate == nullptr || Value.find('\0') != std::string::npos) return false;
  X509ExtensionPtr extension(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, Value.c_str()));
  // X509_add_ext stores a duplicate, so the local extension is still freed here, unlike the one
  // pushed on a stack above. Position -1 appends it.
  const bool added = extension && X509_add_ext(Certificate, extension.get(), -1) == 1;
  if (!added) ClearOpenSSLErrors();
  return added;
}

// ---------------------------------------------------------------------------
// PKCS#12

bool ImportPKCS12(const std::string& Data, const std::string& Password, std::string& KeyPEM,
                  std::string& CertPEM, core::TAnsiStringArray& CAs, bool EncryptKey) {
  KeyPEM.clear();
  CertPEM.clear();
  CAs.clear();
  if (!LoadSSLLibrary()) return false;
  std::string key_pem, cert_pem;
  core::TAnsiStringArray cas;
  bool imported = false;
  {
    // Everything the bundle makes lives and dies inside the private context.
    TThreadDefaultContext scope(TPKCS12Context::Instance().Get());
    imported = ParsePKCS12(Data, Password, key_pem, cert_pem, cas, EncryptKey);
    ClearOpenSSLErrors();
  }
  if (!imported) return false;
  KeyPEM = std::move(key_pem);
  CertPEM = std::move(cert_pem);
  CAs = std::move(cas);
  return true;
}

// ---------------------------------------------------------------------------
// PEM keys

EVPKeyPtr ReadPrivateKeyPEM(const std::string& PEM, const std::string& Password) {
  BioPtr in = MemoryBio(PEM);
  if (!in) return nullptr;
  // A callback is given even without a password, because OpenSSL's default one would ask on the
  // terminal. The password's address travels as user data, so the string only has to live through
  // this call.
  EVPKeyPtr key(Password.empty()
                    ? PEM_read_bio_PrivateKey(in.get(), nullptr, NoPasswordCallback, nullptr)
                    : PEM_read_bio_PrivateKey(in.get(), nullptr, StringPasswordCallback,
                                              const_cast<std::string*>(&Password)));
  ClearOpenSSLErrors();
  return key;
}

// Expects a "PUBLIC KEY" block; a certificate or a private key gives null.
EVPKeyPtr ReadPublicKeyPEM(const std::string& PEM) {
  BioPtr in = MemoryBio(PEM);
  if (!in) return nullptr;
  EVPKeyPtr key(PEM_read_bio_PUBKEY(in.get(), nullptr, NoPasswordCallback, nullptr));
  ClearOpenSSLErrors();
  return key;
}

// ---------------------------------------------------------------------------
// Hexadecimal and RSA strings

std::string HexToBytes(std::string_view Hex) {
  // Reads two digits per byte, so "4A6B7" gives the bytes 4A and 6B and the single last digit is
  // dropped. A pair that is not hexadecimal raises EConvertError. The result may contain zero
  // bytes.
  std::string bytes;
  bytes.reserve(Hex.size() / 2);
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) {
    const std::string_view pair = Hex.substr(i, 2);
    if (!core::IsHex(pair))
      throw core::EConvertError("\"$" + std::string(pair) + "\" is an invalid integer");
    bytes += char(core::HexToInt(pair));
  }
  return bytes;
}

BignumPtr HexToBignum(const std::string& Hex) {
  const std::string bytes = core::HexStrToBin(Hex, 2);
  // The first byte is the most significant: the bytes 01 00 01 become 65537.
  return BignumPtr(BN_bin2bn(Bytes(bytes), int(bytes.size()), nullptr));
}

EVPKeyPtr RSAPublicKeyFromHex(const std::string& ModulusHex, const std::string& ExponentHex) {
  if (ModulusHex.empty() || ExponentHex.empty()) return nullptr;
  BignumPtr n = HexToBignum(ModulusHex);
  BignumPtr e = HexToBignum(ExponentHex);
  ParamBuildPtr build(OSSL_PARAM_BLD_new());
  // The builder keeps references to the numbers and reads them when the parameters are made, so n
  // and e must stay alive until OSSL_PARAM_BLD_to_param has run.
  if (!n || !e || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return nullptr;
  ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
  EVPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    ClearOpenSSLErrors();
    EVP_PKEY_free(key);
    return nullptr;
  }
  return EVPKeyPtr(key);
}

namespace {

// An encryption or decryption context for Key with PKCS #1 v1.5 padding;
// null for a key that is no RSA key.
EVPKeyCtxPtr PKCS1Context(EVP_PKEY* Key, bool Encrypt) {
  if (Key == nullptr || EVP_PKEY_is_a(Key, "RSA") != 1) return nullptr;
  EVPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr));
  // The padding can be set only after the operation is initialised, so the order of these tests
  // matters.
  if (!ctx ||
      (Encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  return ctx;
}

}  // namespace

// The cipher text is as long as the modulus, 256 bytes for a 2048-bit key. The padding takes at
// least 11 of them, so at most 245 bytes of Plain fit, and longer text gives an empty result. The
// padding is random, so the same text encrypts differently each time.
std::string RSAEncryptToHex(const std::string& Plain, EVP_PKEY* Key) {
  EVPKeyCtxPtr ctx = PKCS1Context(Key, true);
  if (!ctx) return {};
  const int size = EVP_PKEY_get_size(Key);
  if (size <= 0) return {};
  std::string cipher(size_t(size), '\0');
  size_t length = cipher.size();
  const bool done = EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()),
                                     &length, Bytes(Plain), Plain.size()) == 1;
  ClearOpenSSLErrors();
  if (!done || length != size_t(size)) return {};
  return BytesToHex(cipher.data(), size);
}

std::string RSADecryptFromHex(const std::string& Hex, EVP_PKEY* Key) {
  // The key is tested before the text is converted, so a null or non-RSA key gives an empty result
  // even for bad digits. With an RSA key, a bad digit raises EConvertError out of HexToBytes.
  if (Key == nullptr || EVP_PKEY_is_a(Key, "RSA") != 1) return {};
  const std::string cipher = HexToBytes(Hex);
  const int size = EVP_PKEY_get_size(Key);
  // Only a text of exactly the key's size is decrypted.
  if (size <= 0 || cipher.size() != size_t(size)) return {};
  EVPKeyCtxPtr ctx = PKCS1Context(Key, false);
  if (!ctx) return {};
  std::string plain(size_t(size), '\0');
  // Goes in as the room in the buffer and comes out as the length of the plain text, which is
  // shorter because of the padding; hence the resize at the end.
  size_t length = plain.size();
  const bool done = EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()),
                                     &length, Bytes(cipher), cipher.size()) == 1;
  ClearOpenSSLErrors();
  if (!done) return {};
  plain.resize(length);
  return plain;
}

// ---------------------------------------------------------------------------
// Signatures

std::string SignSHA256(const std::string& KeyPEM, const std::string& Data) {
  // The empty password means that an encrypted key cannot be used here and gives an empty result.
  EVPKeyPtr key = ReadPrivateKeyPEM(KeyPEM, "");
  if (!key) return {};
  EVPMdCtxPtr md(EVP_MD_CTX_new());
  size_t length = 0;
  std::string signature;
  bool done = md && EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestSignUpdate(md.get(), Data.data(), Data.size()) == 1 &&
              EVP_DigestSignFinal(md.get(), nullptr, &length) == 1;
  if (done) {
    signature.resize(length);
    done = EVP_DigestSignFinal(md.get(), reinterpret_cast<unsigned char*>(signature.data()),
                               &length) == 1;
    signature.resize(length);
  }
  ClearOpenSSLErrors();
  return done ? core::EncodeBase64URL(signature) : std::string();
}

// ---------------------------------------------------------------------------
// Key-pair details

namespace {

// Adds one field of the dump: the text before its first colon is the name,
// the rest without colons the value.
void AddDumpField(core::TAnsiStringHashObjectCollection& Details, const std::string& Field) {
  // A field arrives with its lines already joined: "modulus:00:c1:2f" gives the name "modulus" and
  // the value "00c12f". Text without a colon becomes a name with an empty value.
  const size_t colon = Field.find(':');
  if (colon == std::string::npos) {
    Details.AddString(core::TrimFast(Field), "");
    return;
  }
  std::string value = core::StringReplaceEx(Field.substr(colon + 1), ":", "", 1);
  Details.AddString(core::TrimFast(Field.substr(0, colon)), core::TrimFast(std::move(value)));
}

}  // namespace

// Details is replaced by a new collection at the start. It stays there, empty, when the result is
// rFalse, which covers Bits of 0 or less and a key that cannot be made or written. After an
// exception it is null and ErrorMessage is set. On success it holds the private key in clear text.
TKeyPairResult GenerateKeyPairDetails(
    std::unique_ptr<core::TAnsiStringHashObjectCollection>& Details, std::string& ErrorMessage,
    int32_t Bits) {
  ErrorMessage.clear();
  try {
    Details = std::make_unique<core::TAnsiStringHashObjectCollection>();
    LoadSSLLibrary();
    std::string dump, pem;
    if (Bits > 0) {
      if (EVPKeyPtr key = NewRSAKey(Bits)) {
        BioPtr out = NewMemoryBio();
        if (out && EVP_PKEY_print_private(out.get(), key.get(), 0, nullptr) == 1)
          dump = BioPendingText(out.get());
        BioPtr key_out = NewMemoryBio();
        if (!dump.empty() && key_out &&
            PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr) == 1)
          pem = BioPendingText(key_out.get());
      }
    }
    ClearOpenSSLErrors();
    if (dump.empty() || pem.empty()) return rFalse;
    Details->AddString("Private-PEM", pem);

    // OpenSSL 3 heads the dump "Private-Key: (N bit, 2 primes)"; the entry is
    // named as the RSA printer of earlier versions named it.
    if (core::StartsStr("Private-Key:", dump)) dump.insert(0, "RSA ");
    core::TAnsiStringArray lines;
    for (size_t start = 0; start < dump.size();) {
      // On a last line without a line feed, end is npos and the length passed to substr is huge,
      // which substr cuts to the rest of the text.
      const size_t end = dump.find('\n', start);
      lines.push_back(dump.substr(start, end - start));
      start = end == std::string::npos ? dump.size() : end + 1;
    }
    // A field is stored only when the next unindented line arrives, so this extra line pushes out
    // the last real field. It stays in pending itself and is never stored.
    lines.push_back("terminator");
    std::string pending;
    for (const std::string& line : lines) {
      // A line that starts with a space or control character continues the field before it, as the
      // byte rows of long numbers do, so its trimmed text is joined to the pending field.
      if (line.empty() || uint8_t(line[0]) <= 32) {
        pending += core::TrimFast(line);
        continue;
      }
      if (!pending.empty()) AddDumpField(*Details, pending);
      pending = line;
    }
    return rOk;
  } catch (const std::exception& e) {
    Details.reset();
    const auto* library = dynamic_cast<const core::Exception*>(&e);
    ErrorMessage = (library != nullptr ? library->Message() : std::string(e.what())) + "\r\n" +
                   sys::ExceptionToText(&e);
    return rErrorMessage;
  }
}

// ---------------------------------------------------------------------------
// MD5-crypt

namespace {

constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes the lowest six bits first. Value 200 with Count 2 gives "61": 200 and 63 is 8, the
// character '6', and 200 shifted right by six is 3, the character '1'.
void AppendCrypt64(std::string& Text, uint32_t Value, int Count) {
  for (int i = 0; i < Count; ++i, Value >>= 6) Text += kCryptAlphabet[Value & 0x3F];
}

}  // namespace

// Returns only the 22 hash characters, without the magic and salt in front. Only the first 8
// characters of Salt count. The order of the digest steps below is fixed by the MD5-crypt format,
// so changing one makes hashes that no longer match stored ones.
std::string MD5Crypt(const std::string& Password, const std::string& Magic,
                     const std::string& Salt) {
  if (Magic != "apr1" && Magic != "1") return {};
  const std::string salt = Salt.substr(0, 8);
  EVPMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return {};
  const EVP_MD* md5 = EVP_md5();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The helpers below share this flag. Once a digest call fails they do nothing more, so one test
  // at the end covers the whole computation.
  bool ok = true;
  auto begin = [&] { ok = ok && EVP_DigestInit_ex(ctx.get(), md5, nullptr) == 1; };
  auto add = [&](const void* data, size_t size) {
    ok = ok && EVP_DigestUpdate(ctx.get(), data, size) == 1;
  };
  auto add_text = [&](std::string_view text) { add(text.data(), text.size()); };
  auto finish = [&] { ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1; };

  // The alternate digest: MD5 of Password, Salt, Password.
  begin();
  add_text(Password);
  add_text(salt);
  add_text(Password);
  finish();
  unsigned char alternate[16];
  std::memcpy(alternate, digest, sizeof alternate);

  begin();
  add_text(Password);
  add_text("$");
  add_text(Magic);
  add_text("$");
  add_text(salt);
  // Adds as many bytes of the alternate digest as the password is long, repeating it as needed: 20
  // characters take 16 bytes and then 4.
  for (size_t left = Password.size(); left > 0; left -= std::min<size_t>(left, 16))
    add(alternate, std::min<size_t>(left, 16));
  // Walks the bits of the password's length from the lowest. Length 5, binary 101, adds a zero
  // byte, the first character and a zero byte. An empty password skips the loop, so a first
  // character exists whenever it is read.
  for (size_t bits = Password.size(); bits != 0; bits >>= 1) {
    if (bits & 1)
      add("\0", 1);
    else
      add(Password.data(), 1);
  }
  finish();

  // Each round digests the previous round's result, so the rounds must run in order. Round 0 takes
  // the digest and the password; round 1 takes password, salt, password and digest.
  for (int i = 0; i < 1000; ++i) {
    begin();
    if (i & 1)
      add_text(Password);
    else
      add(digest, 16);
    if (i % 3 != 0) add_text(salt);
    if (i % 7 != 0) add_text(Password);
    if (i & 1)
      add(digest, 16);
    else
      add_text(Password);
    finish();
  }
  if (!ok || length != 16) {
    ClearOpenSSLErrors();
    return {};
  }

  std::string hash;
  // Each group packs three digest bytes into 24 bits, written as four characters. The five groups
  // use 15 of the 16 bytes; byte 11 is left over and gives two characters, so the length is 5
  // times 4 plus 2, or 22.
  static constexpr int kGroups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& group : kGroups)
    AppendCrypt64(
        hash,
        (uint32_t(digest[group[0]]) << 16) | (uint32_t(digest[group[1]]) << 8) | digest[group[2]],
        4);
  AppendCrypt64(hash, digest[11], 2);
  return hash;
}

}  // namespace crypto
