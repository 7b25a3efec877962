// Fuzz target: GetCAFileCertificates of a CA-file entry holding any text:
// at most one CA object per "-END CERTIFICATE-" marker, each a piece of the
// text (trimmed) holding its marker and ending in CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/CertificateClassUnit.h"
#include "fuzz/CertFuzzStore.h"

namespace {

int Occurrences(const std::string& Text, const std::string& Needle) {
  int count = 0;
  for (size_t at = Text.find(Needle); at != std::string::npos; at = Text.find(Needle, at + 1))
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // A text that begins with byte 0 would be the protected form; the entry
  // holds plain text here.
  if (Size > 0 && Data[0] == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  auto entry = core::MakeRef<crypto::TCertObject>(certfuzz::Store(), crypto::citCAFile);
  entry->AssignDataFromString(text, false, false);
  core::Ref<crypto::ICertObjectList> result = entry->GetCAFileCertificates();
  auto* list = dynamic_cast<crypto::TCertObjectList*>(result.get());
  if (list == nullptr || list->Count() > Occurrences(text, "-END CERTIFICATE-")) abort();
  for (int32_t i = 0; i < list->Count(); ++i) {
    crypto::TCertObject* item = list->GetItem(i);
    if (item->CertType() != crypto::citCA) abort();
    const std::string data = item->Data();
    if (data.size() < 2 || data.compare(data.size() - 2, 2, "\r\n") != 0) abort();
    const std::string body = data.substr(0, data.size() - 2);
    if (body.find("-END CERTIFICATE-") == std::string::npos) abort();
    if (text.find(body) == std::string::npos) abort();
  }
  return 0;
}
