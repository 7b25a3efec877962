// The cipher framework: buffers, keying, the five modes, strings, streams,
// files and the self test.
#include "crypto/CipherFramework.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "crypto/HashClasses.h"
#include "crypto/HashCores.h"

namespace crypto {

// When false, InitBegin cuts a key that is too long to the cipher's key size; when true, it throws
// instead. The setting is shared by all ciphers and read at each keying, so a change does not
// touch ciphers already keyed.
std::atomic<bool> StrictKeySize{false};

namespace {

// This size affects the coded result, not just speed, since CodeStream hands each chunk to the
// mode code separately. A block size of 24 does not divide 4096 (170 blocks and 16 bytes over), so
// in the block modes each full chunk ends in a tail. Data coded with one chunk size may not decode
// with another.
constexpr int32_t kStreamChunk = 4096;

std::atomic<testing::TCipherReleaseHook> release_hook{nullptr};

// A buffer of Size bytes, 8-byte aligned (at least one word, so every
// pointer is valid).
uint8_t* AllocateBuffer(int32_t Size) {
  // Rounds up to whole 8-byte words and adds one: size 0 gives 1 word, 8 gives 2 and 24 gives 4. A
  // negative size counts as 0, and the memory starts zeroed.
  const size_t words = (size_t(Size > 0 ? Size : 0) + 7) / 8 + 1;
  return reinterpret_cast<uint8_t*>(new uint64_t[words]());
}

// Wipes first, so the hook sees the buffer after wiping but before it is freed. The delete must
// use uint64_t, the type AllocateBuffer allocated. P becomes null, which makes a second call do
// nothing.
void ReleaseBuffer(uint8_t*& P, int32_t Size) {
  if (P == nullptr) return;
  cores::WipeBytes(P, size_t(Size > 0 ? Size : 0));
  if (auto hook = release_hook.load(std::memory_order_relaxed)) hook(P, size_t(Size));
  delete[] reinterpret_cast<uint64_t*>(P);
  P = nullptr;
}

// Shifts the n-byte register F one byte toward its start and puts In at its
// end (the 8-bit feedback of cmCFB and cmOFB).
inline void ShiftIn(uint8_t* F, int32_t n, uint8_t In) {
  // The ranges overlap, hence memmove. n must be at least 1; with n = 1 nothing moves and In
  // simply replaces the register.
  std::memmove(F, F + 1, size_t(n - 1));
  F[n - 1] = In;
}

// Dest := A xor B for N bytes (N a multiple of 8, known at compile time).
template <size_t N>
inline void XorFixed(const uint8_t* A, const uint8_t* B, uint8_t* Dest) {
  // Both inputs are loaded in full before anything is stored, so Dest may be the same buffer as A
  // or B. The chaining code relies on this when it updates F in place.
  uint64_t x[N / 8], y[N / 8];
  std::memcpy(x, A, N);
  std::memcpy(y, B, N);
  for (size_t i = 0; i < N / 8; ++i) x[i] ^= y[i];
  std::memcpy(Dest, x, N);
}

// The whole blocks of cmCTS (Cts) or cmCBC encoding, N bytes each (0: the
// block size n at run time); returns the bytes coded.
template <size_t N, class TBlock>
int64_t ChainEncode(const uint8_t* Src, uint8_t* Dst, int64_t Size, int64_t n, uint8_t* F, bool Cts,
                    TBlock&& Block) {
  int64_t pos = 0;
  // Stops before a partial block: 20 bytes with n = 8 code 16 and return 16, leaving 4 for the
  // caller's tail rule. n must equal N whenever N is not 0.
  for (; pos + n <= Size; pos += n) {
    if constexpr (N > 0) {
      XorFixed<N>(Src + pos, F, Dst + pos);
    } else {
      XORBuffers(Src + pos, F, n, Dst + pos);
    }
    Block(Dst + pos);
    // CBC makes the cipher block itself the next feedback. CTS XORs it into the feedback instead,
    // so after k blocks F is the starting feedback XORed with all k cipher blocks.
    if (!Cts) {
      std::memcpy(F, Dst + pos, size_t(n));
    } else if constexpr (N > 0) {
      XorFixed<N>(Dst + pos, F, F);
    } else {
      XORBuffers(Dst + pos, F, n, F);
    }
  }
  return pos;
}

// The whole blocks of cmCTS or cmCBC decoding in place in Dst; W holds each
// cipher block while it is decoded.
template <size_t N, class TBlock>
int64_t ChainDecode(uint8_t* Dst, int64_t Size, int64_t n, uint8_t* F, uint8_t* W, bool Cts,
                    TBlock&& Block) {
  int64_t pos = 0;
  for (; pos + n <= Size; pos += n) {
    // The cipher block is needed for the next feedback, but decoding overwrites it in Dst, so it
    // is saved in W first.
    std::memcpy(W, Dst + pos, size_t(n));
    Block(Dst + pos);
    if constexpr (N > 0) {
      XorFixed<N>(Dst + pos, F, Dst + pos);
      // F may change only after the line above has used its old value to recover the plaintext.
      // The update mirrors ChainEncode, with W standing for the cipher block.
      if (Cts) {
        XorFixed<N>(W, F, F);
      } else {
        std::memcpy(F, W, N);
      }
    } else {
      XORBuffers(Dst + pos, F, n, Dst + pos);
      if (Cts) {
        XORBuffers(W, F, n, F);
      } else {
        std::memcpy(F, W, size_t(n));
      }
    }
  }
  return pos;
}

// Runs Chain<N> for the block sizes with a fixed-size path.
template <class TRun>
int64_t BySize(int64_t n, TRun&& Run) {
  // The size travels as a type, so the callback can use it as a template argument. Other block
  // sizes, such as 24, take 0 and thereby the run-time XORBuffers path.
  switch (n) {
    case 8:
      return Run(std::integral_constant<size_t, 8>());
    case 16:
      return Run(std::integral_constant<size_t, 16>());
    default:
      return Run(std::integral_constant<size_t, 0>());
  }
}

}  // namespace

void testing::SetCipherReleaseHook(TCipherReleaseHook Hook) {
  // A null Hook turns the callback off. There is a single hook for all ciphers.
  release_hook.store(Hook, std::memory_order_relaxed);
}

void XORBuffers(const void* Input1, const void* Input2, int64_t Size, void* Dest) {
  const uint8_t* a = static_cast<const uint8_t*>(Input1);
  const uint8_t* b = static_cast<const uint8_t*>(Input2);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  int64_t i = 0;
  // Copying words through memcpy avoids any alignment demand on the three pointers. 20 bytes go as
  // two words and four single bytes, and a Size of zero or less does nothing. Dest may equal
  // either input, but must not begin a few bytes after one, as later input would be overwritten
  // before it is read.
  for (; i + 8 <= Size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
  for (; i < Size; ++i) d[i] = uint8_t(a[i] ^ b[i]);
}

// ---------------------------------------------------------------------------
// TCipher: life cycle and keying

TCipher::TCipher(const TCipherContext& Context)
    : key_size_(Context.KeySize),
      buf_size_(Context.BufSize),
      user_size_(Context.UserSize),
      min_key_size_(Context.MinKeySize) {
  buffer_ = AllocateBuffer(buf_size_);
  vector_ = AllocateBuffer(buf_size_);
  feedback_ = AllocateBuffer(buf_size_);
  user_ = AllocateBuffer(user_size_);
  // Sets the state that InitBegin also starts from: flags off, vector and feedback filled with
  // 0xFF. The buffers must exist by now.
  TCipher::Protect();
}

TCipher::~TCipher() {
  TCipher::Protect();
  ReleaseBuffer(buffer_, buf_size_);
  ReleaseBuffer(vector_, buf_size_);
  ReleaseBuffer(feedback_, buf_size_);
  ReleaseBuffer(user_, user_size_);
}

void TCipher::SetFlag(int32_t Index, bool Value) {
  if (Value) {
    flags_ |= 1u << Index;
  } else {
    flags_ &= ~(1u << Index);
  }
}

// Forgets the key and returns to the unkeyed state. The 0xFF fill of vector_ matters to the
// output: InitEnd encodes it to get the start vector when the caller gives none, so another fill
// would change the coded data.
void TCipher::Protect() {
  SetFlag(KeyFromPasswordFlag, false);
  SetFlag(InitializedFlag, false);
  std::memset(vector_, 0xFF, size_t(buf_size_));
  std::memset(feedback_, 0xFF, size_t(buf_size_));
  cores::WipeBytes(buffer_, size_t(buf_size_));
  cores::WipeBytes(user_, size_t(user_size_));
}

// Rewinds the feedback to the start vector so that the next message begins as it did right after
// keying. The key stays in place.
void TCipher::Done() {
  std::memcpy(feedback_, vector_, size_t(buf_size_));
}

// Size is passed by reference because a long key may be shortened here, and the caller must go on
// with the new value.
void TCipher::InitBegin(int64_t& Size) {
  SetFlag(InitializedFlag, false);
  // Happens before the length check, so a rejected key leaves the cipher unkeyed rather than still
  // working with its former key.
  Protect();
  if (Size < 0) Size = 0;
  const bool too_long = Size > key_size_;
  if (Size < min_key_size_ ||
      (too_long && StrictKeySize.load(std::memory_order_relaxed) && !lax_key_size_)) {
    throw ECipherException(2, core::SafeFormat("Length from Encryptionkey is invalid.\r\nKeysize "
                                               "for %s must be to %d-%d bytes",
                                               {ClassName(), min_key_size_, key_size_}));
  }
  // With a key size of 8, a 10-byte key goes on as its first 8 bytes, unless strict checking has
  // already thrown.
  if (too_long) Size = key_size_;
}

// To be called once the key schedule is complete. A given IVector must supply a full block of
// buf_size_ bytes.
void TCipher::InitEnd(const void* IVector) {
  if (IVector != nullptr) {
    std::memcpy(vector_, IVector, size_t(buf_size_));
  } else {
    // vector_ still holds the 0xFF bytes from Protect, so the default start vector is that block
    // encoded under the new key.
    Encode(vector_);
  }
  std::memcpy(feedback_, vector_, size_t(buf_size_));
  // Set last, so the cipher does not count as initialized if Encode throws.
  SetFlag(InitializedFlag, true);
}

// Creates the hash on first use and keeps it, because CodeStream later reads the key check out of
// it.
THash& TCipher::Hash() {
  if (!hash_) hash_ = HashClass().Create();
  return *hash_;
}

const THashClass& TCipher::HashClass() {
  if (hash_class_ == nullptr) hash_class_ = &THash_SHA1::Class();
  return *hash_class_;
}

void TCipher::SetHashClass(const THashClass& Value) {
  if (&Value == hash_class_) return;
  // The old object belongs to the former class; dropping it makes Hash() create one of the new
  // class. Until then CodeStream finds no hash and handles no key check.
  hash_.reset();
  hash_class_ = &Value;
}

void TCipher::InitKey(std::string_view Key, const void* IVector) {
  THash& hash = Hash();
  hash.Init();
  hash.Calc(Key.data(), int64_t(Key.size()));
  hash.Done();
  const int32_t digest_size = hash.DigestKeySize();
  // The digest serves as the key, cut to the key size if longer: of a 20-byte SHA-1 digest, a
  // cipher with 8-byte keys takes the first 8.
  Init(hash.DigestKey(), digest_size < key_size_ ? digest_size : key_size_, IVector);
  // The digest is overwritten with its own encoding, and that is the key check CodeStream stores
  // and compares. It depends on the mode set at this moment and on the start vector, so both sides
  // must have the same ones when they call InitKey.
  EncodeBuffer(hash.DigestKey(), hash.DigestKey(), digest_size);
  // Encoding the digest advanced the feedback; this rewinds it for the first message.
  Done();
  // Must follow Init, whose call of Protect clears this flag.
  SetFlag(KeyFromPasswordFlag, true);
}

// ---------------------------------------------------------------------------
// The modes

void TCipher::CheckInitialized() const {
  if (!GetFlag(InitializedFlag)) {
    throw ECipherException(
        3,
        core::SafeFormat("%s is not initialized call Init() or InitKey() before.", {ClassName()}));
  }
}

// The tail rule of the block modes: W := E(F); Dest := Source xor the first
// Len bytes of W; with ChainTail (cmCTS) F := W xor F, else F stays.
void TCipher::CodeTail(const uint8_t* Source, uint8_t* Dest, int64_t Len, bool ChainTail) {
  // Encode is right for decoding too, since XORing with the same W restores the plaintext. Len
  // must not exceed the block size. The tail keeps its length, so coded data is never padded.
  std::memcpy(buffer_, feedback_, size_t(buf_size_));
  Encode(buffer_);
  XORBuffers(Source, buffer_, Len, Dest);
  if (ChainTail) XORBuffers(buffer_, feedback_, buf_size_, feedback_);
}

int64_t TCipher::EncodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) {
  const int64_t n = buf_size_;
  return BySize(n, [&](auto size) {
    return ChainEncode<decltype(size)::value>(Source, Dest, Size, n, feedback_, Cts,
                                              [this](uint8_t* p) { Encode(p); });
  });
}

int64_t TCipher::DecodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) {
  const int64_t n = buf_size_;
  // Size rounded down to whole blocks, for example 20 to 16 with n = 8. Only these bytes are moved
  // to Dest and decoded in place; memmove allows the two ranges to overlap.
  const int64_t whole = Size > 0 ? Size - Size % n : 0;
  if (whole > 0 && Source != Dest) std::memmove(Dest, Source, size_t(whole));
  return BySize(n, [&](auto size) {
    return ChainDecode<decltype(size)::value>(Dest, whole, n, feedback_, buffer_, Cts,
                                              [this](uint8_t* p) { Decode(p); });
  });
}

