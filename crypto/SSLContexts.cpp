/*
 * Builds OpenSSL contexts for servers and clients and holds the process-wide settings they draw
 * on. Both factories go through the same stages: start the library, create the SSL_CTX, set the
 * method options, load certificate and key, then set up verification. A failed stage gives null,
 * and dropping the half-made object releases what it held. The cipher list and server preference
 * are read while a server context is made, but the server-name handler is looked up at each
 * callback, so a new handler also serves existing contexts.
 */
#include "crypto/SSLContexts.h"

#include <openssl/err.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/StringFormat.h"
#include "crypto/CertObjectList.h"
#include "crypto/CertObjects.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLStartup.h"
#include "system/ErrorLogUnit.h"

namespace crypto {

namespace {

// The unit settings. Made on first use; its end at unit finalisation empties
// the cipher list.
struct TUnitSettings {
  // The string cannot be replaced in one step, so it needs the lock; the single values are atomics
  // and do without it.
  std::mutex Lock;
  std::string CipherList;  // under Lock
  std::atomic<bool> ServerPreference{false};
  std::atomic<TSSLServerNameHandler> ServerNameHandler{nullptr};
  std::atomic<bool> NonBlocking{false};
  std::atomic<bool> StuckRestart{false};
};

TUnitSettings& Settings() {
  static TUnitSettings settings;
  return settings;
}

// The session-id context of every context: 13 bytes, no terminator.
constexpr char kSessionIdContext[] = "NorvaneServer";
// SetMethodOptions passes the length as a plain 13, so a text of another length stops the build
// here.
static_assert(sizeof(kSessionIdContext) - 1 == 13);

bool ValidMethod(TSSLMethod Method) {
  // A range test: it relies on the order of the enumerators and also passes methods for which
  // SSLMethodOptions adds nothing.
  return Method >= smSSLv2_method_deprecated && Method <= smTLSv12_and_not_higher_method;
}

// The certificate objects of a list; null for a null or empty list.
TCertObjectList* NonEmptyList(ICertObjectList* List) {
  // A list of another class counts as no list, just like null.
  auto* list = dynamic_cast<TCertObjectList*>(List);
  return list != nullptr && list->Count() > 0 ? list : nullptr;
}

// Whether a CA list holds objects whose certificates the context trusts.
bool HasCAObjects(ICertObjectList* CAs) {
  return NonEmptyList(CAs) != nullptr;
}

void LogInitError(const std::string& Text) {
  sys::LogError("SSL initialization Error: " + Text);
}

// The load-failure text of a server context's certificate object.
std::string LoadFailureText(ICertObject* CertObject) {
  std::string what;
  if (CertObject != nullptr) {
    what = CertObject->RelativeFileName();
    // An object without a file name is described by subject and fingerprint instead.
    if (what.empty()) {
      core::Ref<ICertInfoObject> info = CertObject->InfoObject();
      what = info->Subject() + ", " + info->Fingerprint();
    }
  }
  return "SSL_CTX_LoadKeyAndCertificate(" + what + ") failed ";
}

// Every revocation list of Text added to Store; the number added.
int AddRevocationLists(X509_STORE* Store, const std::string& Text) {
  BioPtr bio = MemoryBio(Text);
  if (!bio) return 0;
  int added = 0;
  for (;;) {
    // Null at the end of the text stops the loop and leaves an error in the queue, which is
    // cleared below.
    X509CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, NoPasswordCallback, nullptr));
    if (!crl) break;
    // The store takes its own reference, so the holder can free the list.
    if (X509_STORE_add_crl(Store, crl.get()) == 1) ++added;
  }
  ClearOpenSSLErrors();
  return added;
}

}  // namespace

