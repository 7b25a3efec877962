// One-shot compression over zlib: memory buffers and byte strings in the zlib
// format (RFC 1950), raw deflate (RFC 1951) and gzip members (RFC 1952),
// whole files, and the CRC-32 of IEEE 802.3. Streams, compression, archives
// and XML (Zlibex).
//
// Sizes are 64-bit; one call takes at most 2^31 - 1 input bytes. The
// decompressors take an optional MaxOutput (0: no limit) that stops an output
// growing past it, so untrusted input (HTTP bodies, archive entries) cannot
// exhaust the memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/TypesUnit.h"

namespace streams {

using core::Exception;

// ---------------------------------------------------------------------------
// Levels, strategies, result codes

// Compression levels; ZLevels gives the zlib level of each.
enum TZCompressionLevel : uint8_t {
  zcNone = 0,
  zcFastest = 1,
  zcDefault = 2,
  zcMax = 3,
  zcLevel1 = 4,
  zcLevel2 = 5,
  zcLevel3 = 6,
  zcLevel4 = 7,
  zcLevel5 = 8,
  zcLevel6 = 9,
  zcLevel7 = 10,
  zcLevel8 = 11,
  zcLevel9 = 12,
};

// Deflate strategies; each is zlib's strategy of the same number.
enum TZStrategy : uint8_t {
  zsDefault = 0,
  zsFiltered = 1,
  zsHuffman = 2,
  zsRLE = 3,
  zsFixed = 4,
};

// The zlib level of each TZCompressionLevel (-1: zlib's default level).
inline constexpr int32_t ZLevels[13] = {0, 1, -1, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// The zlib strategy of each TZStrategy.
inline constexpr int32_t ZStrategies[5] = {0, 1, 2, 3, 4};

// The zlib level of Level and strategy of Strategy; out-of-range values give
// zlib's default level and strategy.
int32_t ZLevelOf(TZCompressionLevel Level);
int32_t ZStrategyOf(TZStrategy Strategy);

// The text of a zlib result code: "need dictionary" (2), "stream end", "ok",
// "file error", "stream error", "data error", "insufficient memory",
// "buffer error", "incompatible version", "" (-7); "unknown error" for any
// other code.
std::string_view ZErrorText(int32_t Code);

// The message of a decompression stopped by its MaxOutput.
inline constexpr std::string_view ZOutputLimitText = "output limit exceeded";

// Failures of this unit; the message is the text of the zlib code (or
// ZOutputLimitText).
QUILL_EXCEPTION(EZLibError, Exception);
QUILL_EXCEPTION(EZCompressionError, EZLibError);
QUILL_EXCEPTION(EZDecompressionError, EZLibError);

// Returns Code; raises EZCompressionError with Code's text when Code < 0 and
// Quiet is off.
int32_t CheckDeflateResult(int32_t Code, bool Quiet);
// Returns Code; raises EZDecompressionError with Code's text when Code < 0 and
// Quiet is off.
int32_t CheckInflateResult(int32_t Code, bool Quiet);

// ---------------------------------------------------------------------------
// Buffers

// A block of the C heap handed out by the buffer routines (freed with free).
struct TZBufferFree {
  void operator()(char* P) const noexcept { std::free(P); }
};
using TZBuffer = std::unique_ptr<char, TZBufferFree>;

// The zlib stream of InSize bytes at InBuffer, at Level. OutBuffer gets the
// block (nullptr when OutSize is 0); returns true. Raises
// EZCompressionError with the failing code's text ("buffer error" for an
// InSize outside 0 .. 2^31 - 1); the block is released first.
bool CompressBuffer(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                    TZCompressionLevel Level);
// CompressBuffer with zlib's WindowBits (8 .. 15 zlib format, -8 .. -15 raw
// deflate, 24 .. 31 gzip), MemLevel (1 .. 9) and Strategy. Raises as
// CompressBuffer ("stream error" for parameters zlib refuses).
void CompressBufferEx(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                      TZCompressionLevel Level, int32_t WindowBits, int32_t MemLevel,
                      TZStrategy Strategy);
// Decompresses the zlib stream at InBuffer; bytes after its end are ignored.
// OutEstimate (0: none) is the first capacity tried (a hint; the output is
// the same). Returns false when zlib reported a failure (a truncated stream,
// corrupt data, a preset dictionary), when the output would pass MaxOutput
// (0: no limit) or when InSize is outside 0 .. 2^31 - 1; the bytes produced
// before that are still returned (at most MaxOutput). Raises only
// std::bad_alloc.
bool DecompressBuffer(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                      int64_t OutEstimate = 0, int64_t MaxOutput = 0);
// DecompressBuffer with zlib's WindowBits (-15 raw deflate, 15 zlib, 31 gzip,
// 47 either) that raises instead of answering false: EZDecompressionError
// "buffer error" for a truncated stream, "data error" for corrupt data,
// ZOutputLimitText past MaxOutput, "need dictionary" for a preset dictionary.
void DecompressBufferEx(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                        int32_t WindowBits, int64_t OutEstimate = 0, int64_t MaxOutput = 0);

// ---------------------------------------------------------------------------
// Byte strings (any byte, 0 included)

// The zlib stream of Data (CompressBuffer). Raises as CompressBuffer.
std::string CompressString(std::string_view Data, TZCompressionLevel Level = zcDefault);
// CompressBufferEx of Data.
std::string CompressStringEx(std::string_view Data, TZCompressionLevel Level, int32_t WindowBits,
                             int32_t MemLevel, TZStrategy Strategy);
// Raw deflate of Data: CompressStringEx(Data, zcFastest, -15, 9, zsDefault).
std::string DeflateRawString(std::string_view Data);
// Length(Data) as 4 bytes little-endian, then CompressString(Data, Level).
std::string CompressStringWithLength(std::string_view Data, TZCompressionLevel Level = zcDefault);
// Data := CompressString(Data, Level).
void CompressStringInPlace(std::string& Data, TZCompressionLevel Level = zcDefault);
// The content of the zlib stream Data (DecompressBuffer). On failure: '' with
// ClearOnError, else the bytes produced before it. Raises only bad_alloc.
std::string DecompressString(std::string_view Data, bool ClearOnError = false,
                             int64_t MaxOutput = 0);
// DecompressBufferEx of Data with WindowBits; raises as it.
std::string DecompressStringEx(std::string_view Data, int32_t WindowBits, int64_t MaxOutput = 0);
// The inverse of CompressStringWithLength: the bytes DecompressBuffer
// produces from Data after its 4-byte length, which only sizes the first
// allocation (at most 64 MiB and 1032 times the input). '' for fewer than 4
// bytes. Failures are not reported (the bytes produced are the result).
std::string DecompressStringWithLength(std::string_view Data, int64_t MaxOutput = 0);
// Data := the bytes DecompressBuffer produces from it (failures unreported).
void DecompressStringInPlace(std::string& Data, int64_t MaxOutput = 0);

// One gzip member holding Data: a 10-byte header (MTIME: DateTime, taken as
// local time, in Unix seconds UTC; 0 for DateTime 0), FileName and Comment
// as zero-terminated fields when not empty (each up to its first zero byte,
// which the field cannot hold), raw deflate at the default level, the CRC-32
// and the length. Raises EZCompressionError, and core::EConvertError for a
// NaN DateTime.
std::string GZipCompressString(std::string_view Data, std::string_view FileName = {},
                               std::string_view Comment = {}, core::TDateTime DateTime = 0);
// The content of the gzip member Data; FileName, Comment and DateTime (local
// time; 0 for MTIME 0) from its header. The last 8 bytes are the trailer;
// when the data before them does not decode, the whole rest is tried once
// more and its content returned without a trailer check. Raises
// EZDecompressionError "data error" for a malformed header or a trailer that
// does not match, and the failures of DecompressStringEx otherwise.
std::string GZipDecompressStringEx(std::string_view Data, std::string& FileName,
                                   std::string& Comment, core::TDateTime& DateTime,
                                   int64_t MaxOutput = 0);
// GZipDecompressStringEx without the header fields.
std::string GZipDecompressString(std::string_view Data, int64_t MaxOutput = 0);

// ---------------------------------------------------------------------------
// Files

// Writes CompressString(the whole of SourceName, Level) to DestName (a plain
// rewrite). False, with nothing written, when the source is missing or cannot
// be read whole; false when the write fails. Never raises.
bool CompressFile(const std::string& SourceName, const std::string& DestName,
                  TZCompressionLevel Level = zcDefault);
// Writes the content of the zlib stream in SourceName to DestName. False, with
// nothing written, when the source is missing or unreadable or its stream is
// truncated or corrupt; false when the write fails. Never raises.
bool DecompressFile(const std::string& SourceName, const std::string& DestName);

// ---------------------------------------------------------------------------
// CRC-32 (reflected polynomial 0xEDB88320, as ZIP and gzip use it)

// The raw register update over Len bytes, without inversion at either end;
// chain it over pieces starting from 0xFFFFFFFF and invert at the end.
uint32_t CRC32Update(uint32_t CRC, const void* Buffer, int64_t Len);
// The finished CRC-32 of Len bytes: ~CRC32Update(0xFFFFFFFF, Buffer, Len).
uint32_t CRC32OfBuffer(const void* Buffer, int64_t Len);
// The CRC-32 of Data; 0 for the empty string.
uint32_t CRC32OfString(std::string_view Data);

}  // namespace streams
