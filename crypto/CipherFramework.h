// The cipher framework: TCipher, the one interface behind which every
// symmetric cipher of the library is used, with its five chaining modes, the
// key taken from a password through a hash class, coding of memory, byte
// strings, streams and files, the known-answer self test and the wiping of
// every secret buffer; TCipherClass, the descriptor through which callers
// pick an algorithm. Cryptography (unit Cipher).
//
// An algorithm class supplies its sizes (GetContext), its block transform in
// both directions (Encode, Decode), its key schedule (Init, which starts with
// InitBegin and ends with InitEnd) and its 32-byte check vector. Cipher
// objects are plain owned objects used by one thread at a time; the
// descriptors and StrictKeySize may be used from any thread.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/Object.h"
#include "core/Streams.h"
#include "crypto/HashFramework.h"

namespace crypto {

// The chaining mode of the next coding call (held in one byte).
enum TCipherMode : uint8_t { cmCTS = 0, cmCBC = 1, cmCFB = 2, cmOFB = 3, cmECB = 4 };

// The cipher unit's failures, with ErrorCode: 1 the key check of a coded
// stream failed ("Encryptionkey is invalid"), 2 a key length the class cannot
// take ("Length from Encryptionkey is invalid.\r\nKeysize for %s must be to
// %d-%d bytes"), 3 coding before keying ("%s is not initialized call Init()
// or InitKey() before.").
class ECipherException : public core::Exception {
 public:
  static constexpr std::string_view StaticClassName{"ECipherException"};
  ECipherException(int32_t ErrorCode, std::string Message,
                   core::TExceptionFrames Frames = core::TExceptionFrames::Capture())
      : Exception(std::move(Message), Frames), error_code_(ErrorCode) {}
  std::string_view ClassName() const override { return StaticClassName; }
  int32_t ErrorCode() const noexcept { return error_code_; }

 private:
  int32_t error_code_;
};

// Process-wide switch, off by default: while on, Init of a key longer than
// the class's KeySize raises ECipherException 2 instead of cutting the key.
// Only callers set it; nothing in the library does (the self test keys its
// own instance without the check and leaves the switch alone).
extern std::atomic<bool> StrictKeySize;

// Dest[i] := Input1[i] xor Input2[i] for Size bytes, eight bytes at a time,
// then byte by byte. Dest may be either input; other overlaps are not
// supported.
void XORBuffers(const void* Input1, const void* Input2, int64_t Size, void* Dest);

// The sizes of an algorithm class, in bytes: BufSize the block, KeySize the
// longest key (longer keys are cut), UserSize the key-schedule area, and
// MinKeySize the shortest key its schedule can take (0: any, even none).
struct TCipherContext {
  int32_t BufSize = 0;
  int32_t KeySize = 0;
  int32_t UserSize = 0;
  int32_t MinKeySize = 0;
};

class TCipherClass;

// The two 32-bit words of an 8-byte block, read from its bytes in a byte
// order (the form TCipher::EncodeChain64 chains in).
struct TBlockWords {
  uint32_t L = 0;
  uint32_t R = 0;

