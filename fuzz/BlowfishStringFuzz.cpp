// libFuzzer target: BlowfishString decoding arbitrary text. The result is as
// long as the Base64 bytes of the text, encoding it again gives the
// canonical Base64 of those bytes, and any bytes encoded and decoded come
// back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Base64.h"
#include "crypto/Cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const size_t key_len = Data[0] % 16;
  if (Size < 1 + key_len) return 0;
  const std::string key(reinterpret_cast<const char*>(Data + 1), key_len);
  const std::string text(reinterpret_cast<const char*>(Data + 1 + key_len), Size - 1 - key_len);

  const std::string bytes = core::DecodeBase64(text);
  const std::string plain = crypto::BlowfishString(key, text, false);
  if (plain.size() != bytes.size()) std::abort();
  if (crypto::BlowfishString(key, plain, true) != core::EncodeBase64(bytes, "")) std::abort();

  const std::string coded = crypto::BlowfishString(key, text, true);
  if (crypto::BlowfishString(key, coded, false) != text) std::abort();
  return 0;
}
