// The list in which certificate objects travel: the store's CA and
// revocation lists, the CA certificates an entry verifies peers with, the
// certificates of a CA file, and the entries an owner saves to and loads from
// its settings text. A role of CertificateClassUnit. Cryptography and TLS.
//
// The list owns one reference to each item and releases them all when it
// goes; it holds its store weakly. No lock: one thread uses a list at a
// time, or it is only read once built.
#pragma once

#include <string>

#include "core/GenericList.h"
#include "crypto/CertObjects.h"
#include "crypto/CertificateInterfaceUnit.h"

namespace crypto {

class TCertObjectList : public core::TGenericList<TCertObject>, public virtual ICertObjectList {
 public:
  QUILL_CLASS_NAME(TCertObjectList)

  // Store must not be null (core::Exception); it is held weakly. Create
  // through core::MakeRef / core::New.
  explicit TCertObjectList(ICertStore* Store);

  // Every item's settings line followed by CR LF, in list order.
  std::string SaveToString(bool IncludeInfo) override;
  // A new entry for every non-empty line of Text (lines trimmed), added at
  // the end; the items already there stay. Raises core::Exception once the
  // store has gone.
  void LoadFromString(const std::string& Text) override;
  core::Ref<ICertStore> CertStore() const override;

  // Adds an entry of PathType for every entry matching CAPath + "*" that is
  // not a folder (nor a link to one), in listing order, then, when CAFile
  // exists, one entry of FileType for it; each with the file's text as its
  // plain data. CAPath is a prefix: a folder is named with its trailing "/".
  void LoadCAFiles(const std::string& CAFile, const std::string& CAPath, TCertInfoType FileType,
                   TCertInfoType PathType);

 protected:
  ~TCertObjectList() override;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  // The store, or core::Exception kCertStoreGone.
  core::Ref<ICertStore> RequireStore() const;

  std::unique_ptr<core::TWeakRef> store_;
};

}  // namespace crypto