  template <std::endian Order>
  static TBlockWords Load(const uint8_t* P) {
    uint32_t w[2];
    std::memcpy(w, P, 8);
    if constexpr (Order != std::endian::native) {
      w[0] = __builtin_bswap32(w[0]);
      w[1] = __builtin_bswap32(w[1]);
    }
    return {w[0], w[1]};
  }
  template <std::endian Order>
  void Store(uint8_t* P) const {
    uint32_t w[2] = {L, R};
    if constexpr (Order != std::endian::native) {
      w[0] = __builtin_bswap32(w[0]);
      w[1] = __builtin_bswap32(w[1]);
    }
    std::memcpy(P, w, 8);
  }
  friend TBlockWords operator^(TBlockWords A, TBlockWords B) { return {A.L ^ B.L, A.R ^ B.R}; }
};

// The root of the cipher algorithm classes. Every object owns four buffers
// sized by its class's GetContext, allocated by this class's constructor
// before any constructor body of a derived class runs: Vector (the initial
// vector), Feedback (the chaining register F), Buffer (the work block W) and
// User (the key schedule). A new object has no key; every coding call before
// Init or InitKey raises ECipherException 3.
class TCipher : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCipher)

  // The flag bits of GetFlag and SetFlag.
  static constexpr int32_t KeyFromPasswordFlag = 0;  // the key came from InitKey
  static constexpr int32_t StoreKeyCheckFlag = 8;    // coded streams carry a key check
  static constexpr int32_t InitializedFlag = 9;      // a key is set

  // Protect, then the buffers are freed (each wiped first).
  ~TCipher() override;

  // The descriptor of the object's class.
  virtual const TCipherClass& CipherClass() const = 0;

  // Sets or clears flag bit Index.
  virtual void SetFlag(int32_t Index, bool Value);
  bool GetFlag(int32_t Index) const { return (flags_ >> Index) & 1u; }

  // Transforms one block of BufSize bytes in place; nothing in TCipher.
  virtual void Encode(void* Block) { (void)Block; }
  // The inverse of Encode, in place; nothing in TCipher.
  virtual void Decode(void* Block) { (void)Block; }
  // The class's key setup from Size bytes at Key and an optional initial
  // vector (BufSize bytes, or null for E(0xFF repeated) under the new key).
  // Starts with InitBegin, ends with InitEnd. Raises ECipherException 2 for a
  // key the class cannot take (then the cipher stays unkeyed).
  virtual void Init(const void* Key, int64_t Size, const void* IVector) = 0;
  // Puts the chaining state back to where keying left it (Feedback :=
  // Vector); the keystream classes also restore their generator. The next
  // coding call then starts like the first one after keying.
  virtual void Done();
  // Wipes all secret state: the flags KeyFromPassword and Initialized are
  // cleared, Vector and Feedback filled with 0xFF, Buffer and User with
  // zeros. The cipher must be keyed again before it codes.
  virtual void Protect();

  // Keys the cipher from a password: the hash (HashClass, SHA-1 by default)
  // of Key, its first min(DigestKeySize, KeySize) bytes passed to Init; then
  // the digest held by the hash object is coded once in place in the current
  // mode (the stream key check) and Done undoes that step's feedback change.
  // An empty Key hashes zero bytes. Raises what Init raises.
  void InitKey(std::string_view Key, const void* IVector);

  // Code Size bytes from Source to Dest in the current mode, the chaining
  // state carried from call to call. Source and Dest may be the same memory;
  // other overlaps are not supported. Raise ECipherException 3 when no key
  // is set (nothing written). Size 0 or less codes nothing.
  void EncodeBuffer(const void* Source, void* Dest, int64_t Size);
  void DecodeBuffer(const void* Source, void* Dest, int64_t Size);
  // The coded bytes of Source, exactly as long as Source; nothing is added.
  std::string EncodeString(std::string_view Source);
  std::string DecodeString(std::string_view Source);
  // Code DataSize bytes (a negative DataSize: the whole Source from position
  // 0) from Source's position to Dest's position, in chunks of 4096 bytes,
  // one coding call each. A null Source does nothing; a null Dest codes
  // Source in place. With StoreKeyCheck set on a cipher keyed by InitKey,
  // encoding writes the coded digest (the hash's DigestKeySize bytes) in
  // front of the data, and decoding reads and compares it first, raising
  // ECipherException 1 "Encryptionkey is invalid" before it writes a byte
  // when it differs. Stream failures pass out.
  void EncodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize);
  void DecodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize);
  // Code the whole file SourceName into DestName, created or opened (and cut
  // behind what was written); an empty DestName or the same name codes the
  // file in place. Open, read and write failures pass out (core::EFOpenError,
  // core::EFCreateError, EReadError, EWriteError).
  void EncodeFile(const std::string& SourceName, const std::string& DestName);
  void DecodeFile(const std::string& SourceName, const std::string& DestName);

  TCipherMode Mode() const { return mode_; }
  void SetMode(TCipherMode Value) { mode_ = Value; }
  // The hash object of InitKey, created from HashClass on first use.
  THash& Hash();
  // The hash class of InitKey: THash_SHA1 until a caller chooses another.
  // Setting a different class drops the current hash object.
  const THashClass& HashClass();
  void SetHashClass(const THashClass& Value);
  int32_t KeySize() const { return key_size_; }
  int32_t BufSize() const { return buf_size_; }
  int32_t UserSize() const { return user_size_; }
  bool Initialized() const { return GetFlag(InitializedFlag); }
  bool StoreKeyCheck() const { return GetFlag(StoreKeyCheckFlag); }
  void SetStoreKeyCheck(bool Value) { SetFlag(StoreKeyCheckFlag, Value); }
  // The initial vector and the feedback register (BufSize bytes each).
  const uint8_t* Vector() const { return vector_; }
  const uint8_t* Feedback() const { return feedback_; }

 protected:
  // Allocates and wipes the buffers for the sizes of Context.
  explicit TCipher(const TCipherContext& Context);

  // The first step of every Init: Protect; a negative Size becomes 0; a
  // Size below the class's shortest key raises ECipherException 2; a Size
  // above KeySize raises it too while StrictKeySize is on, and is cut to
  // KeySize otherwise.
  void InitBegin(int64_t& Size);
  // The last step of every Init: Vector := IVector (BufSize bytes) or, when
  // null, E(Vector) (the 0xFF bytes Protect left); Feedback := Vector; the
  // cipher is keyed.
  void InitEnd(const void* IVector);

  // The whole blocks of cmCBC (Cts false) or cmCTS (Cts true): codes the
  // Size / BufSize whole blocks from Source to Dest (the same memory, or
  // apart), the chaining register Feedback carried along, and returns the
  // bytes coded; the tail is left to the caller. The default runs Encode or
  // Decode once per block. A class with an 8-byte block overrides both with
  // EncodeChain64 and DecodeChain64 over its inlined transform, and then
  // declares its Encode and Decode final, so that no subclass's transform
  // is bypassed.
  virtual int64_t EncodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts);
  virtual int64_t DecodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts);

  // EncodeChain and DecodeChain for an 8-byte block, the chaining register
  // held in registers: Block maps the two words of a block (read from its
  // bytes in byte order Order) to the words of its image under Encode (or
  // Decode). The register is chained in the words' form, so no byte swap
  // lies on the path from one block to the next.
  template <std::endian Order, class TBlock>
  int64_t EncodeChain64(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts,
                        TBlock&& Block) {
    return Cts ? Chain64<Order, true, true>(Source, Dest, Size, Block)
               : Chain64<Order, true, false>(Source, Dest, Size, Block);
  }
  template <std::endian Order, class TBlock>
  int64_t DecodeChain64(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts,
                        TBlock&& Block) {
    return Cts ? Chain64<Order, false, true>(Source, Dest, Size, Block)
               : Chain64<Order, false, false>(Source, Dest, Size, Block);
  }

  // The key-schedule area (UserSize bytes, 8-byte aligned) and the work block.
  uint8_t* User() { return user_; }
  const uint8_t* User() const { return user_; }
  template <class T>
  T* UserAs() {
    return reinterpret_cast<T*>(user_);
  }
  template <class T>
  const T* UserAs() const {
    return reinterpret_cast<const T*>(user_);
  }
  uint8_t* Buffer() { return buffer_; }

 private:
  friend class TCipherClass;

  void CheckInitialized() const;
  void CodeStream(core::TStream* Source, core::TStream* Dest, int32_t DataSize, bool Encoding);
  void CodeFile(const std::string& SourceName, const std::string& DestName, bool Encoding);
  void CodeTail(const uint8_t* Source, uint8_t* Dest, int64_t Len, bool ChainTail);

  // The loop of EncodeChain64 (Encoding) and DecodeChain64. Encoding:
  // C := Block(P xor F), then F := C (cmCBC) or C xor F (cmCTS). Decoding:
  // P := Block(C) xor F, then F := C (cmCBC) or C xor F (cmCTS).
  template <std::endian Order, bool Encoding, bool Cts, class TBlock>
  int64_t Chain64(const uint8_t* Source, uint8_t* Dest, int64_t Size, TBlock& Block) {
    TBlockWords f = TBlockWords::Load<Order>(feedback_);
    int64_t pos = 0;
    for (; pos + 8 <= Size; pos += 8) {
      const TBlockWords in = TBlockWords::Load<Order>(Source + pos);
      TBlockWords out;
      if constexpr (Encoding) {
        out = Block(in ^ f);
        f = Cts ? out ^ f : out;
      } else {
        out = Block(in) ^ f;
        f = Cts ? in ^ f : in;
      }
      out.Store<Order>(Dest + pos);
    }
    f.Store<Order>(feedback_);
    return pos;
  }

  TCipherMode mode_ = cmCTS;
  std::unique_ptr<THash> hash_;
  const THashClass* hash_class_ = nullptr;
  int32_t key_size_;
  int32_t buf_size_;
  int32_t user_size_;
  int32_t min_key_size_;
  uint8_t* buffer_ = nullptr;
  uint8_t* vector_ = nullptr;
  uint8_t* feedback_ = nullptr;
  uint8_t* user_ = nullptr;
  uint32_t flags_ = 0;
  // Set only by the self test on its own instance: a long key is cut even
  // while StrictKeySize is on.
  bool lax_key_size_ = false;
};

