// The key tools: RSA keys, self-signed certificates and signing requests as
// PEM texts or files, PKCS#12 import, PEM key reading, RSA public keys from
// hexadecimal, RSA encryption of short strings into hexadecimal, SHA-256
// signatures, a new key's numbers by name, and MD5-crypt password hashes.
// The key-tool role of SSLUseUnit. Cryptography and TLS.
//
// Every operation is a plain function without state between calls. Keys
// handed in stay the caller's; keys handed out are owned by an EVPKeyPtr.
// Failures are reported by the result (false, null, ""); nothing is logged,
// and nothing prompts on a terminal for a pass phrase.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Numbers.h"
#include "core/ObjectCollection.h"
#include "core/StringTokens.h"
#include "crypto/OpenSSLHolders.h"

namespace crypto {

// Result of GenerateKeyPairDetails.
enum TKeyPairResult : int8_t {
  rErrorMessage = -2,
  rFalse = -1,
  rOk = 1,
};

// A new RSA key of Bits bits with public exponent 65537; null when OpenSSL
// refuses (below 512 bits, for one).
EVPKeyPtr NewRSAKey(int32_t Bits);

// A self-signed X.509 v3 certificate (IsRequest off) or a signing request
// (IsRequest on) for Key, signed with SHA-256, as PEM in CertPEM, and Key's
// private key as unencrypted PKCS #8 PEM in KeyPEM. The certificate has a
// positive 64-bit random serial and is valid from now for Days days (0: the
// end equals the start; negative: already expired). The subject gets C, ST,
// L, O, OU, CN and "emailAddress" in that order, each as UTF-8 text; empty
// values are left out. SubjectAltName, when not empty, is an extension text
// such as "DNS:a.example,IP:127.0.0.1" (a requested extension of a request).
// False with both outputs empty when Key is null, when OpenSSL refuses a
// subject value (a country that is not two characters) or the alternative
// names, or when signing fails.
bool CreateCertificateWithKey(std::string& KeyPEM, std::string& CertPEM, EVP_PKEY* Key,
                              int32_t Days, const std::string& C, const std::string& ST,
                              const std::string& L, const std::string& O, const std::string& OU,
                              const std::string& CN, const std::string& Email, bool IsRequest,
                              const std::string& SubjectAltName);
// As CreateCertificateWithKey; without a Key a new key of Bits bits is made
// for the call.
bool CreateCertificate(std::string& KeyPEM, std::string& CertPEM, int32_t Bits, int32_t Days,
                       const std::string& C, const std::string& ST, const std::string& L,
                       const std::string& O, const std::string& OU, const std::string& CN,
                       const std::string& Email, bool IsRequest, EVP_PKEY* Key,
                       const std::string& SubjectAltName);
// CreateCertificateWithKey, then the texts saved: FileNames "a.key;a.crt"
// saves the key to the first and the certificate (or request) to the second
// file (true when both were saved); a single name saves the key followed by
// the certificate into that file. A file that holds the private key is
// created with mode 0600.
bool CreateCertificateFilesWithKey(EVP_PKEY* Key, const std::string& FileNames, int32_t Days,
                                   const std::string& C, const std::string& ST,
                                   const std::string& L, const std::string& O,
                                   const std::string& OU, const std::string& CN,
                                   const std::string& Email, bool IsRequest,
                                   const std::string& SubjectAltName);
// As CreateCertificateFilesWithKey, making a key of Bits bits without a Key.
bool CreateCertificateFiles(const std::string& FileNames, int32_t Bits, int32_t Days,
                            const std::string& C, const std::string& ST, const std::string& L,
                            const std::string& O, const std::string& OU, const std::string& CN,
                            const std::string& Email, bool IsRequest, EVP_PKEY* Key,
                            const std::string& SubjectAltName);

// Pushes the extension NID with the configuration text Value onto Stack;
// false when OpenSSL cannot make it.
bool AddExtensionToStack(STACK_OF(X509_EXTENSION) * Stack, int32_t NID, const std::string& Value);
// Adds Value as the requested subject-alternative-name extension of
// Request; false when it is not a valid extension text.
bool AddRequestSubjectAltName(X509_REQ* Request, const std::string& Value);
// Adds Value as the subject-alternative-name extension of Certificate; false
// when it is not a valid extension text.
bool AddCertificateSubjectAltName(X509* Certificate, const std::string& Value);

// Reads a PKCS#12 bundle (modern or the old RC2-40 and 3DES defaults) into
// the key's PEM (encrypted with 3DES under Password when EncryptKey is on and
// Password is not empty, else unencrypted), the certificate's PEM and one PEM
// per extra certificate in the bundle's order. False with all outputs empty
// for data that is no bundle or a wrong password.
bool ImportPKCS12(const std::string& Data, const std::string& Password, std::string& KeyPEM,
                  std::string& CertPEM, core::TAnsiStringArray& CAs, bool EncryptKey);

// The private key of a PEM text; an encrypted one needs Password (with an
// empty Password it reads as null at once). Null when nothing reads.
EVPKeyPtr ReadPrivateKeyPEM(const std::string& PEM, const std::string& Password);
// The public key of a PEM "PUBLIC KEY" text; null when nothing reads.
EVPKeyPtr ReadPublicKeyPEM(const std::string& PEM);

// The number of a hexadecimal text (two digits a byte, see HexStrToBin).
BignumPtr HexToBignum(const std::string& Hex);
// An RSA public key from hexadecimal modulus and exponent; null when either
// is empty or OpenSSL refuses them.
EVPKeyPtr RSAPublicKeyFromHex(const std::string& ModulusHex, const std::string& ExponentHex);

// Plain encrypted with Key's public half (RSA, PKCS #1 v1.5 padding) as
// upper-case hexadecimal, twice the key size long; "" for a key that is no
// RSA key or a Plain longer than the key size minus 11. PKCS #1 v1.5 is kept
// for interoperability; it is not for new secrets.
std::string RSAEncryptToHex(const std::string& Plain, EVP_PKEY* Key);
// The plain text of RSAEncryptToHex output, with Key's private half; "" when
// the text does not decode to exactly the key size or does not decrypt.
// Raises core::EConvertError ('"$G1" is an invalid integer') for a pair that
// is no hexadecimal number.
std::string RSADecryptFromHex(const std::string& Hex, EVP_PKEY* Key);

// Two upper-case hexadecimal digits per byte (core's routine).
using core::BytesToHex;
// The bytes of a hexadecimal text, one per pair of digits (an odd last digit
// is ignored). Raises core::EConvertError ('"$G1" is an invalid integer')
// for a pair that is no hexadecimal number.
std::string HexToBytes(std::string_view Hex);

// The SHA-256 signature of Data with the unencrypted private key KeyPEM, in
// Base64url without padding; "" when the key does not read.
std::string SignSHA256(const std::string& KeyPEM, const std::string& Data);

// A new RSA key of Bits bits taken apart: "Private-PEM" (the key's PEM) and
// one entry per field of OpenSSL's dump, "RSA Private-Key" ("(2048 bit, 2
// primes)"), "modulus", "publicExponent", "privateExponent", "prime1",
// "prime2", "exponent1", "exponent2" and "coefficient", numbers as their
// hexadecimal digits without separators. rFalse with an empty collection
// when a step fails (Bits 0 or less among them); rErrorMessage with Details
// null and ErrorMessage set (message, CR LF, the exception's text) when an
// exception passed.
TKeyPairResult GenerateKeyPairDetails(
    std::unique_ptr<core::TAnsiStringHashObjectCollection>& Details, std::string& ErrorMessage,
    int32_t Bits);

// The md5crypt hash of Password with Magic "1" or "apr1" and the first 8
// bytes of Salt: the 22 characters after the third "$" of the usual
// "$1$salt$hash" form; "" for any other Magic. A weak password hash, kept for
// interoperability; it is not for new secrets.
std::string MD5Crypt(const std::string& Password, const std::string& Magic,
                     const std::string& Salt);

}  // namespace crypto
