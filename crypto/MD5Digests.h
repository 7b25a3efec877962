// MD5 (RFC 1321) as plain routines over byte strings and memory: the context
// record, one-shot digests of memory, strings and file ranges, the digest of
// a stream range under any hash class, contexts saved as text and resumed,
// HMAC-MD5, a nested digest and a random token. Cryptography (unit
// DigestUnit).
//
// A Hex flag selects the raw digest bytes (false) or their lower-case
// hexadecimal text (true). Nothing keeps state between calls; every routine
// may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Streams.h"
#include "crypto/HashFramework.h"

namespace crypto {

// The MD5 state, 88 bytes in this order (the saved-context texts carry them,
// every word little-endian).
struct MD5Context {
  // Chaining values A, B, C, D.
  uint32_t State[4];
  // Bits absorbed, low word first.
  uint32_t Count[2];
  // Pending input: the first (Count / 8) mod 64 bytes are not yet
  // compressed; the rest keeps what earlier input left (zero after MD5Init).
  uint8_t Buffer[64];
};
static_assert(sizeof(MD5Context) == 88, "the saved-context texts carry exactly 88 bytes");

// Zeroes the context and sets the RFC 1321 starting values.
void MD5Init(MD5Context& Context);
// Absorbs Len bytes: completes the buffered block, compresses further whole
// blocks straight from Data, buffers the rest.
void MD5Update(MD5Context& Context, const void* Data, uint32_t Len);
// Pads, absorbs the bit count, writes the 16-byte digest and zeroes the whole
// context (which must be initialised again before reuse).
void MD5Final(MD5Context& Context, uint8_t (&Digest)[16]);

// The 16 bytes at Digest, or their lower-case hexadecimal text.
std::string MD5DigestText(const uint8_t* Digest, bool Hex);
// MD5 of Len bytes at Buffer in one MD5Update (a Len below 0 counts as 0).
std::string MD5OfBuffer(const void* Buffer, int32_t Len, bool Hex);
// MD5 of the bytes of Text, absorbed in pieces of at most 64 bytes.
std::string MD5OfString(std::string_view Text, bool Hex);
// MD5 of a byte range of the file FileName, read 64 KiB at a time (opened
// read-only, no lock): both 0 the whole file; Offset 0 and EndPos above 0 the
// first EndPos bytes; Offset above 0 and EndPos 0 from Offset to the end;
// both set the bytes from Offset up to, not including, EndPos (none when
// EndPos is below Offset). An EndPos past the end stops at the end; an Offset
// past the end gives no bytes. A file that cannot be opened gives the MD5 of
// no data, like an empty file: callers that must tell the two apart check the
// file first. A failing seek is ignored; read and close errors raise
// core::EInOutError.
std::string MD5OfFile(const std::string& FileName, bool Hex, int64_t Offset = 0, int64_t EndPos = 0,
                      bool UTF8Name = false);
// The digest of a range of Stream under HashClass: with Offset 0 the whole
// stream from its start (EndPos then does not count); otherwise from Offset
// up to EndPos (0: the stream's end), nothing when that range is empty or
// lies past the end. Raw bytes, or with Hex lower-case hexadecimal. Stream
// errors pass out.
std::string StreamRangeDigest(core::TStream& Stream, const THashClass& HashClass, bool Hex,
                              int64_t Offset, int64_t EndPos);
// inner := raw MD5(Part1 + ":" + Part3); the raw MD5 of Base64(inner) + ":" +
// Part2: 16 bytes, or with Base64Result their Base64 text (24 characters).
std::string MD5NestedDigest(std::string_view Part1, std::string_view Part2, std::string_view Part3,
                            bool Base64Result);
// 32 lower-case hexadecimal characters: the MD5 of 20 random capital letters
// from the kernel's generator.
std::string RandomMD5Token();

// The saved-context text of an unfinished MD5 over Data: the 88 context bytes
// in Base64 without line breaks (120 characters).
std::string MD5ContextText(std::string_view Data);
// Resumes a saved context: the text is Base64-decoded; when that gives
// exactly 88 bytes, Data is absorbed and the raw 16-byte digest returned;
// any other length gives "".
std::string MD5ResumeContext(std::string_view ContextText, std::string_view Data);

// HMAC-MD5 (RFC 2104): lower-case hexadecimal (32 characters).
std::string HMACMD5Hex(std::string_view Key, std::string_view Message);
// The same value as 16 raw bytes; the message comes first here.
std::string HMACMD5Raw(std::string_view Message, std::string_view Key);
// The saved contexts of the inner pad and of the outer pad, one after the
// other (240 characters): HMACMD5FromContexts needs no key with them.
std::string HMACMD5ContextText(std::string_view Key);
// The lower-case hexadecimal HMAC of Message from HMACMD5ContextText's text
// (its halves resumed as inner and outer contexts); equals HMACMD5Hex(Key,
// Message). An invalid inner half makes the inner value empty; an invalid
// outer half gives "".
std::string HMACMD5FromContexts(std::string_view ContextText, std::string_view Message);

}  // namespace crypto
