#include "crypto/RSAKeyUnit.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "crypto/OpenSSLHolders.h"
#include "system/WholeFile.h"

namespace crypto {

// ---------------------------------------------------------------------------
// The key record

namespace {

std::array<BIGNUM**, 8> Fields(TRSAKey& Key) {
  return {&Key.Modulus, &Key.PublicExponent, &Key.PrivateExponent, &Key.Prime1,
          &Key.Prime2,  &Key.Exponent1,      &Key.Exponent2,       &Key.Coefficient};
}

std::array<const BIGNUM*, 8> Fields(const TRSAKey& Key) {
  return {Key.Modulus, Key.PublicExponent, Key.PrivateExponent, Key.Prime1,
          Key.Prime2,  Key.Exponent1,      Key.Exponent2,       Key.Coefficient};
}

}  // namespace

TRSAKey::TRSAKey(TRSAKey&& Other) noexcept {
  *this = std::move(Other);
}

TRSAKey& TRSAKey::operator=(TRSAKey&& Other) noexcept {
  if (this == &Other) return *this;
  ClearRSAKey(*this);
  auto mine = Fields(*this);
  auto theirs = Fields(Other);
  for (size_t i = 0; i < mine.size(); ++i) *mine[i] = std::exchange(*theirs[i], nullptr);
  Bits = std::exchange(Other.Bits, 0);
  return *this;
}

TRSAKey::~TRSAKey() {
  ClearRSAKey(*this);
}

bool ClearRSAKey(TRSAKey& Key) {
  for (BIGNUM** field : Fields(Key)) {
    BN_clear_free(*field);
    *field = nullptr;
  }
  Key.Bits = 0;
  return true;
}

// ---------------------------------------------------------------------------
// DER items

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagObjectId = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kConstructed = 0x20;

// The header of one item: its tag and where its content lies (1-based).
struct TDERHeader {
  uint8_t Tag = 0;
  int32_t ContentPos = 0;
  int32_t ContentLength = 0;
};

// Reads the header at Pos. False when there is no tag byte, when the length
// is indefinite, takes more than four bytes or runs past the data, or when
// the content does not fit the bytes left.
bool ReadDERHeader(std::string_view Data, int32_t Pos, TDERHeader& Header) {
  if (Data.size() >= size_t(INT_MAX) || Pos < 1 || size_t(Pos) > Data.size()) return false;
  size_t i = size_t(Pos) - 1;
  Header.Tag = uint8_t(Data[i++]);
  if (i >= Data.size()) return false;
  const uint8_t first = uint8_t(Data[i++]);
  size_t length = first;
  if (first >= 0x80) {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || Data.size() - i < count) return false;
    length = 0;
    for (size_t k = 0; k < count; ++k) length = (length << 8) | uint8_t(Data[i++]);
  }
  if (length > Data.size() - i) return false;
  Header.ContentPos = int32_t(i + 1);
  Header.ContentLength = int32_t(length);
  return true;
}

std::string_view ContentOf(std::string_view Data, const TDERHeader& Header) {
  return Data.substr(size_t(Header.ContentPos) - 1, size_t(Header.ContentLength));
}

std::string DERLength(size_t Length) {
  if (Length < 0x80) return std::string(1, char(Length));
  std::string bytes;
  for (size_t n = Length; n != 0; n >>= 8) bytes.insert(bytes.begin(), char(n & 0xFF));
  return char(0x80 | bytes.size()) + bytes;
}

std::string DERItem(uint8_t Tag, std::string_view Content) {
  std::string item(1, char(Tag));
  item += DERLength(Content.size());
  item += Content;
  return item;
}

// The number's big-endian bytes without leading zeros (one 0 byte for 0, and
// for an empty field), with a 0 byte in front when the top bit is set.
std::string DERInteger(const BIGNUM* Number) {
  std::string bytes;
  if (Number != nullptr) {
    bytes.resize(size_t(BN_num_bytes(Number)));
    if (!bytes.empty()) BN_bn2bin(Number, reinterpret_cast<unsigned char*>(bytes.data()));
  }
  if (bytes.empty() || (uint8_t(bytes[0]) & 0x80) != 0) bytes.insert(bytes.begin(), '\0');
  return DERItem(kTagInteger, bytes);
}