// Creates a new, unkeyed object of one cipher class.
using TCipherFactory = std::unique_ptr<TCipher> (*)();

// The class reference of the cipher family: names one algorithm class,
// creates its objects and answers the class-level operations. One descriptor
// per class, reached through the class's static Class()
// (TCipher_Cast256::Class()); compare descriptors by address.
class TCipherClass {
 public:
  TCipherClass(std::string_view Name, const TCipherContext& Context, const uint8_t* TestVector,
               TCipherFactory Factory)
      : name_(Name), context_(Context), test_vector_(TestVector), factory_(Factory) {}
  TCipherClass(const TCipherClass&) = delete;
  TCipherClass& operator=(const TCipherClass&) = delete;

  std::string_view ClassName() const { return name_; }
  // A new, unkeyed object of the class (mode cmCTS).
  std::unique_ptr<TCipher> Create() const { return factory_(); }
  const TCipherContext& Context() const { return context_; }
  // The longest key of the class, in bytes.
  int32_t MaxKeySize() const { return context_.KeySize; }
  // The 32 bytes the self test expects.
  const uint8_t* TestVector() const { return test_vector_; }
  // The known-answer test: an instance in cmCTS keyed with the bytes of the
  // class name (cut to KeySize, whatever StrictKeySize says) and no initial
  // vector codes HashTestInput into TestVector, and back after Done. True
  // only when HashSelfTestEnabled is on too. Raises nothing.
  bool SelfTest() const;