// The feedback carries on from call to call until Done or a new key. In the block modes, data
// split over several calls gives the same result as one call only if each part but the last is a
// multiple of the block size.
void TCipher::EncodeBuffer(const void* Source, void* Dest, int64_t Size) {
  CheckInitialized();
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int64_t n = buf_size_;
  uint8_t* F = feedback_;
  uint8_t* W = buffer_;
  int64_t pos = 0;
  switch (mode_) {
    case cmCTS:
    case cmCBC: {
      const bool cts = mode_ == cmCTS;
      pos = Size > 0 ? EncodeChain(src, dst, Size, cts) : 0;
      if (pos < Size) CodeTail(src + pos, dst + pos, Size - pos, cts);
      break;
    }
    // Each byte costs one block encoding, of which only W[0] is used. The cipher byte just written
    // goes into the register.
    case cmCFB:
      for (; pos < Size; ++pos) {
        std::memcpy(W, F, size_t(n));
        Encode(W);
        dst[pos] = uint8_t(src[pos] ^ W[0]);
        ShiftIn(F, int32_t(n), dst[pos]);
      }
      break;
    // Here the register takes the key stream byte W[0], not the cipher byte, so the stream does
    // not depend on the data and DecodeBuffer does the same steps.
    case cmOFB:
      for (; pos < Size; ++pos) {
        std::memcpy(W, F, size_t(n));
        Encode(W);
        dst[pos] = uint8_t(src[pos] ^ W[0]);
        ShiftIn(F, int32_t(n), W[0]);
      }
      break;
    case cmECB:
      // The partial tail is copied along with the whole blocks, which is why CodeTail below reads
      // from dst. Whole blocks leave the feedback alone, so the tail is masked with the encoding
      // of whatever feedback was there at the start.
      if (Size > 0 && src != dst) std::memmove(dst, src, size_t(Size));
      for (; pos + n <= Size; pos += n) Encode(dst + pos);
      if (pos < Size) CodeTail(dst + pos, dst + pos, Size - pos, false);
      break;
  }
  // W still holds the last key stream block.
  cores::WipeBytes(W, size_t(n));
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, int64_t Size) {
  CheckInitialized();
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int64_t n = buf_size_;
  uint8_t* F = feedback_;
  uint8_t* W = buffer_;
  int64_t pos = 0;
  switch (mode_) {
    case cmCTS:
    case cmCBC: {
      const bool cts = mode_ == cmCTS;
      pos = Size > 0 ? DecodeChain(src, dst, Size, cts) : 0;
      if (pos < Size) CodeTail(src + pos, dst + pos, Size - pos, cts);
      break;
    }
    case cmCFB:
      for (; pos < Size; ++pos) {
        // Kept aside because dst may be src: after the write, the cipher byte the register needs
        // would be gone.
        const uint8_t in = src[pos];
        std::memcpy(W, F, size_t(n));
        // CFB and OFB decoding also use Encode, as the block cipher only produces the key stream
        // here.
        Encode(W);
        dst[pos] = uint8_t(in ^ W[0]);
        ShiftIn(F, int32_t(n), in);
      }
      break;
    case cmOFB:
      for (; pos < Size; ++pos) {
        std::memcpy(W, F, size_t(n));
        Encode(W);
        dst[pos] = uint8_t(src[pos] ^ W[0]);
        ShiftIn(F, int32_t(n), W[0]);
      }
      break;
    case cmECB:
      if (Size > 0 && src != dst) std::memmove(dst, src, size_t(Size));
      for (; pos + n <= Size; pos += n) Decode(dst + pos);
      if (pos < Size) CodeTail(dst + pos, dst + pos, Size - pos, false);
      break;
  }
  cores::WipeBytes(W, size_t(n));
}

