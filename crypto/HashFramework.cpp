// The hash class framework: the class-level operations and the shared bit and
// text routines.
#include "crypto/HashFramework.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/Base64.h"
#include "core/Numbers.h"

namespace crypto {

// Used when DigestStr is called with format 0, as RunHash does: 16 gives hex, 64 gives Base64, and
// any other value gives the raw digest bytes.
std::atomic<int32_t> DefaultDigestFormat{64};
// While this is false, SelfTest returns false, so a false result does not by itself mean a digest
// mismatch.
std::atomic<bool> HashSelfTestEnabled{true};

namespace {

// SelfTest compares the digest of exactly these bytes with a class's test vector, so changing any
// byte here means recomputing the vectors.
constexpr uint8_t kHashTestInput[HashTestInputSize] = {
    0x30, 0x44, 0xED, 0x6E, 0x45, 0xA4, 0x96, 0xF5, 0xF6, 0x35, 0xA2, 0xEB, 0x3D, 0x1A, 0x5D, 0xD6,
    0xCB, 0x1D, 0x09, 0x82, 0x2D, 0xBD, 0xF5, 0x60, 0xC2, 0xB8, 0x58, 0xA1, 0x91, 0xF9, 0x81, 0xB1};

constexpr int32_t kStreamBlock = 4096;

// The bytes a pointer-and-length argument stands for: none for a null
// pointer or a Len of 0; up to the first zero byte for a negative Len.
std::string_view BytesOf(const void* Data, int64_t Len) {
  // The null test comes first because building a view from a null pointer, as the negative-length
  // branch would, is undefined. The view borrows the caller's memory and must not outlive it.
  if (Data == nullptr || Len == 0) return {};
  const char* p = static_cast<const char*>(Data);
  if (Len < 0) return std::string_view(p);
  return std::string_view(p, static_cast<size_t>(Len));
}

// One hash run on a fresh object: Init, Feed(object), Done, the raw digest to
// Digest, DigestStr(0). The object goes on every path.
template <class TFeed>
std::string RunHash(const THashClass& Class, void* Digest, TFeed&& Feed) {
  std::unique_ptr<THash> hash = Class.Create();
  hash->Init();
  Feed(*hash);
  hash->Done();
  // Digest must have room for DigestKeySize() bytes. It receives the raw digest whatever text
  // format the returned string uses, and null skips the copy.
  if (Digest != nullptr) std::memcpy(Digest, hash->DigestKey(), size_t(hash->DigestKeySize()));
  return hash->DigestStr(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// THash

std::string THash::DigestStr(int32_t Format) {
  if (Format == 0) Format = DefaultDigestFormat.load(std::memory_order_relaxed);
  const void* key = DigestKey();
  const int64_t size = DigestKeySize();
  switch (Format) {
    case 16:
      return BufferToHex(key, size);
    case 64:
      return BufferToBase64(key, size);
    default:
      return std::string(static_cast<const char*>(key), size_t(size));
  }
}

// ---------------------------------------------------------------------------
// THashClass

THashClass::THashClass(std::string_view Name, THashFactory Factory)
    : name_(Name), factory_(Factory) {
  // A throwaway object supplies the class-level facts. The test vector pointer is kept after the
  // probe is destroyed, so TestVector() must point to storage that outlives the object.
  const std::unique_ptr<THash> probe = factory_();
  digest_key_size_ = probe->DigestKeySize();
  test_vector_ = probe->TestVector();
}

std::string THashClass::CalcBuffer(void* Digest, const void* Buffer, int32_t Size) const {
  return RunHash(*this, Digest, [&](THash& hash) { hash.Calc(Buffer, Size); });
}

std::string THashClass::CalcString(void* Digest, std::string_view Text) const {
  return RunHash(*this, Digest,
                 [&](THash& hash) { hash.Calc(Text.data(), static_cast<int64_t>(Text.size())); });
}

std::string THashClass::CalcStream(void* Digest, core::TStream& Stream, int64_t Size) const {
  return RunHash(*this, Digest, [&](THash& hash) {
    std::vector<char> buffer(kStreamBlock);
    // A negative Size rewinds and hashes the whole stream; otherwise reading starts at the current
    // position.
    if (Size < 0) {
      Stream.SetPosition(0);
      Size = Stream.GetSize();
    }
    for (;;) {
      // Size counts down what is left: 10000 bytes are read as 4096, 4096 and 1808 if every read
      // is full. At 0 the next read asks for nothing and the loop ends.
      const int32_t want = static_cast<int32_t>(Size < kStreamBlock ? Size : kStreamBlock);
      const int32_t got = Stream.Read(buffer.data(), want);
      // A stream that ends before Size bytes is not an error here; the digest then covers just the
      // bytes read.
      if (got < 1) break;
      hash.Calc(buffer.data(), got);
      Size -= got;
    }
  });
}

std::string THashClass::CalcFile(void* Digest, const std::string& FileName) const {
  core::TFileStream stream(FileName, core::fmOpenRead | core::fmShareDenyNone);
  return CalcStream(Digest, stream, -1);
}

bool THashClass::SelfTest() const {
  std::vector<uint8_t> digest(static_cast<size_t>(digest_key_size_));
  CalcBuffer(digest.data(), kHashTestInput, HashTestInputSize);
  return HashSelfTestEnabled.load(std::memory_order_relaxed) &&
         std::memcmp(digest.data(), test_vector_, digest.size()) == 0;
}

const uint8_t* HashTestInput() {
  return kHashTestInput;
}

// ---------------------------------------------------------------------------
// Bit routines

uint32_t RotateLeftAdd(uint32_t Value, uint32_t Add, uint32_t Shift) {
  return core::RotateLeft32(Value, Shift) + Add;
}

uint32_t ReverseBits32(uint32_t Value) {
  // Swaps neighbouring bits, then pairs, then nibbles, and finally the byte order. For example, 1
  // becomes 2, 8, 0x80 and then 0x80000000.
  Value = ((Value >> 1) & 0x55555555U) | ((Value & 0x55555555U) << 1);
  Value = ((Value >> 2) & 0x33333333U) | ((Value & 0x33333333U) << 2);
  Value = ((Value >> 4) & 0x0F0F0F0FU) | ((Value & 0x0F0F0F0FU) << 4);
  return __builtin_bswap32(Value);
}

void SwapWordBuffer(const void* Source, void* Dest, int32_t Count) {
  const char* src = static_cast<const char*>(Source);
  char* dst = static_cast<char*>(Dest);
  // Count is in 32-bit words, not bytes. The memcpy calls permit unaligned buffers, and each word
  // is read before it is written, so Source and Dest may be the same buffer.
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t word;
    std::memcpy(&word, src + 4 * size_t(i), 4);
    word = __builtin_bswap32(word);
    std::memcpy(dst + 4 * size_t(i), &word, 4);
  }
}

// ---------------------------------------------------------------------------
// Text routines

std::string BufferToBase64(const void* Data, int64_t Len) {
  return BufferToBase64(BytesOf(Data, Len));
}

std::string BufferToBase64(std::string_view Data) {
  return core::EncodeBase64(Data, "");
}

std::string Base64ToBuffer(const char* Text, int64_t Len) {
  return Base64ToBuffer(BytesOf(Text, Len));
}

std::string Base64ToBuffer(std::string_view Text) {
  // The value of one character under the lax rule; -1 for the padding.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '=') return -1;
    return 63;
  };
  std::string out;
  out.reserve((Text.size() + 3) / 4 * 3);
  for (size_t pos = 0; pos < Text.size(); pos += 4) {
    uint32_t bits = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Positions past the end of the text count as padding, so an unpadded last group decodes
      // like a padded one.
      const int v = pos + k < Text.size() ? value(Text[pos + k]) : -1;
      if (v < 0) ++pads;
      bits = (bits << 6) | uint32_t(v < 0 ? 0 : v);
    }
    const char bytes[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
    // "TWE=" gives 19, 22, 4 and one pad, so bits is 0x4D6100 and two bytes, 4D 61, are kept. The
    // guard matters for four pads, where 3 - pads would turn into a huge size_t.
    if (pads < 3) out.append(bytes, size_t(3 - pads));
  }
  return out;
}

std::string BufferToHex(const void* Data, int64_t Len) {
  return BufferToHex(BytesOf(Data, Len));
}

std::string BufferToHex(std::string_view Data) {
  return core::BinToHexStr(Data, false);
}

std::string HexToBuffer(const char* Text, int64_t Len) {
  return HexToBuffer(BytesOf(Text, Len));
}

std::string HexToBuffer(std::string_view Text) {
  auto value = [](char c) -> int {
    // Lower case folds to upper: 'a' is 97, becomes 65, and yields 10. Characters that are not hex
    // digits are not rejected but still produce some number.
    const int code = (c >= 'a' && c <= 'z') ? c - 32 : static_cast<unsigned char>(c);
    return code < 58 ? code - 48 : code - 55;
  };
  std::string out;
  out.reserve((Text.size() + 1) / 2);
  for (size_t pos = 0; pos < Text.size(); pos += 2) {
    const int high = value(Text[pos]);
    // An odd final digit becomes the high nibble, so "A" decodes to the byte A0.
    const int low = pos + 1 < Text.size() ? value(Text[pos + 1]) : 0;
    out.push_back(static_cast<char>(static_cast<unsigned>(high * 16 + low) & 0xFF));
  }
  return out;
}

}  // namespace crypto