// The content of an OBJECT IDENTIFIER from its dotted text.
std::string EncodeObjectId(std::string_view Dotted) {
  std::vector<uint64_t> arcs;
  for (int64_t i = 0;; ++i) {
    const std::string arc = core::GetToken(Dotted, i, '.');
    if (arc.empty()) break;
    arcs.push_back(core::StrToQWordVal(arc));
  }
  std::string content;
  for (size_t i = arcs.size() >= 2 ? 1 : 0; i < arcs.size(); ++i) {
    uint64_t value = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
    std::string base128(1, char(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7)
      base128.insert(base128.begin(), char(0x80 | (value & 0x7F)));
    content += base128;
  }
  return content;
}

BIGNUM* NumberFromBytes(std::string_view Bytes) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(Bytes.data()), int(Bytes.size()),
                   nullptr);
}

std::string PEMText(std::string_view Label, std::string_view DER) {
  std::string text = "-----BEGIN ";
  text += Label;
  text += "-----\r\n";
  text += core::EncodeBase64(DER, "\r\n");
  text += "-----END ";
  text += Label;
  text += "-----\r\n";
  return text;
}

// The DER of a PEM key: the Base64 body between the markers, or with
// AllowBareBase64 the whole text when it holds no such block. "" when there
// is nothing to decode.
std::string KeyDER(const std::string& Data, bool DataIsText, bool AllowBareBase64,
                   std::string_view BeginMarker, std::string_view EndMarker) {
  const std::string text = DataIsText ? Data : sys::LoadFileToString(Data);
  std::string body = GetPEMBody(text, BeginMarker, EndMarker, 0);
  if (body.empty() && AllowBareBase64 && text.find(BeginMarker) == std::string::npos) body = text;
  if (body.empty()) return {};
  return core::DecodeBase64(body);
}

// Reads INTEGER contents from Pos into Targets in order, stopping at the
// first item that does not fit. Returns the content of the first one.
std::string ReadNumbers(std::string_view DER, int32_t& Pos,
                        std::initializer_list<BIGNUM**> Targets) {
  std::string first;
  bool is_first = true;
  for (BIGNUM** target : Targets) {
    const int32_t before = Pos;
    int32_t type = 0;
    const std::string content = ReadDERItemContent(Pos, DER, type);
    if (Pos == before) break;
    if (is_first) first = content;
    is_first = false;
    if (!content.empty()) *target = NumberFromBytes(content);
  }
  return first;
}

// Steps over Count item headers (or whole primitive items); false when one
// does not fit.
bool StepItems(std::string_view DER, int32_t& Pos, int Count) {
  for (int i = 0; i < Count; ++i) {
    const int32_t before = Pos;
    int32_t type = 0;
    ReadDERItemContent(Pos, DER, type);
    if (Pos == before) return false;
  }
  return true;
}

int32_t BitsOfModulusContent(size_t Length) {
  return int32_t(Length / 8) * 64;
}

}  // namespace

std::string ReadDERItemContent(int32_t& Pos, std::string_view Data, int32_t& ItemType) {
  ItemType = 0;
  if (Pos >= 1 && size_t(Pos) <= Data.size()) ItemType = uint8_t(Data[size_t(Pos) - 1]);
  TDERHeader header;
  if (!ReadDERHeader(Data, Pos, header)) return {};
  Pos = (header.Tag & kConstructed) != 0 ? header.ContentPos
                                         : header.ContentPos + header.ContentLength;
  return std::string(ContentOf(Data, header));
}

std::string ExtractPublicKeyBitString(std::string_view DER) {
  // SEQUENCE, AlgorithmIdentifier SEQUENCE, OBJECT IDENTIFIER, NULL, then the
  // BIT STRING.
  int32_t pos = 1;
  if (!StepItems(DER, pos, 4)) return {};
  const int32_t before = pos;
  int32_t type = 0;
  const std::string bits = ReadDERItemContent(pos, DER, type);
  if (pos == before || bits.empty()) return {};
  return bits.substr(1);
}

// ---------------------------------------------------------------------------
// PEM

std::string GetPEMBody(std::string_view Text, std::string_view BeginMarker,
                       std::string_view EndMarker, int32_t StartPos, int32_t* NextPos) {
  const size_t start = StartPos < 1 ? 0 : size_t(StartPos) - 1;
  if (start > Text.size()) return {};
  const size_t begin = Text.find(BeginMarker, start);
  if (begin == std::string_view::npos) return {};
  const size_t body_start = Text.find('\n', begin);
  const size_t end = body_start == std::string_view::npos ? std::string_view::npos
                                                          : Text.find(EndMarker, body_start);
  if (end == std::string_view::npos) {
    if (NextPos != nullptr) *NextPos = 0;
    return {};
  }
  // The line feed that ends the line before the end marker; body_start is one.
  const size_t body_end = Text.rfind('\n', end);
  if (NextPos != nullptr) *NextPos = int32_t(body_end + 1);
  return core::TrimFast(std::string(Text.substr(body_start, body_end - body_start + 1)));
}

