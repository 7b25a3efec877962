// The interfaces and enumerations of the certificate store: the store, its
// certificate objects and their lists, and the name and information objects
// that describe a certificate. Declarations only; CertificateClassUnit holds
// the classes. Cryptography and TLS.
//
// Properties are accessors named after the property (Subject()), with
// setters SetSubject(...). Strings are byte strings (UTF-8 where text).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/AnsiStringList.h"
#include "core/TypesUnit.h"

namespace crypto {

// ---------------------------------------------------------------------------
// Enumerations (one byte each)

// The kind of a store entry, and what a PEM read looks for.
enum TCertInfoType : uint8_t {
  citNormal = 0,  // an ordinary certificate
  citCA = 1,      // one CA certificate
  citCSR = 2,     // a certificate signing request (its private key is the secondary data)
  citCAFile = 3,  // a file holding several CA certificates
  citCRL = 4,     // a certificate revocation list
};

// The state of an entry as the store shows it.
enum TCertStatus : uint8_t {
  csNeutral = 0,
  csOK = 1,
  csWarning = 2,
  csError = 3,
};

// The engine that obtains an entry's certificate automatically.
enum TCertGenerationEngine : uint8_t {
  cgeNone = 0,
  cgeLetsEncrypt = 1,
};

// A set of TCertInfoType values in one byte, bit n standing for the value n.
struct TCertInfoSet {
  uint8_t Bits = 0;

  constexpr TCertInfoSet() = default;
  constexpr TCertInfoSet(std::initializer_list<TCertInfoType> Members) {
    for (TCertInfoType m : Members) Include(m);
  }
  constexpr bool Contains(TCertInfoType Value) const {
    return Value < 8 && (Bits & (1u << Value)) != 0;
  }
  constexpr void Include(TCertInfoType Value) {
    if (Value < 8) Bits = uint8_t(Bits | (1u << Value));
  }
  constexpr void Exclude(TCertInfoType Value) {
    if (Value < 8) Bits = uint8_t(Bits & ~(1u << Value));
  }
  friend constexpr bool operator==(TCertInfoSet A, TCertInfoSet B) { return A.Bits == B.Bits; }
};

class ICertObject;
class ICertObjectList;

// ---------------------------------------------------------------------------
// Name and information objects

// The parts of one distinguished name.
class ICertNameObject : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{A7C3676E-8354-4BB4-BD64-2EC868FFD222}");

  virtual std::string O() const = 0;   // organisation
  virtual std::string OU() const = 0;  // organisational unit
  virtual std::string C() const = 0;   // country
  virtual std::string CN() const = 0;  // common name
  // The DNS names of the subject-alternative-name extension, each written as
  // "DNS:" + name + one blank.
  virtual std::string SubjectAltName() const = 0;
  virtual std::string Locality() const = 0;
  virtual std::string State() const = 0;
  virtual std::string Email() const = 0;

  virtual void SetO(std::string Value) = 0;
  virtual void SetOU(std::string Value) = 0;
  virtual void SetC(std::string Value) = 0;
  virtual void SetCN(std::string Value) = 0;
  virtual void SetSubjectAltName(std::string Value) = 0;
  virtual void SetLocality(std::string Value) = 0;
  virtual void SetState(std::string Value) = 0;
  virtual void SetEmail(std::string Value) = 0;

 protected:
  ~ICertNameObject() = default;
};

