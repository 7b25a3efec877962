// MD5 routines, saved contexts and HMAC-MD5.
#include "crypto/MD5Digests.h"

#include <cstring>
#include <vector>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "crypto/HashCores.h"
#include "crypto/Hmac.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace crypto {

namespace {

// State, Count and Buffer take 16 + 8 + 64 = 88 bytes. ContextBytes writes exactly this many and
// MD5ResumeContext accepts no other length, so a change to MD5Context makes every saved context
// text unreadable.
constexpr size_t kContextBytes = sizeof(MD5Context);
constexpr int32_t kFileBlock = 65536;

// MD5Update for any length (pieces below 4 GiB).
void UpdateAll(MD5Context& Context, const void* Data, size_t Len) {
  const char* p = static_cast<const char*>(Data);
  while (Len > 0) {
    // The cap keeps each piece within MD5Update's 32-bit length. 5 GiB, for example, goes in as 2,
    // 2 and 1 GiB, and the context carries the state from one piece to the next.
    const uint32_t piece = Len > 0x80000000U ? 0x80000000U : static_cast<uint32_t>(Len);
    MD5Update(Context, p, piece);
    p += piece;
    Len -= piece;
  }
}

std::string RawMD5(std::string_view Data) {
  MD5Context context;
  MD5Init(context);
  UpdateAll(context, Data.data(), Data.size());
  uint8_t digest[16];
  MD5Final(context, digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The 88 bytes of a context in their saved order (little-endian words).
std::string ContextBytes(const MD5Context& Context) {
  std::string out(kContextBytes, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  // Shifting the word out low byte first gives the same saved bytes on any host. The lambda moves
  // p along, so the Buffer copy after both loops lands at offset 24.
  auto put = [&p](uint32_t word) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(word >> (8 * i));
  };
  for (uint32_t word : Context.State) put(word);
  for (uint32_t word : Context.Count) put(word);
  std::memcpy(p, Context.Buffer, sizeof Context.Buffer);
  return out;
}

// Bytes must hold at least kContextBytes bytes, because nothing here checks the length;
// MD5ResumeContext does so before calling. The fields are read in the order ContextBytes wrote
// them.
MD5Context ContextFromBytes(std::string_view Bytes) {
  MD5Context context;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Bytes.data());
  auto get = [&p]() {
    uint32_t word = 0;
    // The cast comes before the shift so that a byte of 80 hex or more moved up by 24 bits stays
    // unsigned instead of reaching the sign bit of an int.
    for (int i = 0; i < 4; ++i) word |= uint32_t(*p++) << (8 * i);
    return word;
  };
  for (uint32_t& word : context.State) word = get();
  for (uint32_t& word : context.Count) word = get();
  std::memcpy(context.Buffer, p, sizeof context.Buffer);
  return context;
}

// Gives the MD5 routines the shape the hmac templates expect. An object serves one digest: Final
// leaves the context zeroed, without the starting values a further Update would need.
struct TMD5Hasher {
  MD5Context context;
  TMD5Hasher() { MD5Init(context); }
  void Update(const void* Data, size_t Len) { UpdateAll(context, Data, Len); }
  std::string Final() {
    uint8_t digest[16];
    MD5Final(context, digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
  }
};

}  // namespace

void MD5Init(MD5Context& Context) {
  // Clearing Buffer as well makes saved context texts repeatable, since ContextBytes copies all 64
  // bytes, including those no input has reached.
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xEFCDAB89;
  Context.State[2] = 0x98BADCFE;
  Context.State[3] = 0x10325476;
}

void MD5Update(MD5Context& Context, const void* Data, uint32_t Len) {
  // Bits become bytes, modulo the block: a count of 480 bits gives index 60. The low word is
  // enough because the high word only adds multiples of 64 bytes.
  const size_t index = (Context.Count[0] >> 3) & 63;
  const uint32_t low = Context.Count[0] + (Len << 3);
  // An unsigned sum smaller than one of its terms has wrapped. With a low word of FFFFFFF8 and Len
  // 2, adding 16 bits leaves 8, so one is carried into the high word. The three bits that Len << 3
  // pushes out are added separately through Len >> 29.
  if (low < Context.Count[0]) ++Context.Count[1];
  Context.Count[0] = low;
  Context.Count[1] += Len >> 29;
  // index has to be the fill level from before this call, which is why it is taken before Count
  // moves on.
  cores::AbsorbBlocks<64>(Context.Buffer, index, static_cast<const uint8_t*>(Data), Len,
                          [&Context](const uint8_t* blocks, size_t count) {
                            cores::MD5Compress(Context.State, blocks, count);
                          });
}

void MD5Final(MD5Context& Context, uint8_t (&Digest)[16]) {
  static constexpr uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  // The bit count is captured before any padding, because the MD5Update calls below advance Count
  // and the digest must cover the message length alone.
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<uint8_t>(Context.Count[i / 4] >> (8 * (i % 4)));
  const uint32_t index = (Context.Count[0] >> 3) & 63;
  // Padding stops 8 bytes short of a block end, leaving room for the bit count. Index 3 takes 53
  // bytes to reach 56; index 60 has no room left, so it takes 60 bytes to reach 120, which is 56
  // in the next block. The length runs from 1 to 64, so kPadding always suffices.
  MD5Update(Context, kPadding, index < 56 ? 56 - index : 120 - index);
  MD5Update(Context, bits, 8);
  for (int i = 0; i < 16; ++i)
    Digest[i] = static_cast<uint8_t>(Context.State[i / 4] >> (8 * (i % 4)));
  cores::WipeBytes(&Context, sizeof Context);
}

std::string MD5DigestText(const uint8_t* Digest, bool Hex) {
  const std::string_view raw(reinterpret_cast<const char*>(Digest), 16);
  return Hex ? core::BinToHexStr(raw, false) : std::string(raw);
}

std::string MD5OfBuffer(const void* Buffer, int32_t Len, bool Hex) {
  MD5Context context;
  MD5Init(context);
  // A negative Len must not reach the cast: -1 would turn into 4294967295 bytes.
  if (Len > 0) MD5Update(context, Buffer, static_cast<uint32_t>(Len));
  uint8_t digest[16];
  MD5Final(context, digest);
  return MD5DigestText(digest, Hex);
}

std::string MD5OfString(std::string_view Text, bool Hex) {
  MD5Context context;
  MD5Init(context);
  for (size_t pos = 0; pos < Text.size(); pos += 64) {
    const size_t piece = Text.size() - pos < 64 ? Text.size() - pos : 64;
    MD5Update(context, Text.data() + pos, static_cast<uint32_t>(piece));
  }
  uint8_t digest[16];
  MD5Final(context, digest);
  return MD5DigestText(digest, Hex);
}

std::string MD5OfFile(const std::string& FileName, bool Hex, int64_t Offset, int64_t EndPos,
                      bool UTF8Name) {
  MD5Context context;
  MD5Init(context);
  sys::TUntypedFile file;
  sys::AssignFileEx(file, FileName, UTF8Name);
  sys::ResetFile(file, 0, 1, UTF8Name);
  if (sys::IOResult() == 0) {
    int64_t position = Offset;
    if (Offset != 0) {
      try {
        sys::SeekFile(file, Offset);
      } catch (const core::EInOutError&) {
        // A failing seek is ignored: reading starts wherever the file is.
      }
      // An open end becomes the current file size, so the loop below has one kind of limit. It
      // also exposes an Offset past the end: size 100 with Offset 150 sets EndPos to 100, which
      // counts as an empty range.
      if (EndPos == 0 && position > 0) EndPos = sys::FileSizeOf(file);
    }
    // A range that ends before it starts holds no bytes.
    const bool empty_range = Offset > 0 && EndPos > 0 && EndPos < Offset;
    if (!empty_range) {
      std::vector<char> buffer(kFileBlock);
      for (;;) {
        int32_t got = 0;
        sys::BlockReadEx(file, buffer.data(), kFileBlock, got);
        if (got <= 0) break;
        bool last = false;
        // Cuts the block that crosses EndPos. With Offset 1000 and EndPos 70000 in a long file,
        // the first read moves position to 66536 and the second is cut to 3464 bytes, 69000 in
        // total.
        if (EndPos > 0 && EndPos < position + got) {
          got = static_cast<int32_t>(EndPos - position);
          last = true;
        }
        // got is 0 here when the previous block ended exactly at EndPos.
        if (got > 0) MD5Update(context, buffer.data(), static_cast<uint32_t>(got));
        if (last) break;
        if (EndPos > 0) position += got;
      }
    }
    sys::CloseFile(file);
    sys::InOutCheck();
  }
  uint8_t digest[16];
  MD5Final(context, digest);
  return MD5DigestText(digest, Hex);
}

std::string StreamRangeDigest(core::TStream& Stream, const THashClass& HashClass, bool Hex,
                              int64_t Offset, int64_t EndPos) {
  // A negative count makes CalcStream rewind and hash everything; any other count reads from the
  // current position, hence the SetPosition before it.
  int64_t count = -1;
  if (Offset != 0) {
    Stream.SetPosition(Offset);
    count = EndPos != 0 ? EndPos - Offset : Stream.GetSize() - Offset;
    // A range that ends before it starts, or starts past the end, is empty;
    // a negative count would hash the whole stream instead.
    if (count < 0) count = 0;
  }
  std::string digest(static_cast<size_t>(HashClass.DigestKeySize()), '\0');
  HashClass.CalcStream(digest.data(), Stream, count);
  return Hex ? core::BinToHexStr(digest, false) : digest;
}

std::string MD5NestedDigest(std::string_view Part1, std::string_view Part2, std::string_view Part3,
                            bool Base64Result) {
  std::string text(Part1);
  text += ':';
  text += Part3;
  // The first digest enters the second hash as its 24 Base64 characters, not as 16 raw bytes.
  text = core::EncodeBase64(RawMD5(text), "");
  text += ':';
  text += Part2;
  const std::string outer = RawMD5(text);
  return Base64Result ? core::EncodeBase64(outer, "") : outer;
}

std::string RandomMD5Token() {
  return MD5OfString(core::RandomLetters(20), true);
}

std::string MD5ContextText(std::string_view Data) {
  MD5Context context;
  MD5Init(context);
  UpdateAll(context, Data.data(), Data.size());
  std::string bytes = ContextBytes(context);
  std::string text = core::EncodeBase64(bytes, "");
  // The context bytes are enough to continue the hash, and for HMACMD5ContextText they derive from
  // the key, so the working copies are wiped.
  cores::WipeBytes(bytes.data(), bytes.size());
  cores::WipeBytes(&context, sizeof context);
  return text;
}

std::string MD5ResumeContext(std::string_view ContextText, std::string_view Data) {
  std::string bytes = core::DecodeBase64(ContextText, false);
  if (bytes.size() != kContextBytes) return {};
  MD5Context context = ContextFromBytes(bytes);
  cores::WipeBytes(bytes.data(), bytes.size());
  UpdateAll(context, Data.data(), Data.size());
  uint8_t digest[16];
  MD5Final(context, digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string HMACMD5Hex(std::string_view Key, std::string_view Message) {
  return core::BinToHexStr(hmac::Of<TMD5Hasher>(Key, Message), false);
}

std::string HMACMD5Raw(std::string_view Message, std::string_view Key) {
  return hmac::Of<TMD5Hasher>(Key, Message);
}

std::string HMACMD5ContextText(std::string_view Key) {
  uint8_t inner_pad[hmac::kBlockSize], outer_pad[hmac::kBlockSize];
  // Each pad fills exactly one block, so both contexts are saved with a count of 512 bits and no
  // pending input.
  hmac::Pads<TMD5Hasher>(Key, inner_pad, outer_pad);
  std::string text =
      MD5ContextText(std::string_view(reinterpret_cast<const char*>(inner_pad), hmac::kBlockSize));
  text +=
      MD5ContextText(std::string_view(reinterpret_cast<const char*>(outer_pad), hmac::kBlockSize));
  cores::WipeBytes(inner_pad, sizeof inner_pad);
  cores::WipeBytes(outer_pad, sizeof outer_pad);
  return text;
}

std::string HMACMD5FromContexts(std::string_view ContextText, std::string_view Message) {
  // Both saved texts have the same length, so the middle, 120 of 240 characters, separates inner
  // from outer. Resuming after an absorbed pad gives the same state as hashing that pad first, as
  // hmac::Of does.
  const size_t half = ContextText.size() / 2;
  const std::string inner = MD5ResumeContext(ContextText.substr(0, half), Message);
  const std::string outer = MD5ResumeContext(ContextText.substr(half), inner);
  return core::BinToHexStr(outer, false);
}

}  // namespace crypto
