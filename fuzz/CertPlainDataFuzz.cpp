// Fuzz target: the public text of a protected entry (the byte-0 mark before
// the store's encrypted text) holding any text: the full text comes back
// whole, and the public one holds no complete private-key block of any form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/CertificateClassUnit.h"
#include "fuzz/CertFuzzStore.h"

namespace {

// A begin line of Label followed by its end line (behind the begin line,
// not sharing its dashes).
bool HoldsBlock(const std::string& Text, const std::string& Label) {
  const std::string begin_line = "-----BEGIN " + Label + "-----";
  const size_t begin = Text.find(begin_line);
  return begin != std::string::npos &&
         Text.find("-----END " + Label + "-----", begin + begin_line.size()) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  crypto::TCertStore* store = certfuzz::Store();
  auto entry = core::MakeRef<crypto::TCertObject>(store, crypto::citNormal);
  entry->AssignDataFromString(std::string(1, '\0') + store->Encrypt(text), false, false);
  if (entry->GetPlainData(false) != text) abort();
  const std::string public_text = entry->GetPlainData(true);
  for (const char* label : {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY",
                            "ENCRYPTED PRIVATE KEY"})
    if (HoldsBlock(public_text, label)) abort();
  if (public_text.size() > text.size() + 80) abort();
  return 0;
}
