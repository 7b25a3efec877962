// The name and information objects of the certificate store: the parts of a
// distinguished name and the summary of a certificate, behind the interfaces
// ICertNameObject and ICertInfoObject, copied to and from the records of
// SSLCertInfo. A role of CertificateClassUnit. Cryptography and TLS.
//
// Both are plain values: nothing written into them is checked or normalised.
// Create them with core::MakeRef<T>().
#pragma once

#include <cstdint>
#include <string>

#include "core/TypesUnit.h"
#include "crypto/CertificateInterfaceUnit.h"
#include "crypto/SSLCertInfo.h"

namespace crypto {

// The parts of one distinguished name.
class TCertNameObject : public core::TRetainable, public virtual ICertNameObject {
 public:
  QUILL_CLASS_NAME(TCertNameObject)

  std::string O() const override { return o_; }
  std::string OU() const override { return ou_; }
  std::string C() const override { return c_; }
  std::string CN() const override { return cn_; }
  std::string SubjectAltName() const override { return subject_alt_name_; }
  std::string Locality() const override { return locality_; }
  std::string State() const override { return state_; }
  std::string Email() const override { return email_; }

  void SetO(std::string Value) override { o_ = std::move(Value); }
  void SetOU(std::string Value) override { ou_ = std::move(Value); }
  void SetC(std::string Value) override { c_ = std::move(Value); }
  void SetCN(std::string Value) override { cn_ = std::move(Value); }
  void SetSubjectAltName(std::string Value) override { subject_alt_name_ = std::move(Value); }
  void SetLocality(std::string Value) override { locality_ = std::move(Value); }
  void SetState(std::string Value) override { state_ = std::move(Value); }
  void SetEmail(std::string Value) override { email_ = std::move(Value); }

  // Each of the eight fields := the record's field of the same name.
  void AssignFromNameInfo(const TNameInfo& Info);
  // The reverse.
  void AssignToNameInfo(TNameInfo& Info) const;

 protected:
  ~TCertNameObject() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  std::string o_, ou_, c_, cn_, subject_alt_name_, locality_, state_, email_;
};

// The summary of one certificate, with a name object for the subject and one
// for the issuer (made with the object, released with it; a caller holding
// one keeps it alive).
class TCertInfoObject : public core::TRetainable, public virtual ICertInfoObject {
 public:
  QUILL_CLASS_NAME(TCertInfoObject)

  TCertInfoObject();

  std::string Subject() const override { return subject_; }
  std::string Issuer() const override { return issuer_; }
  core::Ref<ICertNameObject> SubjectNameInfo() const override;
  core::Ref<ICertNameObject> IssuerNameInfo() const override;
  int64_t IssuerHash() const override { return issuer_hash_; }
  int64_t SubjectHash() const override { return subject_hash_; }
  std::string Fingerprint() const override { return fingerprint_; }
  int32_t Bits() const override { return bits_; }
  int64_t notAfterUnixTime() const override { return not_after_; }
  int64_t notBeforeUnixTime() const override { return not_before_; }
  int32_t Flags() const override { return flags_; }

  void SetSubject(std::string Value) override { subject_ = std::move(Value); }
  void SetIssuer(std::string Value) override { issuer_ = std::move(Value); }
  void SetIssuerHash(int64_t Value) override { issuer_hash_ = Value; }
  void SetSubjectHash(int64_t Value) override { subject_hash_ = Value; }
  void SetFingerprint(std::string Value) override { fingerprint_ = std::move(Value); }
  void SetBits(int32_t Value) override { bits_ = Value; }
  void SetNotAfterUnixTime(int64_t Value) override { not_after_ = Value; }
  void SetNotBeforeUnixTime(int64_t Value) override { not_before_ = Value; }
  void SetFlags(int32_t Value) override { flags_ = Value; }

  // The strings and numbers field by field, the name objects through
  // AssignFromNameInfo.
  void AssignFromCertInfo(const TCertInfo& Info);
  // The reverse.
  void AssignToCertInfo(TCertInfo& Info) const;

 protected:
  ~TCertInfoObject() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  std::string subject_, issuer_;
  core::Ref<TCertNameObject> subject_name_info_, issuer_name_info_;
  int64_t issuer_hash_ = 0, subject_hash_ = 0;
  std::string fingerprint_;
  int32_t bits_ = 0;
  int64_t not_after_ = 0, not_before_ = 0;
  int32_t flags_ = 0;
};

}  // namespace crypto
