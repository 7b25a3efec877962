// One entry of a certificate store: its PEM text (in memory or in a file of
// the store's folder, optionally encrypted with the store's key), its
// settings and their one-line text form, change tracking, the parsed
// certificate information, and what the entry does inside an OpenSSL
// context. A role of CertificateClassUnit. Cryptography and TLS.
//
// An entry holds its store only weakly: every operation that encrypts,
// decrypts or resolves a relative file name raises core::Exception
// "Certificate store is no longer available" once the store has gone.
//
// Files of an entry: ID + ".pem", ".csr" (with the request's key in ID +
// ".key") or ".crl" in the store's folder, created with mode 0600 since they
// may hold private keys. MarkDeleted only renames them to their names +
// ".del": those files keep the key material, and nothing here removes them.
//
// An entry has no lock; one thread uses it at a time.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/AnsiStringList.h"
#include "core/TypesUnit.h"
#include "crypto/CertInfoObjects.h"
#include "crypto/CertificateInterfaceUnit.h"
#include "crypto/SSLCertInfo.h"

namespace crypto {

using core::Exception;

// The exceptions of the certificate classes.
QUILL_EXCEPTION(TSSLUseUnitException, Exception);
// An OpenSSL call failed while PEM text went into a context (raised and
// caught inside LoadVerifyLocation and LoadKeyAndCertificate).
QUILL_EXCEPTION(TInitSSLException, TSSLUseUnitException);
// Declared for callers; nothing here raises it.
QUILL_EXCEPTION(TLoadSSLVerifyLocationException, TSSLUseUnitException);

class TCertObjectList;

// The text of the exception an entry or a list raises once its store has
// gone.
inline constexpr char kCertStoreGone[] = "Certificate store is no longer available";

class TCertObject : public core::TRetainable, public virtual ICertObject {
 public:
  QUILL_CLASS_NAME(TCertObject)

  // Every setting empty or 0, an empty IPList, both data strings empty and
  // not encrypted. Store must not be null (core::Exception); it is held
  // weakly. Create through core::MakeRef / core::New.
  TCertObject(ICertStore* Store, TCertInfoType CertType);

  // An entry of the type in field 1 of Line (0 when not a number) with the
  // settings of Line.
  static core::Ref<TCertObject> CreateFromString(ICertStore* Store, const std::string& Line);
  // An ordinary certificate from "IP=file[;verify[;CA file or folder]]":
  // the IP (when given) goes to IPList, the file (BasePath in front of a
  // relative name) is read and stored encrypted, verify 1 switches Verify
  // on, and the third token becomes RelatedCAPath when it names an existing
  // folder (resolved against the store's folder), else RelatedCAFile.
  static core::Ref<TCertObject> CreateFromDefinition(ICertStore* Store,
                                                     const std::string& Definition,
                                                     const std::string& BasePath);

  // --- ICertObject