// The result has the same length as Source and may contain zero bytes. The feedback is not
// rewound, so a separate message needs Done first.
std::string TCipher::EncodeString(std::string_view Source) {
  std::string out(Source.size(), '\0');
  EncodeBuffer(Source.data(), out.data(), int64_t(Source.size()));
  return out;
}

std::string TCipher::DecodeString(std::string_view Source) {
  std::string out(Source.size(), '\0');
  DecodeBuffer(Source.data(), out.data(), int64_t(Source.size()));
  return out;
}

// ---------------------------------------------------------------------------
// Streams and files

namespace {

// Reads up to Count bytes at Pos of Stream into Buffer; the count read.
int32_t ReadAt(core::TStream& Stream, int64_t Pos, void* Buffer, int32_t Count) {
  // The position is set anew before each read because source and destination may be one stream,
  // where the last write has moved it.
  if (Count <= 0) return 0;
  Stream.SetPosition(Pos);
  return Stream.Read(Buffer, Count);
}

void WriteAt(core::TStream& Stream, int64_t Pos, const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  Stream.SetPosition(Pos);
  Stream.WriteBuffer(Buffer, Count);
}

// The 4096-byte chunk buffer, wiped when it goes.
struct TChunk {
  // Sized once by the constructor. Growing it would move the data and leave the old storage
  // unwiped.
  std::vector<uint8_t> bytes;
  explicit TChunk(size_t Size) : bytes(Size) {}
  ~TChunk() { cores::WipeBytes(bytes.data(), bytes.size()); }
};

}  // namespace

