// The zlib unit against zlib called directly, on compressible text and on
// random bytes: CompressString and DecompressString of 256 MiB against
// compress2 and uncompress (each producing a std::string, the way a caller
// holds the result), the stream compressor and decompressor fed 64 KiB pieces
// against deflate and inflate with a reused output area, and CRC32OfBuffer
// against crc32. QUILL_BENCH_MIB sets another size for the one-shot and CRC
// runs (the stream runs take a quarter of it).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "streams/Zlibex.h"

namespace {

// The two extremes for deflate: text with many repeats, and random bytes in which it finds almost
// nothing to shorten.
enum TKind { kText, kRandom };

size_t OneShotSize() {
  // Being static, the size is worked out once, so that inputs, packed copies and rates agree with
  // each other.
  static const size_t size = quillbench::MiBSize(256);
  return size;
}

size_t StreamSize() {
  // With the default of 256 MiB the streams get 64 MiB, which is 1024 pieces of 64 KiB.
  return OneShotSize() / 4;
}

// Words, numbers and line breaks (about three to one at the default level).
std::string MakeText(size_t size) {
  static const char* const kWords[] = {
      "device", "folder", "listing", "copy",    "shell", "stream", "buffer", "android",
      "panel",  "file",   "manager", "package", "sync",  "quill",  "host",   "server"};
  std::mt19937_64 gen(1);
  std::string text;
  // One round adds at most 13 bytes (a word of 7, a separator, 5 digits), so 32 spare bytes are
  // enough to avoid a reallocation.
  text.reserve(size + 32);
  while (text.size() < size) {
    // Different shifts of one draw choose the word, the separator (a line break about once in 11)
    // and whether a number follows (about once in 7).
    const uint64_t r = gen();
    text += kWords[r % 16];
    text += (r >> 8) % 11 == 0 ? '\n' : ' ';
    // No separator follows the number, so it runs into the next word, as in "copy 4711shell".
    if ((r >> 16) % 7 == 0) text += std::to_string((r >> 24) % 100000);
  }
  text.resize(size);
  return text;
}

std::string MakeRandom(size_t size) {
  std::mt19937_64 gen(2);
  std::string data(size, '\0');
  // Whole groups of eight bytes are filled; a shorter tail would keep its zeros. memcpy writes the
  // number without an aligned or aliased store.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = gen();
    std::memcpy(&data[i], &v, 8);
  }
  return data;
}

const std::string& Data(TKind kind) {
  // The first call builds both inputs whatever the kind. The benchmarks call this ahead of their
  // loops, which keeps the generation out of the measured time.
  static const std::string text = MakeText(OneShotSize());
  static const std::string random = MakeRandom(OneShotSize());
  return kind == kText ? text : random;
}

const std::string& Packed(TKind kind) {
  // Packed once from the same input that the compression runs use. References to these statics
  // stay valid until the program ends.
  static const std::string text = streams::CompressString(Data(kText));
  static const std::string random = streams::CompressString(Data(kRandom));
  return kind == kText ? text : random;
}

std::string_view StreamData(TKind kind) {
  // A view of the first part of the one-shot input, with no copy; it relies on Data returning a
  // static string.
  return std::string_view(Data(kind)).substr(0, StreamSize());
}

const std::string& StreamPacked(TKind kind) {
  static const std::string text = streams::CompressString(StreamData(kText));
  static const std::string random = streams::CompressString(StreamData(kRandom));
  return kind == kText ? text : random;
}

constexpr size_t kPiece = 64 << 10;

// --- One-shot strings

