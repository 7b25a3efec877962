// SHA-1, SHA-256 and SHA-512 routines with HMAC.
#include "crypto/SHADigests.h"

#include <cstring>
#include <memory>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "crypto/HashClasses.h"
#include "crypto/HashCores.h"
#include "crypto/Hmac.h"

namespace crypto {

namespace {

// Computes SHA-1, SHA-256 and SHA-512 digests, plus HMACs over the first two. The two hasher
// structs give the SHA-1 class and the SHA-256 context one shape, a constructor that starts the
// hash, Update and Final, through which the HMAC template drives them. A context must go through
// Init, then Update any number of times, then Final once, because Final pads inside the pending
// buffer and changes the chain. The running totals count compressed blocks only, so each Final
// adds the pending bytes before it writes the message length.
struct TSHA1Hasher {
  THash_SHA1 hash;
  TSHA1Hasher() { hash.Init(); }
  void Update(const void* Data, size_t Len) { hash.Calc(Data, static_cast<int64_t>(Len)); }
  std::string Final() {
    hash.Done();
    return hash.DigestStr(-1);
  }
};

struct TSHA256Hasher {
  TSHA256Ctx context;
  TSHA256Hasher() { SHA256Init(context); }
  // Wipes the chain and the buffered input, which under HMACSHA256 derive from the key.
  ~TSHA256Hasher() { cores::WipeBytes(&context, sizeof context); }
  void Update(const void* Data, size_t Len) {
    SHA256Update(context, Data, static_cast<int64_t>(Len));
  }
  std::string Final() { return SHA256Final(context); }
};

using cores::StoreBE64;

// Compresses Count 128-byte blocks and adds their bytes to the total.
void SHA512Blocks(TSHA512Ctx& Context, const uint8_t* Blocks, size_t Count) {
  cores::SHA512Compress(Context.Chain, Blocks, Count);
  const uint64_t bytes = uint64_t(Count) * 128;
  Context.TotalLow += bytes;
  // Unsigned addition wraps, so a sum below the addend means a carry into the high word.
  if (Context.TotalLow < bytes) ++Context.TotalHigh;
}

}  // namespace

std::string SHA1OfString(std::string_view Data, bool Hex) {
  const std::unique_ptr<THash> hash = THash_SHA1::Class().Create();
  hash->Init();
  hash->Calc(Data.data(), static_cast<int64_t>(Data.size()));
  hash->Done();
  const std::string raw = hash->DigestStr(-1);
  return Hex ? core::BinToHexStr(raw, false) : raw;
}

std::string HMACSHA1(std::string_view Key, std::string_view Message) {
  return hmac::Of<TSHA1Hasher>(Key, Message);
}

std::string RandomSHA1Token() {
  // The token's randomness comes from the letters alone; hashing gives it the fixed hexadecimal
  // form.
  return SHA1OfString(core::RandomLetters(20), true);
}

// ---------------------------------------------------------------------------
// SHA-256

void SHA256Init(TSHA256Ctx& Context) {
  std::memcpy(Context.Chain, cores::kSHA256Initial, sizeof Context.Chain);
  Context.BitLen = 0;
  Context.Pos = 0;
  std::memset(Context.Buffer, 0, sizeof Context.Buffer);
}

void SHA256Update(TSHA256Ctx& Context, const void* Data, int64_t Len) {
  if (Len <= 0) return;
  // Between calls BitLen + 8 * Pos is the number of bits absorbed so far. The callback may get
  // several blocks at once, hence count * 512.
  Context.Pos = static_cast<int64_t>(cores::AbsorbBlocks<64>(
      Context.Buffer, static_cast<size_t>(Context.Pos), static_cast<const uint8_t*>(Data),
      static_cast<size_t>(Len), [&Context](const uint8_t* blocks, size_t count) {
        cores::SHA256Compress(Context.Chain, blocks, count);
        Context.BitLen += uint64_t(count) * 512;
      }));
}

std::string SHA256Final(TSHA256Ctx& Context) {
  size_t pos = static_cast<size_t>(Context.Pos);
  Context.BitLen += uint64_t(pos) * 8;
  Context.Buffer[pos++] = 0x80;
  // The length needs the last 8 bytes of a block. With 55 pending bytes the 0x80 makes 56 and all
  // fits in one block; with 56 it makes 57, so this block is zero-filled and compressed and the
  // length goes into a second one.
  if (pos > 56) {
    std::memset(Context.Buffer + pos, 0, 64 - pos);
    cores::SHA256Compress(Context.Chain, Context.Buffer, 1);
    pos = 0;
  }
  std::memset(Context.Buffer + pos, 0, 56 - pos);
  StoreBE64(Context.Buffer + 56, Context.BitLen);
  cores::SHA256Compress(Context.Chain, Context.Buffer, 1);
  return cores::BigEndianDigest(Context.Chain, 32);
}

std::string SHA256OfString(std::string_view Data, bool Hex) {
  TSHA256Hasher hasher;
  hasher.Update(Data.data(), Data.size());
  const std::string raw = hasher.Final();
  return Hex ? core::BinToHexStr(raw, false) : raw;
}

std::string HMACSHA256(std::string_view Key, std::string_view Message) {
  return hmac::Of<TSHA256Hasher>(Key, Message);
}

// ---------------------------------------------------------------------------
// SHA-512

void SHA512Init(TSHA512Ctx& Context) {
  std::memcpy(Context.Chain, cores::kSHA512Initial, sizeof Context.Chain);
  Context.TotalLow = 0;
  Context.TotalHigh = 0;
  Context.Pos = 0;
  std::memset(Context.Buffer, 0, sizeof Context.Buffer);
}

void SHA512Update(TSHA512Ctx& Context, const void* Data, int64_t Len) {
  if (Len <= 0) return;
  const uint8_t* data = static_cast<const uint8_t*>(Data);
  size_t len = static_cast<size_t>(Len);
  size_t pos = static_cast<size_t>(Context.Pos);
  if (pos > 0) {
    // Fill the two-block buffer; compress what it holds beyond one block.
    const size_t take = len < 256 - pos ? len : 256 - pos;
    std::memcpy(Context.Buffer + pos, data, take);
    pos += take;
    // Exactly 128 bytes stay pending. With 100 pending and 50 new bytes, pos becomes 150: one
    // block is compressed and 22 bytes move to the front.
    if (pos > 128) {
      const size_t blocks = pos / 128;
      SHA512Blocks(Context, Context.Buffer, blocks);
      pos %= 128;
      std::memmove(Context.Buffer, Context.Buffer + blocks * 128, pos);
    }
    data += take;
    len -= take;
  }
  // Input is left here only if the buffer was empty or was filled to 256 and fully compressed, so
  // compressing straight from data keeps the byte order.
  if (len >= 128) {
    const size_t blocks = len / 128;
    SHA512Blocks(Context, data, blocks);
    data += blocks * 128;
    len %= 128;
  }
  if (len > 0) {
    std::memcpy(Context.Buffer + pos, data, len);
    pos += len;
    if (pos >= 128) {
      SHA512Blocks(Context, Context.Buffer, 1);
      pos -= 128;
      std::memmove(Context.Buffer, Context.Buffer + 128, pos);
    }
  }
  Context.Pos = static_cast<int64_t>(pos);
}

std::string SHA512Final(TSHA512Ctx& Context) {
  const size_t pos = static_cast<size_t>(Context.Pos);
  Context.TotalLow += pos;
  if (Context.TotalLow < pos) ++Context.TotalHigh;
  // Padding runs up to the 16-byte length field. 111 pending bytes take 1 byte and end at 128; 112
  // take 128 and end at 256, two blocks.
  const size_t padding = pos < 112 ? 112 - pos : 240 - pos;
  Context.Buffer[pos] = 0x80;
  std::memset(Context.Buffer + pos + 1, 0, padding - 1);
  // Turns the 128-bit byte count into bits: times 8 is a shift by 3, and the top three bits of the
  // low word move into the high one.
  StoreBE64(Context.Buffer + pos + padding, (Context.TotalHigh << 3) | (Context.TotalLow >> 61));
  StoreBE64(Context.Buffer + pos + padding + 8, Context.TotalLow << 3);
  cores::SHA512Compress(Context.Chain, Context.Buffer, (pos + padding + 16) / 128);
  return cores::BigEndianDigest(Context.Chain, 64);
}

std::string SHA512OfString(std::string_view Data, bool Hex) {
  TSHA512Ctx context;
  SHA512Init(context);
  SHA512Update(context, Data.data(), static_cast<int64_t>(Data.size()));
  const std::string raw = SHA512Final(context);
  // Must come after SHA512Final, which reads the digest out of this context.
  cores::WipeBytes(&context, sizeof context);
  return Hex ? core::BinToHexStr(raw, true) : raw;
}

}  // namespace crypto
