/*
 * Holds the names and key facts of a certificate as reference-counted objects and copies them to
 * and from the plain records TNameInfo and TCertInfo. A TCertInfoObject owns two TCertNameObject
 * instances, one for the subject and one for the issuer, and hands them out through their
 * interface. Copying a whole record passes its nested name records on to those two objects, so
 * each direction is one call for the caller.
 */
#include "crypto/CertInfoObjects.h"

namespace crypto {

void* TCertNameObject::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<ICertNameObject>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

void TCertNameObject::AssignFromNameInfo(const TNameInfo& Info) {
  o_ = Info.O;
  ou_ = Info.OU;
  c_ = Info.C;
  cn_ = Info.CN;
  subject_alt_name_ = Info.SubjectAltName;
  locality_ = Info.Locality;
  state_ = Info.State;
  email_ = Info.Email;
}

void TCertNameObject::AssignToNameInfo(TNameInfo& Info) const {
  Info.O = o_;
  Info.OU = ou_;
  Info.C = c_;
  Info.CN = cn_;
  Info.SubjectAltName = subject_alt_name_;
  Info.Locality = locality_;
  Info.State = state_;
  Info.Email = email_;
}

// Both name objects exist from here on, so the getters and the assign methods use them without a
// null test.
TCertInfoObject::TCertInfoObject()
    : subject_name_info_(core::MakeRef<TCertNameObject>()),
      issuer_name_info_(core::MakeRef<TCertNameObject>()) {}

void* TCertInfoObject::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<ICertInfoObject>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

core::Ref<ICertNameObject> TCertInfoObject::SubjectNameInfo() const {
  return core::Ref<ICertNameObject>(subject_name_info_.get());
}

core::Ref<ICertNameObject> TCertInfoObject::IssuerNameInfo() const {
  return core::Ref<ICertNameObject>(issuer_name_info_.get());
}

void TCertInfoObject::AssignFromCertInfo(const TCertInfo& Info) {
  subject_ = Info.Subject;
  issuer_ = Info.Issuer;
  // The name objects are filled in place, not replaced: a caller that took one from
  // SubjectNameInfo earlier sees the new values in it.
  subject_name_info_->AssignFromNameInfo(Info.SubjectNameInfo);
  issuer_name_info_->AssignFromNameInfo(Info.IssuerNameInfo);
  issuer_hash_ = Info.IssuerHash;
  subject_hash_ = Info.SubjectHash;
  fingerprint_ = Info.Fingerprint;
  bits_ = Info.Bits;
  not_after_ = Info.notAfterUnixTime;
  not_before_ = Info.notBeforeUnixTime;
  flags_ = Info.Flags;
}

void TCertInfoObject::AssignToCertInfo(TCertInfo& Info) const {
  Info.Subject = subject_;
  Info.Issuer = issuer_;
  subject_name_info_->AssignToNameInfo(Info.SubjectNameInfo);
  issuer_name_info_->AssignToNameInfo(Info.IssuerNameInfo);
  Info.IssuerHash = issuer_hash_;
  Info.SubjectHash = subject_hash_;
  Info.Fingerprint = fingerprint_;
  Info.Bits = bits_;
  Info.notAfterUnixTime = not_after_;
  Info.notBeforeUnixTime = not_before_;
  Info.Flags = flags_;
}

}  // namespace crypto