// ---------------------------------------------------------------------------
// Reading and writing keys

bool ReadRSAPrivateKeyPEM(const std::string& Data, TRSAKey& Key, bool DataIsText,
                          bool AllowBareBase64) {
  ClearRSAKey(Key);
  const std::string der =
      KeyDER(Data, DataIsText, AllowBareBase64, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
  if (der.empty()) return false;
  // The outer SEQUENCE header and the version INTEGER, then the eight numbers.
  int32_t pos = 1;
  if (!StepItems(der, pos, 2)) return false;
  const std::string modulus =
      ReadNumbers(der, pos,
                  {&Key.Modulus, &Key.PublicExponent, &Key.PrivateExponent, &Key.Prime1,
                   &Key.Prime2, &Key.Exponent1, &Key.Exponent2, &Key.Coefficient});
  Key.Bits = BitsOfModulusContent(modulus.size());
  return Key.Modulus != nullptr;
}

bool ReadRSAPublicKeyPEM(const std::string& Data, TRSAKey& Key, bool DataIsText,
                         bool AllowBareBase64) {
  ClearRSAKey(Key);
  const std::string der =
      KeyDER(Data, DataIsText, AllowBareBase64, "BEGIN PUBLIC KEY", "END PUBLIC KEY");
  if (der.empty()) return false;
  const std::string rsa = ExtractPublicKeyBitString(der);
  int32_t pos = 1;
  if (!StepItems(rsa, pos, 1)) return false;
  const std::string modulus = ReadNumbers(rsa, pos, {&Key.Modulus, &Key.PublicExponent});
  Key.Bits = BitsOfModulusContent(modulus.size());
  return Key.Modulus != nullptr;
}

std::string WriteRSAPrivateKeyPEM(const TRSAKey& Key, const std::string& FileName,
                                  bool ToStringOnly) {
  std::string numbers = DERInteger(nullptr);  // version 0
  for (const BIGNUM* field : Fields(Key)) numbers += DERInteger(field);
  const std::string pem = PEMText("RSA PRIVATE KEY", DERItem(kTagSequence, numbers));
  if (!ToStringOnly) sys::SaveStringToFile(pem, FileName, false, false, false, false, 0600);
  return pem;
}

std::string WriteRSAPublicKeyPEM(const TRSAKey& Key, const std::string& FileName,
                                 bool ToStringOnly) {
  const std::string rsa =
      DERItem(kTagSequence, DERInteger(Key.Modulus) + DERInteger(Key.PublicExponent));
  const std::string algorithm =
      DERItem(kTagSequence, DERItem(kTagObjectId, EncodeObjectId("1.2.840.113549.1.1.1")) +
                                DERItem(kTagNull, ""));
  const std::string info =
      DERItem(kTagSequence, algorithm + DERItem(kTagBitString, std::string(1, '\0') + rsa));
  const std::string pem = PEMText("PUBLIC KEY", info);
  if (!ToStringOnly) sys::SaveStringToFile(pem, FileName, false, false, false, false);
  return pem;
}

// ---------------------------------------------------------------------------
// Key generation

namespace {

// The odd primes below 20000, for the sieve over the candidates.
const std::vector<uint32_t>& SievePrimes() {
  static const std::vector<uint32_t> primes = [] {
    constexpr uint32_t kLimit = 20000;
    std::vector<bool> composite(kLimit, false);
    std::vector<uint32_t> found;
    for (uint32_t i = 3; i < kLimit; i += 2) {
      if (composite[i]) continue;
      found.push_back(i);
      for (uint32_t k = i * i; k < kLimit; k += 2 * i) composite[k] = true;
    }
    return found;
  }();
  return primes;
}

// The first prime of Start, Start + 2, Start + 4, ... (Start odd and above
// every sieve prime). The sieve only skips numbers with a small factor, so
// the result is the one a test of every candidate in turn would find.
bool NextPrime(BIGNUM* Start, BN_CTX* Ctx) {
  constexpr uint32_t kWindow = 4096;  // candidates per sieve pass
  const std::vector<uint32_t>& primes = SievePrimes();
  std::vector<uint8_t> skip(kWindow);
  for (;;) {
    std::fill(skip.begin(), skip.end(), 0);
    for (uint32_t p : primes) {
      const BN_ULONG r = BN_mod_word(Start, p);
      if (r == static_cast<BN_ULONG>(-1)) return false;
      // Candidate k is Start + 2k: divisible by p when 2k = -r (mod p).
      uint64_t k = (uint64_t(p - r % p) % p) * ((p + 1) / 2) % p;
      for (; k < kWindow; k += p) skip[k] = 1;
    }
    BignumPtr candidate(BN_new());
    if (!candidate) return false;
    for (uint32_t k = 0; k < kWindow; ++k) {
      if (skip[k]) continue;
      if (!BN_copy(candidate.get(), Start) ||
          !BN_add_word(candidate.get(), 2 * static_cast<BN_ULONG>(k)))
        return false;
      const int verdict = BN_check_prime(candidate.get(), Ctx, nullptr);
      if (verdict < 0) return false;
      if (verdict == 1) return BN_copy(Start, candidate.get()) != nullptr;
    }
    if (!BN_add_word(Start, 2 * static_cast<BN_ULONG>(kWindow))) return false;
  }
}

// A prime from Half random bytes whose first byte is 0xFF.
BignumPtr RandomPrime(int32_t Half, BN_CTX* Ctx) {
  std::vector<unsigned char> bytes(static_cast<size_t>(Half));
  if (RAND_bytes(bytes.data(), Half) != 1) return nullptr;
  bytes[0] = 0xFF;
  BignumPtr p(BN_bin2bn(bytes.data(), Half, nullptr));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!p || !BN_set_bit(p.get(), 0) || !NextPrime(p.get(), Ctx)) return nullptr;
  BN_set_flags(p.get(), BN_FLG_CONSTTIME);
  return p;
}

BignumPtr MinusOne(const BIGNUM* Number) {
  BignumPtr result(BN_dup(Number));
  if (!result || !BN_sub_word(result.get(), 1)) return nullptr;
  BN_set_flags(result.get(), BN_FLG_CONSTTIME);
  return result;
}

BignumPtr Inverse(const BIGNUM* Number, const BIGNUM* Modulus, BN_CTX* Ctx) {
  return BignumPtr(BN_mod_inverse(nullptr, Number, Modulus, Ctx));
}

}  // namespace