void BM_CompressString(benchmark::State& state, TKind kind) {
  const std::string& data = Data(kind);
  for (auto _ : state) {
    std::string packed = streams::CompressString(data, streams::zcDefault);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_compress2(benchmark::State& state, TKind kind) {
  const std::string& data = Data(kind);
  for (auto _ : state) {
    // compressBound gives the worst case, so a single call cannot run out of room. The variable is
    // the capacity going in and the packed length coming out, and so has to be set again on each
    // round.
    uLongf size = compressBound(uLong(data.size()));
    // Filling the string with zeros is part of the measured time, since a caller who wants a
    // std::string pays for it too.
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
              Z_DEFAULT_COMPRESSION);
    packed.resize(size);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_DecompressString(benchmark::State& state, TKind kind) {
  const std::string& packed = Packed(kind);
  for (auto _ : state) {
    std::string data = streams::DecompressString(packed);
    benchmark::DoNotOptimize(data.data());
  }
  // The rate counts unpacked bytes, which makes it comparable with the compression figures.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data(kind).size()));
}

// uncompress is given the size of the result, which DecompressString has to
// find out.
void BM_uncompress(benchmark::State& state, TKind kind) {
  const std::string& packed = Packed(kind);
  const size_t size = Data(kind).size();
  for (auto _ : state) {
    // In and out as with compress2: the room available before the call, the bytes written after
    // it.
    uLongf out_size = uLongf(size);
    std::string data(size, '\0');
    uncompress(reinterpret_cast<Bytef*>(data.data()), &out_size,
               reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size()));
    data.resize(out_size);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// --- Streams in 64 KiB pieces

void BM_TZStreamCompressor(benchmark::State& state, TKind kind) {
  const std::string_view data = StreamData(kind);
  for (auto _ : state) {
    // A new compressor for each round, so setting up its state is measured, as deflateInit is in
    // BM_deflate.
    streams::TZStreamCompressor compressor(streams::zcDefault);
    for (size_t pos = 0; pos < data.size(); pos += kPiece) {
      compressor.Compress(data.data() + pos, int32_t(std::min(kPiece, data.size() - pos)), false);
      benchmark::DoNotOptimize(compressor.Output());
      // The output is dropped after each piece, the counterpart of BM_deflate writing over the
      // same area again and again.
      compressor.ClearOutput();
    }
    compressor.Finish();
    benchmark::DoNotOptimize(compressor.Output());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_deflate(benchmark::State& state, TKind kind) {
  const std::string_view data = StreamData(kind);
  // Static because 256 KiB is a lot for a stack. It is four times the size of an input piece.
  static Bytef out[256 << 10];
  for (auto _ : state) {
    z_stream z;
    // zlib reads zalloc, zfree and opaque during deflateInit; null there selects its own
    // allocator.
    std::memset(&z, 0, sizeof z);
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    for (size_t pos = 0; pos < data.size(); pos += kPiece) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      z.avail_in = uInt(std::min(kPiece, data.size() - pos));
      // A completely filled area may mean that more output is waiting, so deflate is called again
      // until it leaves room. By then it has also taken the whole piece.
      do {
        z.next_out = out;
        z.avail_out = sizeof out;
        deflate(&z, Z_NO_FLUSH);
        benchmark::DoNotOptimize(out);
      } while (z.avail_out == 0);
    }
    int r;
    // deflate holds data back between calls, so Z_FINISH is repeated with an empty area until
    // Z_STREAM_END says that the trailer is out.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      r = deflate(&z, Z_FINISH);
      benchmark::DoNotOptimize(out);
    } while (r != Z_STREAM_END);
    deflateEnd(&z);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_TZStreamDecompressor(benchmark::State& state, TKind kind) {
  const std::string& packed = StreamPacked(kind);
  for (auto _ : state) {
    streams::TZStreamDecompressor decompressor(false);
    for (size_t pos = 0; pos < packed.size(); pos += kPiece) {
      const size_t n = std::min(kPiece, packed.size() - pos);
      // The last argument is true only for the piece that reaches the end of the packed data.
      decompressor.Decompress(packed.data() + pos, int32_t(n), pos + n == packed.size());
      benchmark::DoNotOptimize(decompressor.Output());
      decompressor.ClearOutput();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StreamSize()));
}

void BM_inflate(benchmark::State& state, TKind kind) {
  const std::string& packed = StreamPacked(kind);
  static Bytef out[256 << 10];
  for (auto _ : state) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    inflateInit(&z);
    for (size_t pos = 0; pos < packed.size(); pos += kPiece) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + pos));
      z.avail_in = uInt(std::min(kPiece, packed.size() - pos));
      // As in BM_deflate, spare room in the area shows that the piece is used up. A further call
      // with nothing left to do returns Z_BUF_ERROR, which does not harm the stream.
      do {
        z.next_out = out;
        z.avail_out = sizeof out;
        inflate(&z, Z_NO_FLUSH);
        benchmark::DoNotOptimize(out);
      } while (z.avail_out == 0);
    }
    inflateEnd(&z);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StreamSize()));
}

// --- CRC-32

void BM_CRC32OfBuffer(benchmark::State& state) {
  const std::string& data = Data(kRandom);
  for (auto _ : state)
    benchmark::DoNotOptimize(streams::CRC32OfBuffer(data.data(), int64_t(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_crc32(benchmark::State& state) {
  // crc32_z takes its length as a size_t, so the buffer goes through in one call.
  const std::string& data = Data(kRandom);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), z_size_t(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Settings(benchmark::internal::Benchmark* B) {
  B->Unit(benchmark::kMillisecond);
  // Adds a "min" line worked out by quillbench::Fastest over the repetitions of a run.
  B->ComputeStatistics("min", quillbench::Fastest);
}

}  // namespace

// The second argument becomes part of the reported name, as in BM_CompressString/text. Each unit
// benchmark is followed by its zlib counterpart on the same input.
BENCHMARK_CAPTURE(BM_CompressString, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_compress2, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_CompressString, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_compress2, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_DecompressString, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_uncompress, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_DecompressString, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_uncompress, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_TZStreamCompressor, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_deflate, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_TZStreamCompressor, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_deflate, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_TZStreamDecompressor, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_inflate, text, kText)->Apply(Settings);
BENCHMARK_CAPTURE(BM_TZStreamDecompressor, random, kRandom)->Apply(Settings);
BENCHMARK_CAPTURE(BM_inflate, random, kRandom)->Apply(Settings);
BENCHMARK(BM_CRC32OfBuffer)->Apply(Settings);
BENCHMARK(BM_crc32)->Apply(Settings);

BENCHMARK_MAIN();
