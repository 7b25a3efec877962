// TLS contexts: the protocol choice, the reference-counted context object
// that every TLS session is made from, client contexts with an optional key
// and certificate file, and the unit settings that tune every context and
// session of the process. The context role of SSLUseUnit. Cryptography and
// TLS.
//
// A context is immutable once made and shared by reference counting; it may
// serve sessions on several threads at once. Each context holds one start-up
// reference (InitSSL) from its construction to its destruction.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "crypto/CertificateInterfaceUnit.h"

namespace crypto {

// Which protocol versions a context allows. Every value from 1 up uses the
// version-flexible method; the older method names survive as names only.
// On the library's security level TLS 1.0 and 1.1 never work, so 1 to 6
// give TLS 1.2 and 1.3, and 7 gives TLS 1.2 alone.
enum TSSLMethod : uint8_t {
  smAny = 0,  // makes no context
  smSSLv2_method_deprecated = 1,
  smSSLv2_or_higher_method = 2,
  smSSLv3_or_higher_method = 3,
  smTLSv1_or_higher_method = 4,        // no SSLv3
  smTLSv11_or_higher_method = 5,       // no SSLv3, TLS 1.0
  smTLSv12_or_higher_method = 6,       // no SSLv3, TLS 1.0, TLS 1.1
  smTLSv12_and_not_higher_method = 7,  // no SSLv3, TLS 1.0, TLS 1.1, TLS 1.3
};

// The options a method sets on a context (0 for 0 to 3 and for values
// outside the table).
uint64_t SSLMethodOptions(TSSLMethod Method);

// The server-name (SNI) decision of server contexts: (session, alert code,
// argument) to an SSL_TLSEXT_ERR_... result.
using TSSLServerNameHandler = int32_t (*)(SSL* Ssl, int* AlertCode, void* Arg);

// ---------------------------------------------------------------------------
// Unit settings: process-wide, set by the embedding program before it makes
// contexts; each is read when it is used (safe from any thread). Emptied
// when the library unit ends.

// The cipher list every server context gets (empty: the library's default).
std::string SSLCipherList();
void SetSSLCipherList(std::string_view Value);
// Server contexts prefer their own cipher order (off by default).
bool SSLServerPreference();
void SetSSLServerPreference(bool Value);
// The server-name decision of server contexts (none by default).
TSSLServerNameHandler SSLServerNameHandler();
void SetSSLServerNameHandler(TSSLServerNameHandler Value);
// Handshakes switch the descriptor to non-blocking and every handshake, read
// and write waits for it under a deadline (off by default).
bool SSLNonBlocking();
void SetSSLNonBlocking(bool Value);
// A handshake that meets the "stuck" alert writes an error-log line (off by
// default).
bool SSLStuckRestart();
void SetSSLStuckRestart(bool Value);

// ---------------------------------------------------------------------------
// Contexts

// One OpenSSL context. Create with CreateServer or CreateClient; drop with a
// release.
class TSSLCtx : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TSSLCtx)

  // Takes a start-up reference; the handle is made by the constructors.
  TSSLCtx();

  // A server context for Method (1 to 7) with the private key, certificate
  // and chain of CertObject (a TCertObject; its verify switch, CA list and
  // revocation lists set up verification), or null. Each failure writes one
  // error-log line beginning "SSL initialization Error: ": a method outside
  // 1 to 7 ("SSLvx_method not loaded"), no context ("SSL_CTX_new failed"),
  // key and certificate that do not load ("SSL_CTX_LoadKeyAndCertificate("
  // + the object's file name, or its subject and fingerprint, + ") failed ")
  // and a key that does not fit the certificate ("SSL_CTX_check_private_key
  // failed (%d)" with the library's reason). SSLCipherList and
  // SSLServerPreference as they are now apply; the server-name callback
  // asks SSLServerNameHandler with ServerNameArg. Never raises.
  static core::Ref<TSSLCtx> CreateServer(TSSLMethod Method, ICertObject* CertObject,
                                         void* ServerNameArg = nullptr);

  // A client context for Method (1 to 7), or null: for any other method,
  // when the library cannot make one, or when CertKeyFile (a PEM file holding
  // the private key and the certificate chain) is given and its key cannot
  // be read with KeyPassword, its chain cannot be read or the two do not
  // belong together. An encrypted key with an empty or wrong KeyPassword
  // fails at once; nothing ever prompts on a terminal. The password is not
  // kept. With Verify the server's certificate must verify (SSL_VERIFY_PEER);
  // without CA objects the system's trust store is used. Nothing is logged;
  // never raises.
  static core::Ref<TSSLCtx> CreateClient(TSSLMethod Method, const std::string& CertKeyFile,
                                         bool Verify, ICertObjectList* CAs, ICertObjectList* CRLs,
                                         const std::string& KeyPassword = "");

  // The OpenSSL context, for SSL_new and the certificate store's own calls.
  SSL_CTX* GetHandle() const { return Handle; }

  // Applies to the handle the method's options, no session cache, P-256 as
  // the one key-exchange group and the session-id context. Both constructors
  // call it.
  void SetMethodOptions(TSSLMethod Method);

 protected:
  ~TSSLCtx() override;

  // Adopts Value as the handle (freed with the object).
  void SetHandle(SSL_CTX* Value) { Handle = Value; }
  // Whether the start-up reference was taken.
  bool Started() const { return started_; }

 private:
  SSL_CTX* Handle = nullptr;
  bool started_ = false;
};

// Loads the certificate store's authority and revocation lists (null or
// empty for none) into Ctx and switches on peer verification when Verify is
// on (SSL_VERIFY_PEER and SSL_VERIFY_FAIL_IF_NO_PEER_CERT, no callback). The
// authorities' names become the client-CA list and their certificates join
// the verification store; the revocation lists are read from memory, and
// once one object gave at least one list, every certificate of a chain needs
// its issuer's list (X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL).
// Raises what the lists' objects raise (a store that has gone).
void SetupVerification(bool Verify, SSL_CTX* Ctx, ICertObjectList* CAs, ICertObjectList* CRLs);

// The subject names of the authorities' certificates, in list order, each
// name once: the list a server sends in its certificate request. The caller
// owns the stack (sk_X509_NAME_pop_free with X509_NAME_free); an empty stack
// for a null or empty list, null when OpenSSL cannot make one.
STACK_OF(X509_NAME) * BuildClientCAList(ICertObjectList* CAs);

// The server-name callback of server contexts: SSLServerNameHandler's
// answer, or SSL_TLSEXT_ERR_NOACK (3) without a handler.
int SSLServerNameCallback(SSL* Ssl, int* AlertCode, void* Arg);

// Adds Directory (a hashed certificate directory) to Lookup with FileType
// (X509_FILETYPE_PEM ...): X509_LOOKUP_ctrl with the add-directory command.
// The library's result (1 for success).
int32_t LookupAddDir(X509_LOOKUP* Lookup, const std::string& Directory, int32_t FileType);

// The pass-phrase callback of key loads: copies the std::string at UserData
// up to its first zero byte into Buffer when it fits Size bytes, and returns
// its length; a longer password, an empty one and a null UserData supply
// nothing (0), so the load fails.
int PassPhraseCallback(char* Buffer, int Size, int RWFlag, void* UserData);

}  // namespace crypto