  bool WasChanged() const override { return was_changed_; }
  core::Ref<ICertObjectList> GetCAFileCertificates() override;
  std::string SaveToString(bool IncludeInfo) override;
  // Fields are stored directly (WasChanged is not set); missing fields read
  // as empty, 0 or false, and a field 19 other than "1" keeps the cached
  // information.
  void LoadFromString(const std::string& Line) override;
  std::string GetFileExtension() const override;
  // SecondaryData, or the key file when it is empty; decrypted when
  // SecondaryDataEncrypted.
  std::string GetPlainSecondaryData() override;
  // Data, or the data file when Data is empty; decrypted when
  // DataEncrypted; a protected key (the byte-0 mark) is decrypted once more,
  // and with PublicOnly its private-key blocks (every PEM "... PRIVATE KEY"
  // form) are removed and a note line appended.
  std::string GetPlainData(bool PublicOnly) override;
  TCertStatus GetStatus() override;
  // The first certificate ends before now + Days days (an entry without
  // information counts as expired).
  bool ExpiresWithin(int32_t Days) override;
  std::unique_ptr<core::TAnsiStringList> GetDomainNames() override;
  bool HasData() const override;
  // Writes Data (and a request's SecondaryData) to the entry's files through
  // a temporary and a rename, mode 0600 for a new file. A string is emptied
  // only when its file was written; an empty string is not written over an
  // existing file (the file counts as written). False when a write failed.
  bool SaveToFiles() override;
  void MarkDeleted() override;
  std::string PKeyAbsoluteFileName() const override;
  std::string AbsoluteFileName() const override;
  std::string RelativeFileName() const override { return relative_file_name_; }
  core::TAnsiStringList* IPList() const override { return ip_list_.get(); }
  // Takes over Value (null: a new empty list) and sets WasChanged; the list
  // the object already holds is kept as it is.
  void SetIPList(std::unique_ptr<core::TAnsiStringList> Value) override;
  core::Ref<ICertStore> CertStore() const override;
  TCertInfoType CertType() const override { return cert_type_; }
  void SetCertType(TCertInfoType Value) override;
  int64_t ID() const override { return id_; }
  void SetID(int64_t Value) override;
  std::string PublicData() override { return GetPlainData(true); }
  core::Ref<ICertInfoObject> InfoObject() override;
  std::string RelatedCAFile() const override { return related_ca_file_; }
  std::string RelatedCAPath() const override { return related_ca_path_; }
  void SetRelatedCAFile(std::string Value) override;
  void SetRelatedCAPath(std::string Value) override;
  std::string IP() const override { return ip_list_->Text(); }
  uint16_t Port() const override { return port_; }
  bool Default() const override { return default_; }
  TCertGenerationEngine AutomaticEngine() const override { return automatic_engine_; }
  bool Verify() const override { return verify_; }
  int64_t Overrides() const override { return overrides_; }
  // Replaces the lines of IPList; WasChanged stays.
  void SetIP(const std::string& Value) override;
  void SetPort(uint16_t Value) override;
  void SetDefault(bool Value) override;
  void SetAutomaticEngine(TCertGenerationEngine Value) override;
  void SetVerify(bool Value) override;
  void SetOverrides(int64_t Value) override;
  std::string Subject() override { return GetCertInfo().Subject; }
  std::string Data() const override { return data_; }
  bool DataEncrypted() const override { return data_encrypted_; }
  std::string SecondaryData() const override { return secondary_data_; }
  bool SecondaryDataEncrypted() const override { return secondary_data_encrypted_; }
  void SetData(const std::string& Value) override { AssignDataFromString(Value, true, false); }
  int32_t LastCertificationAttemptCounter() const override { return attempt_counter_; }
  int64_t LastCertificationAttemptTime() const override { return attempt_time_; }
  std::string LastCertificationDetails() const override { return certification_details_; }
  int32_t LastCertificationResult() const override { return certification_result_; }
  void SetLastCertificationAttemptCounter(int32_t Value) override;
  void SetLastCertificationAttemptTime(int64_t Value) override;
  void SetLastCertificationDetails(std::string Value) override;
  void SetLastCertificationResult(int32_t Value) override;
  int64_t OwnerDomain() const override { return owner_domain_; }
  std::string OwnerDomainName() const override { return owner_domain_name_; }
  void SetOwnerDomain(int64_t Value) override;
  void SetOwnerDomainName(std::string Value) override;
  void AssignDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                      bool AlreadyEncrypted) override;
  void AssignDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                      bool AlreadyEncrypted) override;
  void AssignDataFromAnsiFile(const std::string& BasePath, const std::string& FileName,
                              bool Encrypt, bool AlreadyEncrypted) override;
  // With Encrypt: Value (AlreadyEncrypted) or the store's Encrypt of it,
  // and DataEncrypted set; without: Value as it is, DataEncrypted kept.
  void AssignDataFromString(const std::string& Value, bool Encrypt, bool AlreadyEncrypted) override;
  void AssignSecondaryDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                               bool AlreadyEncrypted) override;
  void AssignSecondaryDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                               bool AlreadyEncrypted) override;
  void AssignSecondaryDataFromString(const std::string& Value, bool Encrypt,
                                     bool AlreadyEncrypted) override;
  void SetUnchanged() override { was_changed_ = false; }

  // --- The class's own operations

  // The first entry of CertInfos (loaded on first need); an empty record
  // when there is none.
  TCertInfo GetCertInfo();
  // Parses the public data into CertInfos (a revocation list: one entry
  // whose SubjectHash is 1234).
  void LoadCertInfos();
  const TCertInfoArray& CertInfos() const { return cert_infos_; }
  bool CertInfosLoaded() const { return cert_infos_loaded_; }
  // "" for "", an absolute name as it is, else the store's folder + the name.
  std::string ResolveFileName(const std::string& FileName) const;
  // The CA certificates peers are verified with: RelatedCAFile and
  // RelatedCAPath (resolved; a folder gets its trailing "/") when either is
  // set, else the store's CA list.
  core::Ref<ICertObjectList> GetVerifyCAList();
  // The store's revocation lists.
  core::Ref<ICertObjectList> GetCRLList();

  // The host names of a certificate: CN (with IncludeCN) and the "DNS:"
  // entries of SubjectAltName, sorted, without duplicates. The caller owns
  // the list.
  static std::unique_ptr<core::TAnsiStringList> DomainNamesFromInfo(const TCertInfo& Info,
                                                                    bool IncludeCN);
  // The extension is exactly ".csr" and the ".key" file beside it exists.
  static bool IsRequestWithKey(const std::string& FileName);
  static int32_t CertInfoSetToInt(TCertInfoSet Value);
  // Bits above 4 are dropped.
  static TCertInfoSet IntToCertInfoSet(int32_t Value);
  // A citCAFile entry's certificates, or a new list holding Cert itself
  // (retained).
  static core::Ref<ICertObjectList> CertificateToList(TCertObject* Cert);

  // --- In OpenSSL contexts

  // The entry's key, certificate and chain become Ctx's (LoadKeyAndCertificate
  // of the full plain data).
  bool LoadIntoContext(SSL_CTX* Ctx);
  // The entry's certificates join Ctx's verification store.
  bool AddToVerifyStore(SSL_CTX* Ctx);
  // SetupVerification with Verify, Ctx, GetVerifyCAList and GetCRLList.
  void SetupContextVerification(SSL_CTX* Ctx);

  // Adds every certificate of PEM to Ctx's verification store. False (and
  // one error-log line) when none is there or the store refuses one.
  static bool LoadVerifyLocation(SSL_CTX* Ctx, const std::string& PEM);
  // PEM's private key, first certificate and further certificates become
  // Ctx's key, certificate and extra chain (earlier extra certificates are
  // dropped), whatever their order in the text. False (and one error-log
  // line) on any failure; an encrypted key is not loadable.
  static bool LoadKeyAndCertificate(SSL_CTX* Ctx, const std::string& PEM);
  // The first private key of PEM, decrypted with Password when it is not
  // empty; null for none, an encrypted key without the right password
  // included (nothing ever prompts). Never raises.
  static EVPKeyPtr ReadPrivateKey(const std::string& PEM, const std::string& Password);
  // The PEM pass-phrase callback of these loads: sets the bool at UserData
  // (when given), supplies no password and returns 0.
  static int NoPasswordCallback(char* Buffer, int Size, int RWFlag, void* UserData);

 protected:
  ~TCertObject() override;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  // The store, or core::Exception kCertStoreGone.
  core::Ref<ICertStore> RequireStore() const;
  // Writes Value to FileName unless Value is empty and the file exists.
  static bool WriteEntryFile(const std::string& Value, const std::string& FileName);

  TCertGenerationEngine automatic_engine_ = cgeNone;
  TCertInfoType cert_type_;
  bool default_ = false;
  int64_t id_ = 0;
  std::unique_ptr<core::TAnsiStringList> ip_list_;
  int32_t attempt_counter_ = 0;
  int64_t attempt_time_ = 0;
  std::string certification_details_;
  int32_t certification_result_ = 0;
  int64_t overrides_ = 0;
  int64_t owner_domain_ = 0;
  std::string owner_domain_name_;
  uint16_t port_ = 0;
  std::string related_ca_file_;
  std::string related_ca_path_;
  bool verify_ = false;
  bool was_changed_ = false;
  std::unique_ptr<core::TWeakRef> store_;
  TCertInfoArray cert_infos_;
  core::Ref<TCertInfoObject> info_object_;
  bool cert_infos_loaded_ = false;
  std::string relative_file_name_;
  std::string data_;
  bool data_encrypted_ = false;
  std::string secondary_data_;
  bool secondary_data_encrypted_ = false;
};

}  // namespace crypto
