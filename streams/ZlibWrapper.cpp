#include "streams/ZlibWrapper.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>

#include "system/DateUtils.h"
#include "system/WholeFile.h"

namespace streams {

namespace {

// The most input one call takes: the counts of the API are signed 32-bit.
constexpr int64_t kMaxInput = INT32_MAX;
// The most handed to zlib as output room in one go.
constexpr uint64_t kMaxRoom = uint64_t(1) << 30;
// The internal result of an output that would pass MaxOutput.
constexpr int32_t kLimitExceeded = INT32_MIN;
// First allocations taken from a size the data declares are capped, so a
// forged header cannot make the first allocation huge.
constexpr uint64_t kMaxDeclaredEstimate = uint64_t(64) << 20;
// The most output taken without an estimate before the ratio is known.
constexpr uint64_t kProbe = uint64_t(1) << 20;
// Deflate's best ratio is about 1032:1; no real stream expands further.
constexpr uint64_t kMaxRatio = 1032;

const Bytef kNoInput[1] = {0};

// A zero-filled zlib stream record, ended when it goes out of scope.
class TZRecord {
 public:
  explicit TZRecord(bool Deflate) : deflate_(Deflate) { std::memset(&z, 0, sizeof z); }
  ~TZRecord() {
    if (open) End();
  }
  TZRecord(const TZRecord&) = delete;
  TZRecord& operator=(const TZRecord&) = delete;

  int32_t End() {
    open = false;
    return deflate_ ? deflateEnd(&z) : inflateEnd(&z);
  }
  void SetInput(const void* Data, int64_t Size) {
    z.next_in = Data != nullptr ? static_cast<Bytef*>(const_cast<void*>(Data))
                                : const_cast<Bytef*>(kNoInput);
    z.avail_in = uInt(Size);
  }

  z_stream z;
  bool open = false;

 private:
  bool deflate_;
};

// Output of a one-shot call in a C heap block (realloc grows large blocks
// without copying them).
class TBlockSink {
 public:
  char* Data() { return block_.get(); }
  uint64_t Capacity() const { return capacity_; }
  void Resize(uint64_t Size) {
    if (Size > uint64_t(PTRDIFF_MAX)) throw std::bad_alloc();
    void* p = std::realloc(block_.get(), Size == 0 ? 1 : size_t(Size));
    if (p == nullptr) throw std::bad_alloc();
    (void)block_.release();
    block_.reset(static_cast<char*>(p));
    capacity_ = Size;
  }
  // Hands the block, cut to Size bytes, to Out (nullptr for 0 bytes).
  void Finish(uint64_t Size, TZBuffer& Out) {
    if (Size == 0) {
      block_.reset();
    } else if (Size < capacity_) {
      if (void* p = std::realloc(block_.get(), size_t(Size))) {
        (void)block_.release();
        block_.reset(static_cast<char*>(p));
      }
    }
    Out = std::move(block_);
    capacity_ = 0;
  }

 private:
  TZBuffer block_;
  uint64_t capacity_ = 0;
};

// Output written straight into a string after the bytes it already holds.
class TStringSink {
 public:
  explicit TStringSink(std::string& S) : s_(S), base_(S.size()) {}
  char* Data() { return s_.data() + base_; }
  uint64_t Capacity() const { return s_.size() - base_; }
  void Resize(uint64_t Size) {
    if (Size > s_.max_size() - base_) throw std::bad_alloc();
    s_.resize(base_ + size_t(Size));
  }
  void Finish(uint64_t Size) { s_.resize(base_ + size_t(Size)); }

