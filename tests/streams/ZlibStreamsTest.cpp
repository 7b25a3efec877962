/*
 * Exercises the streaming compressor and decompressor objects, the CompressStream and
 * DecompressStream pumps, and the decoding of streams made by Python's zlib. Data goes in through
 * Compress or Decompress, and the tests then read Output and Length and call ClearOutput, a cycle
 * that Take and FeedInPieces wrap. Output piles up inside the object until it is cleared, so the
 * copy has to come before the clear. Two classes derived from TMemoryStream confront the pumps
 * with short reads and refused writes. Piece sizes come from generators with fixed seeds, so a
 * failing split can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/Streams.h"
#include "streams/Zlibex.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/TestData.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace streams;
using core::TMemoryStream;
using quilltest::MessageOf;
using streamstest::RandomData;
using streamstest::TextData;

namespace {

// Feeds Data to D in pieces of random sizes (1 .. MaxPiece), taking the output
// after each piece unless Keep; the last piece carries Finish. Returns the
// output; Ok gets whether every call succeeded.
std::string FeedInPieces(TZStreamDecompressor& D, const std::string& Data, size_t MaxPiece,
                         bool& Ok, bool Keep = false, uint64_t Seed = 7) {
  std::mt19937_64 gen(Seed);
  std::string out;
  Ok = true;
  size_t pos = 0;
  // The loop tests its condition last so that empty Data still makes one call, with n = 0 and last
  // = true.
  do {
    const size_t n = std::min(Data.size() - pos, size_t(1 + gen() % MaxPiece));
    const bool last = pos + n == Data.size();
    // Decompress stands left of && so that it runs even after an earlier failure, and a later
    // success cannot turn Ok back to true.
    Ok = D.Decompress(Data.data() + pos, int32_t(n), last) && Ok;
    pos += n;
    if (!Keep) {
      out.append(D.Output(), size_t(D.Length()));
      D.ClearOutput();
    }
  } while (pos < Data.size());
  // With Keep nothing was cleared on the way, so the decompressor's own buffer holds the output of
  // all calls together.
  if (Keep) out.assign(D.Output(), size_t(D.Length()));
  return out;
}

std::string Take(TZStreamCompressor& C) {
  std::string s(C.Output(), size_t(C.Length()));
  C.ClearOutput();
  return s;
}

std::string Take(TZStreamDecompressor& D) {
  std::string s(D.Output(), size_t(D.Length()));
  D.ClearOutput();
  return s;
}

// A memory stream whose reads deliver at most the sizes of a schedule (the
// last size repeats).
class TScheduledStream : public TMemoryStream {
 public:
  // Sizes must not be empty, since sizes_.size() - 1 would wrap around. With {7, 32768, 32768} the
  // first read gives at most 7 bytes and the later ones at most 32768.
  explicit TScheduledStream(std::vector<int32_t> Sizes) : sizes_(std::move(Sizes)) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t limit = sizes_[std::min(next_, sizes_.size() - 1)];
    ++next_;
    // The limit only lowers Count, so a read never gets more than its caller has room for.
    return TMemoryStream::Read(Buffer, std::min(Count, limit));
  }

 private:
  std::vector<int32_t> sizes_;
  size_t next_ = 0;
};

// A stream that takes no bytes.
class TFullStream : public TMemoryStream {
 public:
  // Returning 0 reports a short write for any non-zero count, without raising anything itself.
  int32_t Write(const void*, int32_t) override { return 0; }
};

// Writing leaves the position at the end, so it goes back to 0; otherwise the first read would
// find nothing.
void Load(TMemoryStream& S, const std::string& Data) {
  S.WriteString(Data);
  S.SetPosition(0);
}

// The explicit length of 11 keeps the zero bytes; built from the bare literal, the string would
// end after its second byte.
const std::string kNeedsDictionary = std::string("\x78\xBB\0\0\0\x01\x4B\x4C\x4A\x06\0", 11);

}  // namespace

TEST(ZStreamCompressor, PiecesMakeOneStream) {
  const std::string content = TextData(400000) + RandomData(100000);
  std::mt19937_64 gen(3);
  TZStreamCompressor c(zcDefault);
  std::string out;
  for (size_t pos = 0; pos < content.size();) {
    const size_t n = std::min(content.size() - pos, size_t(1 + gen() % 70000));
    EXPECT_TRUE(c.Compress(content.data() + pos, int32_t(n), false));
    // A piece may well give no output yet, because deflate holds data back; the rest comes with
    // Finish.
    out += Take(c);
    pos += n;
  }
  c.Finish();
  out += Take(c);
  EXPECT_TRUE(c.Finished());
  EXPECT_EQ(DecompressString(out), content);
  // Finished: nothing more comes, nothing more is taken.
  c.Finish();
  EXPECT_EQ(c.Length(), 0);
  EXPECT_FALSE(c.Compress("x", 1, false));
}

TEST(ZStreamCompressor, EmptyInputFlushAndCRC) {
  TZStreamCompressor empty(zcMax);
  // The count decides, not the pointer: zero bytes are answered with false and leave the output
  // empty.
  EXPECT_FALSE(empty.Compress("abc", 0, false));
  EXPECT_EQ(empty.Length(), 0);
  // Finish without any input still makes a complete stream: 2 header bytes, 2 for an empty final
  // block and 4 for the check value, 8 in all.
  empty.Finish();
  const std::string stream = Take(empty);
  EXPECT_EQ(stream.size(), 8u);
  bool ok = false;
  TZBuffer out;
  // Starting at -1 shows that the call itself sets the size to 0.
  int64_t size = -1;
  ok = DecompressBuffer(stream.data(), int64_t(stream.size()), out, size);
  EXPECT_TRUE(ok);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MessageOf([&] { empty.GetCRC(); }), "Exception: CRC is not calculated!");

  // After Flush, everything given so far can be decoded.
  TZStreamCompressor c;
  TZStreamDecompressor d;
  ASSERT_TRUE(c.Compress("hello, ", 7, false));
  c.Flush();
  std::string part = Take(c);
  ASSERT_TRUE(d.Decompress(part.data(), int32_t(part.size()), false));
  EXPECT_EQ(Take(d), "hello, ");
  // With the last argument true, the piece also ends the stream, so no separate Finish is needed
  // before the decompressor gets its own finishing call.
  ASSERT_TRUE(c.Compress("world", 5, true));
  part = Take(c);
  ASSERT_TRUE(d.Decompress(part.data(), int32_t(part.size()), true));
  EXPECT_EQ(Take(d), "world");
}

TEST(ZStreamDecompressor, PiecesWithCRC) {
  const std::string content = TextData(300000) + RandomData(50000);
  const std::string packed = CompressString(content);
  // The CRC takes each call's own bytes, whether or not the caller clears.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    TZStreamDecompressor d(true);
    bool ok = false;
    // With keep the buffer grows from call to call. A CRC taken over the whole buffer each time
    // would count the earlier bytes again.
    EXPECT_EQ(FeedInPieces(d, packed, 5000, ok, keep), content);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(d.StreamEnded());
    EXPECT_EQ(d.GetCRC(), CRC32OfString(content));
  }
  TZStreamDecompressor no_crc;
  EXPECT_EQ(MessageOf([&] { no_crc.GetCRC(); }), "Exception: CRC is not calculated!");
}

TEST(ZStreamDecompressor, MaxOutput) {
  const struct {
    int32_t MaxOutput;
    size_t Content;
    bool Ok;
    int32_t Capacity;
  } cases[] = {
      {1000, 1500, false, 1000},                             // one step to the bound, then refused
      {1000, 1000, true, 1000},                              // exactly at the bound
      {5000, 6000, false, 4096},                             // 1024-byte steps stop at 4096
      {5000, 4000, true, 4096},  {0, 100000, true, 131072},  // no bound: doubling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MaxOutput);
    SCOPED_TRACE(c.Content);
    const std::string content = RandomData(c.Content);
    const std::string packed = CompressString(content);
    TZStreamDecompressor d(false, c.MaxOutput);
    EXPECT_EQ(d.Decompress(packed.data(), int32_t(packed.size()), false), c.Ok);
    // Capacity shows how the buffer grew. Under a bound of 5000 it goes 1024, 2048, 3072, 4096,
    // and the next step to 5120 would pass the bound. Without a bound, doubling reaches 131072 as
    // the first size that holds 100000.
    EXPECT_EQ(d.Capacity(), c.Capacity);
    const std::string out(d.Output(), size_t(d.Length()));
    EXPECT_EQ(out, content.substr(0, out.size()));
    // A refused stream keeps what fitted, and the buffer is then full to its capacity: 1000 bytes
    // in the first case, 4096 in the third.
    EXPECT_EQ(out.size(), c.Ok ? content.size() : size_t(c.Capacity));
  }
}

TEST(ZStreamDecompressor, RawDeflateAfterFeedZLibHeader) {
  const std::string content = TextData(100000);
  const std::string raw = DeflateRawString(content);
  TZStreamDecompressor d(true);
  // Raw deflate data lacks the two header bytes that a zlib decoder expects first, so they are fed
  // in before any data. They give no output, and the missing check value at the end must not count
  // as a failure.
  EXPECT_TRUE(d.FeedZLibHeader());
  EXPECT_EQ(d.Length(), 0);
  bool ok = false;
  EXPECT_EQ(FeedInPieces(d, raw, 3000, ok), content);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.GetCRC(), CRC32OfString(content));

  // Cut raw data fails at its Finish instead of passing for complete.
  TZStreamDecompressor cut;
  ASSERT_TRUE(cut.FeedZLibHeader());
  EXPECT_FALSE(cut.Decompress(raw.data(), int32_t(raw.size() / 2), true));

  TZStreamDecompressor late;
  const std::string packed = CompressString("abc");
  // Three bytes are the zlib header and the first byte of deflate data. A header fed now would
  // land inside the stream, so it is refused, and the rest must still decode as if nothing had
  // been tried.
  ASSERT_TRUE(late.Decompress(packed.data(), 3, false));
  EXPECT_FALSE(late.FeedZLibHeader());
  EXPECT_TRUE(late.Decompress(packed.data() + 3, int32_t(packed.size() - 3), true));
  EXPECT_EQ(Take(late), "abc");
}

TEST(ZStreamDecompressor, EndOfStream) {
  const std::string content = TextData(20000);
  const std::string packed = CompressString(content);
  const struct {
    const char* Name;
    std::string Data;
    bool Finish, Ok;
    std::string Output;
  } cases[] = {
      {"trailing bytes are ignored", packed + "trailing", true, true, content},
      {"truncated, finished", packed.substr(0, packed.size() - 1), true, false, content},
      {"truncated, more to come", packed.substr(0, packed.size() / 2), false, true, ""},
      {"corrupt", std::string("\x78\x9C\xFF\xFF\xFF\xFF", 6), false, false, ""},
      {"preset dictionary", kNeedsDictionary, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZStreamDecompressor d;
    EXPECT_EQ(d.Decompress(c.Data.data(), int32_t(c.Data.size()), c.Finish), c.Ok);
    const std::string out = Take(d);
    // An empty Output means that the case fixes no exact text. Half a stream may give any amount,
    // so only the prefix check below applies to it.
    if (!c.Output.empty()) {
      EXPECT_EQ(out, c.Output);
    }
    EXPECT_EQ(out, content.substr(0, out.size()));
  }
  // More calls after the end answer true and give nothing.
  TZStreamDecompressor d;
  // The end is found in the data itself, so the stream counts as ended although this call does not
  // carry Finish.
  ASSERT_TRUE(d.Decompress(packed.data(), int32_t(packed.size()), false));
  Take(d);
  EXPECT_TRUE(d.Decompress("more", 4, true));
  EXPECT_EQ(d.Length(), 0);
  EXPECT_FALSE(d.Flush());  // nothing held back after the end
}

TEST(ZlibPumps, RoundTripsAndEmptyStreams) {
  for (const std::string& content : {std::string(), TextData(1 << 20) + RandomData(100000)}) {
    SCOPED_TRACE(content.size());
    TMemoryStream source, packed, plain;
    Load(source, content);
    CompressStream(source, packed, zcLevel5);
    EXPECT_EQ(DecompressString(packed.DataString()), content);
    // Compressing leaves the position of packed at its end, and the decompressing pump reads from
    // the current position.
    packed.SetPosition(0);
    DecompressStream(packed, plain);
    EXPECT_EQ(plain.DataString(), content);
  }
}

TEST(ZlibPumps, DecompressStreamEndsAndFailures) {
  const std::string content = TextData(200000);
  const std::string packed = CompressString(content);
  // A zlib stream of stored blocks, read so that one read gives exactly one
  // work area of output while the stream goes on: "no progress" from zlib
  // there is no failure.
  const std::string stored = CompressString(RandomData(100000), zcNone);
  const struct {
    const char* Name;
    std::string Data;
    std::vector<int32_t> Reads;
    std::string Message;
    std::string Output;
  } cases[] = {
      {"trailing bytes", packed + std::string(100000, 'x'), {32768}, "no exception", content},
      {"exactly one work area",
       stored,
       {7, 32768, 32768},
       "no exception",
       DecompressString(stored)},
      {"truncated",
       packed.substr(0, packed.size() - 3),
       {32768},
       "EZDecompressionError: buffer error",
       ""},
      {"empty source", "", {32768}, "EZDecompressionError: buffer error", ""},
      {"corrupt", "\x78\x9C\xFF\xFF\xFF\xFF", {32768}, "EZDecompressionError: data error", ""},
      {"preset dictionary", kNeedsDictionary, {32768}, "EZDecompressionError: need dictionary", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScheduledStream source(c.Reads);
    Load(source, c.Data);
    TMemoryStream plain;
    EXPECT_EQ(MessageOf([&] { DecompressStream(source, plain); }), c.Message);
    // Part of the content may already be written when a pump raises, so the failing cases pin down
    // only the message.
    if (!c.Output.empty()) {
      EXPECT_EQ(plain.DataString(), c.Output);
    }
  }
}

TEST(ZlibPumps, ShortWritesRaise) {
  TMemoryStream source;
  Load(source, TextData(1000));
  // The same full stream serves both directions, as it never stores anything.
  TFullStream full;
  EXPECT_EQ(MessageOf([&] { CompressStream(source, full); }), "EWriteError: Stream write error");
  TMemoryStream packed;
  Load(packed, CompressString(TextData(1000)));
  EXPECT_EQ(MessageOf([&] { DecompressStream(packed, full); }), "EWriteError: Stream write error");
}

// Python's zlib module makes zlib and raw streams; the decompressor takes them
// in pieces of random sizes and its CRC is zlib.crc32 of the content.
TEST(ZlibPeers, PythonStreamsInRandomPieces) {
  if (!streamstest::HaveTool(streamstest::Python())) GTEST_SKIP() << "python3 is not installed";
  quilltest::TempDir dir;
  // The script writes raw, zlib and crc under relative names, and the test reads them back from
  // the temporary folder. A window size of -15 makes raw deflate data without header or check
  // value.
  const char* const kScript = R"(import sys, zlib
data = open(sys.argv[1], 'rb').read()
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open('raw', 'wb').write(c.compress(data) + c.flush())
open('zlib', 'wb').write(zlib.compress(data, 1))
open('crc', 'w').write('%u' % zlib.crc32(data))
)";
  const std::string content = TextData(200000) + RandomData(30000);
  quilltest::WriteFileBytes(dir.file("in"), content);
  ASSERT_EQ(streamstest::RunPython(dir, "peer.py", kScript, "in"), 0);
  const uint32_t crc = uint32_t(std::stoul(quilltest::ReadFileBytes(dir.file("crc"))));
  EXPECT_EQ(crc, CRC32OfString(content));
  for (const uint64_t seed : {1, 2, 3}) {
    for (const size_t max_piece : {size_t(1), size_t(17), size_t(4096), size_t(100000)}) {
      // With a maximum of 1 each piece has 1 + gen() % 1 = 1 byte whatever the seed, so further
      // seeds would only repeat the slowest run.
      if (max_piece == 1 && seed > 1) continue;
      SCOPED_TRACE(max_piece);
      bool ok = false;
      TZStreamDecompressor zlib_stream(true);
      EXPECT_EQ(FeedInPieces(zlib_stream, quilltest::ReadFileBytes(dir.file("zlib")), max_piece, ok,
                             false, seed),
                content);
      EXPECT_TRUE(ok);
      EXPECT_EQ(zlib_stream.GetCRC(), crc);
      TZStreamDecompressor raw(true);
      ASSERT_TRUE(raw.FeedZLibHeader());
      EXPECT_EQ(
          FeedInPieces(raw, quilltest::ReadFileBytes(dir.file("raw")), max_piece, ok, false, seed),
          content);
      // FeedInPieces sets ok to true at its start, so this value speaks for the raw stream alone.
      EXPECT_TRUE(ok);
      EXPECT_EQ(raw.GetCRC(), crc);
    }
  }
}
