#include "crypto/OpenSSLHolders.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace crypto {

BioPtr MemoryBio(std::string_view Data) {
  if (Data.size() > size_t(INT_MAX)) return nullptr;
  // An empty view may carry a null pointer, which OpenSSL takes for "use
  // strlen"; a read-only buffer over nothing is what is meant.
  static const char empty = 0;
  const char* bytes = Data.empty() ? &empty : Data.data();
  return BioPtr(BIO_new_mem_buf(bytes, int(Data.size())));
}

BioPtr NewMemoryBio() {
  return BioPtr(BIO_new(BIO_s_mem()));
}

std::string BioPendingText(BIO* Bio) {
  std::string text;
  if (Bio == nullptr) return text;
  const size_t pending = BIO_ctrl_pending(Bio);
  if (pending == 0 || pending > size_t(INT_MAX)) return text;
  text.resize(pending);
  const int got = BIO_read(Bio, text.data(), int(pending));
  text.resize(got > 0 ? size_t(got) : 0);
  return text;
}

int NoPasswordCallback(char* /*Buffer*/, int /*Size*/, int /*RWFlag*/, void* /*UserData*/) {
  return 0;
}

int StringPasswordCallback(char* Buffer, int Size, int /*RWFlag*/, void* UserData) {
  if (Buffer == nullptr || Size <= 0 || UserData == nullptr) return 0;
  const auto& password = *static_cast<const std::string*>(UserData);
  const size_t n = std::min(password.size(), size_t(Size));
  std::memcpy(Buffer, password.data(), n);
  return int(n);
}

void ClearOpenSSLErrors() {
  ERR_clear_error();
}

}  // namespace crypto