bool GenerateRSAKey(TRSAKey& Key, int32_t Bits) {
  ClearRSAKey(Key);
  const int32_t half = (Bits / 8) / 2;
  if (half <= 0) return true;
  // The product of two primes of Half bytes with the top byte 0xFF has
  // 16 * Half bits; no other size can come out.
  if (Bits < 32 || Bits % 16 != 0 || Bits > 16384) return false;

  BnCtxPtr ctx(BN_CTX_secure_new());
  if (!ctx) return false;
  for (;;) {
    BignumPtr p = RandomPrime(half, ctx.get());
    BignumPtr q = RandomPrime(half, ctx.get());
    BignumPtr n(BN_new());
    if (!p || !q || !n || !BN_mul(n.get(), p.get(), q.get(), ctx.get())) return false;
    if (BN_num_bits(n.get()) != Bits || BN_cmp(p.get(), q.get()) == 0) continue;

    BignumPtr p1 = MinusOne(p.get());
    BignumPtr q1 = MinusOne(q.get());
    BignumPtr phi(BN_new());
    if (!p1 || !q1 || !phi || !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get())) return false;
    BN_set_flags(phi.get(), BN_FLG_CONSTTIME);

    BignumPtr e(BN_new());
    BignumPtr gcd(BN_new());
    if (!e || !gcd || !BN_set_word(e.get(), 65537)) return false;
    for (;;) {
      if (!BN_gcd(gcd.get(), e.get(), phi.get(), ctx.get())) return false;
      if (BN_is_one(gcd.get())) break;
      if (!BN_add_word(e.get(), 2)) return false;
    }

    BignumPtr d = Inverse(e.get(), phi.get(), ctx.get());
    BignumPtr dp = Inverse(e.get(), p1.get(), ctx.get());
    BignumPtr dq = Inverse(e.get(), q1.get(), ctx.get());
    BignumPtr qinv = Inverse(q.get(), p.get(), ctx.get());
    if (!d || !dp || !dq || !qinv) return false;

    Key.Modulus = n.release();
    Key.PublicExponent = e.release();
    Key.PrivateExponent = d.release();
    Key.Prime1 = p.release();
    Key.Prime2 = q.release();
    Key.Exponent1 = dp.release();
    Key.Exponent2 = dq.release();
    Key.Coefficient = qinv.release();
    return true;
  }
}

}  // namespace crypto
