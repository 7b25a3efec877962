// Certificate information records: the parts of a distinguished name and the
// summary of a certificate or signing request (names, name hashes,
// fingerprint, key size, validity), read from PEM data, rendered to a
// one-line text and back, plus fingerprints, validity times, chain ordering
// and certificate files. The certificate-information role of SSLUseUnit.
// Cryptography and TLS.
//
// Readers never log and never prompt: an encrypted block reads as nothing.
// Validity times are 64-bit Unix seconds (UTC).
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/CertificateInterfaceUnit.h"
#include "crypto/OpenSSLHolders.h"

namespace crypto {

// The parts of one distinguished name (the first entry of each kind).
struct TNameInfo {
  std::string O;               // organisation (NID 17)
  std::string OU;              // organisational unit (18)
  std::string C;               // country (14)
  std::string CN;              // common name (13)
  std::string SubjectAltName;  // "DNS:" + name + " " per DNS name (85)
  std::string Locality;        // (15)
  std::string State;           // state or province (16)
  std::string Email;           // e-mail address (48)

  friend bool operator==(const TNameInfo&, const TNameInfo&) = default;
};

// The summary of one certificate or signing request.
struct TCertInfo {
  std::string Subject;  // the subject's one-line form ("/C=../O=../CN=..")
  std::string Issuer;   // the issuer's one-line form
  TNameInfo SubjectNameInfo;
  TNameInfo IssuerNameInfo;  // empty for a signing request
  int64_t IssuerHash = 0;    // OpenSSL's name hash (as "openssl x509 -issuer_hash")
  int64_t SubjectHash = 0;
  std::string Fingerprint;  // SHA-1, upper-case hexadecimal pairs joined by ":"
  int32_t Bits = 0;         // public key size
  int64_t notAfterUnixTime = 0;
  int64_t notBeforeUnixTime = 0;
  int32_t Flags = 0;  // free for the user; OrderCertificateChain marks with it

  friend bool operator==(const TCertInfo&, const TCertInfo&) = default;
};

using TCertInfoArray = std::vector<TCertInfo>;

// Reads the next object of the data: Data is the PEM text with FromMemory,
// else a file name. With Bio the read continues in *Bio, opened on the first
// call and kept there for the next (the caller's holder frees it; with
// FromMemory, Data must stay alive as long). citNormal and citCA read a
// certificate; citCSR reads a signing request and, only with Bio, gives a
// temporary certificate for it (a throw-away 512-bit key, valid 365 days)
// whose issuer name carries the request's DNS names as an entry
// "subjectAltName"; citCRL reads a revocation list and gives null; citCAFile
// reads nothing. Null when there is no further object.
X509Ptr ReadPEMObject(const std::string& Data, bool FromMemory, BioPtr* Bio,
                      TCertInfoType InfoType);

// The parts of Name; empty fields for a missing entry or a null Name.
TNameInfo ReadNameInfo(const X509_NAME* Name);
// Fills Info from Cert (nothing for a null Cert). For citCSR the subject
// parts come from the issuer name of the temporary certificate and the
// issuer parts stay as they were. A subject-alternative-name extension
// replaces SubjectNameInfo.SubjectAltName by its DNS names.
void ReadCertInfo(const X509* Cert, TCertInfo& Info, TCertInfoType InfoType);
// A record for every object of the data, in order (see ReadPEMObject).
TCertInfoArray ReadCertInfoList(const std::string& Data, TCertInfoType InfoType, bool FromMemory);
// The record of the first object; true when there was one (else Info is
// empty).
bool ReadFirstCertInfo(const std::string& Data, TCertInfo& Info, TCertInfoType InfoType,
                       bool FromMemory);

// Prefix + the name's text + " " for every name of type NameType (GEN_DNS 2,
// GEN_EMAIL 1, GEN_URI 6, GEN_IPADD 7 as address text), in order.
std::string GeneralNamesToText(const GENERAL_NAMES* Names, int32_t NameType,
                               std::string_view Prefix);
// The SHA-1 (or SHA-256) digest of Cert's DER as upper-case hexadecimal
// pairs joined by ":"; "" when it cannot be computed.
std::string CertificateFingerprint(const X509* Cert, bool UseSHA256);
// Start and end of validity in Unix seconds; 0 when the time does not
// convert or Cert is null.
int64_t CertificateNotBefore(const X509* Cert);
int64_t CertificateNotAfter(const X509* Cert);
// A UTCTime (years 50 to 99 are 1950 to 1999) or GeneralizedTime as Unix
// seconds (UTC); 0 when it does not convert or Time is null.
int64_t ASN1TimeToUnix(const ASN1_TIME* Time);
// The one-line form of a name as "C=CZ, O=X, CN=y".
std::string OneLineNameToText(std::string_view OneLine);
// Writes Cert in PEM to FileName; true when written.
bool WriteCertificateFile(X509* Cert, const std::string& FileName);
// Text's certificates from the leaf to the root when they form one chain
// with a self-issued root (each rebuilt as its PEM block with CR LF lines);
// Text unchanged otherwise: fewer than two certificate blocks, a block that
// does not read, lacks its end line or cannot be reached behind an empty
// one, no self-issued root, or a certificate left over.
std::string OrderCertificateChain(const std::string& Text);

// The text forms: every field percent-encoded (or in decimal) and followed by
// "&". NameInfoToText gives O, OU, C, CN, SubjectAltName, Locality, Email,
// State; CertInfoToText gives Subject, Issuer, Fingerprint, IssuerHash,
// SubjectHash, Bits, notAfterUnixTime, notBeforeUnixTime, Flags and the two
// name texts, each encoded once more.
std::string NameInfoToText(const TNameInfo& Info);
std::string CertInfoToText(const TCertInfo& Info);
// Read the text forms back; numbers that do not parse read as 0, missing
// fields as empty. A negative validity time was written by a 32-bit writer
// for a date after 2038 and reads as that value + 2^32.
void NameInfoFromText(TNameInfo& Info, std::string_view Text);
void CertInfoFromText(TCertInfo& Info, std::string_view Text);

}  // namespace crypto
