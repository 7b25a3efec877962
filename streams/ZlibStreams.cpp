/*
 * Runs zlib piece by piece in two ways. The compressor and decompressor objects append what each
 * call produces to a growing heap block, of which the first length_ bytes are filled; the caller
 * takes them and resets the length, while zlib's own state carries over to the next piece. Their
 * Finish ends the zlib stream and sets finished_, which the destructors check so that it is not
 * ended twice. The two pump functions instead move a whole stream through fixed work areas on the
 * stack, and a guard record ends zlib when an error is raised midway.
 */
#include "streams/ZlibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace streams {

namespace {

const Bytef kNoInput[1] = {0};

// The largest capacity of an output block: the counts are signed 32-bit.
constexpr int32_t kMaxCapacity = INT32_MAX / 1024 * 1024;

Bytef* InputPointer(const void* Data) {
  return Data != nullptr ? static_cast<Bytef*>(const_cast<void*>(Data))
                         : const_cast<Bytef*>(kNoInput);
}

// Resizes Block to Capacity bytes (the content kept); raises bad_alloc.
void ResizeBlock(TZBuffer& Block, int32_t Capacity) {
  // When realloc fails, the old block is still valid and still owned by Block. When it succeeds,
  // the old pointer is dead, so Block has to let go of it without freeing it before taking the new
  // one.
  void* p = std::realloc(Block.get(), size_t(Capacity));
  if (p == nullptr) throw std::bad_alloc();
  (void)Block.release();
  Block.reset(static_cast<char*>(p));
}

// Raises EZDecompressionError for every inflate result that ends a pump: the
// negative codes and a stream that needs a preset dictionary.
int32_t CheckInflateCode(int32_t Code) {
  // Z_NEED_DICT is positive, so the check for negative codes lets it pass. Without this line the
  // last loop of DecompressStream would get the same answer forever.
  if (Code == Z_NEED_DICT) throw EZDecompressionError(std::string(ZErrorText(Code)));
  return CheckInflateResult(Code, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// TZStreamCompressorBase

TZStreamCompressorBase::TZStreamCompressorBase(bool CalcCRC)
    : zstream_(std::make_unique<z_stream_s>()), calc_crc_(CalcCRC) {
  std::memset(zstream_.get(), 0, sizeof(z_stream_s));
}

// Defined here because unique_ptr needs the complete z_stream_s, which the header only declares.
// The derived destructors end the zlib stream, as deflate and inflate need different calls.
TZStreamCompressorBase::~TZStreamCompressorBase() = default;

uint32_t TZStreamCompressorBase::GetCRC() const {
  if (!calc_crc_) throw core::Exception("CRC is not calculated!");
  // crc_ stays the raw register, so more output can follow after this call. Before any output the
  // result is ~0xFFFFFFFF = 0.
  return ~crc_;
}

// ---------------------------------------------------------------------------
// TZStreamCompressor

TZStreamCompressor::TZStreamCompressor(TZCompressionLevel Level) : TZStreamCompressorBase(false) {
  const int32_t r = deflateInit(&ZStream(), ZLevelOf(Level));
  // A throwing constructor does not run its own destructor, so deflateEnd is not called on a
  // stream that was never set up.
  if (r != Z_OK) throw EZCompressionError(std::string(ZErrorText(r)));
}

TZStreamCompressor::~TZStreamCompressor() {
  try {
    Finish();
  } catch (...) {
    // Only memory can fail here; the zlib stream is ended below regardless.
  }
  if (!finished_) deflateEnd(&ZStream());
}

int32_t TZStreamCompressor::Pump(int32_t FlushMode) {
  z_stream& z = ZStream();
  for (;;) {
    if (length_ >= capacity_) {
      if (capacity_ >= kMaxCapacity) return Z_BUF_ERROR;
      const int32_t next = capacity_ == 0 ? 1024 : std::min(kMaxCapacity, capacity_ * 2);
      ResizeBlock(output_, next);
      capacity_ = next;
    }
    // Set anew in each round, because growing the block may have moved it.
    z.next_out = reinterpret_cast<Bytef*>(output_.get()) + length_;
    z.avail_out = uInt(capacity_ - length_);
    const int32_t r = deflate(&z, FlushMode);
    length_ = capacity_ - int32_t(z.avail_out);
    // A full block may mean that zlib holds more output, so it is asked again with more room.
    // Example: 1500 bytes due into an empty 1024-byte block fill it, then the block grows to 2048
    // and the second round adds 476.
    if ((r == Z_OK || r == Z_BUF_ERROR) && z.avail_out == 0) continue;
    return r;
  }
}

bool TZStreamCompressor::Compress(const void* Data, int32_t Len, bool Finish) {
  if (finished_ || Len < 0 || (Data == nullptr && Len > 0)) return false;
  z_stream& z = ZStream();
  z.next_in = InputPointer(Data);
  z.avail_in = uInt(Len);
  if (Len == 0 && !Finish) return false;
  // Z_FINISH writes the end of the stream but leaves finished_ unset; the Finish method or the
  // destructor still has to free zlib's state.
  const int32_t r = Pump(Finish ? Z_FINISH : Z_NO_FLUSH);
  return r == Z_OK || r == Z_BUF_ERROR || r == Z_STREAM_END;
}

void TZStreamCompressor::Flush() {
  if (finished_) return;
  ZStream().avail_in = 0;
  Pump(Z_SYNC_FLUSH);
}

void TZStreamCompressor::Finish() {
  if (finished_) return;
  Compress(nullptr, 0, true);
  deflateEnd(&ZStream());
  // Set last: Compress refuses to work once it is set, and if Compress throws, the destructor
  // still sees a stream to end.
  finished_ = true;
}

// ---------------------------------------------------------------------------
// TZStreamDecompressor

TZStreamDecompressor::TZStreamDecompressor(bool CalcCRC, int32_t MaxOutput)
    : TZStreamCompressorBase(CalcCRC), max_output_(std::max(MaxOutput, 0)) {
  const int32_t r = inflateInit(&ZStream());
  if (r != Z_OK) throw EZDecompressionError(std::string(ZErrorText(r)));
}

TZStreamDecompressor::~TZStreamDecompressor() {
  try {
    Finish();
  } catch (...) {
    // Only memory can fail here; the zlib stream is ended below regardless.
  }
  if (!finished_) inflateEnd(&ZStream());
}

bool TZStreamDecompressor::GrowOutput() {
  // The capacities a growth by min(MaxOutput, 1024) at a time could reach,
  // visited by doubling.
  int32_t step = 1024;
  int32_t ceiling = kMaxCapacity;
  if (max_output_ > 0) {
    step = std::min(max_output_, 1024);
    // MaxOutput 4000 gives step 1024 and ceiling 3072, so the capacity goes 1024, 2048, 3072 and
    // is then refused. MaxOutput 100 gives a single block of 100. The bound is on output not yet
    // taken, as ClearOutput makes the room usable again.
    ceiling = max_output_ / step * step;
  }
  if (capacity_ >= ceiling) return false;
  const int64_t doubled = std::max<int64_t>(int64_t(capacity_) * 2, int64_t(capacity_) + step);
  const int32_t next = int32_t(std::min<int64_t>(doubled, ceiling));
  ResizeBlock(output_, next);
  capacity_ = next;
  return true;
}

bool TZStreamDecompressor::Decompress(const void* Data, int32_t Len, bool Finish) {
  if (finished_ || Len < 0 || (Data == nullptr && Len > 0)) return false;
  z_stream& z = ZStream();
  z.next_in = InputPointer(Data);
  z.avail_in = uInt(Len);
  if (Len == 0 && !Finish) return false;
  // Kept as an offset, since GrowOutput may move the block.
  const int32_t start = length_;
  bool ok = false;
  while (!ended_) {
    if (length_ >= capacity_ && !GrowOutput()) break;
    z.next_out = reinterpret_cast<Bytef*>(output_.get()) + length_;
    z.avail_out = uInt(capacity_ - length_);
    const int32_t r = inflate(&z, Finish ? Z_FINISH : Z_NO_FLUSH);
    length_ = capacity_ - int32_t(z.avail_out);
    if (r == Z_STREAM_END) {
      ended_ = true;
    } else if (r == Z_OK || r == Z_BUF_ERROR) {
      if (z.avail_out == 0) continue;
      // All input taken. Without Finish more may come; with it the stream
      // had to end.
      ok = !Finish;
      break;
    } else {
      break;
    }
  }
  if (ended_) ok = true;
  if (ok && calc_crc_) crc_ = CRC32Update(crc_, output_.get() + start, length_ - start);
  return ok;
}

bool TZStreamDecompressor::Flush() {
  if (finished_ || ended_) return false;
  z_stream& z = ZStream();
  z.avail_in = 0;
  const int32_t start = length_;
  bool ok = false;
  for (;;) {
    if (length_ >= capacity_ && !GrowOutput()) break;
    z.next_out = reinterpret_cast<Bytef*>(output_.get()) + length_;
    z.avail_out = uInt(capacity_ - length_);
    const int32_t r = inflate(&z, Z_SYNC_FLUSH);
    length_ = capacity_ - int32_t(z.avail_out);
    if (r == Z_STREAM_END) ended_ = true;
    if ((r == Z_OK || r == Z_BUF_ERROR) && z.avail_out == 0) continue;
    ok = r == Z_OK || r == Z_BUF_ERROR;
    break;
  }
  // GetCRC covers every byte handed out, these included.
  if (calc_crc_) crc_ = CRC32Update(crc_, output_.get() + start, length_ - start);
  return ok;
}

void TZStreamDecompressor::Finish() {
  if (finished_) return;
  // The answer is dropped, so a truncated stream raises nothing here; StreamEnded tells whether
  // the end was reached.
  Decompress(nullptr, 0, true);
  inflateEnd(&ZStream());
  finished_ = true;
}

bool TZStreamDecompressor::FeedZLibHeader() {
  z_stream& z = ZStream();
  if (finished_ || ended_ || z.total_in != 0) return false;
  // No header is fed: negative window bits switch inflate to raw deflate with a 32 KiB window,
  // without zlib header or checksum.
  return inflateReset2(&z, -15) == Z_OK;
}

// ---------------------------------------------------------------------------
// Pumps

namespace {
constexpr int32_t kWorkArea = 32768;

// A zero-filled zlib record on the caller's stack, ended on every way out.
struct TPumpRecord {
  explicit TPumpRecord(bool Deflate) : deflate(Deflate) { std::memset(&z, 0, sizeof z); }
  ~TPumpRecord() {
    if (open) deflate ? deflateEnd(&z) : inflateEnd(&z);
  }
  int32_t End() {
    // Cleared first, so the destructor does not end the stream again when the caller raises on the
    // result.
    open = false;
    return deflate ? deflateEnd(&z) : inflateEnd(&z);
  }
  z_stream z;
  bool deflate;
  bool open = false;
};

void WriteProduced(core::TStream& Dest, const Bytef* Area, const z_stream& Z) {
  const int32_t produced = kWorkArea - int32_t(Z.avail_out);
  if (produced > 0) Dest.WriteBuffer(Area, produced);
}
}  // namespace

void CompressStream(core::TStream& Source, core::TStream& Dest, TZCompressionLevel Level) {
  Bytef input[kWorkArea];
  Bytef output[kWorkArea];
  TPumpRecord pump(true);
  z_stream& z = pump.z;
  CheckDeflateResult(deflateInit(&z, ZLevelOf(Level)), false);
  // Set only after a successful init, so a failed one is not ended.
  pump.open = true;
  for (int32_t n = Source.Read(input, kWorkArea); n > 0; n = Source.Read(input, kWorkArea)) {
    z.next_in = input;
    z.avail_in = uInt(n);
    do {
      z.next_out = output;
      z.avail_out = kWorkArea;
      // "No progress" after an exactly filled area is no failure.
      const int32_t r = deflate(&z, Z_NO_FLUSH);
      if (r != Z_BUF_ERROR) CheckDeflateResult(r, false);
      WriteProduced(Dest, output, z);
      // Room left means zlib has taken the whole piece.
    } while (z.avail_out == 0);
  }
  int32_t r;
  // Z_OK means more output is waiting, so the loop runs until Z_STREAM_END. An empty Source comes
  // straight here and still gives a valid zlib stream of no data.
  do {
    z.next_out = output;
    z.avail_out = kWorkArea;
    r = CheckDeflateResult(deflate(&z, Z_FINISH), false);
    WriteProduced(Dest, output, z);
  } while (r != Z_STREAM_END);
  CheckDeflateResult(pump.End(), false);
}

void DecompressStream(core::TStream& Source, core::TStream& Dest) {
  Bytef input[kWorkArea];
  Bytef output[kWorkArea];
  TPumpRecord pump(false);
  z_stream& z = pump.z;
  CheckInflateResult(inflateInit(&z), false);
  pump.open = true;
  bool ended = false;
  while (!ended) {
    // Reads whole pieces, so Source may end up past the end of the compressed stream.
    const int32_t n = Source.Read(input, kWorkArea);
    if (n <= 0) break;
    z.next_in = input;
    z.avail_in = uInt(n);
    do {
      z.next_out = output;
      z.avail_out = kWorkArea;
      const int32_t r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended = true;
      } else if (r != Z_BUF_ERROR) {
        CheckInflateCode(r);
      }
      WriteProduced(Dest, output, z);
    } while (!ended && z.avail_out == 0);
  }
  // An empty Source arrives here too and raises. Output written to Dest before an error stays
  // there.
  while (!ended) {
    // The source has ended: the stream must end now; a truncated one gives
    // "buffer error".
    z.next_out = output;
    z.avail_out = kWorkArea;
    const int32_t r = CheckInflateCode(inflate(&z, Z_FINISH));
    WriteProduced(Dest, output, z);
    ended = r == Z_STREAM_END;
  }
  CheckInflateResult(pump.End(), false);
}

}  // namespace streams
