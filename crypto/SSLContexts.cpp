#include "crypto/SSLContexts.h"

#include <openssl/err.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLStartup.h"

namespace crypto {

namespace {

// The unit settings. Made on first use; its end at unit finalisation empties
// the cipher list.
struct TUnitSettings {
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
static_assert(sizeof(kSessionIdContext) - 1 == 13);

bool ValidMethod(TSSLMethod Method) {
  return Method >= smSSLv2_method_deprecated && Method <= smTLSv12_and_not_higher_method;
}

// Whether a CA list holds objects whose certificates the context trusts.
// The list objects come with the certificate store's classes, which give
// their count; without a list there is none.
bool HasCAObjects(ICertObjectList* CAs) {
  return CAs != nullptr;
}

}  // namespace

uint64_t SSLMethodOptions(TSSLMethod Method) {
  constexpr uint64_t no_sslv3 = SSL_OP_NO_SSLv3;
  constexpr uint64_t no_tls1 = no_sslv3 | SSL_OP_NO_TLSv1;
  constexpr uint64_t no_tls11 = no_tls1 | SSL_OP_NO_TLSv1_1;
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
  return s.CipherList;
}

void SetSSLCipherList(std::string_view Value) {
  TUnitSettings& s = Settings();
  std::lock_guard hold(s.Lock);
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
  if (started_) DoneSSL();
}

void TSSLCtx::SetMethodOptions(TSSLMethod Method) {
  if (Handle == nullptr) return;
  // The options of one method go on together, in one call.
  SSL_CTX_set_options(Handle, SSLMethodOptions(Method));
  SSL_CTX_set_session_cache_mode(Handle, SSL_SESS_CACHE_OFF);
  // Ephemeral key exchange on P-256 alone.
  if (SSL_CTX_set1_groups_list(Handle, "P-256") != 1) ClearOpenSSLErrors();
  SSL_CTX_set_session_id_context(Handle, reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                 13);
}

core::Ref<TSSLCtx> TSSLCtx::CreateClient(TSSLMethod Method, const std::string& CertKeyFile,
                                         bool Verify, ICertObjectList* CAs, ICertObjectList* CRLs,
                                         const std::string& KeyPassword) {
  try {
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
      const bool loaded =
          SSL_CTX_use_PrivateKey_file(handle, CertKeyFile.c_str(), SSL_FILETYPE_PEM) > 0 &&
          SSL_CTX_use_certificate_chain_file(handle, CertKeyFile.c_str()) > 0 &&
          SSL_CTX_check_private_key(handle) > 0;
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

void SetupVerification(bool Verify, SSL_CTX* Ctx, ICertObjectList* /*CAs*/,
                       ICertObjectList* /*CRLs*/) {
  if (Ctx == nullptr) return;
  if (Verify) SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

int32_t LookupAddDir(X509_LOOKUP* Lookup, const std::string& Directory, int32_t FileType) {
  if (Lookup == nullptr) return 0;
  return X509_LOOKUP_ctrl(Lookup, X509_L_ADD_DIR, Directory.c_str(), FileType, nullptr);
}

int PassPhraseCallback(char* Buffer, int Size, int /*RWFlag*/, void* UserData) {
  if (Buffer == nullptr || Size <= 0 || UserData == nullptr) return 0;
  const auto& password = *static_cast<const std::string*>(UserData);
  const size_t length = std::min(password.find('\0'), password.size());
  if (length == 0 || length > size_t(Size)) return 0;
  std::memcpy(Buffer, password.data(), length);
  return int(length);
}

}  // namespace crypto
