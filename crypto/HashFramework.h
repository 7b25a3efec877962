// The hash class framework: THash, the one interface every hash algorithm of
// the library offers, THashClass, the descriptor through which callers pick
// an algorithm and run whole digests without an object, and the bit and text
// routines the hash and cipher classes share. Cryptography (unit Hash).
//
// One object computes one digest: Init, any number of Calc, Done, then the
// digest through DigestKey/DigestKeySize or as text through DigestStr. Hash
// objects are plain owned objects (std::unique_ptr<THash>); destroying one
// overwrites its digest with zeros. Objects are not shared between threads;
// the descriptors and the process-wide values may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Object.h"
#include "core/Streams.h"

namespace crypto {

class THashClass;

// The root of the hash algorithm classes. The six virtual operations, in
// their order: TestVector and DigestKeySize depend only on the class (its
// descriptor, THashClass, offers them without an object); Init, Calc, Done
// and DigestKey work on the object.
class THash : public core::TObject {
 public:
  QUILL_CLASS_NAME(THash)

  // The class's expected digest of HashTestInput (DigestKeySize bytes).
  virtual const uint8_t* TestVector() const = 0;
  // Sets the initial state and clears the block buffer and byte count.
  virtual void Init() {}
  // Absorbs Len bytes from Data; a Len of 0 or less absorbs nothing. Not
  // supported after Done without a new Init.
  virtual void Calc(const void* Data, int64_t Len) = 0;
  // Padding and final compression; afterwards the digest is readable and the
  // block buffer is zero.
  virtual void Done() {}
  // The digest bytes inside the object, valid between Done and the next Init;
  // callers may read and overwrite them.
  virtual uint8_t* DigestKey() = 0;
  // The digest length in bytes.
  virtual int32_t DigestKeySize() const = 0;

  // The DigestKeySize bytes at DigestKey as text by Format: 16 lower-case
  // hexadecimal, 64 Base64, 0 the format DefaultDigestFormat names, any other
  // value the raw bytes. Call it after Done; it does not finish the hash.
  std::string DigestStr(int32_t Format);
};

// Creates a new, uninitialised object of one hash class.
using THashFactory = std::unique_ptr<THash> (*)();

// The class reference of the hash family: names one algorithm class, creates
// its objects and runs the class-level operations. There is one descriptor per
// class, reached through the class's static Class() (THash_SHA1::Class());
// compare descriptors by address. Every Calc operation creates one object,
// runs Init, the Calc calls described, Done, copies the DigestKeySize raw
// digest bytes to Digest when it is not null, returns DigestStr(0), and frees
// the object on every path.
class THashClass {
 public:
  // Name is the class name; Factory creates objects of the class. The
  // constructor creates one object to learn the class's digest size and
  // test vector.
  THashClass(std::string_view Name, THashFactory Factory);
  THashClass(const THashClass&) = delete;
  THashClass& operator=(const THashClass&) = delete;

  std::string_view ClassName() const { return name_; }
  // A new object of the class (not yet initialised).
  std::unique_ptr<THash> Create() const { return factory_(); }
  // The class-level operations without an object.
  int32_t DigestKeySize() const { return digest_key_size_; }
  const uint8_t* TestVector() const { return test_vector_; }

  // Size bytes of Buffer in one Calc (none when Size is 0 or less).
  std::string CalcBuffer(void* Digest, const void* Buffer, int32_t Size) const;
  // The bytes of Text in one Calc; an empty text absorbs nothing.
  std::string CalcString(void* Digest, std::string_view Text) const;
  // Reads Stream in blocks of 4096 bytes through one buffer: with a negative
  // Size the whole stream from position 0, otherwise up to Size bytes from the
  // current position, stopping early at the stream's end. The stream is left
  // where reading stopped. Stream errors pass out.
  std::string CalcStream(void* Digest, core::TStream& Stream, int64_t Size) const;
  // The whole file, opened read-only with no share lock (others may read and
  // write meanwhile). Raises core::EFOpenError when it cannot be opened, and
  // passes read errors out.
  std::string CalcFile(void* Digest, const std::string& FileName) const;
  // True when HashSelfTestEnabled is set and the class's digest of
  // HashTestInput equals its TestVector. Raises nothing.
  bool SelfTest() const;

 private:
  std::string_view name_;
  THashFactory factory_;
  int32_t digest_key_size_ = 0;
  const uint8_t* test_vector_ = nullptr;
};

// The descriptor of hash class T (made on first use). Each class's static
// Class() returns it.
template <class T>
const THashClass& HashClassOf() {
  static const THashClass descriptor(T::StaticClassName, []() -> std::unique_ptr<THash> {
    return std::unique_ptr<THash>(core::New<T>());
  });
  return descriptor;
}

// Declares a hash class's name and its static Class() descriptor; place it in
// the public section of every concrete hash class.
#define QUILL_HASH_CLASS(Name)                 \
  QUILL_CLASS_NAME(Name)                       \
  static const ::crypto::THashClass& Class() { \
    return ::crypto::HashClassOf<Name>();      \
  }

// ---------------------------------------------------------------------------
// Process-wide values

// The digest text format of DigestStr(0): 64 (Base64) at start. The stream
// range digest relies on it being 64; nothing in the library changes it.
extern std::atomic<int32_t> DefaultDigestFormat;
// While false, every hash class's SelfTest (and the cipher self test) reports
// failure. True at start; nothing in the library changes it.
extern std::atomic<bool> HashSelfTestEnabled;

// The length of the self-test input.
constexpr int32_t HashTestInputSize = 32;
// The address of the 32 self-test bytes shared by the hash and cipher self
// tests (30 44 ED 6E ... 91 F9 81 B1).
const uint8_t* HashTestInput();

// ---------------------------------------------------------------------------
// Bit routines

// Value rotated left by Shift (mod 32) bits, plus Add, modulo 2^32.
uint32_t RotateLeftAdd(uint32_t Value, uint32_t Add, uint32_t Shift);
// Value with its 32 bits in reverse order (bit i of the result is bit 31 - i).
uint32_t ReverseBits32(uint32_t Value);
// For i below Count: 32-bit word i of Dest := word i of Source with its bytes
// reversed. Source and Dest may be the same block; they need no alignment.
void SwapWordBuffer(const void* Source, void* Dest, int32_t Count);

// ---------------------------------------------------------------------------
// Text routines. For the pointer forms a null Data or Text, or a Len of 0,
// gives ""; a negative Len means up to the first zero byte.

// Base64 (RFC 4648, "=" padding, no line breaks): 4 * ceil(Len / 3) characters.
std::string BufferToBase64(const void* Data, int64_t Len);
std::string BufferToBase64(std::string_view Data);
// The bytes of Len characters of Base64 text under the lax rule of the hash
// texts: the text is filled with "=" to a multiple of 4; A-Z, a-z, 0-9 and
// "+" count 0 to 62, "=" counts 0 and drops one of its group's three bytes
// (from the end), every other character ("/" included) counts 63. Never
// fails.
std::string Base64ToBuffer(const char* Text, int64_t Len);
std::string Base64ToBuffer(std::string_view Text);
// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string BufferToHex(const void* Data, int64_t Len);
std::string BufferToHex(std::string_view Data);
// One byte per two characters, high nibble first. Each character is
// upper-cased; one below '0' + 10 counts its code - 48, any other its code - 55
// (so A-F give 10 to 15; other characters are not rejected and give what this
// rule yields, modulo 256). With an odd count the last byte's low nibble is 0.
std::string HexToBuffer(const char* Text, int64_t Len);
std::string HexToBuffer(std::string_view Text);

}  // namespace crypto
