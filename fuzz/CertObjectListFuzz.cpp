// Fuzz target: TCertObjectList::LoadFromString on any text: one object per
// non-blank line, and the list's text reads back into the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StringTokens.h"
#include "crypto/CertificateClassUnit.h"
#include "fuzz/CertFuzzStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  crypto::TCertStore* store = certfuzz::Store();
  auto list = core::MakeRef<crypto::TCertObjectList>(store);
  list->LoadFromString(text);
  core::TAnsiStringArray lines;
  core::SplitToArray(text, '\n', lines, true);
  if (list->Count() != int32_t(lines.size())) abort();
  const std::string written = list->SaveToString(false);
  auto copy = core::MakeRef<crypto::TCertObjectList>(store);
  copy->LoadFromString(written);
  if (copy->Count() != list->Count() || copy->SaveToString(false) != written) abort();
  return 0;
}
