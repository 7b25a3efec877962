// Helpers of the hash and digest tests: hexadecimal fixtures, random data in
// random pieces, OpenSSL's EVP digests as the independent reference, and
// running the system's digest tools.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/Numbers.h"
#include "system/SystemProcesses.h"
#include "tests/support/ChildRun.h"

namespace cryptotest {

// The bytes of a hexadecimal text (either case).
inline std::string Unhex(std::string_view Hex) {
  return core::HexStrToBin(Hex, 2);
}

inline std::string ToHex(std::string_view Raw) {
  return core::BinToHexStr(Raw, false);
}

// True when Text is Len lower-case hexadecimal digits.
inline bool IsLowerHex(std::string_view Text, size_t Len) {
  return Text.size() == Len && Text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// 1,000,000 times "a" and eight times "1234567890": the long published inputs.
inline const std::string& MillionA() {
  static const std::string text(1000000, 'a');
  return text;
}
inline std::string EightTimes1234567890() {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "1234567890";
  return text;
}

// Random bytes and the cut points that split them into random pieces.
class RandomData {
 public:
  explicit RandomData(uint32_t Seed) : gen_(Seed) {}
  std::string Bytes(size_t Len) {
    std::string s(Len, '\0');
    for (char& c : s) c = static_cast<char>(gen_());
    return s;
  }
  size_t Below(size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(gen_); }
  // Piece lengths that add up to Len, each below MaxPiece + 1.
  std::vector<size_t> Pieces(size_t Len, size_t MaxPiece) {
    std::vector<size_t> out;
    while (Len > 0) {
      size_t n = Below(MaxPiece + 1);
      if (n > Len) n = Len;
      out.push_back(n);
      Len -= n;
    }
    return out;
  }

 private:
  std::mt19937 gen_;
};

// Loads OpenSSL 3's legacy provider (for the old algorithms) beside the
// default one, on first use. They stay loaded for the process and are
// unloaded at its exit, before the leak check runs.
inline void LoadLegacyProviders() {
  struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
      if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    }
  };
  static const Providers providers;
}

// OpenSSL 3's digest by name ("MD5", "SHA256", "MD4", "RIPEMD160"), with the
// legacy provider loaded for the old algorithms.
inline std::string OpenSSLDigest(const char* Name, std::string_view Data) {
  LoadLegacyProviders();
  EVP_MD* md = EVP_MD_fetch(nullptr, Name, nullptr);
  if (md == nullptr) return "no such digest";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(Data.data(), Data.size(), out, &len, md, nullptr);
  EVP_MD_free(md);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// OpenSSL's HMAC of Message under Key with the digest Md (EVP_md5() ...).
inline std::string OpenSSLHmac(const EVP_MD* Md, std::string_view Key, std::string_view Message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(Md, Key.data(), int(Key.size()), reinterpret_cast<const unsigned char*>(Message.data()),
       Message.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The standard output of a command line run through the shell ("" when it
// fails); the first blank-separated word of it with FirstWord.
inline std::string CommandOutput(const std::string& CommandLine, bool FirstWord = true) {
  int32_t exit_code = -1;
  std::string output;
  if (!sys::ExecuteProcessOutput(CommandLine, exit_code, 0, output, 60000) || exit_code != 0) {
    return "command failed: " + CommandLine;
  }
  if (FirstWord) output = output.substr(0, output.find_first_of(" \n"));
  return output;
}

using quilltest::ShellQuote;

}  // namespace cryptotest