void TCipher::EncodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize) {
  CodeStream(Source, Dest, DataSize, true);
}

void TCipher::DecodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize) {
  CodeStream(Source, Dest, DataSize, false);
}

void TCipher::CodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize,
                         bool Encoding) {
  if (Source == nullptr) return;
  if (Dest == nullptr) Dest = Source;
  const bool one_stream = Dest == Source;
  // A negative DataSize means the whole source from its beginning; otherwise coding starts at the
  // current position.
  int64_t remaining = DataSize;
  if (remaining < 0) {
    remaining = Source->GetSize();
    Source->SetPosition(0);
  }
  // Checked here as well as in EncodeBuffer, because the key check would otherwise be written
  // before the missing key is noticed.
  CheckInitialized();
  int64_t spos = Source->GetPosition();
  int64_t dpos = Dest->GetPosition();
  // A key check needs the option, a key made by InitKey, and the hash that still holds the encoded
  // digest.
  const bool key_check =
      GetFlag(StoreKeyCheckFlag) && GetFlag(KeyFromPasswordFlag) && hash_ != nullptr;
  const int32_t check_len = key_check ? hash_->DigestKeySize() : 0;
  auto code = [&](uint8_t* p, int32_t n) {
    if (Encoding) {
      EncodeBuffer(p, p, n);
    } else {
      DecodeBuffer(p, p, n);
    }
  };

  if (key_check && Encoding && one_stream) {
    // The data moves forward by the check's length: every byte is read
    // before a write reaches it, through a window of raw bytes read ahead.
    std::vector<uint8_t> window;
    TChunk chunk(size_t(kStreamChunk) + size_t(check_len));
    // Only the bytes the stream held at the start are read: the writes ahead
    // make it grow.
    const int64_t end = Source->GetSize();
    // Tops the window up to want bytes, stopping early at end or when a read brings nothing. want
    // never exceeds the size of chunk, so one read always fits in it.
    auto fill = [&](size_t want) {
      while (window.size() < want && spos < end) {
        const int64_t left = end - spos;
        const int64_t ask = int64_t(want - window.size());
        const int32_t got =
            ReadAt(*Source, spos, chunk.bytes.data(), int32_t(ask < left ? ask : left));
        if (got < 1) return;
        window.insert(window.end(), chunk.bytes.begin(), chunk.bytes.begin() + got);
        spos += got;
      }
    };
    // Rescues the bytes that the key check is about to overwrite. With a 20-byte check at position
    // 0, bytes 0 to 19 are read before the check goes there; the next fill reads up to 4116 before
    // data is written to 20 to 4115.
    fill(size_t(check_len));
    WriteAt(*Dest, dpos, hash_->DigestKey(), check_len);
    dpos += check_len;
    while (remaining > 0) {
      const int32_t want = int32_t(remaining < kStreamChunk ? remaining : kStreamChunk);
      fill(size_t(check_len) + size_t(want));
      // Only want bytes are coded; the check_len bytes read beyond them stay in the window for the
      // next pass. Near the end of the stream there may be fewer.
      const int32_t n = int32_t(window.size() < size_t(want) ? window.size() : size_t(want));
      if (n < 1) break;
      code(window.data(), n);
      WriteAt(*Dest, dpos, window.data(), n);
      dpos += n;
      window.erase(window.begin(), window.begin() + n);
      remaining -= n;
    }
    // The rest of the stream, uncoded, moves forward by the check's length.
    for (;;) {
      const size_t want = size_t(check_len) + size_t(kStreamChunk);
      fill(want);
      // A window that did not fill means nothing more is to be read, so all of it can go out.
      // Otherwise check_len bytes are held back, which makes the write end exactly where reading
      // stopped.
      const size_t take = window.size() < want ? window.size() : window.size() - size_t(check_len);
      if (take == 0) break;
      WriteAt(*Dest, dpos, window.data(), int64_t(take));
      dpos += int64_t(take);
      window.erase(window.begin(), window.begin() + int64_t(take));
    }
    // The bytes erased from the front still lie in the window's storage.
    window.resize(window.capacity());
    cores::WipeBytes(window.data(), window.size());
    return;
  }

  TChunk chunk(kStreamChunk);
  if (key_check) {
    if (Encoding) {
      WriteAt(*Dest, dpos, hash_->DigestKey(), check_len);
      dpos += check_len;
    } else {
      std::vector<uint8_t> check(static_cast<size_t>(check_len));
      Source->SetPosition(spos);
      const int32_t got = Source->Read(check.data(), check_len);
      spos += got > 0 ? got : 0;
      // A short read counts as a wrong key. The exception comes before any output is written.
      if (got != check_len || std::memcmp(check.data(), hash_->DigestKey(), size_t(check_len))) {
        throw ECipherException(1, "Encryptionkey is invalid");
      }
      // The whole-stream size includes the check, an explicit DataSize does not. A 120-byte stream
      // with a 20-byte check leaves 100 bytes to decode.
      if (DataSize < 0) remaining -= check_len;
    }
  }
  while (remaining > 0) {
    const int32_t want = int32_t(remaining < kStreamChunk ? remaining : kStreamChunk);
    const int32_t got = ReadAt(*Source, spos, chunk.bytes.data(), want);
    // A source that ends early stops the loop without an error.
    if (got < 1) break;
    code(chunk.bytes.data(), got);
    WriteAt(*Dest, dpos, chunk.bytes.data(), got);
    spos += got;
    dpos += got;
    remaining -= got;
  }
  if (key_check && !Encoding && one_stream) {
    // The rest of the stream moves back by the check's length; the stream
    // ends behind it.
    for (;;) {
      const int32_t got = ReadAt(*Source, spos, chunk.bytes.data(), kStreamChunk);
      if (got < 1) break;
      WriteAt(*Dest, dpos, chunk.bytes.data(), got);
      spos += got;
      dpos += got;
    }
    // Cuts off the last check_len bytes, which are left over after the move.
    Dest->SetSize(dpos);
    Dest->SetPosition(dpos);
  }
}