// The summary of one certificate. The times are 64-bit Unix seconds (UTC).
class ICertInfoObject : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{4F9E09D9-BB66-45CB-BEDF-D5D1453EF8DF}");

  virtual std::string Subject() const = 0;  // the subject name as one line
  virtual std::string Issuer() const = 0;   // the issuer name as one line
  // The name objects; they live as long as someone holds them.
  virtual core::Ref<ICertNameObject> SubjectNameInfo() const = 0;
  virtual core::Ref<ICertNameObject> IssuerNameInfo() const = 0;
  virtual int64_t IssuerHash() const = 0;   // OpenSSL's name hash of the issuer
  virtual int64_t SubjectHash() const = 0;  // of the subject; 1234 marks a revocation list
  // SHA-1 fingerprint: upper-case hexadecimal pairs separated by ":".
  virtual std::string Fingerprint() const = 0;
  virtual int32_t Bits() const = 0;  // public key size
  virtual int64_t notAfterUnixTime() const = 0;
  virtual int64_t notBeforeUnixTime() const = 0;
  virtual int32_t Flags() const = 0;  // free for the user of the record

  virtual void SetSubject(std::string Value) = 0;
  virtual void SetIssuer(std::string Value) = 0;
  virtual void SetIssuerHash(int64_t Value) = 0;
  virtual void SetSubjectHash(int64_t Value) = 0;
  virtual void SetFingerprint(std::string Value) = 0;
  virtual void SetBits(int32_t Value) = 0;
  virtual void SetNotAfterUnixTime(int64_t Value) = 0;
  virtual void SetNotBeforeUnixTime(int64_t Value) = 0;
  virtual void SetFlags(int32_t Value) = 0;

 protected:
  ~ICertInfoObject() = default;
};

// ---------------------------------------------------------------------------
// The store

// The root of a certificate store: its folder, the key its entries' data is
// encrypted with, and the store-wide CA and revocation lists.
class ICertStore : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{E350D431-7391-4C4C-BFB0-A02B4AC5D8FF}");

  // Data decrypted with the store's key ("" for "").
  virtual std::string Decrypt(const std::string& Data) = 0;
  // Data encrypted with the store's key ("" for "").
  virtual std::string Encrypt(const std::string& Data) = 0;
  // The store-wide CA list, or a new empty list the store does not keep.
  virtual core::Ref<ICertObjectList> GetCAList() = 0;
  // The store-wide revocation lists, or a new empty list.
  virtual core::Ref<ICertObjectList> GetCRLList() = 0;
  // Sets the key and the folder (with a trailing "/") and creates the folder.
  virtual void Initialize(const std::string& Key, const std::string& StoragePath) = 0;
  // Replaces both lists (null allowed).
  virtual void SetLists(core::Ref<ICertObjectList> CAList, core::Ref<ICertObjectList> CRLList) = 0;
  virtual std::string CertStoragePath() const = 0;

 protected:
  ~ICertStore() = default;
};

// A list of certificate objects of one store.
class ICertObjectList : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{E97A7828-CCE7-413C-AFD3-6809C81D9B30}");

  // Every item's settings line followed by CR LF.
  virtual std::string SaveToString(bool IncludeInfo) = 0;
  // A new object for every non-empty line of Text, added at the end.
  virtual void LoadFromString(const std::string& Text) = 0;
  // The store, or null once it is gone.
  virtual core::Ref<ICertStore> CertStore() const = 0;

 protected:
  ~ICertObjectList() = default;
};

