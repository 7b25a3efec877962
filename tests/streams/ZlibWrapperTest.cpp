/*
 * Checks the one-call compression functions for strings, buffers and files, along with the error
 * texts and the CRC-32, partly against Python's zlib module. The same data usually runs through
 * several forms, because they share results but report failure differently: the buffer and file
 * decoders answer false, the string decoder gives a partial or an empty result, and the forms
 * ending in Ex raise. Corpus supplies the round-trip inputs, and damaged or limited streams are
 * compared with a prefix of the known content. Sizes start at -1 so that a result of 0 has to come
 * from the call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "streams/Zlibex.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/TestData.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace streams;
using quilltest::MessageOf;
using streamstest::RandomData;
using streamstest::TextData;

namespace {

// Taking numbers instead of a literal keeps zero bytes, which would end a plain C string.
std::string Bytes(std::initializer_list<int> Values) {
  std::string s;
  for (const int v : Values) s.push_back(char(v));
  return s;
}

// A size of 0 or less gives an empty string without touching the buffer, which may hold no memory
// then.
std::string FromBuffer(const TZBuffer& Buffer, int64_t Size) {
  return Size > 0 ? std::string(Buffer.get(), size_t(Size)) : std::string();
}

// The inputs every round trip runs over.
std::vector<std::string> Corpus() {
  // The length of 8 keeps the zero inside the third string and the one at its end; both would be
  // lost if anything treated the data as a C string.
  return {"", "a", std::string("abc\0def\0", 8), TextData(100000), RandomData(70000)};
}

// A zlib header that asks for a preset dictionary (FDICT), with a dictionary
// id and some deflate bytes.
const std::string kNeedsDictionary = Bytes({0x78, 0xBB, 0, 0, 0, 1, 0x4B, 0x4C, 0x4A, 0x06, 0});

}  // namespace

TEST(ZlibWrapper, RoundTripsAtEveryLevelAndStrategy) {
  for (const std::string& data : Corpus()) {
    SCOPED_TRACE(data.size());
    // The loop counts through the enumerators as integers, so the levels from zcNone to zcLevel9
    // must stay consecutive.
    for (int level = zcNone; level <= zcLevel9; ++level) {
      const auto l = TZCompressionLevel(level);
      const std::string packed = CompressString(data, l);
      EXPECT_EQ(DecompressString(packed), data) << level;
      EXPECT_EQ(DecompressStringEx(packed, 15), data) << level;

      TZBuffer buffer;
      int64_t size = -1;
      // An empty string must succeed here too, since compressing nothing still gives a valid
      // stream.
      ASSERT_TRUE(CompressBuffer(data.data(), int64_t(data.size()), buffer, size, l));
      TZBuffer plain;
      int64_t plain_size = -1;
      ASSERT_TRUE(DecompressBuffer(buffer.get(), size, plain, plain_size));
      EXPECT_EQ(FromBuffer(plain, plain_size), data);
    }
    for (int strategy = zsDefault; strategy <= zsFixed; ++strategy) {
      // The window bits also choose the format: 15 is zlib, -15 raw deflate, 31 gzip (16 + 15),
      // and 9 zlib with a window of only 512 bytes.
      for (const int bits : {15, -15, 31, 9}) {
        const std::string packed = CompressStringEx(
            data, zcDefault, bits, strategy == zsRLE ? 1 : 8, TZStrategy(strategy));
        // The decoder has to be told the same format, but its window may be larger than the
        // encoder's, so the streams made with 9 bits are read with 15.
        EXPECT_EQ(DecompressStringEx(packed, bits < 0     ? -15
                                             : bits == 31 ? 31
                                                          : 15),
                  data)
            << strategy << " " << bits;
      }
    }
    EXPECT_EQ(DecompressStringEx(DeflateRawString(data), -15), data);
    EXPECT_EQ(DecompressStringEx(CompressString(data), 47), data);  // zlib or gzip, detected
  }
}

TEST(ZlibWrapper, ErrorTextsAndChecks) {
  const struct {
    int32_t Code;
    std::string_view Text;
  } texts[] = {
      {2, "need dictionary"},
      {1, "stream end"},
      {0, "ok"},
      {-1, "file error"},
      {-2, "stream error"},
      {-3, "data error"},
      {-4, "insufficient memory"},
      {-5, "buffer error"},
      {-6, "incompatible version"},
      {-7, ""},
      {-8, "unknown error"},
      {3, "unknown error"},
      {INT32_MIN, "unknown error"},
  };
  // Codes run from 2 down to -6 as in zlib, with an empty text for -7 and one common text for
  // anything outside. INT32_MIN is the extreme case: a table index computed as 2 - Code would
  // overflow on it.
  for (const auto& t : texts) EXPECT_EQ(ZErrorText(t.Code), t.Text) << t.Code;

  // With false as second argument a negative code raises, in a class that tells deflate from
  // inflate; with true the code is returned for the caller to judge.
  EXPECT_EQ(MessageOf([] { CheckDeflateResult(-3, false); }), "EZCompressionError: data error");
  EXPECT_EQ(MessageOf([] { CheckInflateResult(-5, false); }), "EZDecompressionError: buffer error");
  EXPECT_EQ(MessageOf([] { CheckInflateResult(-9, false); }),
            "EZDecompressionError: unknown error");
  EXPECT_EQ(CheckDeflateResult(-3, true), -3);
  EXPECT_EQ(CheckInflateResult(2, false), 2);  // only negative codes fail
  EXPECT_EQ(CheckInflateResult(1, false), 1);
}

TEST(ZlibWrapper, EmptyInputs) {
  EXPECT_EQ(CompressString("").size(), 8u);  // header, an empty final block, the check value
  EXPECT_EQ(DecompressString(""), "");
  EXPECT_EQ(DecompressString("", true), "");
  TZBuffer out;
  int64_t size = -1;
  // No bytes at all are not a complete stream, so the buffer form answers false and the Ex form
  // raises, while the string form just gives an empty string.
  EXPECT_FALSE(DecompressBuffer("", 0, out, size));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MessageOf([] { DecompressStringEx("", 15); }), "EZDecompressionError: buffer error");
}

TEST(ZlibWrapper, DamagedStreams) {
  const std::string content = TextData(100000);
  const std::string packed = CompressString(content);
  std::string bad_header = packed;
  // The two header bytes, read as one 16-bit number, must be a multiple of 31. Flipping the lowest
  // bit changes that number by 1, so the check cannot hold.
  bad_header[1] = char(bad_header[1] ^ 1);  // header check fails
  std::string bad_check = packed;
  // The check value comes last in the stream, so the damage shows only after the whole content has
  // been decoded.
  bad_check.back() = char(bad_check.back() ^ 0x55);  // Adler-32 of the content fails
  const struct {
    const char* Name;
    std::string Data;
    bool Ok;
    std::string Message;  // of DecompressStringEx
  } cases[] = {
      {"trailing bytes", packed + "trailing bytes", true, "no exception"},
      {"cut in half", packed.substr(0, packed.size() / 2), false,
       "EZDecompressionError: buffer error"},
      {"cut before the check value", packed.substr(0, packed.size() - 4), false,
       "EZDecompressionError: buffer error"},
      {"bad header", bad_header, false, "EZDecompressionError: data error"},
      {"bad check value", bad_check, false, "EZDecompressionError: data error"},
      {"preset dictionary", kNeedsDictionary, false, "EZDecompressionError: need dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZBuffer out;
    int64_t size = -1;
    EXPECT_EQ(DecompressBuffer(c.Data.data(), int64_t(c.Data.size()), out, size), c.Ok);
    // The copy is made at once because the DecompressBufferEx call below reuses out and size.
    const std::string produced = FromBuffer(out, size);
    // What was produced before a failure is a correct prefix.
    EXPECT_EQ(produced, content.substr(0, produced.size()));
    EXPECT_EQ(DecompressString(c.Data, false), produced);
    // The second argument decides what a failure leaves: false keeps the part decoded so far, true
    // drops it and returns an empty string.
    EXPECT_EQ(DecompressString(c.Data, true), c.Ok ? content : "");
    EXPECT_EQ(MessageOf([&] { DecompressStringEx(c.Data, 15); }), c.Message);
    EXPECT_EQ(MessageOf([&] {
                DecompressBufferEx(c.Data.data(), int64_t(c.Data.size()), out, size, 15);
              }),
              c.Message);
  }
  // Half a stream still gives the part that was there.
  EXPECT_GT(DecompressString(packed.substr(0, packed.size() / 2), false).size(), 10000u);
}

TEST(ZlibWrapper, OutputLimit) {
  const std::string content = TextData(300000);
  const std::string packed = CompressString(content);
  const std::string with_length = CompressStringWithLength(content);
  const std::string gzip = GZipCompressString(content);
  const int64_t size = int64_t(content.size());
  const std::string limit_text = "EZDecompressionError: output limit exceeded";
  // 0 means no limit. The values around size test the boundary: a limit equal to the content still
  // fits, and one byte less is a failure that keeps the first size - 1 bytes.
  for (const int64_t limit : {int64_t(0), size + 1, size, size - 1, int64_t(1000), int64_t(1)}) {
    SCOPED_TRACE(limit);
    const bool fits = limit == 0 || limit >= size;
    const std::string expected = fits ? content : content.substr(0, size_t(limit));
    TZBuffer out;
    int64_t out_size = -1;
    EXPECT_EQ(DecompressBuffer(packed.data(), int64_t(packed.size()), out, out_size, 0, limit),
              fits);
    EXPECT_EQ(FromBuffer(out, out_size), expected);
    EXPECT_EQ(DecompressString(packed, false, limit), expected);
    EXPECT_EQ(DecompressString(packed, true, limit), fits ? content : "");
    EXPECT_EQ(DecompressStringWithLength(with_length, limit), expected);
    const std::string message = fits ? "no exception" : limit_text;
    // The raising forms name the limit as the cause, so a caller can tell it from a truncated
    // stream, which gives a buffer error.
    EXPECT_EQ(MessageOf([&] { DecompressStringEx(packed, 15, limit); }), message);
    EXPECT_EQ(MessageOf([&] { GZipDecompressString(gzip, limit); }), message);
  }

  // A bomb: 32 MiB of zeros in some 32 KB stops at the limit.
  const std::string bomb = CompressString(std::string(32 << 20, '\0'), zcFastest);
  // The result is exactly 1048576 bytes long: the limit itself, not a buffer size near it.
  EXPECT_EQ(DecompressString(bomb, false, 1 << 20).size(), size_t(1) << 20);
  EXPECT_EQ(MessageOf([&] { DecompressStringEx(bomb, 15, 1 << 20); }), limit_text);
}

TEST(ZlibWrapper, InputsBeyondTheCount) {
  const char data[16] = {};
  TZBuffer out;
  int64_t size = -1;
  // The array has only 16 bytes, so these counts must be refused before anything is read. 1 << 31
  // is the first value above INT32_MAX, and narrowing it or INT64_MAX to 32 bits would change the
  // count instead of rejecting it.
  for (const int64_t bad : {int64_t(-1), int64_t(1) << 31, INT64_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecompressBuffer(data, bad, out, size));
    EXPECT_EQ(MessageOf([&] { DecompressBufferEx(data, bad, out, size, 15); }),
              "EZDecompressionError: buffer error");
    // Compressing raises for a bad count even in the form that returns a bool, unlike
    // DecompressBuffer above.
    EXPECT_EQ(MessageOf([&] { CompressBuffer(data, bad, out, size, zcDefault); }),
              "EZCompressionError: buffer error");
  }
  // The 42 is the memory level, which zlib accepts only from 1 to 9.
  EXPECT_EQ(MessageOf([&] { CompressBufferEx(data, 16, out, size, zcDefault, 15, 42, zsDefault); }),
            "EZCompressionError: stream error");
}

TEST(ZlibWrapper, LengthPrefixedStrings) {
  const std::string abc = CompressStringWithLength("abc", zcMax);
  // The length of the plain data comes first, as four bytes with the lowest first, so 3 becomes 3,
  // 0, 0, 0.
  EXPECT_EQ(abc.substr(0, 4), Bytes({3, 0, 0, 0}));
  EXPECT_EQ(DecompressStringWithLength(abc), "abc");
  for (const std::string& data : Corpus()) {
    EXPECT_EQ(DecompressStringWithLength(CompressStringWithLength(data, zcFastest)), data);
  }
  // Fewer than four bytes hold no length.
  for (const std::string& short_data : {std::string(), Bytes({3}), Bytes({3, 0, 0})})
    EXPECT_EQ(DecompressStringWithLength(short_data), "");
  // The length is only an estimate: forged ones change nothing.
  const std::string content = TextData(5000);
  // Read lowest byte first, the prefixes below claim 4294967295, 0, 1 and 1073741824 bytes for a
  // content of 5000. Neither a huge claim nor one that is too small may fail the call or cut the
  // result.
  const std::string stream = CompressString(content);
  for (const std::string& prefix : {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({0, 0, 0, 0}),
                                    Bytes({1, 0, 0, 0}), Bytes({0, 0, 0, 0x40})})
    EXPECT_EQ(DecompressStringWithLength(prefix + stream), content);

  std::string in_place = content;
  CompressStringInPlace(in_place, zcLevel3);
  EXPECT_EQ(in_place, CompressString(content, zcLevel3));
  DecompressStringInPlace(in_place);
  EXPECT_EQ(in_place, content);
}

TEST(ZlibWrapper, Crc32) {
  EXPECT_EQ(CRC32OfString(""), 0u);
  // This is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(CRC32OfString("123456789"), 0xCBF43926u);
  EXPECT_EQ(CRC32OfBuffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32Update(0x12345678u, "x", 0), 0x12345678u);
  const std::string data = RandomData(100001);
  for (const size_t cut : {size_t(0), size_t(1), size_t(50000), data.size()}) {
    // CRC32Update works on the bare register: the caller starts with all bits set and inverts the
    // result at the end. Between calls the register is passed on unchanged, so the place of the
    // cut must not matter, even when one part is empty.
    uint32_t crc = CRC32Update(0xFFFFFFFFu, data.data(), int64_t(cut));
    crc = CRC32Update(crc, data.data() + cut, int64_t(data.size() - cut));
    EXPECT_EQ(~crc, CRC32OfString(data)) << cut;
  }
}

TEST(ZlibFiles, CompressAndDecompressFiles) {
  quilltest::TempDir dir;
  const std::string content = TextData(200000);
  quilltest::WriteFileBytes(dir.file("plain"), content);
  ASSERT_TRUE(CompressFile(dir.file("plain"), dir.file("packed"), zcMax));
  // The file form must write the same bytes as the string form at the same level, with nothing
  // added around the stream.
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("packed")), CompressString(content, zcMax));
  ASSERT_TRUE(DecompressFile(dir.file("packed"), dir.file("again")));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("again")), content);
  quilltest::WriteFileBytes(dir.file("empty"), "");
  EXPECT_TRUE(CompressFile(dir.file("empty"), dir.file("empty.z")));
  EXPECT_EQ(DecompressString(quilltest::ReadFileBytes(dir.file("empty.z"))), "");

  const std::string packed = CompressString(content);
  quilltest::WriteFileBytes(dir.file("truncated"), packed.substr(0, packed.size() - 10));
  quilltest::WriteFileBytes(dir.file("corrupt"), "not a zlib stream at all");
  quilltest::WriteFileBytes(dir.file("blocker"), "a file where a folder would have to be");
  const struct {
    const char* Name;
    bool Compress;
    std::string Source, Dest;
  } failures[] = {
      {"missing source", true, dir.file("missing"), dir.file("out1")},
      {"missing source", false, dir.file("missing"), dir.file("out2")},
      {"source is a folder", true, dir.path(), dir.file("out3")},
      {"truncated stream", false, dir.file("truncated"), dir.file("out4")},
      {"corrupt stream", false, dir.file("corrupt"), dir.file("out5")},
      {"unwritable target", true, dir.file("plain"), dir.file("blocker") + "/out"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    EXPECT_FALSE(f.Compress ? CompressFile(f.Source, f.Dest) : DecompressFile(f.Source, f.Dest));
    // A failed call must not leave a partial or empty target behind. For the last case nothing can
    // exist below blocker, because it is a regular file.
    EXPECT_FALSE(quilltest::PathExists(f.Dest));
  }
  // A failure leaves an existing target as it was.
  quilltest::WriteFileBytes(dir.file("kept"), "old");
  // The truncated stream decodes for a long way before it fails, so the old target must stay
  // untouched until the whole stream has proved good.
  EXPECT_FALSE(DecompressFile(dir.file("truncated"), dir.file("kept")));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("kept")), "old");
}

// Python's zlib module as the peer: it reads our streams, we read its
// streams (zlib and raw deflate made by compressobj(wbits=-15)), and both
// compute the same CRC-32.
TEST(ZlibPeers, PythonZlibModule) {
  if (!streamstest::HaveTool(streamstest::Python())) GTEST_SKIP() << "python3 is not installed";
  quilltest::TempDir dir;
  const char* const kScript = R"(import sys, zlib
mode, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(source, 'rb').read()
if mode == 'zlib':
    out = zlib.compress(data, 9)
elif mode == 'raw':
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    out = c.compress(data) + c.flush()
elif mode == 'inflate':
    out = zlib.decompress(data)
elif mode == 'inflate-raw':
    out = zlib.decompress(data, -15)
else:
    out = b'%08X' % zlib.crc32(data)
open(target, 'wb').write(out)
)";
  // Each call overwrites in and out, so the result is returned as a string of its own before the
  // next call. The exit code is checked with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  const auto run = [&](const std::string& mode, const std::string& input) {
    quilltest::WriteFileBytes(dir.file("in"), input);
    EXPECT_EQ(streamstest::RunPython(dir, "peer.py", kScript, mode + " in out"), 0) << mode;
    return quilltest::ReadFileBytes(dir.file("out"));
  };
  for (const std::string& data : Corpus()) {
    SCOPED_TRACE(data.size());
    EXPECT_EQ(DecompressString(run("zlib", data)), data);
    EXPECT_EQ(DecompressStringEx(run("raw", data), -15), data);
    EXPECT_EQ(run("inflate", CompressString(data, zcFastest)), data);
    EXPECT_EQ(run("inflate-raw", DeflateRawString(data)), data);
    char hex[16];
    // Eight digits with leading zeros match the script's own format, so the empty input compares
    // as 00000000; with the final zero byte, 9 of the 16 places are used.
    snprintf(hex, sizeof hex, "%08X", CRC32OfString(data));
    EXPECT_EQ(run("crc", data), hex);
  }
}
