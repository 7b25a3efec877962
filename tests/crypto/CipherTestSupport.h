// Helpers of the cipher tests: every class of the family, whole blocks
// through cmECB with an explicit initial vector, and the check value of the
// Q128 table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/Cipher.h"

namespace ciphertest {

// SHA-256 (hex) of the Q128 table's 4096 little-endian bytes.
inline constexpr const char* kQ128TableCheck =
    "ae65601e760ae910fc84c26a895f1856d44e6351b8de994cea02d35128bf9093";

inline std::vector<const crypto::TCipherClass*> AllCipherClasses() {
  using namespace crypto;
  return {&TCipher_Gost::Class(),     &TCipher_Cast128::Class(),  &TCipher_Cast256::Class(),
          &TCipher_Blowfish::Class(), &TCipher_Mars::Class(),     &TCipher_Misty::Class(),
          &TCipher_RC4::Class(),      &TCipher_RC5::Class(),      &TCipher_RC6::Class(),
          &TCipher_FROG::Class(),     &TCipher_Rijndael::Class(), &TCipher_TEA::Class(),
          &TCipher_TEAN::Class(),     &TCipher_SCOP::Class(),     &TCipher_Skipjack::Class(),
          &TCipher_Q128::Class(),     &TCipher_3Way::Class(),     &TCipher_Twofish::Class(),
          &TCipher_Shark::Class(),    &TCipher_Square::Class(),   &TCipher_1DES::Class(),
          &TCipher_2DES::Class(),     &TCipher_3DES::Class(),     &TCipher_2DDES::Class(),
          &TCipher_3DDES::Class(),    &TCipher_3TDES::Class(),    &TCipher_DESX::Class(),
          &TCipher_NewDES::Class(),   &TCipher_Sapphire::Class()};
}

// Data (whole blocks) coded in cmECB under Key given to Init, with an
// explicit initial vector of zeros.
inline std::string EcbCode(const crypto::TCipherClass& Class, std::string_view Key,
                           std::string_view Data, bool Encoding) {
  const std::unique_ptr<crypto::TCipher> cipher = Class.Create();
  const std::string iv(size_t(Class.Context().BufSize), '\0');
  cipher->SetMode(crypto::cmECB);
  cipher->Init(Key.data(), int64_t(Key.size()), iv.data());
  return Encoding ? cipher->EncodeString(Data) : cipher->DecodeString(Data);
}
inline std::string EcbEncode(const crypto::TCipherClass& Class, std::string_view Key,
                             std::string_view Data) {
  return EcbCode(Class, Key, Data, true);
}
inline std::string EcbDecode(const crypto::TCipherClass& Class, std::string_view Key,
                             std::string_view Data) {
  return EcbCode(Class, Key, Data, false);
}

}  // namespace ciphertest
