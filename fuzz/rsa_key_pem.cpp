// Fuzz target: the RSA key readers on text. The first byte chooses the
// reader and whether a bare Base64 text is allowed; a key that reads must
// survive a write and a second read unchanged.
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/RSAKeyUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t mode = Data[0];
  const std::string text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const bool bare = (mode & 1) != 0;
  const bool is_private = (mode & 2) != 0;
  crypto::TRSAKey key;
  const bool read = is_private ? crypto::ReadRSAPrivateKeyPEM(text, key, true, bare)
                               : crypto::ReadRSAPublicKeyPEM(text, key, true, bare);
  if (!read) return 0;
  const std::string pem = is_private ? crypto::WriteRSAPrivateKeyPEM(key, "", true)
                                     : crypto::WriteRSAPublicKeyPEM(key, "", true);
  crypto::TRSAKey again;
  const bool reread = is_private ? crypto::ReadRSAPrivateKeyPEM(pem, again, true, false)
                                 : crypto::ReadRSAPublicKeyPEM(pem, again, true, false);
  if (!reread || BN_cmp(key.Modulus, again.Modulus) != 0) abort();
  return 0;
}
