/*
 * Holds a store's key, folder and current CA and revocation lists behind one lock, and turns entry
 * text into encrypted Base64 and back. Initialize sets the key that Encrypt and Decrypt use, so
 * text coded under one key needs that same key to be read again. SetLists swaps in new lists, with
 * BackupLists before it and RestoreLists after it to undo the swap.
 */
#include "crypto/CertStore.h"

#include <mutex>

#include "core/Base64.h"
#include "crypto/CertObjectList.h"
#include "crypto/CipherClasses.h"
#include "system/ErrorLogUnit.h"
#include "system/SystemPaths.h"

namespace crypto {

void* TCertStore::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<ICertStore>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

// Returns a copy so that the cipher work runs after the lock is released.
std::string TCertStore::KeyCopy() const {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  return key_;
}

std::string TCertStore::Decrypt(const std::string& Data) {
  if (Data.empty()) return "";
  return BlowfishString(KeyCopy(), core::DecodeBase64(Data), false);
}

std::string TCertStore::Encrypt(const std::string& Data) {
  if (Data.empty()) return "";
  return core::EncodeBase64(BlowfishString(KeyCopy(), Data, true));
}

core::Ref<ICertObjectList> TCertStore::GetCAList() {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  if (CAList) return CAList;
  // This new list is not kept in CAList, so entries a caller adds to it do not appear in the next
  // call's result.
  return core::MakeRef<TCertObjectList>(this);
}

core::Ref<ICertObjectList> TCertStore::GetCRLList() {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  if (CRLList) return CRLList;
  return core::MakeRef<TCertObjectList>(this);
}

void TCertStore::Initialize(const std::string& Key, const std::string& StoragePath) {
  {
    std::lock_guard<sys::TCriticalSection> hold(Lock);
    key_ = Key;
    storage_path_ = StoragePath;
  }
  // The encrypted form is bound to the key as it is, so an empty one still
  // codes; the owner hears that nothing is protected.
  if (Key.empty()) sys::LogError("Certificate store: empty key, entries are not protected");
  if (!StoragePath.empty() && !sys::ForceDirectories(StoragePath, true))
    sys::LogError("Certificate store: cannot create folder " + StoragePath);
}

void TCertStore::SetLists(core::Ref<ICertObjectList> NewCAList,
                          core::Ref<ICertObjectList> NewCRLList) {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  CAList = std::move(NewCAList);
  CRLList = std::move(NewCRLList);
}

std::string TCertStore::CertStoragePath() const {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  return storage_path_;
}

// Copies references, not entries: a list changed in place changes in the backup too.
void TCertStore::BackupLists() {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  BackupCAList = CAList;
  BackupCRLList = CRLList;
}

// Uses the backup up; without a new BackupLists, a second call leaves both lists null.
void TCertStore::RestoreLists() {
  std::lock_guard<sys::TCriticalSection> hold(Lock);
  CAList = std::move(BackupCAList);
  CRLList = std::move(BackupCRLList);
  BackupCAList = nullptr;
  BackupCRLList = nullptr;
}

}  // namespace crypto
