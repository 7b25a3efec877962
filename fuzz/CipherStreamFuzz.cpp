// libFuzzer target: coded streams with the key check. Arbitrary input
// decoded as a checked stream must fail with ErrorCode 1 and write nothing,
// unless it starts with the right check, when it decodes like DecodeString
// in 4096-byte chunks; and every input, coded as a checked stream in one or
// two streams and decoded again, comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Streams.h"
#include "crypto/Cipher.h"

namespace {

const crypto::TCipherClass* const kClasses[] = {
    &crypto::TCipher_Cast256::Class(), &crypto::TCipher_Blowfish::Class(),
    &crypto::TCipher_3TDES::Class(), &crypto::TCipher_SCOP::Class()};

std::unique_ptr<crypto::TCipher> Keyed(uint8_t Selector) {
  std::unique_ptr<crypto::TCipher> cipher = kClasses[Selector % 4]->Create();
  cipher->SetMode(crypto::TCipherMode((Selector >> 2) % 5));
  cipher->InitKey("fuzz key", nullptr);
  cipher->SetStoreKeyCheck(true);
  return cipher;
}

std::string Decoded(uint8_t Selector, const std::string& Coded, bool OneStream) {
  core::TMemoryStream source, dest;
  source.WriteString(Coded);
  Keyed(Selector)->DecodeStream(&source, OneStream ? nullptr : &dest, -1);
  return OneStream ? source.DataString() : dest.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t selector = Data[0];
  const std::string input(reinterpret_cast<const char*>(Data + 1), Size - 1);

  // Arbitrary input as a coded stream.
  std::unique_ptr<crypto::TCipher> cipher = Keyed(selector);
  const std::string check(reinterpret_cast<const char*>(cipher->Hash().DigestKey()), 20);
  core::TMemoryStream source, dest;
  source.WriteString(input);
  try {
    cipher->DecodeStream(&source, &dest, -1);
    if (input.compare(0, 20, check) != 0) std::abort();
  } catch (const crypto::ECipherException& e) {
    if (e.ErrorCode() != 1 || dest.GetSize() != 0 || input.compare(0, 20, check) == 0) {
      std::abort();
    }
  }

  // The same bytes behind the right check decode chunk by chunk.
  const std::string checked = check + input;
  std::unique_ptr<crypto::TCipher> plain = Keyed(selector);
  std::string expected;
  for (size_t pos = 0; pos < input.size(); pos += 4096) {
    expected += plain->DecodeString(input.substr(pos, 4096));
  }
  if (Decoded(selector, checked, false) != expected) std::abort();
  if (Decoded(selector, checked, true) != expected) std::abort();

  // Encoding and decoding again, in one stream and in two.
  for (const bool one_stream : {false, true}) {
    core::TMemoryStream coded, out;
    coded.WriteString(input);
    core::TMemoryStream plain_source;
    plain_source.WriteString(input);
    if (one_stream) {
      Keyed(selector)->EncodeStream(&coded, nullptr, -1);
    } else {
      coded.SetSize(0);
      Keyed(selector)->EncodeStream(&plain_source, &coded, -1);
    }
    if (coded.GetSize() != int64_t(input.size()) + 20) std::abort();
    if (Decoded(selector, coded.DataString(), one_stream) != input) std::abort();
  }
  return 0;
}
