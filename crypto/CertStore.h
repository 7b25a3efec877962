// The root of a certificate store: the folder its entries' files live in,
// the key its entries' data is encrypted with, and the store-wide CA and
// revocation lists. A role of CertificateClassUnit. Cryptography and TLS.
//
// The store holds no key of its own: it uses whatever the owner passes to
// Initialize. Its owner keeps it alive while entries are used (they hold it
// weakly).
#pragma once

#include <string>

#include "core/TypesUnit.h"
#include "crypto/CertificateInterfaceUnit.h"
#include "system/SyncObjs.h"

namespace crypto {

class TCertStore : public core::TRetainable, public virtual ICertStore {
 public:
  QUILL_CLASS_NAME(TCertStore)

  TCertStore() = default;

  // The Blowfish string routine's output under Key, decoded from Base64;
  // "" for "". Text that is not the store's form gives whatever the decoder
  // and the routine give.
  std::string Decrypt(const std::string& Data) override;
  // Base64 of the Blowfish string routine's output for Data under Key
  // (Base64 of Base64 of the cipher text); "" for "".
  std::string Encrypt(const std::string& Data) override;
  // CAList, or a new empty list for this store that is not kept.
  core::Ref<ICertObjectList> GetCAList() override;
  core::Ref<ICertObjectList> GetCRLList() override;
  // Sets Key and the folder (names are appended to it, so it ends in "/")
  // and creates the folder with its parents. An empty key and a folder that
  // cannot be created are each logged in one error-log line; the store goes
  // on either way.
  void Initialize(const std::string& Key, const std::string& StoragePath) override;
  void SetLists(core::Ref<ICertObjectList> CAList, core::Ref<ICertObjectList> CRLList) override;
  std::string CertStoragePath() const override;

  // The backup lists := the lists (shared, not copied).
  void BackupLists();
  // The lists := the backup lists, which are then cleared.
  void RestoreLists();

 protected:
  ~TCertStore() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  std::string KeyCopy() const;

  mutable sys::TCriticalSection Lock;
  core::Ref<ICertObjectList> CAList;
  core::Ref<ICertObjectList> CRLList;
  core::Ref<ICertObjectList> BackupCAList;
  core::Ref<ICertObjectList> BackupCRLList;
  std::string key_;
  std::string storage_path_;
};

}  // namespace crypto
