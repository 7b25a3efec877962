// RSA keys as big integers: the PKCS #1 private-key form ("RSA PRIVATE KEY")
// and the X.509 public-key form ("PUBLIC KEY") read and written as PEM texts
// or files, key generation with public exponent 65537 or the next usable odd
// one, and the PEM body scanner that the certificate-chain ordering uses too.
// Cryptography and TLS.
//
// The numbers are OpenSSL BIGNUMs; the DER reader and writer are our own and
// check every length against the bytes there are.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

// One RSA key. The eight numbers are owned (freed with BN_clear_free by
// ClearRSAKey and by the destructor); a null number is an empty field. A
// public key has Modulus, PublicExponent and Bits only.
struct TRSAKey {
  BIGNUM* Modulus = nullptr;          // n
  BIGNUM* PublicExponent = nullptr;   // e
  BIGNUM* PrivateExponent = nullptr;  // d
  BIGNUM* Prime1 = nullptr;           // p
  BIGNUM* Prime2 = nullptr;           // q
  BIGNUM* Exponent1 = nullptr;        // d mod (p - 1)
  BIGNUM* Exponent2 = nullptr;        // d mod (q - 1)
  BIGNUM* Coefficient = nullptr;      // q^-1 mod p
  // The modulus size as read: (content bytes of the modulus INTEGER div 8)
  // * 64, so 257 bytes give 2048. 0 for generated keys.
  int32_t Bits = 0;

  TRSAKey() = default;
  TRSAKey(const TRSAKey&) = delete;
  TRSAKey& operator=(const TRSAKey&) = delete;
  TRSAKey(TRSAKey&& Other) noexcept;
  TRSAKey& operator=(TRSAKey&& Other) noexcept;
  ~TRSAKey();
};

// Reads a PKCS #1 private key. Data is the PEM text with DataIsText, else the
// name of the file that holds it. The body between "BEGIN RSA PRIVATE KEY"
// and "END RSA PRIVATE KEY" is Base64; with AllowBareBase64 a text without
// those markers is taken as Base64 as a whole. The DER is read field by
// field: a length that does not fit the data ends the read, the fields read
// so far stay and the rest stay empty. True when a modulus was read. Key is
// cleared first. Never raises.
bool ReadRSAPrivateKeyPEM(const std::string& Data, TRSAKey& Key, bool DataIsText,
                          bool AllowBareBase64);
// The same for an X.509 public key between "BEGIN PUBLIC KEY" and "END
// PUBLIC KEY" (SubjectPublicKeyInfo; the algorithm is not checked): fills
// Modulus, PublicExponent and Bits.
bool ReadRSAPublicKeyPEM(const std::string& Data, TRSAKey& Key, bool DataIsText,
                         bool AllowBareBase64);

// The PEM text of the private key: the begin line, the Base64 of the DER in
// lines of 72 characters, the end line, each line ending in CR LF. Every
// INTEGER is minimal DER (a 0x00 byte in front only when the first byte's top
// bit is set); an empty field is written as 0. Unless ToStringOnly the text
// is also saved to FileName (a new file gets mode 0600); a failed save is not
// reported.
std::string WriteRSAPrivateKeyPEM(const TRSAKey& Key, const std::string& FileName,
                                  bool ToStringOnly);
// The PEM text of the public key (SubjectPublicKeyInfo with rsaEncryption),
// in the same form; saved to FileName unless ToStringOnly.
std::string WriteRSAPublicKeyPEM(const TRSAKey& Key, const std::string& FileName,
                                 bool ToStringOnly);

// A new key pair of Bits bits: each prime starts from random bytes of the
// system's secure random source with the top byte 0xFF and is the first
// prime of the odd numbers from there on; e is 65537, or the next odd number
// coprime to (p - 1)(q - 1). Bits below 16 give true with an empty key; bit
// counts from 16 to 31, above 16384 or not a multiple of 16 give false with
// an empty key. Key is cleared first; Bits of the key stays 0.
bool GenerateRSAKey(TRSAKey& Key, int32_t Bits);
// Frees the eight numbers (wiping them) and zeroes the record. Always true.
bool ClearRSAKey(TRSAKey& Key);

// The body between the line holding BeginMarker and the line holding
// EndMarker (markers without their dashes, found case-sensitively from the
// 1-based StartPos on; below 1 means 1): from the line feed after the begin
// marker up to the line feed that ends the line before the end marker,
// trimmed of blanks and control characters at both ends. "" when there is no
// begin marker (NextPos untouched) or no end marker (NextPos 0). NextPos,
// when given, gets the position of that line feed, from which a further call
// finds the next block.
std::string GetPEMBody(std::string_view Text, std::string_view BeginMarker,
                       std::string_view EndMarker, int32_t StartPos, int32_t* NextPos = nullptr);

// The content bytes of the DER item at the 1-based Pos. A constructed item
// (tag bit 0x20) is stepped into: Pos moves past its header. Any other item
// is stepped over. ItemType gets the tag byte (0 when Pos is past the data).
// An item whose length does not fit the data (or takes more than four length
// bytes, or is indefinite) gives "" and leaves Pos where it was.
std::string ReadDERItemContent(int32_t& Pos, std::string_view Data, int32_t& ItemType);

// The RSAPublicKey DER inside a SubjectPublicKeyInfo DER: the content of its
// BIT STRING without the unused-bits byte; "" when the structure does not
// fit.
std::string ExtractPublicKeyBitString(std::string_view DER);

}  // namespace crypto