void TCipher::EncodeFile(const std::string& SourceName, const std::string& DestName) {
  CodeFile(SourceName, DestName, true);
}

void TCipher::DecodeFile(const std::string& SourceName, const std::string& DestName) {
  CodeFile(SourceName, DestName, false);
}

void TCipher::CodeFile(const std::string& SourceName, const std::string& DestName, bool Encoding) {
  // An empty or blank DestName, or one equal to SourceName, means coding the file in place.
  if (SourceName != DestName && !core::TrimBlanks(DestName).empty()) {
    core::TFileStream source(SourceName, core::fmOpenRead | core::fmShareDenyNone);
    std::unique_ptr<core::TFileStream> dest;
    try {
      // An existing file is opened with its contents; only if that fails is a new one created.
      dest = std::make_unique<core::TFileStream>(DestName, core::fmOpenReadWrite);
    } catch (const core::EFOpenError&) {
      dest = std::make_unique<core::TFileStream>(DestName, core::fmCreate);
    }
    CodeStream(&source, dest.get(), -1, Encoding);
    // An older, longer file would keep its former end behind the new data, so it is cut where
    // writing stopped.
    dest->SetSize(dest->GetPosition());
  } else {
    core::TFileStream stream(SourceName, core::fmOpenReadWrite);
    CodeStream(&stream, nullptr, -1, Encoding);
  }
}

