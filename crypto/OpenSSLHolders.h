// Owning holders for OpenSSL objects, the memory-buffer helpers and the
// pass-phrase callbacks that every OpenSSL caller of the library shares.
// Cryptography and TLS.
//
// Each holder is a std::unique_ptr whose deleter is the object's free call,
// so an object made inside a call is freed on every path. Raw pointers in
// the crypto interfaces are borrowed: the caller keeps what it hands in.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

namespace crypto {

// The deleter that calls Free.
template <auto Free>
struct TOpenSSLDeleter {
  template <class T>
  void operator()(T* Object) const {
    Free(Object);
  }
};

using BioPtr = std::unique_ptr<BIO, TOpenSSLDeleter<BIO_free_all>>;
// Numbers are wiped before they are freed: they may be key material.
using BignumPtr = std::unique_ptr<BIGNUM, TOpenSSLDeleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, TOpenSSLDeleter<BN_CTX_free>>;
using EVPKeyPtr = std::unique_ptr<EVP_PKEY, TOpenSSLDeleter<EVP_PKEY_free>>;
using EVPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TOpenSSLDeleter<EVP_PKEY_CTX_free>>;
using EVPMdCtxPtr = std::unique_ptr<EVP_MD_CTX, TOpenSSLDeleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, TOpenSSLDeleter<X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, TOpenSSLDeleter<X509_REQ_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, TOpenSSLDeleter<X509_CRL_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, TOpenSSLDeleter<X509_NAME_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, TOpenSSLDeleter<X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, TOpenSSLDeleter<GENERAL_NAMES_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, TOpenSSLDeleter<PKCS12_free>>;

// A stack of certificates together with the certificates on it.
struct TX509StackDeleter {
  void operator()(STACK_OF(X509) * Stack) const { sk_X509_pop_free(Stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), TX509StackDeleter>;

// A stack of extensions together with the extensions on it.
struct TX509ExtensionStackDeleter {
  void operator()(STACK_OF(X509_EXTENSION) * Stack) const {
    sk_X509_EXTENSION_pop_free(Stack, X509_EXTENSION_free);
  }
};
using X509ExtensionStackPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), TX509ExtensionStackDeleter>;

// A read-only memory buffer over Data, which must outlive the buffer; empty
// when OpenSSL cannot make one.
BioPtr MemoryBio(std::string_view Data);
// A new, empty, growing memory buffer; empty when OpenSSL cannot make one.
BioPtr NewMemoryBio();
// Every byte written to a memory buffer and not read yet.
std::string BioPendingText(BIO* Bio);

// The pass-phrase callback of a read that has no password: it supplies none,
// so an encrypted object reads as nothing at once and nothing ever prompts on
// a terminal. Pass it with a null user argument.
int NoPasswordCallback(char* Buffer, int Size, int RWFlag, void* UserData);
// The pass-phrase callback that supplies the std::string at UserData (cut to
// the buffer's size; zero bytes included).
int StringPasswordCallback(char* Buffer, int Size, int RWFlag, void* UserData);

// Empties the calling thread's OpenSSL error queue, after a failure the code
// has handled, so that no stale entry reaches a later caller.
void ClearOpenSSLErrors();

}  // namespace crypto
