// libFuzzer target: ZipDecryptString and TZIPDecryptor over arbitrary bytes
// cut into arbitrary pieces. The string form gives "" or the bytes behind the
// header, and agrees with the decryptor; the decryptor raises only "Wrong
// password" (always for a first piece shorter than the header, never for
// CheckValue 0 otherwise); and encrypting the bytes and decrypting them again
// gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "streams/DataUnit.h"

namespace {

// Decrypts Coded in pieces; the bytes behind the header, or false when the
// decryptor raised.
bool DecryptPieces(const std::string& Coded, const std::vector<size_t>& Pieces, uint32_t CheckValue,
                   std::string& Plain) {
  streams::TZIPDecryptor decryptor("password", CheckValue);
  size_t pos = 0, i = 0;
  do {
    const size_t n = i < Pieces.size() ? Pieces[i] : Coded.size() - pos;
    ++i;
    std::string piece = Coded.substr(pos, n);
    try {
      const int32_t skip = decryptor.Decrypt(piece.data(), int64_t(piece.size()));
      if (skip != (pos == 0 ? 12 : 0)) std::abort();
      Plain += piece.substr(size_t(skip));
    } catch (const core::Exception& e) {
      if (e.Message() != "Wrong password" || pos != 0) std::abort();
      if (CheckValue == 0 && piece.size() >= 12) std::abort();
      return false;
    }
    pos += piece.size();
  } while (pos < Coded.size());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const uint32_t check = uint32_t(Data[0]) << 24;
  std::vector<size_t> pieces;
  for (size_t i = 1; i < 3; ++i) pieces.push_back(Data[i] % 40);
  const std::string input(reinterpret_cast<const char*>(Data + 3), Size - 3);

  const std::string plain = streams::ZipDecryptString(input, "password", check);
  // The whole input decrypted without the check; whether its header byte 11
  // matches.
  std::string all = input;
  bool match = false;
  if (all.size() >= 12) {
    streams::TZIPDecryptor unchecked("password", 0);
    unchecked.DecryptBuffer(all.data(), int64_t(all.size()));
    match = uint8_t(all[11]) == uint8_t(check >> 24);
  }
  if (match ? plain != all.substr(12) : !plain.empty()) std::abort();
  // In pieces the first must hold the whole header.
  std::string streamed;
  const bool ok = DecryptPieces(input, pieces, check, streamed);
  if (ok != (input.size() >= 12 && pieces[0] >= 12 && (check == 0 || match))) std::abort();
  if (ok && streamed != all.substr(12)) std::abort();
  // With the check off only a short first piece fails.
  std::string unchecked;
  if (DecryptPieces(input, pieces, 0, unchecked) != (input.size() >= 12 && pieces[0] >= 12)) {
    std::abort();
  }
  const std::string coded = streams::ZipEncryptString(input, "password", check | 0x00ABCDEF);
  if (streams::ZipDecryptString(coded, "password", check) != input) std::abort();
  std::string back;
  if (!DecryptPieces(coded, {coded.size()}, check, back) || back != input) std::abort();
  return 0;
}