uint64_t SSLMethodOptions(TSSLMethod Method) {
  constexpr uint64_t no_sslv3 = SSL_OP_NO_SSLv3;
  constexpr uint64_t no_tls1 = no_sslv3 | SSL_OP_NO_TLSv1;
  constexpr uint64_t no_tls11 = no_tls1 | SSL_OP_NO_TLSv1_1;
  // The masks build on each other: smTLSv11_or_higher_method switches off SSL 3.0 and TLS 1.0 and
  // leaves 1.1 and up. The last case also closes the top and leaves TLS 1.2 alone.
  switch (Method) {
    case smTLSv1_or_higher_method:
      return no_sslv3;
    case smTLSv11_or_higher_method:
      return no_tls1;
    case smTLSv12_or_higher_method:
      return no_tls11;
    case smTLSv12_and_not_higher_method:
      return no_tls11 | SSL_OP_NO_TLSv1_3;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Unit settings

std::string SSLCipherList() {
  TUnitSettings& s = Settings();
  std::lock_guard hold(s.Lock);
  // The copy is made before the lock is released, so the caller never sees a string that is being
  // replaced.
  return s.CipherList;
}

void SetSSLCipherList(std::string_view Value) {
  TUnitSettings& s = Settings();
  std::lock_guard hold(s.Lock);
  // Contexts made earlier keep their ciphers; the new list counts from the next CreateServer.
  s.CipherList = std::string(Value);
}

bool SSLServerPreference() {
  return Settings().ServerPreference.load();
}

void SetSSLServerPreference(bool Value) {
  Settings().ServerPreference.store(Value);
}

TSSLServerNameHandler SSLServerNameHandler() {
  return Settings().ServerNameHandler.load();
}

void SetSSLServerNameHandler(TSSLServerNameHandler Value) {
  Settings().ServerNameHandler.store(Value);
}

bool SSLNonBlocking() {
  return Settings().NonBlocking.load();
}

void SetSSLNonBlocking(bool Value) {
  Settings().NonBlocking.store(Value);
}

bool SSLStuckRestart() {
  return Settings().StuckRestart.load();
}

void SetSSLStuckRestart(bool Value) {
  Settings().StuckRestart.store(Value);
}

// ---------------------------------------------------------------------------
// Contexts

TSSLCtx::TSSLCtx() {
  started_ = InitSSL("");
}

TSSLCtx::~TSSLCtx() {
  if (Handle != nullptr) SSL_CTX_free(Handle);
  Handle = nullptr;
  // DoneSSL answers a successful InitSSL only, and comes last because freeing the context still
  // needs the library.
  if (started_) DoneSSL();
}

void TSSLCtx::SetMethodOptions(TSSLMethod Method) {
  // SetHandle has to come first, or nothing is set. Options are only ever added, so a second call
  // with a lower method would not open older protocols again.
  if (Handle == nullptr) return;
  // The options of one method go on together, in one call.
  SSL_CTX_set_options(Handle, SSLMethodOptions(Method));
  SSL_CTX_set_session_cache_mode(Handle, SSL_SESS_CACHE_OFF);
  // Ephemeral key exchange on P-256 alone.
  if (SSL_CTX_set1_groups_list(Handle, "P-256") != 1) ClearOpenSSLErrors();
  // A server that verifies its clients cannot resume a session in OpenSSL unless a session-id
  // context is set.
  SSL_CTX_set_session_id_context(Handle, reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                 13);
}

core::Ref<TSSLCtx> TSSLCtx::CreateServer(TSSLMethod Method, ICertObject* CertObject,
                                         void* ServerNameArg) {
  try {
    if (!ValidMethod(Method)) {
      LogInitError("SSLvx_method not loaded");
      return nullptr;
    }
    // From here an early return drops the last reference, and the destructor frees the handle and
    // ends the library use.
    core::Ref<TSSLCtx> ctx = core::MakeRef<TSSLCtx>();
    if (!ctx->Started()) return nullptr;
    ctx->SetHandle(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* handle = ctx->GetHandle();
    if (handle == nullptr) {
      ClearOpenSSLErrors();
      LogInitError("SSL_CTX_new failed");
      return nullptr;
    }
    ctx->SetMethodOptions(Method);
    const std::string cipher_list = SSLCipherList();
    // The list rules TLS 1.2 and below, not the TLS 1.3 suites. A list the library rejects does
    // not stop the context from being made.
    if (!cipher_list.empty() && SSL_CTX_set_cipher_list(handle, cipher_list.c_str()) != 1)
      ClearOpenSSLErrors();
    if (SSLServerPreference()) SSL_CTX_set_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE);

    auto* object = dynamic_cast<TCertObject*>(CertObject);
    // A null object or one of another class fails like a bad certificate. The text is made from
    // the original pointer, so it can still name the object.
    if (object == nullptr || !object->LoadIntoContext(handle)) {
      LogInitError(LoadFailureText(CertObject));
      return nullptr;
    }
    if (SSL_CTX_check_private_key(handle) <= 0) {
      // The reason must be read before the queue is cleared.
      const int reason = ERR_GET_REASON(ERR_peek_last_error());
      ClearOpenSSLErrors();
      LogInitError(core::SafeFormat("SSL_CTX_check_private_key failed (%d)", {reason}));
      return nullptr;
    }
    object->SetupContextVerification(handle);
    // Set even while there is no handler, since one may be installed later.
    SSL_CTX_set_tlsext_servername_callback(handle, SSLServerNameCallback);
    // The context keeps the bare pointer, so what it points to must live as long as the context is
    // in use.
    if (ServerNameArg != nullptr) SSL_CTX_set_tlsext_servername_arg(handle, ServerNameArg);
    return ctx;
  } catch (const std::exception& e) {
    ClearOpenSSLErrors();
    LogInitError(e.what());
    return nullptr;
  }
}

core::Ref<TSSLCtx> TSSLCtx::CreateClient(TSSLMethod Method, const std::string& CertKeyFile,
                                         bool Verify, ICertObjectList* CAs, ICertObjectList* CRLs,
                                         const std::string& KeyPassword) {
  try {
    // Unlike CreateServer, this method writes no log entry on failure; null is all the caller
    // gets.
    if (!ValidMethod(Method)) return nullptr;
    core::Ref<TSSLCtx> ctx = core::MakeRef<TSSLCtx>();
    if (!ctx->Started()) return nullptr;
    ctx->SetHandle(SSL_CTX_new(TLS_client_method()));
    if (ctx->GetHandle() == nullptr) {
      ClearOpenSSLErrors();
      return nullptr;
    }
    SSL_CTX* handle = ctx->GetHandle();
    ctx->SetMethodOptions(Method);

    if (!CertKeyFile.empty()) {
      // The callback is always there, so an encrypted key never makes the
      // library prompt on the terminal; the password is handed over only
      // for these loads.
      SSL_CTX_set_default_passwd_cb(handle, PassPhraseCallback);
      SSL_CTX_set_default_passwd_cb_userdata(handle, const_cast<std::string*>(&KeyPassword));
      // One file supplies both the key and the certificate chain, each load picking out its own
      // blocks. The first failure skips the rest.
      const bool loaded =
          SSL_CTX_use_PrivateKey_file(handle, CertKeyFile.c_str(), SSL_FILETYPE_PEM) > 0 &&
          SSL_CTX_use_certificate_chain_file(handle, CertKeyFile.c_str()) > 0 &&
          SSL_CTX_check_private_key(handle) > 0;
      // The password belongs to the caller and may be gone while the context lives on, so the
      // pointer is taken back on success and failure alike.
      SSL_CTX_set_default_passwd_cb_userdata(handle, nullptr);
      if (!loaded) {
        ClearOpenSSLErrors();
        return nullptr;
      }
    }

    SetupVerification(Verify, handle, CAs, CRLs);
    // Without authorities of its own a verifying client trusts the system's
    // store; SSL_CERT_FILE and SSL_CERT_DIR are read here.
    if (Verify && !HasCAObjects(CAs) && SSL_CTX_set_default_verify_paths(handle) != 1)
      ClearOpenSSLErrors();
    return ctx;
  } catch (...) {
    return nullptr;
  }
}

void SetupVerification(bool Verify, SSL_CTX* Ctx, ICertObjectList* CAs, ICertObjectList* CRLs) {
  if (Ctx == nullptr) return;
  if (TCertObjectList* cas = NonEmptyList(CAs)) {
    // The context takes over the stack, so it is not freed here.
    if (STACK_OF(X509_NAME)* names = BuildClientCAList(cas)) SSL_CTX_set_client_CA_list(Ctx, names);
    for (int32_t i = 0; i < cas->Count(); ++i) cas->GetItem(i)->AddToVerifyStore(Ctx);
  }
  X509_STORE* store = SSL_CTX_get_cert_store(Ctx);
  bool loaded = false;
  if (TCertObjectList* crls = NonEmptyList(CRLs); crls != nullptr && store != nullptr) {
    // An object counts as loaded when any list of its text was added.
    for (int32_t i = 0; i < crls->Count(); ++i)
      if (AddRevocationLists(store, crls->GetItem(i)->GetPlainData(true)) > 0) loaded = true;
  }
  // With these flags a certificate whose issuer has no list fails, so they are set only once a
  // list is in the store. CHECK_ALL extends the test from the leaf to the whole chain.
  if (loaded) X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  // A server ends the handshake when the client sends no certificate; a client ignores that second
  // flag. Without Verify the mode stays as it was.
  if (Verify) SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

STACK_OF(X509_NAME) * BuildClientCAList(ICertObjectList* CAs) {
  // The caller owns the result. Without authorities it is an empty stack, not null.
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  if (names == nullptr) return nullptr;
  TCertObjectList* cas = NonEmptyList(CAs);
  for (int32_t i = 0; cas != nullptr && i < cas->Count(); ++i) {
    const std::string text = cas->GetItem(i)->GetPlainData(true);
    // The BIO reads from text, which therefore has to outlive it.
    BioPtr bio = MemoryBio(text);
    if (!bio) continue;
    for (;;) {
      X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr));
      if (!cert) break;
      const X509_NAME* name = X509_get_subject_name(cert.get());
      // A subject already in the list is skipped, so a CA found in two objects is named once.
      // X509_NAME_cmp uses the canonical form, where letter case and extra spaces do not count.
      bool known = false;
      for (int k = 0; k < sk_X509_NAME_num(names) && !known; ++k)
        known = X509_NAME_cmp(sk_X509_NAME_value(names, k), name) == 0;
      if (known) continue;
      X509_NAME* copy = X509_NAME_dup(name);
      // The name belongs to the certificate, which ends with this round, hence the copy. The stack
      // owns it only after a successful push; otherwise it is freed here.
      if (copy != nullptr && sk_X509_NAME_push(names, copy) == 0) X509_NAME_free(copy);
    }
  }
  ClearOpenSSLErrors();
  return names;
}

int SSLServerNameCallback(SSL* Ssl, int* AlertCode, void* Arg) {
  // The handler is loaded once, so it cannot turn null between the test and the call. Without one
  // the handshake goes on and the name is not acknowledged.
  if (TSSLServerNameHandler handler = SSLServerNameHandler()) return handler(Ssl, AlertCode, Arg);
  return SSL_TLSEXT_ERR_NOACK;
}

int32_t LookupAddDir(X509_LOOKUP* Lookup, const std::string& Directory, int32_t FileType) {
  if (Lookup == nullptr) return 0;
  // A hashed-directory lookup just notes the directory and opens files when it searches for a
  // certificate, so success does not show that the directory exists.
  return X509_LOOKUP_ctrl(Lookup, X509_L_ADD_DIR, Directory.c_str(), FileType, nullptr);
}

int PassPhraseCallback(char* Buffer, int Size, int /*RWFlag*/, void* UserData) {
  if (Buffer == nullptr || Size <= 0 || UserData == nullptr) return 0;
  const auto& password = *static_cast<const std::string*>(UserData);
  // The password ends at its first zero byte; without one find gives npos and the full size is
  // taken.
  const size_t length = std::min(password.find('\0'), password.size());
  // A password that does not fit is refused, since a shortened one would be wrong. It may fill the
  // buffer completely, because the length is returned and no terminator is written.
  if (length == 0 || length > size_t(Size)) return 0;
  std::memcpy(Buffer, password.data(), length);
  return int(length);
}

}  // namespace crypto
