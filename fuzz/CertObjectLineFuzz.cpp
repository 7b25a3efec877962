// Fuzz target: TCertObject::LoadFromString on any settings line; the line
// the object then writes must read back into an object that writes the same
// line, with and without the certificate information.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/CertificateClassUnit.h"
#include "fuzz/CertFuzzStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string line(reinterpret_cast<const char*>(Data), Size);
  crypto::TCertStore* store = certfuzz::Store();
  core::Ref<crypto::TCertObject> object = crypto::TCertObject::CreateFromString(store, line);
  if (object->WasChanged()) abort();
  const std::string written = object->SaveToString(false);
  if (crypto::TCertObject::CreateFromString(store, written)->SaveToString(false) != written)
    abort();
  if (object->CertInfosLoaded()) {
    const std::string with_info = object->SaveToString(true);
    auto copy = crypto::TCertObject::CreateFromString(store, with_info);
    if (!copy->CertInfosLoaded() || copy->CertInfos() != object->CertInfos()) abort();
    if (copy->SaveToString(true) != with_info) abort();
  }
  return 0;
}
