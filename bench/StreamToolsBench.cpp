// The stream reader and writers against the system calls they sit on, over
// files in memory (256 MiB by default; QUILL_BENCH_MIB sets
// another size, 1024 for the long run):
// - ReadLine over a file of mixed line lengths (all below the reader's first
//   buffer of 2048 bytes) against a read() + memchr loop with a buffer of
//   that size that also copies each line into a string;
// - TBufferedWriter writing 100-byte lines against appending them into a
//   64 KiB buffer written with write() when full;
// - CopyStream between two file streams against a read()/write() loop with a
//   65535-byte buffer;
// - a TVirtualFileStream filled to the size in 64 KiB writes (its memory
//   part, the move and the file in the temporary folder) against write()s
//   of the same blocks into a new file there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "core/Streams.h"
#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "system/SystemPaths.h"

namespace {

size_t DataSize() {
  static const size_t size = quillbench::MiBSize(256);
  return size;
}

// The folder of the files: in memory (/dev/shm) where there is one, so that
// the comparisons measure the code and not the disk, else in /tmp. Removed
// at exit.
char folder_name[] = "/dev/shm/quill-stream-bench-XXXXXX";

void RemoveFolder() {
  for (const char* file : {"lines", "out", "copy"}) {
    ::unlink((std::string(folder_name) + "/" + file).c_str());
  }
  ::rmdir(folder_name);
}

const char* Folder() {
  static const bool made = [] {
    if (::mkdtemp(folder_name) == nullptr) {
      std::strcpy(folder_name, "/tmp/quill-stream-bench-XXXXXX");
      if (::mkdtemp(folder_name) == nullptr) std::abort();
    }
    std::atexit(RemoveFolder);
    return true;
  }();
  (void)made;
  return folder_name;
}

std::string PathOf(const char* Name) {
  return std::string(Folder()) + "/" + Name;
}

// The input file: lines of 0 to 1999 bytes, most of them short, each ending
// in LF or CR LF.
const std::string& LinesFile() {
  static const std::string path = [] {
    const std::string path = PathOf("lines");
    std::mt19937_64 gen(1);
    std::string block;
    block.reserve(1 << 20);
    core::TFileStream out(path, core::fmCreate);
    size_t written = 0;
    while (written < DataSize()) {
      block.clear();
      while (block.size() < (1u << 20)) {
        const uint64_t r = gen();
        const size_t length = r % 8 == 0 ? (r >> 8) % 2000 : (r >> 8) % 120;
        block.append(length, char('a' + (r >> 20) % 26));
        block += (r >> 30) % 2 ? "\r\n" : "\n";
      }
      const size_t take = std::min(block.size(), DataSize() - written);
      out.WriteBuffer(block.data(), int64_t(take));
      written += take;
    }
    return path;
  }();
  return path;
}

void BM_TStreamReader_ReadLine(benchmark::State& state) {
  const std::string& path = LinesFile();
  for (auto _ : state) {
    streams::TStreamReader reader(new core::TFileStream(path, core::fmOpenRead), true);
    std::string line;
    size_t lines = 0;
    for (;;) {
      reader.ReadLine(line);
      if (reader.LastLineLength() == 0) break;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataSize()));
}

void BM_read_memchr(benchmark::State& state) {
  const std::string& path = LinesFile();
  constexpr size_t kBuffer = streams::TStreamReader::BufferStep;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(kBuffer);
    std::string line;
    size_t begin = 0, end = 0, lines = 0;
    for (;;) {
      const char* lf =
          static_cast<const char*>(std::memchr(buffer.data() + begin, '\n', end - begin));
      if (lf != nullptr) {
        size_t length = size_t(lf - buffer.data()) - begin;
        if (length > 0 && buffer[begin + length - 1] == '\r') --length;
        line.assign(buffer.data() + begin, length);
        begin = size_t(lf - buffer.data()) + 1;
        ++lines;
        continue;
      }
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      const ssize_t got = ::read(fd, buffer.data() + end, kBuffer - end);
      if (got <= 0) break;
      end += size_t(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataSize()));
}

const std::string& Line100() {
  static const std::string line = std::string(98, 'w') + "\r\n";
  return line;
}

void BM_TBufferedWriter_Lines(benchmark::State& state) {
  const std::string path = PathOf("out");
  const size_t count = DataSize() / 100;
  for (auto _ : state) {
    streams::TBufferedWriter writer(new core::TFileStream(path, core::fmCreate), 0, true);
    for (size_t i = 0; i < count; ++i) writer.WriteString(Line100());
    writer.Flush();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * 100));
}

void BM_buffer_write(benchmark::State& state) {
  const std::string path = PathOf("out");
  const size_t count = DataSize() / 100;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(65536);
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
      const std::string& line = Line100();  // of a length known at run time, as the writer's
      if (used + line.size() > buffer.size()) {
        if (::write(fd, buffer.data(), used) != ssize_t(used)) std::abort();
        used = 0;
      }
      std::memcpy(buffer.data() + used, line.data(), line.size());
      used += line.size();
    }
    if (::write(fd, buffer.data(), used) != ssize_t(used)) std::abort();
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * 100));
}

void BM_CopyStream_Files(benchmark::State& state) {
  const std::string& in = LinesFile();
  const std::string out = PathOf("copy");
  for (auto _ : state) {
    core::TFileStream source(in, core::fmOpenRead);
    core::TFileStream dest(out, core::fmCreate);
    if (streams::TStreamTools::CopyStream(&source, &dest, 0, 0) != int64_t(DataSize())) {
      std::abort();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataSize()));
}

void BM_read_write(benchmark::State& state) {
  const std::string& in = LinesFile();
  const std::string out = PathOf("copy");
  for (auto _ : state) {
    const int source = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int dest = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::vector<char> buffer(65535);
    for (;;) {
      const ssize_t got = ::read(source, buffer.data(), buffer.size());
      if (got <= 0) break;
      if (::write(dest, buffer.data(), size_t(got)) != got) std::abort();
    }
    ::close(source);
    ::close(dest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataSize()));
}

const std::string& Block64K() {
  static const std::string block(65536, 'v');
  return block;
}

void BM_TVirtualFileStream_Fill(benchmark::State& state) {
  const size_t blocks = DataSize() / Block64K().size();
  for (auto _ : state) {
    streams::TVirtualFileStream stream(streams::TVirtualFileStream::DefaultThreshold);
    for (size_t i = 0; i < blocks; ++i) stream.WriteBuffer(Block64K().data(), 65536);
    if (stream.IsInMemory()) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks * 65536));
}

void BM_write_file(benchmark::State& state) {
  const size_t blocks = DataSize() / Block64K().size();
  // Beside the virtual file stream's files, in the temporary folder.
  const std::string path = sys::GetTempDir() + "quill-stream-bench-" + std::to_string(::getpid());
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (size_t i = 0; i < blocks; ++i) {
      if (::write(fd, Block64K().data(), 65536) != 65536) std::abort();
    }
    ::close(fd);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks * 65536));
}

}  // namespace

BENCHMARK(BM_TStreamReader_ReadLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TBufferedWriter_Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buffer_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStream_Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TVirtualFileStream_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_file)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
