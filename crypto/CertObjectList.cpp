/*
 * Turns settings text, CA folders and CA files into certificate objects in a list, and the list
 * back into text. New items are created against the list's store, which must still be alive at
 * that moment: the weak reference is resolved for the operation and the strong one is kept only
 * while it runs. Each new item is detached from its local reference as it is added, which makes
 * the list its owner.
 */
#include "crypto/CertObjectList.h"

#include <sys/stat.h>

#include "core/StringTokens.h"
#include "system/DirectorySearch.h"
#include "system/FileLayer.h"
#include "system/FileMoveCopy.h"

namespace crypto {

TCertObjectList::TCertObjectList(ICertStore* Store) {
  if (Store == nullptr) throw core::Exception("Certificate store must be given");
  store_.reset(Store->GetWeakRef());
}

TCertObjectList::~TCertObjectList() {
  ClearAndFree();
}

void* TCertObjectList::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<ICertObjectList>(IID)) return p;
  return TGenericList<TCertObject>::GetInterface(IID);
}

core::Ref<ICertStore> TCertObjectList::CertStore() const {
  core::Ref<core::IRetainable> target = store_->GetTarget();
  return core::Supports<ICertStore>(target.get());
}

core::Ref<ICertStore> TCertObjectList::RequireStore() const {
  core::Ref<ICertStore> store = CertStore();
  if (!store) throw core::Exception(kCertStoreGone);
  return store;
}

std::string TCertObjectList::SaveToString(bool IncludeInfo) {
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    text += GetItem(i)->SaveToString(IncludeInfo);
    text += "\r\n";
  }
  return text;
}

void TCertObjectList::LoadFromString(const std::string& Text) {
  core::TAnsiStringArray lines;
  // Splitting at LF leaves the CR that SaveToString wrote; the trimming takes it off.
  core::SplitToArray(Text, '\n', lines, true);
  // Text without entries returns before the store is asked for, so it raises nothing even when the
  // store has gone.
  if (lines.empty()) return;
  core::Ref<ICertStore> store = RequireStore();
  for (const std::string& line : lines)
    Add(TCertObject::CreateFromString(store.get(), line).Detach());
}

void TCertObjectList::LoadCAFiles(const std::string& CAFile, const std::string& CAPath,
                                  TCertInfoType FileType, TCertInfoType PathType) {
  if (!CAPath.empty()) {
    core::Ref<ICertStore> store = RequireStore();
    // The folder part of the prefix, where the hits are.
    const size_t slash = CAPath.rfind('/');
    // A hit's name is joined to this folder: "/etc/ssl/ca" searches "/etc/ssl/ca*" and gives the
    // folder "/etc/ssl/". Without a slash the folder is empty and the names stay relative to the
    // current directory.
    const std::string folder = slash == std::string::npos ? "" : CAPath.substr(0, slash + 1);
    sys::TSearchRecord hit;
    for (int32_t found = sys::FindFirst(CAPath + "*", sys::faAnyFile, hit); found == 0;
         found = sys::FindNext(hit)) {
      const std::string name = folder + hit.Name;
      // Folders, and links to folders, are no certificates; links to files
      // are read (a hashed CA folder consists of them).
      struct stat status {};
      if (sys::IsUsablePath(name) && stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        continue;
      core::Ref<TCertObject> item = core::MakeRef<TCertObject>(store.get(), PathType);
      item->AssignDataFromAbsoluteAnsiFile(name, false, false);
      Add(item.Detach());
    }
    sys::FindClose(hit);
  }
  if (!CAFile.empty() && sys::FileExistsEx(CAFile, true)) {
    core::Ref<TCertObject> item = core::MakeRef<TCertObject>(RequireStore().get(), FileType);
    item->AssignDataFromAbsoluteAnsiFile(CAFile, false, false);
    Add(item.Detach());
  }
}

}  // namespace crypto