// ---------------------------------------------------------------------------
// The self test

bool TCipherClass::SelfTest() const {
  // With self tests switched off the result is false from the start, although the steps below
  // still run.
  bool result = HashSelfTestEnabled.load(std::memory_order_relaxed);
  uint8_t buffer[HashTestInputSize] = {};
  try {
    std::unique_ptr<TCipher> cipher = Create();
    // The class name serves as the key and may be longer than the key size; this lets it be cut
    // even when StrictKeySize is on.
    cipher->lax_key_size_ = true;
    cipher->SetMode(cmCTS);
    cipher->Init(name_.data(), int64_t(name_.size()), nullptr);
    cipher->EncodeBuffer(HashTestInput(), buffer, HashTestInputSize);
    result = result && std::memcmp(buffer, test_vector_, HashTestInputSize) == 0;
    // Decoding has to start from the same feedback as encoding did.
    cipher->Done();
    cipher->DecodeBuffer(buffer, buffer, HashTestInputSize);
    result = result && std::memcmp(buffer, HashTestInput(), HashTestInputSize) == 0;
  } catch (const core::Exception&) {
    // An exception from the framework counts as a failed test and does not reach the caller.
    result = false;
  }
  cores::WipeBytes(buffer, sizeof buffer);
  return result;
}

}  // namespace crypto