 private:
  std::string_view name_;
  TCipherContext context_;
  const uint8_t* test_vector_;
  TCipherFactory factory_;
};

// The descriptor of cipher class T (made on first use).
template <class T>
const TCipherClass& CipherClassOf() {
  static const TCipherClass descriptor(
      T::StaticClassName, T::GetContext(), T::StaticTestVector(),
      []() -> std::unique_ptr<TCipher> { return std::unique_ptr<TCipher>(core::New<T>()); });
  return descriptor;
}

// Declares a cipher class's name, its static Class() descriptor and its
// constructors: the public one, and the protected one taking the sizes, which
// a derived class passes up so that the buffers get the derived class's
// sizes. Place it at the start of every concrete cipher class; the class
// also declares static GetContext() and StaticTestVector().
#define QUILL_CIPHER_CLASS(Name, Parent)                                      \
 public:                                                                      \
  QUILL_CLASS_NAME(Name)                                                      \
  static const ::crypto::TCipherClass& Class() {                              \
    return ::crypto::CipherClassOf<Name>();                                   \
  }                                                                           \
  const ::crypto::TCipherClass& CipherClass() const override {                \
    return Class();                                                           \
  }                                                                           \
  Name() : Name(GetContext()) {}                                              \
                                                                              \
 protected:                                                                   \
  explicit Name(const ::crypto::TCipherContext& Context) : Parent(Context) {} \
                                                                              \
 public:

namespace testing {
// Test hook: when set, called with each of a cipher's buffers just before
// its storage is freed, so a test can see that destruction wiped it.
using TCipherReleaseHook = void (*)(const uint8_t* Data, size_t Size);
void SetCipherReleaseHook(TCipherReleaseHook Hook);
}  // namespace testing

}  // namespace crypto
