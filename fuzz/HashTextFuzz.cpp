// libFuzzer target: the hash unit's text routines and the saved MD5
// contexts on arbitrary text. Base64ToBuffer and HexToBuffer give their
// promised lengths and invert BufferToBase64 and BufferToHex; a saved context
// resumes to "" or a 16-byte digest, and to MD5 of the whole when it was
// saved by MD5ContextText; HMACMD5FromContexts gives "" or 32 lower-case
// hexadecimal digits, and HMACMD5Hex's value for contexts of HMACMD5ContextText.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Base64.h"
#include "crypto/Hash.h"
#include "crypto/MD5Digests.h"

namespace {

bool IsLowerHex(const std::string& Text, size_t Len) {
  return Text.size() == Len && Text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);

  // Base64: 3 bytes per group of 4 (the text filled with "="), minus one per
  // "=" of the group (none for a group of "=" only beyond the first two).
  const std::string b64 = crypto::Base64ToBuffer(text);
  if (b64.size() > (text.size() + 3) / 4 * 3) std::abort();
  if (text.size() % 4 == 0 && text.find('=') == std::string::npos &&
      b64.size() != text.size() / 4 * 3) {
    std::abort();
  }
  if (crypto::Base64ToBuffer(crypto::BufferToBase64(text)) != text) std::abort();
  // Hex: one byte per two characters, the last one from a single digit.
  const std::string hex = crypto::HexToBuffer(text);
  if (hex.size() != (text.size() + 1) / 2) std::abort();
  if (crypto::HexToBuffer(crypto::BufferToHex(text)) != text) std::abort();

  // Saved MD5 contexts: arbitrary text, then a real one.
  const size_t cut = Size / 2;
  const std::string first = text.substr(0, cut), second = text.substr(cut);
  const std::string resumed = crypto::MD5ResumeContext(first, second);
  if (!resumed.empty() && resumed.size() != 16) std::abort();
  if ((core::DecodeBase64(first).size() == 88) != (resumed.size() == 16)) std::abort();
  if (crypto::MD5ResumeContext(crypto::MD5ContextText(first), second) !=
      crypto::MD5OfString(text, false)) {
    std::abort();
  }
  const std::string hmac = crypto::HMACMD5FromContexts(first, second);
  if (!hmac.empty() && !IsLowerHex(hmac, 32)) std::abort();
  if (crypto::HMACMD5FromContexts(crypto::HMACMD5ContextText(first), second) !=
      crypto::HMACMD5Hex(first, second)) {
    std::abort();
  }
  return 0;
}