// One entry of a certificate store: a certificate, a CA certificate or file
// of them, a signing request with its key, or a revocation list.
class ICertObject : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{E89DC268-6C70-4574-8741-BED0CAE84ACB}");

  // A setting changed since the last SetUnchanged.
  virtual bool WasChanged() const = 0;
  // The CA certificates of a citCAFile entry as separate objects; an empty
  // list for any other type.
  virtual core::Ref<ICertObjectList> GetCAFileCertificates() = 0;
  // The settings line; its certificate-information field only with
  // IncludeInfo.
  virtual std::string SaveToString(bool IncludeInfo) = 0;
  virtual void LoadFromString(const std::string& Line) = 0;
  // ".csr", ".crl", ".pem" (citNormal, citCA, citCAFile), or "".
  virtual std::string GetFileExtension() const = 0;
  virtual std::string GetPlainSecondaryData() = 0;
  virtual std::string GetPlainData(bool PublicOnly) = 0;
  virtual TCertStatus GetStatus() = 0;
  // The certificate ends before now + Days days.
  virtual bool ExpiresWithin(int32_t Days) = 0;
  // The host names of the certificate, sorted, without duplicates.
  virtual std::unique_ptr<core::TAnsiStringList> GetDomainNames() = 0;
  virtual bool HasData() const = 0;
  // Writes the data (and a request's key) into the store's folder.
  virtual bool SaveToFiles() = 0;
  // Renames the entry's files to their names + ".del".
  virtual void MarkDeleted() = 0;
  virtual std::string PKeyAbsoluteFileName() const = 0;
  virtual std::string AbsoluteFileName() const = 0;
  virtual std::string RelativeFileName() const = 0;
  // The IP addresses the certificate is bound to, one a line (owned by the
  // object). SetIPList takes over the given list.
  virtual core::TAnsiStringList* IPList() const = 0;
  virtual void SetIPList(std::unique_ptr<core::TAnsiStringList> Value) = 0;
  // The store, or null once it is gone.
  virtual core::Ref<ICertStore> CertStore() const = 0;
  virtual TCertInfoType CertType() const = 0;
  virtual void SetCertType(TCertInfoType Value) = 0;
  virtual int64_t ID() const = 0;
  virtual void SetID(int64_t Value) = 0;
  // GetPlainData(true).
  virtual std::string PublicData() = 0;
  virtual core::Ref<ICertInfoObject> InfoObject() = 0;
  virtual std::string RelatedCAFile() const = 0;
  virtual std::string RelatedCAPath() const = 0;
  virtual void SetRelatedCAFile(std::string Value) = 0;
  virtual void SetRelatedCAPath(std::string Value) = 0;
  // The text of IPList: every line followed by the list's line break.
  virtual std::string IP() const = 0;
  virtual uint16_t Port() const = 0;
  virtual bool Default() const = 0;
  virtual TCertGenerationEngine AutomaticEngine() const = 0;
  virtual bool Verify() const = 0;
  virtual int64_t Overrides() const = 0;
  virtual void SetIP(const std::string& Value) = 0;
  virtual void SetPort(uint16_t Value) = 0;
  virtual void SetDefault(bool Value) = 0;
  virtual void SetAutomaticEngine(TCertGenerationEngine Value) = 0;
  virtual void SetVerify(bool Value) = 0;
  virtual void SetOverrides(int64_t Value) = 0;
  // The subject of the entry's first certificate.
  virtual std::string Subject() = 0;
  virtual std::string Data() const = 0;
  virtual bool DataEncrypted() const = 0;
  virtual std::string SecondaryData() const = 0;
  virtual bool SecondaryDataEncrypted() const = 0;
  // Stores the text encrypted with the store's key.
  virtual void SetData(const std::string& Value) = 0;
  virtual int32_t LastCertificationAttemptCounter() const = 0;
  virtual int64_t LastCertificationAttemptTime() const = 0;
  virtual std::string LastCertificationDetails() const = 0;
  virtual int32_t LastCertificationResult() const = 0;
  virtual void SetLastCertificationAttemptCounter(int32_t Value) = 0;
  virtual void SetLastCertificationAttemptTime(int64_t Value) = 0;
  virtual void SetLastCertificationDetails(std::string Value) = 0;
  virtual void SetLastCertificationResult(int32_t Value) = 0;
  virtual int64_t OwnerDomain() const = 0;
  virtual std::string OwnerDomainName() const = 0;
  virtual void SetOwnerDomain(int64_t Value) = 0;
  virtual void SetOwnerDomainName(std::string Value) = 0;
  virtual void AssignDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                              bool AlreadyEncrypted) = 0;
  virtual void AssignDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                              bool AlreadyEncrypted) = 0;
  virtual void AssignDataFromAnsiFile(const std::string& BasePath, const std::string& FileName,
                                      bool Encrypt, bool AlreadyEncrypted) = 0;
  virtual void AssignDataFromString(const std::string& Value, bool Encrypt,
                                    bool AlreadyEncrypted) = 0;
  virtual void AssignSecondaryDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                                       bool AlreadyEncrypted) = 0;
  virtual void AssignSecondaryDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                                       bool AlreadyEncrypted) = 0;
  virtual void AssignSecondaryDataFromString(const std::string& Value, bool Encrypt,
                                             bool AlreadyEncrypted) = 0;
  // WasChanged := false.
  virtual void SetUnchanged() = 0;

 protected:
  ~ICertObject() = default;
};

}  // namespace crypto
