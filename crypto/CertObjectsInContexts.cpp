// What a certificate object does inside an OpenSSL context: its key,
// certificate and chain as the context's own, its certificates in the
// context's verification store, and the verification set-up.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "crypto/CertObjectList.h"
#include "crypto/CertObjects.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLStartup.h"
#include "system/ErrorLogUnit.h"

namespace crypto {

namespace {

constexpr char kPassphraseNote[] = " - certificate with passphrase not supported";

// One start-up reference for the length of a call.
class TStartupReference {
 public:
  TStartupReference() : started_(InitSSL("")) {}
  ~TStartupReference() {
    if (started_) DoneSSL();
  }
  TStartupReference(const TStartupReference&) = delete;
  TStartupReference& operator=(const TStartupReference&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_;
};

void LogLoadFailure(const char* What, const TInitSSLException& E, bool PasswordAsked) {
  sys::LogError(std::string(What) + E.Message() + " failed" +
                (PasswordAsked ? kPassphraseNote : ""));
  ClearOpenSSLErrors();
}

}  // namespace

int TCertObject::NoPasswordCallback(char* /*Buffer*/, int /*Size*/, int /*RWFlag*/,
                                    void* UserData) {
  if (UserData != nullptr) *static_cast<bool*>(UserData) = true;
  return 0;
}

bool TCertObject::LoadVerifyLocation(SSL_CTX* Ctx, const std::string& PEM) {
  TStartupReference startup;
  if (!startup.Started()) return false;
  bool password_asked = false;
  try {
    X509_STORE* store = Ctx != nullptr ? SSL_CTX_get_cert_store(Ctx) : nullptr;
    if (store == nullptr) throw TInitSSLException("SSL_CTX_get_cert_store");
    BioPtr bio = MemoryBio(PEM);
    if (!bio) throw TInitSSLException("BIO_new_mem_buf");
    ClearOpenSSLErrors();
    int count = 0;
    for (;;) {
      X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPasswordCallback, &password_asked));
      if (!cert) break;
      if (X509_STORE_add_cert(store, cert.get()) < 1)
        throw TInitSSLException("X509_STORE_add_cert");
      ++count;
    }
    if (count == 0) throw TInitSSLException("PEM_read_bio_X509_AUX");
    ClearOpenSSLErrors();
    return true;
  } catch (const TInitSSLException& e) {
    LogLoadFailure("Load SSL verifiy location: ", e, password_asked);
    return false;
  }
}

bool TCertObject::LoadKeyAndCertificate(SSL_CTX* Ctx, const std::string& PEM) {
  bool password_asked = false;
  try {
    if (Ctx == nullptr) throw TInitSSLException("SSL_CTX_use_PrivateKey");
    BioPtr bio = MemoryBio(PEM);
    if (!bio) throw TInitSSLException("BIO_new_mem_buf");
    {
      EVPKeyPtr key(
          PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPasswordCallback, &password_asked));
      if (!key) throw TInitSSLException("PEM_read_bio_PrivateKey");
      if (SSL_CTX_use_PrivateKey(Ctx, key.get()) < 1)
        throw TInitSSLException("SSL_CTX_use_PrivateKey");
    }
    // The certificates are read from the start again, so the key may stand
    // anywhere in the text.
    ClearOpenSSLErrors();
    BIO_reset(bio.get());
    X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPasswordCallback, &password_asked));
    if (!cert) throw TInitSSLException("PEM_read_bio_X509_AUX");
    bool success = SSL_CTX_use_certificate(Ctx, cert.get()) > 0 && ERR_peek_error() == 0;
    if (success) {
      SSL_CTX_clear_extra_chain_certs(Ctx);
      for (;;) {
        X509Ptr extra(PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr));
        if (!extra) break;
        if (SSL_CTX_add_extra_chain_cert(Ctx, extra.get()) == 0)
          throw TInitSSLException("SSL_CTX_add_extra_chain_cert");
        (void)extra.release();  // the context took it over
      }
      // The blocks end with the PEM library's "no start line"; anything
      // else went wrong on the way.
      const unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)
        ClearOpenSSLErrors();
      else
        success = false;
    }
    return success;
  } catch (const TInitSSLException& e) {
    LogLoadFailure("Load key and certificate: ", e, password_asked);
    return false;
  }
}

EVPKeyPtr TCertObject::ReadPrivateKey(const std::string& PEM, const std::string& Password) {
  BioPtr bio = MemoryBio(PEM);
  if (!bio) return nullptr;
  // Without a password the callback supplies none, so an encrypted key
  // fails at once instead of prompting on the host's terminal.
  EVPKeyPtr key(Password.empty()
                    ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPasswordCallback, nullptr)
                    : PEM_read_bio_PrivateKey(bio.get(), nullptr, StringPasswordCallback,
                                              const_cast<std::string*>(&Password)));
  if (!key) ClearOpenSSLErrors();
  return key;
}

bool TCertObject::LoadIntoContext(SSL_CTX* Ctx) {
  return LoadKeyAndCertificate(Ctx, GetPlainData(false));
}

bool TCertObject::AddToVerifyStore(SSL_CTX* Ctx) {
  return LoadVerifyLocation(Ctx, GetPlainData(true));
}

void TCertObject::SetupContextVerification(SSL_CTX* Ctx) {
  core::Ref<ICertObjectList> cas = GetVerifyCAList();
  core::Ref<ICertObjectList> crls = GetCRLList();
  SetupVerification(verify_, Ctx, cas.get(), crls.get());
}

}  // namespace crypto
