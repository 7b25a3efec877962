// Incremental compression over zlib: compressor objects that take input piece
// by piece and hand out what zlib produced after each piece, and two pumps
// that compress or decompress a whole stream into another. Streams,
// compression, archives and XML (Zlibex).
//
// Use: create, then any number of Compress/Decompress calls, each followed by
// taking Output()[0 .. Length()) and ClearOutput(); then Finish and a last
// take of the output.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Object.h"
#include "core/Streams.h"
#include "streams/ZlibWrapper.h"

struct z_stream_s;

namespace streams {

// The zlib stream and the running CRC-32 shared by both directions.
class TZStreamCompressorBase : public core::TObject {
 public:
  QUILL_CLASS_NAME(TZStreamCompressorBase)

  // CRC starts as 0xFFFFFFFF.
  explicit TZStreamCompressorBase(bool CalcCRC);
  ~TZStreamCompressorBase() override;

  // The finished CRC-32 of everything decompressed so far. Raises
  // core::Exception "CRC is not calculated!" when CalcCRC is off.
  uint32_t GetCRC() const;
  // Set once Finish has ended the zlib stream.
  bool Finished() const { return finished_; }

 protected:
  z_stream_s& ZStream() { return *zstream_; }

  std::unique_ptr<z_stream_s> zstream_;
  bool finished_ = false;
  bool calc_crc_;
  uint32_t crc_ = 0xFFFFFFFFu;
};

// Compresses piece by piece into the zlib format.
class TZStreamCompressor : public TZStreamCompressorBase {
 public:
  QUILL_CLASS_NAME(TZStreamCompressor)

  // Keeps no CRC (GetCRC always raises). Raises EZCompressionError with
  // zlib's text when the stream cannot be set up.
  explicit TZStreamCompressor(TZCompressionLevel Level = zcDefault);
  // Finish, then frees the output.
  ~TZStreamCompressor() override;

  // Compresses Len bytes at Data (with Finish: and ends the stream), adding
  // what zlib produced to Output. False for Len 0 without Finish (nothing
  // happens), for a negative Len or no Data, and when zlib fails (after
  // Finish, for instance).
  bool Compress(const void* Data, int32_t Len, bool Finish);
  // Sync flush: everything given so far becomes decodable output.
  void Flush();
  // Once: Compress(nothing, 0, true) and the end of the zlib stream; later
  // calls do nothing.
  void Finish();
  // Length := 0 (the memory is kept for the next piece).
  void ClearOutput() { length_ = 0; }

  // Output()[0 .. Length()): compressed bytes not yet taken.
  const char* Output() const { return output_.get(); }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }

 private:
  // Runs deflate with Flush until the input is taken; the zlib result.
  int32_t Pump(int32_t FlushMode);

  TZBuffer output_;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
};

// Decompresses piece by piece from the zlib format (or raw deflate after
// FeedZLibHeader), optionally with a running CRC-32 of the output.
class TZStreamDecompressor : public TZStreamCompressorBase {
 public:
  QUILL_CLASS_NAME(TZStreamDecompressor)

  // MaxOutput (0: none) bounds Capacity the way 1024-byte steps up to it
  // would: capacities are multiples of min(MaxOutput, 1024) not above
  // MaxOutput. Raises EZDecompressionError with zlib's text when the stream
  // cannot be set up.
  explicit TZStreamDecompressor(bool CalcCRC = false, int32_t MaxOutput = 0);
  // Finish, then frees the output.
  ~TZStreamDecompressor() override;

  // Decompresses Len bytes at Data, adding the output to Output; the CRC (with
  // CalcCRC) takes only the bytes this call produced. Bytes after the end of
  // the compressed stream are ignored. With Finish the call succeeds only
  // when the stream has ended (in this call or an earlier one), so truncated
  // input answers false. False also for Len 0 without Finish, for corrupt
  // data, and when Output cannot grow under MaxOutput (the bytes produced so
  // far stay in Output), and for a negative Len or no Data.
  bool Decompress(const void* Data, int32_t Len, bool Finish);
  // Sync flush of the output zlib holds: true when it is all out; false on a
  // failure or once the stream has ended.
  bool Flush();
  // Once: Decompress(nothing, 0, true) and the end of the zlib stream; later
  // calls do nothing.
  void Finish();
  // Length := 0 (the memory is kept for the next piece).
  void ClearOutput() { length_ = 0; }
  // Makes the decompressor read raw deflate (as ZIP stores it), which has no
  // zlib header. Call it before any data: true, with Length 0; false (and
  // nothing changed) once data has been fed.
  bool FeedZLibHeader();
  // Whether the end of the compressed stream has been reached.
  bool StreamEnded() const { return ended_; }

  const char* Output() const { return output_.get(); }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  int32_t MaxOutput() const { return max_output_; }

 private:
  // Doubles the capacity within the MaxOutput bound; false when refused.
  bool GrowOutput();

  TZBuffer output_;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t max_output_;
  bool ended_ = false;
};

// Compresses the rest of Source into Dest as one zlib stream, through two
// 32 KiB work areas. Raises EZCompressionError for zlib failures and
// core::EWriteError when Dest takes fewer bytes than given.
void CompressStream(core::TStream& Source, core::TStream& Dest,
                    TZCompressionLevel Level = zcDefault);
// Decompresses the zlib stream at Source's position into Dest; stops at the
// end of the stream (bytes after it are not read on). Raises
// EZDecompressionError ("buffer error" when Source ends first, "data error"
// for corrupt data) and core::EWriteError for a short write.
void DecompressStream(core::TStream& Source, core::TStream& Dest);

}  // namespace streams