 private:
  std::string& s_;
  size_t base_;
};

// Gives back the memory of a string that holds far less than it reserved.
void DropSlack(std::string& S) {
  if (S.capacity() - S.size() > S.size() / 8 + 4096) S.shrink_to_fit();
}

// The capacity after Capacity bytes of output were filled from Consumed input
// bytes with Remaining still to come: the output those would give at the
// ratio so far plus a small margin; at least a quarter more, at most four
// times the capacity or eight times the input, whichever is more (so an
// uneven stream cannot make it reserve far more than it will use); never
// above Limit (0: none).
uint64_t NextCapacity(uint64_t Capacity, uint64_t Consumed, uint64_t Remaining, int64_t Limit) {
  const uint64_t low = Capacity + Capacity / 4 + 256;
  const uint64_t high = std::max(Capacity * 4, (Consumed + Remaining) * 8) + 256;
  uint64_t next = low;
  if (Consumed > 0) {
    const long double projected = static_cast<long double>(Capacity) *
                                  (1.0L + static_cast<long double>(Remaining) / Consumed);
    if (projected >= static_cast<long double>(high)) {
      next = high;
    } else {
      next = std::clamp(uint64_t(projected) + uint64_t(projected) / 32 + 4096, low, high);
    }
  }
  if (Limit > 0) next = std::min(next, uint64_t(Limit));
  return next;
}

// Deflates In into Out in one call; returns the bytes produced. Raises
// EZCompressionError.
template <class Sink>
uint64_t DeflateInto(Sink& Out, const void* In, int64_t InSize, int32_t Level, bool Init2,
                     int32_t WindowBits, int32_t MemLevel, int32_t Strategy) {
  if (InSize < 0 || InSize > kMaxInput) CheckDeflateResult(Z_BUF_ERROR, false);
  TZRecord d(true);
  CheckDeflateResult(Init2 ? deflateInit2(&d.z, Level, Z_DEFLATED, WindowBits, MemLevel, Strategy)
                           : deflateInit(&d.z, Level),
                     false);
  d.open = true;
  const uint64_t size = uint64_t(InSize);
  uint64_t capacity = (size + size / 10 + 12 + 255) & ~uint64_t(255);
  Out.Resize(std::max<uint64_t>(capacity, deflateBound(&d.z, uLong(size))));
  d.SetInput(In, InSize);
  for (;;) {
    const uint64_t produced = d.z.total_out;
    if (produced == Out.Capacity()) Out.Resize(Out.Capacity() + Out.Capacity() / 2 + 256);
    d.z.next_out = reinterpret_cast<Bytef*>(Out.Data()) + produced;
    d.z.avail_out = uInt(std::min(Out.Capacity() - produced, kMaxRoom));
    if (CheckDeflateResult(deflate(&d.z, Z_FINISH), false) == Z_STREAM_END) break;
  }
  const uint64_t produced = d.z.total_out;
  CheckDeflateResult(d.End(), false);
  return produced;
}

// With the output full at MaxOutput: whether the stream has more to give.
// Inflates into one scratch byte: kLimitExceeded when it took it, Z_OK when
// zlib progressed without output, otherwise zlib's result.
int32_t ProbePastLimit(z_stream& Z) {
  Bytef scratch;
  Z.next_out = &scratch;
  Z.avail_out = 1;
  const int32_t r = inflate(&Z, Z_NO_FLUSH);
  if (Z.avail_out == 0) return kLimitExceeded;
  return r;
}

// Inflates In into Out; Produced gets the bytes produced (at most Limit).
// Returns Z_STREAM_END on success, otherwise the failing zlib code (a
// negative one, or Z_NEED_DICT) or kLimitExceeded. Raises only bad_alloc.
template <class Sink>
int32_t InflateInto(Sink& Out, const void* In, int64_t InSize, bool Init2, int32_t WindowBits,
                    int64_t Estimate, int64_t Limit, uint64_t& Produced) {
  Produced = 0;
  if (InSize < 0 || InSize > kMaxInput) return Z_BUF_ERROR;
  TZRecord d(false);
  int32_t r = Init2 ? inflateInit2(&d.z, WindowBits) : inflateInit(&d.z);
  if (r != Z_OK) return r;
  d.open = true;
  // Without an estimate the first block is the input's size, but at most
  // kProbe: the ratio seen there sizes the next block. An estimate beyond
  // what the input can expand to is cut to that.
  uint64_t capacity = Estimate > 0
                          ? std::min(uint64_t(Estimate), kMaxRatio * uint64_t(InSize) + 4096)
                          : std::min((uint64_t(InSize) + 255) & ~uint64_t(255), kProbe);
  if (Limit > 0) capacity = std::min(capacity, uint64_t(Limit));
  Out.Resize(capacity);
  d.SetInput(In, InSize);
  for (;;) {
    Produced = d.z.total_out;
    if (Produced == Out.Capacity()) {
      if (Limit > 0 && Produced >= uint64_t(Limit)) {
        r = ProbePastLimit(d.z);
        if (r == Z_OK) continue;
        if (r == Z_STREAM_END) break;
        return r;
      }
      Out.Resize(NextCapacity(Produced, d.z.total_in, d.z.avail_in, Limit));
    }
    d.z.next_out = reinterpret_cast<Bytef*>(Out.Data()) + Produced;
    d.z.avail_out = uInt(std::min(Out.Capacity() - Produced, kMaxRoom));
    r = inflate(&d.z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      Produced = d.z.total_out;
      break;
    }
    // A stream that needs a preset dictionary never progresses: a failure.
    if (r != Z_OK) {
      Produced = d.z.total_out;
      return r;
    }
  }
  d.End();
  return Z_STREAM_END;
}

[[noreturn]] void RaiseInflateFailure(int32_t Code) {
  throw EZDecompressionError(
      std::string(Code == kLimitExceeded ? ZOutputLimitText : ZErrorText(Code)));
}

// The first capacity for a stream that declares its size: the declared size,
// but no more than 64 MiB and than the input could expand to.
int64_t DeclaredEstimate(uint32_t Declared, size_t InputSize) {
  return int64_t(std::min({uint64_t(Declared), kMaxDeclaredEstimate, kMaxRatio * InputSize}));
}

uint32_t ReadLE32(std::string_view Data, size_t Pos) {
  return uint32_t(uint8_t(Data[Pos])) | uint32_t(uint8_t(Data[Pos + 1])) << 8 |
         uint32_t(uint8_t(Data[Pos + 2])) << 16 | uint32_t(uint8_t(Data[Pos + 3])) << 24;
}

void AppendLE32(std::string& S, uint32_t V) {
  for (int i = 0; i < 4; ++i) S.push_back(char(uint8_t(V >> (8 * i))));
}

std::string DecompressToString(std::string_view Data, bool Init2, int32_t WindowBits,
                               int64_t Estimate, int64_t MaxOutput, bool Raise, bool* Ok) {
  std::string out;
  TStringSink sink(out);
  uint64_t produced = 0;
  const int32_t r = InflateInto(sink, Data.data(), int64_t(Data.size()), Init2, WindowBits,
                                Estimate, MaxOutput, produced);
  if (r != Z_STREAM_END && Raise) RaiseInflateFailure(r);
  sink.Finish(produced);
  DropSlack(out);
  if (Ok != nullptr) *Ok = r == Z_STREAM_END;
  return out;
}

// The gzip fields cannot hold a zero byte: a name or comment ends before it.
std::string_view ZeroTerminatedField(std::string_view S) {
  return S.substr(0, S.find('\0'));
}

}  // namespace

// ---------------------------------------------------------------------------
// Levels and result codes

int32_t ZLevelOf(TZCompressionLevel Level) {
  return Level < std::size(ZLevels) ? ZLevels[Level] : Z_DEFAULT_COMPRESSION;
}

int32_t ZStrategyOf(TZStrategy Strategy) {
  return Strategy < std::size(ZStrategies) ? ZStrategies[Strategy] : Z_DEFAULT_STRATEGY;
}

std::string_view ZErrorText(int32_t Code) {
  static constexpr std::string_view kTexts[] = {
      "need dictionary",
      "stream end",
      "ok",
      "file error",
      "stream error",
      "data error",
      "insufficient memory",
      "buffer error",
      "incompatible version",
      "",
  };
  const int64_t index = 2 - int64_t(Code);
  if (index < 0 || index >= int64_t(std::size(kTexts))) return "unknown error";
  return kTexts[index];
}

int32_t CheckDeflateResult(int32_t Code, bool Quiet) {
  if (Code < 0 && !Quiet) throw EZCompressionError(std::string(ZErrorText(Code)));
  return Code;
}

int32_t CheckInflateResult(int32_t Code, bool Quiet) {
  if (Code < 0 && !Quiet) throw EZDecompressionError(std::string(ZErrorText(Code)));
  return Code;
}

// ---------------------------------------------------------------------------
// Buffers

bool CompressBuffer(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                    TZCompressionLevel Level) {
  OutBuffer.reset();
  OutSize = 0;
  TBlockSink sink;
  const uint64_t produced = DeflateInto(sink, InBuffer, InSize, ZLevelOf(Level), false, 0, 0, 0);
  sink.Finish(produced, OutBuffer);
  OutSize = int64_t(produced);
  return true;
}

void CompressBufferEx(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                      TZCompressionLevel Level, int32_t WindowBits, int32_t MemLevel,
                      TZStrategy Strategy) {
  OutBuffer.reset();
  OutSize = 0;
  TBlockSink sink;
  const uint64_t produced = DeflateInto(sink, InBuffer, InSize, ZLevelOf(Level), true, WindowBits,
                                        MemLevel, ZStrategyOf(Strategy));
  sink.Finish(produced, OutBuffer);
  OutSize = int64_t(produced);
}

bool DecompressBuffer(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                      int64_t OutEstimate, int64_t MaxOutput) {
  OutBuffer.reset();
  OutSize = 0;
  TBlockSink sink;
  uint64_t produced = 0;
  const int32_t r = InflateInto(sink, InBuffer, InSize, false, 0, OutEstimate, MaxOutput, produced);
  sink.Finish(produced, OutBuffer);
  OutSize = int64_t(produced);
  return r == Z_STREAM_END;
}

void DecompressBufferEx(const void* InBuffer, int64_t InSize, TZBuffer& OutBuffer, int64_t& OutSize,
                        int32_t WindowBits, int64_t OutEstimate, int64_t MaxOutput) {
  OutBuffer.reset();
  OutSize = 0;
  TBlockSink sink;
  uint64_t produced = 0;
  const int32_t r =
      InflateInto(sink, InBuffer, InSize, true, WindowBits, OutEstimate, MaxOutput, produced);
  if (r != Z_STREAM_END) RaiseInflateFailure(r);
  sink.Finish(produced, OutBuffer);
  OutSize = int64_t(produced);
}

// ---------------------------------------------------------------------------
// Byte strings

std::string CompressString(std::string_view Data, TZCompressionLevel Level) {
  std::string out;
  TStringSink sink(out);
  sink.Finish(
      DeflateInto(sink, Data.data(), int64_t(Data.size()), ZLevelOf(Level), false, 0, 0, 0));
  DropSlack(out);
  return out;
}

std::string CompressStringEx(std::string_view Data, TZCompressionLevel Level, int32_t WindowBits,
                             int32_t MemLevel, TZStrategy Strategy) {
  std::string out;
  TStringSink sink(out);
  sink.Finish(DeflateInto(sink, Data.data(), int64_t(Data.size()), ZLevelOf(Level), true,
                          WindowBits, MemLevel, ZStrategyOf(Strategy)));
  DropSlack(out);
  return out;
}

std::string DeflateRawString(std::string_view Data) {
  return CompressStringEx(Data, zcFastest, -15, 9, zsDefault);
}

std::string CompressStringWithLength(std::string_view Data, TZCompressionLevel Level) {
  std::string out;
  AppendLE32(out, uint32_t(Data.size()));
  TStringSink sink(out);
  sink.Finish(
      DeflateInto(sink, Data.data(), int64_t(Data.size()), ZLevelOf(Level), false, 0, 0, 0));
  DropSlack(out);
  return out;
}

void CompressStringInPlace(std::string& Data, TZCompressionLevel Level) {
  Data = CompressString(Data, Level);
}

std::string DecompressString(std::string_view Data, bool ClearOnError, int64_t MaxOutput) {
  bool ok = false;
  std::string out = DecompressToString(Data, false, 0, 0, MaxOutput, false, &ok);
  if (!ok && ClearOnError) return std::string();
  return out;
}

std::string DecompressStringEx(std::string_view Data, int32_t WindowBits, int64_t MaxOutput) {
  return DecompressToString(Data, true, WindowBits, 0, MaxOutput, true, nullptr);
}

std::string DecompressStringWithLength(std::string_view Data, int64_t MaxOutput) {
  if (Data.size() < 4) return std::string();
  const std::string_view stream = Data.substr(4);
  return DecompressToString(stream, false, 0, DeclaredEstimate(ReadLE32(Data, 0), stream.size()),
                            MaxOutput, false, nullptr);
}

void DecompressStringInPlace(std::string& Data, int64_t MaxOutput) {
  Data = DecompressToString(Data, false, 0, 0, MaxOutput, false, nullptr);
}

// ---------------------------------------------------------------------------
// gzip members

namespace {
constexpr uint8_t kGZipFlagHeaderCRC = 0x02;
constexpr uint8_t kGZipFlagExtra = 0x04;
constexpr uint8_t kGZipFlagName = 0x08;
constexpr uint8_t kGZipFlagComment = 0x10;
constexpr uint8_t kGZipFlagsReserved = 0xE0;

[[noreturn]] void RaiseGZipDataError() {
  throw EZDecompressionError(std::string(ZErrorText(Z_DATA_ERROR)));
}
}  // namespace

std::string GZipCompressString(std::string_view Data, std::string_view FileName,
                               std::string_view Comment, core::TDateTime DateTime) {
  const std::string_view name = ZeroTerminatedField(FileName);
  const std::string_view comment = ZeroTerminatedField(Comment);
  const uint32_t mtime = DateTime != 0 ? sys::DateTimeToUnix(DateTime, false) : 0;
  uint8_t flags = 0;
  if (!name.empty()) flags |= kGZipFlagName;
  if (!comment.empty()) flags |= kGZipFlagComment;

  std::string out;
  out.reserve(10 + name.size() + comment.size() + 2);
  out.append({char(0x1F), char(0x8B), char(8), char(flags)});
  AppendLE32(out, mtime);
  out.append({char(0), char(0)});  // XFL, OS
  if (!name.empty()) out.append(name).push_back('\0');
  if (!comment.empty()) out.append(comment).push_back('\0');

  TStringSink sink(out);
  sink.Finish(DeflateInto(sink, Data.data(), int64_t(Data.size()), ZLevelOf(zcDefault), true, -15,
                          9, ZStrategyOf(zsDefault)));
  AppendLE32(out, CRC32OfString(Data));
  AppendLE32(out, uint32_t(Data.size()));
  DropSlack(out);
  return out;
}

std::string GZipDecompressStringEx(std::string_view Data, std::string& FileName,
                                   std::string& Comment, core::TDateTime& DateTime,
                                   int64_t MaxOutput) {
  FileName.clear();
  Comment.clear();
  DateTime = 0;
  if (Data.size() < 10 || uint8_t(Data[0]) != 0x1F || uint8_t(Data[1]) != 0x8B ||
      uint8_t(Data[2]) != 8)
    RaiseGZipDataError();
  const uint8_t flags = uint8_t(Data[3]);
  if (flags & kGZipFlagsReserved) RaiseGZipDataError();
  const uint32_t mtime = ReadLE32(Data, 4);
  if (mtime != 0) DateTime = sys::UnixToDateTime(mtime, false);

  // Offsets from 0; the last 8 bytes are taken to be the trailer, so the
  // header and the deflate data lie in [0, size).
  const size_t size = Data.size() - 8;
  size_t p = 10;
  if (flags & kGZipFlagExtra) {
    if (p + 2 > size) {
      p = size;
    } else {
      const size_t xlen = size_t(uint8_t(Data[p])) | size_t(uint8_t(Data[p + 1])) << 8;
      p += 2;
      p = p + xlen > size ? size : p + xlen;
    }
  }
  const auto read_field = [&](std::string& field) {
    size_t q = p;
    while (q < size && Data[q] != '\0') ++q;
    field.assign(Data.substr(p, q - p));
    p = q < size ? q + 1 : q;
  };
  if (flags & kGZipFlagName) read_field(FileName);
  if (flags & kGZipFlagComment) read_field(Comment);
  if (flags & kGZipFlagHeaderCRC) p = p + 2 > size ? size : p + 2;
  if (p >= size) RaiseGZipDataError();

  const std::string_view deflated = Data.substr(p, size - p);
  const uint32_t trailer_crc = ReadLE32(Data, size);
  const uint32_t trailer_size = ReadLE32(Data, size + 4);
  std::string result;
  try {
    result =
        DecompressToString(deflated, true, -15, DeclaredEstimate(trailer_size, deflated.size()),
                           MaxOutput, true, nullptr);
  } catch (const EZDecompressionError& e) {
    // More input cannot give less output: the limit stands.
    if (e.Message() == ZOutputLimitText) throw;
    // A member cut before its trailer: the trailer bytes are deflate data.
    return DecompressToString(Data.substr(p), true, -15, 0, MaxOutput, true, nullptr);
  }
  if (trailer_crc != CRC32OfString(result) || trailer_size != uint32_t(result.size()))
    RaiseGZipDataError();
  return result;
}

std::string GZipDecompressString(std::string_view Data, int64_t MaxOutput) {
  std::string name, comment;
  core::TDateTime date = 0;
  return GZipDecompressStringEx(Data, name, comment, date, MaxOutput);
}

// ---------------------------------------------------------------------------
// Files

namespace {
// The whole of FileName in Data; false when it is missing or not read whole.
bool LoadWhole(const std::string& FileName, std::string& Data) {
  bool incomplete = true;
  sys::LoadFileToString(Data, FileName, false, false, false, &incomplete);
  return !incomplete;
}
}  // namespace

bool CompressFile(const std::string& SourceName, const std::string& DestName,
                  TZCompressionLevel Level) {
  try {
    std::string data;
    if (!LoadWhole(SourceName, data)) return false;
    return sys::SaveStringToFile(CompressString(data, Level), DestName, false, false, false, false);
  } catch (...) {
    return false;
  }
}

bool DecompressFile(const std::string& SourceName, const std::string& DestName) {
  try {
    std::string data;
    if (!LoadWhole(SourceName, data)) return false;
    bool ok = false;
    const std::string content = DecompressToString(data, false, 0, 0, 0, false, &ok);
    if (!ok) return false;
    return sys::SaveStringToFile(content, DestName, false, false, false, false);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// CRC-32

uint32_t CRC32Update(uint32_t CRC, const void* Buffer, int64_t Len) {
  if (Buffer == nullptr || Len <= 0) return CRC;
  return ~uint32_t(crc32_z(~CRC, static_cast<const Bytef*>(Buffer), z_size_t(Len)));
}

uint32_t CRC32OfBuffer(const void* Buffer, int64_t Len) {
  return ~CRC32Update(0xFFFFFFFFu, Buffer, Len);
}

uint32_t CRC32OfString(std::string_view Data) {
  return CRC32OfBuffer(Data.data(), int64_t(Data.size()));
}

}  // namespace streams
